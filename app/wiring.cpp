// The one place that knows every layer: the upward calls of the lower layers
// are connected here with the functions of the layers that answer them.
#include "app/wiring.h"

#include "app/startup.h"

#include "lang/classfile.h"
#include "lang/events.h"
#include "lang/interp.h"
#include "lib/datetime.h"
#include "platform/dosname.h"
#include "platform/fileerror.h"
#include "runtime/config.h"
#include "runtime/exit.h"
#include "store/job.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "ui/headless.h"
#include "ui/screen.h"
#include "ui/window.h"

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
