// Screen primitives on top of the console (platform/console): its pages,
// its input queue and its device, whichever it is.
#include "ui/screen.h"

#include <cstdlib>

#include "platform/breaksignal.h"
#include "platform/console.h"
#include "platform/errorbox.h"
#include "platform/headless.h"
#include "runtime/config.h"
#include "runtime/console.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "ui/keys.h"
#include "ui/keyscript.h"

#include "ui/ui_internal.h"

namespace quen::ui {

ScreenState g_screen;

namespace {
constexpr uint8_t kBlankAttr = 0x07;

void SyncStyles() {
  Settings& s = MutableConfig();
  g_screen.styles = s.styles.empty() ? nullptr : s.styles.data();
  g_screen.styleCount = static_cast<int>(s.styles.size());
}

void OnConfigurationRead() {
  SyncStyles();
  if (g_screen.active) {
    g_screen.mouseEnabled = ConfigBit(cfgbit::kMouse);
    if (ConfigBit(cfgbit::kMono)) SwitchVideoMode(7);
  }
}

// Someone can answer a box: a terminal, or a key script.
bool BoxCanBeAnswered() { return g_screen.active && ConsoleAnswerable(); }

// No key can ever come: the run ends in order, with the status given.
void EndTheRun(int status) {
  Shutdown();
  EndProcess(status);
}

// Clips a run of count cells at (row, col) to the screen: the first column,
// the offset into the source and the count left; false when nothing is left.
bool ClipRun(int row, int& col, int& count, int& skip) {
  skip = 0;
  if (!g_screen.cells || row < 0 || row >= g_screen.rows || count <= 0) return false;
  if (col >= g_screen.cols) return false;
  if (col < 0) {
    // col + count may overflow only for absurd counts; count is at least 1 here.
    long long left = static_cast<long long>(count) + col;
    if (left <= 0) return false;
    skip = -col;
    count = static_cast<int>(left);
    col = 0;
  }
  if (count > g_screen.cols - col) count = g_screen.cols - col;
  return count > 0;
}
}  // namespace

void ScreenStart() {
  if (g_screen.active) return;
  SyncStyles();
  g_console.settingsRead = OnConfigurationRead;
  g_console.beforeOutput = ScreenBeforeConsole;
  g_noMoreKeys = EndTheRun;
  bool mouse = ConfigBit(cfgbit::kMouse);
  ConsoleStart(mouse, ParseKeyScript);
  SetErrorBoxAnswerable(BoxCanBeAnswered);
  g_screen.headless = ConsoleHeadless();
  g_screen.rows = ConsoleRows();
  g_screen.cols = ConsoleCols();
  g_screen.cells = ConsolePage(0);
  g_screen.startupMode = 3;
  g_screen.videoMode = 3;
  g_screen.displayKind = 't';
  g_screen.brightBackgrounds = true;  // the terminal has bright backgrounds, like a VGA with blinking off
  g_screen.cursorRow = g_screen.cursorCol = 0;
  g_screen.cursorShape = 'o';
  g_screen.mouseEnabled = mouse;
  g_screen.mouseHideCount = 0;
  g_screen.active = true;
  if (ConfigBit(cfgbit::kMono)) SwitchVideoMode(7);
  ScreenFlush();
}

void ScreenRestore() {
  if (!g_screen.active) return;
  ConsoleGiveBack();
  g_screen.active = false;
  g_screen.videoMode = g_screen.startupMode;
  g_screen.displayKind = 't';
}

void SwitchVideoMode(int mode) {
  if (mode == g_screen.videoMode) return;
  g_screen.videoMode = mode;
  // Modes 3 and 7 are text. Any other mode is graphics: the display kind
  // changes, and the cells are still drawn as text (a terminal has no pixels).
  g_screen.displayKind = (mode == 3 || mode == 7) ? 't' : 'g';
  ConsoleInvalidate();
}

void PutCells(int row, int col, uint8_t ch, int count, uint8_t attr) {
  int skip;
  if (!ClipRun(row, col, count, skip)) return;
  ConsoleNoteWrite();
  ScreenCell* p = g_screen.cells + static_cast<size_t>(row) * g_screen.cols + col;
  for (int i = 0; i < count; ++i) {
    if (ch) p[i].ch = ch;
    p[i].attr = attr;
  }
}

void PutCellRun(int row, int col, int count, const uint8_t* chars, const uint8_t* attrs) {
  int skip;
  if (!chars || !attrs || !ClipRun(row, col, count, skip)) return;
  ConsoleNoteWrite();
  ScreenCell* p = g_screen.cells + static_cast<size_t>(row) * g_screen.cols + col;
  for (int i = 0; i < count; ++i) {
    p[i].ch = chars[skip + i];
    p[i].attr = attrs[skip + i];
  }
}

ScreenCell GetCell(int row, int col) {
  if (!g_screen.cells || row < 0 || row >= g_screen.rows || col < 0 || col >= g_screen.cols) return ScreenCell{0, 0};
  return g_screen.cells[static_cast<size_t>(row) * g_screen.cols + col];
}

void ClearScreen(uint8_t attr) {
  for (int r = 0; r < g_screen.rows; ++r) PutCells(r, 0, ' ', g_screen.cols, attr);
}

bool SetCursor(int row, int col) {
  if (row < 0) row += g_screen.rows;
  if (col < 0) col += g_screen.cols;
  if (row < 0 || row >= g_screen.rows || col < 0 || col >= g_screen.cols) return false;
  g_screen.cursorRow = row;
  g_screen.cursorCol = col;
  return true;
}

uint8_t StyleColour(int style, int index) {
  if (index < 0 || index >= 25) return kBlankAttr;
  // The style table the screen holds (the configuration's, kept in step when
  // the file is read again).
  uint8_t a;
  if (!g_screen.styles || g_screen.styleCount <= 0) a = kBlankAttr;
  else if (style < 0 || style >= g_screen.styleCount) a = g_screen.styles[0].attr[index];
  else a = g_screen.styles[style].attr[index];
  if (g_screen.videoMode == 7 && index != attrindex::kShadow) {
    uint8_t b = a & 0xF0;
    if (b < 0x70 || b == 0x80) {
      bool hi = a & 0x08;
      if ((a & 0x07) == 1) a = hi ? 0x09 : 0x01;
      else a = hi ? 0x0E : 0x07;
    } else {
      a = 0x70;
    }
  }
  if (g_screen.displayKind == 't' && !g_screen.brightBackgrounds) a &= 0x7F;
  return a;
}

void ShowCursor(char shape) { g_screen.cursorShape = (shape == 'b' || shape == 'l') ? shape : 'o'; }

void ScreenFlush() {
  ConsoleView v;
  v.mono = g_screen.videoMode == 7;
  v.brightBackgrounds = g_screen.brightBackgrounds;
  v.cursorRow = g_screen.cursorRow;
  v.cursorCol = g_screen.cursorCol;
  // The cursor is shown only on the page the program writes.
  v.cursorShape = ConsoleVisiblePage() == ConsoleCurrentPage() ? g_screen.cursorShape : 'o';
  ConsoleFlush(v);
}

void SelectScreenPage(int job) {
  ConsoleCell* p = ConsolePage(job);
  if (!p) return;
  ConsoleSelectPage(job);
  g_screen.cells = p;
}
int CurrentScreenPage() { return ConsoleCurrentPage(); }
void ShowScreenPage(int job) { ConsoleShowPage(job); }
int VisibleScreenPage() { return ConsoleVisiblePage(); }

void ScreenBeforeConsole() { ConsoleHandBack(); }

void ScreenHandBack(bool clear) {
  if (!g_screen.active) return;
  ScreenFlush();
  ConsoleHandBack();
  if (clear) ConsoleClearHandedBack();
}

void ScreenTakeBack() {
  if (!g_screen.active || !ConsoleHandedBack()) return;
  ConsoleInvalidate();
  ScreenFlush();  // takes the device again and repaints every cell
}

void ScreenPauseForKey() { ConsoleWaitKeyHandedBack(); }

bool ScreenAnswerable() { return BoxCanBeAnswered(); }

bool MouseHide(int row, int col, int rows, int cols) {
  if (!g_screen.mouseEnabled) return false;
  if (g_screen.displayKind == 't') {
    // Only when the pointer is within 2 rows and 6 columns of the area.
    if (g_screen.mouseRow < row - 2 || g_screen.mouseRow > row + rows + 1 || g_screen.mouseCol < col - 6 ||
        g_screen.mouseCol > col + cols + 5)
      return false;
  }
  ++g_screen.mouseHideCount;  // the terminal draws its own pointer: only the count is kept
  return true;
}

void MouseShow() {
  if (g_screen.mouseHideCount > 0) --g_screen.mouseHideCount;
}

void MousePosition(int* row, int* col, int* buttons) {
  ConsoleMouseState(&g_screen.mouseRow, &g_screen.mouseCol, &g_screen.mouseButtons);
  *row = g_screen.mouseRow;
  *col = g_screen.mouseCol;
  *buttons = g_screen.mouseButtons;
}

bool PeekKey() {
  ConsoleInput(0, ConsoleWait::kPoll);
  return ConsoleKeyWaiting();
}

KeyCode PeekKeyCode() { return PeekKey() ? ConsolePeekKey() : 0; }

KeyCode ReadKey() {
  while (!PeekKey()) {
    if (!g_screen.active) return 0;  // no keyboard at all: never wait for ever
    WaitForInput(10);
  }
  return ConsoleTakeKey();
}

void DiscardKeystrokes() {
  ConsoleInput(0, ConsoleWait::kArrived);
  ConsoleDiscardKeys();
}

bool TakeBreakFlag() {
  ConsoleInput(0, ConsoleWait::kArrived);
  return TakeBreak();
}

void WaitForInput(int hundredths) {
  if (hundredths < 1) hundredths = 1;
  ScreenFlush();
  ConsoleInput(hundredths, ConsoleWait::kKeyNeeded);
  if (ConsoleInputEnded() && !ConsoleKeyWaiting()) {
    // The terminal is gone (its input ended) while a key is wanted: no key can
    // ever come, so the run ends (status 129, as after a hang-up).
    ScreenRestore();
    g_noMoreKeys(129);
    std::exit(129);
  }
}

uint32_t ClockHundredths() { return ConsoleClock(); }

bool Delay(int hundredths) {
  if (hundredths == 0) {
    // Until a key is pending; the key stays pending.
    while (!PeekKey()) {
      if (!g_screen.active) return true;  // no keyboard: nothing to wait for
      WaitForInput(10);
    }
    return true;
  }
  if (hundredths < 2) return false;  // 1 (and a negative value) returns at once
  uint32_t wait = static_cast<uint32_t>(hundredths - 1);
  bool keyEnds = wait >= 50;
  bool writeBack = wait >= 10 && FlagOn(sysflag::kInitialised);
  uint32_t start = ClockHundredths();
  ScreenFlush();
  for (;;) {
    if (keyEnds && PeekKey()) return true;
    if (writeBack) {
      writeBack = false;
      g_keyServices.writeBackOneBuffer();
    }
    uint32_t now = ClockHundredths();
    uint32_t elapsed = now - start;
    if (now < start) elapsed = wait + 1;  // the clock passed midnight: the wait ends
    if (elapsed >= wait) return false;
    uint32_t remaining = wait - elapsed;
    int step = static_cast<int>(remaining < 5 ? remaining : 5);
    ConsoleInput(step, keyEnds ? ConsoleWait::kKeyMayEnd : ConsoleWait::kDelay);
  }
}

}  // namespace quen::ui
