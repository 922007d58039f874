// Connects the layers of the quen executable: the upward calls of the lower
// layers are answered by the higher layers' functions.
#pragma once

namespace quen::app {

void WireQuen();

}  // namespace quen::app
