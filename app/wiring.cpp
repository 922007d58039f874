// The one place that knows every layer: the upward calls of the lower layers
// are connected here with the functions of the layers that answer them.
#include "app/wiring.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/fileentry.h"
#include "lang/builtins.h"

#include "lang/interp.h"
#include "lib/datetime.h"
#include "lib/system.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/pack.h"
#include "store/recordfile.h"
#include "platform/headless.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/window.h"
#include "ui/winout.h"

using namespace quen::runtime;
using namespace quen::data;
using namespace quen::lib;
using namespace quen::platform;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

namespace quen::app {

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

// The pack and rebuild progress: a message window of three rows, the file on
// the first, the pass on the third with its percentage (or DONE) after the
// longest title. At the end of each pass a headless run takes the dumps its
// key script asks for next.
constexpr int kProgressColumn = 32;  // after "Building Cross Reference List"
Window* g_progress = nullptr;

void ProgressOpen(const char* text) {
  int wid = static_cast<int>(std::strlen(text)) + 4;
  if (wid < kProgressColumn + 8) wid = kProgressColumn + 8;
  if (wid > 76) wid = 76;
  WindowRequest req;
  req.len = 3;
  req.wid = wid;
  req.type = "message";
  req.systemText = true;
  g_progress = WindowCreate(req);
  if (Window* w = g_progress) {
    WindowMoveCursor(w, 0, 1);
    WindowWrite(w, text, static_cast<int>(std::min<size_t>(std::strlen(text), static_cast<size_t>(wid - 3))));
    WindowFlushOutput(w);
  }
}

void ProgressAt(int col, const char* text) {
  if (Window* w = g_progress; w && w == CurrentWindow()) {
    WindowMoveCursor(w, 2, col);
    WindowWrite(w, text, static_cast<int>(std::strlen(text)));
    WindowFlushOutput(w);
  }
}

void ProgressPass(const char* title) {
  char line[80];
  std::snprintf(line, sizeof line, "%-*s", kProgressColumn + 6, title);
  ProgressAt(1, line);
}

void ProgressPercent(int percent) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", percent);
  ProgressAt(kProgressColumn + 1, text);
}

void ProgressDone() {
  ProgressAt(kProgressColumn + 1, "DONE");
  HeadlessDumpsDue();
}

void ProgressClose() {
  if (g_progress && g_progress == CurrentWindow()) WindowDelete();
  g_progress = nullptr;
}

}  // namespace

void WireQuen() {
  InstallFlush();
  InstallCompounds();
  InstallInterpreter();
  // A class file opened by a call stays current until that call returns.
  g_depthRelease.classFiles = RestoreRecordFile;

  g_virtualClockHook = VirtualClock;
  g_systemLinks.wait = SoundWait;
  g_systemLinks.bell = SoundBell;
  g_systemLinks.statusOpen = StatusOpen;
  g_systemLinks.statusLine = StatusLine;
  g_systemLinks.statusClose = StatusClose;
  g_packProgress = PackProgress{ProgressOpen, ProgressPass, ProgressPercent, ProgressDone, ProgressClose};
  g_systemLinks.closeFiles = CloseAllEntries;
  g_systemLinks.handBack = SystemHandBack;
  g_systemLinks.takeBack = ScreenTakeBack;
  g_systemLinks.pauseForKey = ScreenPauseForKey;
}

}  // namespace quen::app
