// Screen primitives on top of the terminal (platform/terminal) or, headless,
// on the cell buffer alone (ui/headless).
#include "ui/screen.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/breaksignal.h"
#include "platform/errorbox.h"
#include "platform/terminal.h"
#include "runtime/config.h"
#include "runtime/console.h"
#include "runtime/sysflags.h"
#include "ui/headless.h"
#include "ui/keys.h"

using namespace quen::platform;
using namespace quen::runtime;

ScreenState g_screen;

namespace {
constexpr int kMinRows = 25, kMinCols = 80;
constexpr int kMaxRows = 200, kMaxCols = 400;
constexpr uint8_t kBlankAttr = 0x07;

struct Pages {
  std::vector<ScreenCell> page[2];
  int current = 0;
  int visible = 0;
};
Pages g_pages;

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

void AllocatePages(int rows, int cols) {
  ScreenCell blank{' ', kBlankAttr};
  for (auto& p : g_pages.page) p.assign(static_cast<size_t>(rows) * cols, blank);
  g_screen.rows = rows;
  g_screen.cols = cols;
  g_pages.current = g_pages.visible = 0;
  g_screen.cells = g_pages.page[0].data();
}

bool Terminal() { return g_screen.active && !g_screen.headless && TermIsOpen(); }

// The terminal is taken (full screen, raw mode) only when the program first
// needs it: it draws (a window, a cleared screen) or waits for a key. Until
// then whatever it prints goes to standard output as it writes it, as with
// any command-line program.
bool g_termPending = false;
bool g_drawn = false;         // a cell was written since start-up
bool g_noTerminal = false;    // headless because there is no terminal
bool g_noticeGiven = false;

// Takes a pending terminal; false when the run has none.
bool TakeTerminal() {
  if (!g_termPending) return Terminal();
  g_termPending = false;
  if (!TermOpen(g_screen.mouseEnabled)) {
    // The terminal went away before it was needed: the run goes on without one.
    g_screen.headless = true;
    g_noTerminal = true;
    HeadlessWithoutTerminal();
    return false;
  }
  TermInvalidate();
  return true;
}

// A run without a terminal that needs the screen says so, once.
void NoticeNoScreen() {
  if (!g_noTerminal || g_noticeGiven) return;
  g_noticeGiven = true;
  std::fflush(stdout);
  std::fputs("quen: standard input or output is not a terminal: running without a screen "
             "(windows are drawn nowhere; QUEN_KEYS=FILE gives keys)\n", stderr);
  std::fflush(stderr);
}

void Drew() {
  if (g_drawn) return;
  g_drawn = true;
  NoticeNoScreen();
}

// Someone can answer a box: a terminal, or a key script.
bool BoxCanBeAnswered() {
  if (!g_screen.active) return false;
  if (g_screen.headless) return HeadlessHasScript();
  return true;
}

uint32_t RealClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  tm local{};
  localtime_r(&t, &local);
  return static_cast<uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 100 +
                               ts.tv_nsec / 10000000);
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
  bool mouse = ConfigBit(cfgbit::kMouse);
  int rows = kMinRows, cols = kMinCols;
  bool headless = HeadlessStart();
  SetErrorBoxAnswerable(BoxCanBeAnswered);
  if (!headless && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
    // No terminal: the run is headless, on the buffer alone.
    headless = true;
    g_noTerminal = true;
    HeadlessWithoutTerminal();
  }
  g_termPending = !headless;
  g_drawn = false;
  if (!headless) {
    TermSize(&rows, &cols);
    if (rows < kMinRows) rows = kMinRows;  // a small terminal shows the buffer clipped
    if (cols < kMinCols) cols = kMinCols;
    if (rows > kMaxRows) rows = kMaxRows;
    if (cols > kMaxCols) cols = kMaxCols;
  }
  g_screen.headless = headless;
  AllocatePages(rows, cols);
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
  g_termPending = false;
  TermClose();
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
  TermInvalidate();
}

void PutCells(int row, int col, uint8_t ch, int count, uint8_t attr) {
  int skip;
  if (!ClipRun(row, col, count, skip)) return;
  Drew();
  ScreenCell* p = g_screen.cells + static_cast<size_t>(row) * g_screen.cols + col;
  for (int i = 0; i < count; ++i) {
    if (ch) p[i].ch = ch;
    p[i].attr = attr;
  }
}

void PutCellRun(int row, int col, int count, const uint8_t* chars, const uint8_t* attrs) {
  int skip;
  if (!chars || !attrs || !ClipRun(row, col, count, skip)) return;
  Drew();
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
  if (g_termPending && g_drawn) TakeTerminal();
  if (!Terminal()) return;
  const ScreenCell* cells = g_pages.page[g_pages.visible].data();
  bool cursorHere = g_pages.visible == g_pages.current;
  TermDraw(reinterpret_cast<const uint8_t*>(cells), g_screen.rows, g_screen.cols, g_screen.videoMode == 7,
           g_screen.brightBackgrounds, g_screen.cursorRow, g_screen.cursorCol,
           cursorHere ? g_screen.cursorShape : 'o');
}

void SelectScreenPage(int job) {
  int p = job == 1 ? 1 : 0;
  if (g_pages.page[p].empty()) return;
  g_pages.current = p;
  g_screen.cells = g_pages.page[p].data();
}
int CurrentScreenPage() { return g_pages.current; }
void ShowScreenPage(int job) { g_pages.visible = job == 1 ? 1 : 0; }
int VisibleScreenPage() { return g_pages.visible; }

void ScreenBeforeConsole() {
  if (Terminal()) TermSuspend();
}

void ScreenHandBack(bool clear) {
  if (!g_screen.active) return;
  if (Terminal()) {
    ScreenFlush();
    TermSuspend();
  }
  if (clear && !g_screen.headless) TermClearHandedBack();
}

void ScreenTakeBack() {
  if (!Terminal()) return;
  TermInvalidate();
  ScreenFlush();  // takes the terminal again and repaints every cell
}

void ScreenPauseForKey() {
  if (g_screen.active && !g_screen.headless) {
    TermWaitKeyHandedBack();
    return;
  }
  while (!PeekKey()) WaitForInput(10);
  ReadKey();
}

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
  if (g_screen.headless) HeadlessMouseState(&g_screen.mouseRow, &g_screen.mouseCol, &g_screen.mouseButtons);
  else if (Terminal()) TermMouseState(&g_screen.mouseRow, &g_screen.mouseCol, &g_screen.mouseButtons);
  else g_screen.mouseButtons = 0;
  *row = g_screen.mouseRow;
  *col = g_screen.mouseCol;
  *buttons = g_screen.mouseButtons;
}

bool PeekKey() {
  if (g_termPending) TakeTerminal();
  NoticeNoScreen();
  if (g_screen.headless) {
    HeadlessPoll();
    return HeadlessKeyWaiting();
  }
  if (!Terminal()) return false;
  TermPoll(0);
  return TermKeyWaiting();
}

KeyCode PeekKeyCode() {
  if (!PeekKey()) return 0;
  return g_screen.headless ? HeadlessPeekKey() : TermPeekKey();
}

KeyCode ReadKey() {
  if (g_termPending) TakeTerminal();
  NoticeNoScreen();
  while (!PeekKey()) {
    if (!g_screen.headless && !Terminal()) return 0;  // no keyboard at all: never wait for ever
    WaitForInput(10);
  }
  return g_screen.headless ? HeadlessTakeKey() : TermTakeKey();
}

void DiscardKeystrokes() {
  if (g_screen.headless) {
    HeadlessDiscardKeys();
  } else if (Terminal()) {
    TermPoll(0);
    TermDiscardKeys();
  }
}

bool TakeBreakFlag() {
  if (Terminal()) TermPoll(0);
  return TakeBreak();
}

void WaitForInput(int hundredths) {
  if (hundredths < 1) hundredths = 1;
  if (g_termPending) TakeTerminal();
  // Without a terminal the keys can only come from the key script (none: the
  // run ends as at the end of a script, rather than waiting for ever).
  if (g_screen.headless || !Terminal()) {
    HeadlessWait(hundredths, true, true);
    return;
  }
  ScreenFlush();
  TermPoll(hundredths * 10);
  if (TermInputClosed() && !TermKeyWaiting()) {
    // The terminal is gone (its input ended) while a key is wanted: no key can
    // ever come, so the run ends (status 129, as after a hang-up).
    ScreenRestore();
    g_noMoreKeys(129);
    std::exit(129);
  }
}

uint32_t ClockHundredths() { return g_screen.headless ? HeadlessClock() : RealClock(); }

bool Delay(int hundredths) {
  if (hundredths == 0) {
    // Until a key is pending; the key stays pending.
    while (!PeekKey()) {
      if (!g_screen.headless && !Terminal()) return true;  // no keyboard: nothing to wait for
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
    if (g_screen.headless) {
      HeadlessWait(step, keyEnds, false);
    } else if (Terminal()) {
      TermPoll(step * 10);
    } else {
      timespec ts{0, static_cast<long>(step) * 10000000L};
      nanosleep(&ts, nullptr);
    }
  }
}
