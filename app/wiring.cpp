// The one place that knows every layer: the upward calls of the lower layers
// are connected here with the functions of the layers that answer them.
#include "app/wiring.h"

#include <unistd.h>

#include <cstdio>

#include "data/fileentry.h"
#include "lang/builtins.h"

#include "lang/interp.h"
#include "lib/datetime.h"
#include "lib/system.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "ui/headless.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/window.h"
#include "ui/winout.h"

using namespace quen::runtime;

namespace {

// Dates and times of a headless run come from the virtual clock.
bool VirtualClock(uint32_t* hundredths) {
  if (!HeadlessActive()) return false;
  *hundredths = HeadlessClock();
  return true;
}

// Quen:Sound waits its duration; a headless run moves its virtual clock instead.
void SoundWait(int ms) {
  if (HeadlessActive()) {
    HeadlessWait((ms + 9) / 10, false, false);
    return;
  }
  usleep(static_cast<useconds_t>(ms) * 1000);
}

void SoundBell() {
  if (HeadlessActive()) return;
  if (isatty(STDOUT_FILENO)) {
    std::fputc('\a', stdout);
    std::fflush(stdout);
  }
}

// The status window: a message window at the current depth, lines placed at
// their row and column (counted from 1), closed after a key.
void StatusOpen(const char* title, int rows, int cols) {
  WindowRequest req;
  req.title = title;
  req.len = rows;
  req.wid = cols;
  req.type = "message";
  req.systemText = true;
  WindowCreate(req);
}

void StatusLine(int row, int col, const char* text) {
  Window* w = CurrentWindow();
  if (!w) {
    std::printf("%s\n", text);
    return;
  }
  WindowMoveCursor(w, row - 1, col - 1);
  WindowPutText(w, text);
  WindowFlushOutput(w);
}

void StatusClose() {
  Value* args[kMaxBuiltinParams] = {};
  KbdGet(args);
  WindowDelete();
}

// Quen:System hands the terminal back with the window's output on the screen.
void SystemHandBack(bool clear) {
  if (Window* w = CurrentWindow()) WindowFlushOutput(w);
  ScreenHandBack(clear);
}

}  // namespace

void WireQuen() {
  InstallFlush();
  InstallInterpreter();
  // A class file opened by a call stays current until that call returns.
  g_depthRelease.classFiles = RestoreRecordFile;

  g_virtualClockHook = VirtualClock;
  g_systemLinks.wait = SoundWait;
  g_systemLinks.bell = SoundBell;
  g_systemLinks.statusOpen = StatusOpen;
  g_systemLinks.statusLine = StatusLine;
  g_systemLinks.statusClose = StatusClose;
  g_systemLinks.closeFiles = CloseAllEntries;
  g_systemLinks.handBack = SystemHandBack;
  g_systemLinks.takeBack = ScreenTakeBack;
  g_systemLinks.pauseForKey = ScreenPauseForKey;
}
