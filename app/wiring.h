// Connects the layers of the quen executable: fills the start-up steps, the
// shutdown steps and the hook slots with each layer's functions.
#pragma once

void WireQuen();
