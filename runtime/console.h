// The console as the layers below the screen see it. The screen layer
// registers itself when it starts; until then (and in tests of the lower
// layers) both calls do nothing.
#pragma once

namespace quen::runtime {

struct Console {
  // Before anything is printed on the standard output: the screen gives the
  // terminal back (what is printed then reaches the user in order).
  void (*beforeOutput)() = [] {};
  // The settings were (re)read: the screen takes the new styles, the
  // monochrome setting and the mouse.
  void (*settingsRead)() = [] {};
};
extern Console g_console;

}  // namespace quen::runtime
