// A folder's private header: the layers below, named without their namespace.
#pragma once

namespace quen::platform {}

namespace quen::store {
using namespace quen::platform;
}  // namespace quen::store
