// A header that declares in another layer's namespace.
#pragma once

namespace quen::store {
int Elsewhere();
}  // namespace quen::store
