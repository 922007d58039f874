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
#include "runtime/hooks.h"
#include "store/job.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "ui/headless.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {

// No key can ever come (the key script is used up, or the terminal went away):
// the run ends in order, with the status the screen layer gives.
void HeadlessExit(int status) {
  Shutdown();
  EndProcess(status);
}

// After a long idle time: modified windows are swapped out, the caches flushed
// (stopping between stages at a key) and the block cache written back.
void IdleFlush() {
  for (int i = 0; i < 512 && SwapOutWindow(true); ++i) {  // at most 512 windows
  }
  Flush('i');
  WriteBackCache();
}

// The key layer offers every key name to the "key" event handlers; a handler's
// non-null answer replaces the key (true: the key was taken).
Value* RaiseKeyEvent(const char* name) {
  static Value answer;
  return RaiseEvent(name, "key", &answer);
}

bool EscapeSet() { return EscapeState() != 0; }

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

  g_hooks.raiseKeyEvent = RaiseKeyEvent;
  // g_hooks.raiseTraceEvent stays empty until trace and the debugger exist:
  // Ctrl-Break then only gives a null key.
  g_hooks.interpreterStopped = Unwinding;
  g_hooks.currentJobNumber = CurrentSlot;
  g_hooks.escapeFlag = EscapeSet;
  g_hooks.headlessExit = HeadlessExit;
  g_hooks.idleFlush = IdleFlush;
  g_hooks.writeBackOneBuffer = WriteBackCache;
  g_virtualClockHook = VirtualClock;
}
