// The one place that knows every layer: the upward calls of the lower layers
// are connected here with the functions of the layers that answer them.
#include "app/wiring.h"

#include "lang/interp.h"
#include "lib/datetime.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "ui/headless.h"

namespace {

// Dates and times of a headless run come from the virtual clock.
bool VirtualClock(uint32_t* hundredths) {
  if (!HeadlessActive()) return false;
  *hundredths = HeadlessClock();
  return true;
}

}  // namespace

void WireQuen() {
  InstallFlush();
  InstallInterpreter();
  // A class file opened by a call stays current until that call returns.
  g_depthRelease.classFiles = RestoreRecordFile;

  g_virtualClockHook = VirtualClock;
}
