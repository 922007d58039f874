// The console: pages, the input queue, the moment the device is taken, and the
// current backend.
#include "platform/console.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "platform/headless.h"
#include "platform/terminal.h"

namespace quen::platform {

namespace {
constexpr int kMinRows = 25, kMinCols = 80;
constexpr int kMaxRows = 200, kMaxCols = 400;
constexpr uint8_t kBlankAttr = 0x07;
constexpr size_t kMaxKeys = 1024;
constexpr size_t kMaxMouseChanges = 64;

struct MouseChange {
  int row, col, buttons;
  bool motion;
};

struct Console {
  bool active = false;
  bool headless = false;
  bool withoutTerminal = false;  // headless because there is no terminal
  const ConsoleBackend* backend = nullptr;
  bool mouse = false;
  // The device is taken late: pending until the first draw of a written page
  // or the first wait for a key.
  bool pending = false;
  bool taken = false;
  bool written = false;  // a cell was written since the start
  bool noticeGiven = false;
  int rows = kMinRows, cols = kMinCols;
  std::vector<ConsoleCell> page[2];
  int current = 0, visible = 0;
  bool changed[2] = {true, true};  // written since last drawn
  bool viewDrawn = false;          // `shown` holds the view of the last draw
  ConsoleView shown;
  int shownPage = -1;
  ConsoleView lastView;   // the view the program's screen last asked for
  uint64_t lastDrawMs = 0;
  std::deque<uint16_t> keys;
  std::deque<MouseChange> mouseChanges;
  MouseChange mouseNow{0, 0, 0, false};
};
Console g_con;

uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// While a program computes without waiting for keys, what it wrote to the
// visible page is still shown, at most every kDrawWhileBusyMs (the screen of
// the old adapters showed a write at once; a terminal shows it when drawn).
constexpr uint64_t kDrawWhileBusyMs = 100;

bool SameView(const ConsoleView& a, const ConsoleView& b) {
  return a.mono == b.mono && a.brightBackgrounds == b.brightBackgrounds && a.cursorRow == b.cursorRow &&
         a.cursorCol == b.cursorCol && a.cursorShape == b.cursorShape;
}

// A run without a terminal that needs the screen says so, once.
void NoticeNoScreen() {
  if (!g_con.withoutTerminal || g_con.noticeGiven) return;
  g_con.noticeGiven = true;
  std::fflush(stdout);
  std::fputs("quen: standard input or output is not a terminal: running without a screen "
             "(windows are drawn nowhere; QUEN_KEYS=FILE gives keys)\n", stderr);
  std::fflush(stderr);
}

// Without a terminal the run goes on headless, on the pages alone.
void BecomeHeadless() {
  g_con.headless = true;
  g_con.withoutTerminal = true;
  g_con.backend = &HeadlessBackend();
  g_con.taken = true;
  HeadlessWithoutTerminal();
}

// Takes a pending device; false when the run has none to draw on.
bool Take() {
  if (!g_con.pending) return g_con.taken && !g_con.headless;
  g_con.pending = false;
  if (!g_con.backend->take(g_con.mouse)) {
    // The terminal went away before it was needed.
    BecomeHeadless();
    return false;
  }
  g_con.taken = true;
  g_con.backend->invalidate();
  g_con.viewDrawn = false;
  return true;
}

void Pause(int hundredths) {
  if (hundredths <= 0) return;
  timespec ts{hundredths / 100, static_cast<long>(hundredths % 100) * 10000000L};
  nanosleep(&ts, nullptr);
}
}  // namespace

void ConsoleStart(bool mouse, KeyScriptParser parseScript) {
  if (g_con.active && g_con.taken && g_con.backend) g_con.backend->giveBack();
  g_con = Console{};
  g_con.mouse = mouse;
  bool headless = HeadlessStart(parseScript);
  if (!headless && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
    BecomeHeadless();
  } else if (headless) {
    g_con.headless = true;
    g_con.backend = &HeadlessBackend();
    g_con.taken = true;
  } else {
    g_con.backend = &TerminalBackend();
    g_con.pending = true;
    int rows = kMinRows, cols = kMinCols;
    g_con.backend->size(&rows, &cols);
    // A small terminal shows the pages clipped; a huge one a part of them.
    g_con.rows = rows < kMinRows ? kMinRows : rows > kMaxRows ? kMaxRows : rows;
    g_con.cols = cols < kMinCols ? kMinCols : cols > kMaxCols ? kMaxCols : cols;
  }
  for (auto& p : g_con.page) p.assign(static_cast<size_t>(g_con.rows) * g_con.cols, ConsoleCell{' ', kBlankAttr});
  g_con.active = true;
}

void ConsoleGiveBack() {
  if (!g_con.backend) return;
  g_con.pending = false;
  g_con.backend->giveBack();
  g_con.taken = g_con.headless;
  g_con.active = false;
}

bool ConsoleActive() { return g_con.active; }
bool ConsoleHeadless() { return g_con.headless; }
bool ConsoleWithoutTerminal() { return g_con.withoutTerminal; }
const ConsoleBackend& CurrentConsoleBackend() { return g_con.backend ? *g_con.backend : HeadlessBackend(); }
void UseConsoleBackend(const ConsoleBackend& backend) {
  if (g_con.taken && g_con.backend && !g_con.headless) g_con.backend->giveBack();
  g_con.backend = &backend;
  g_con.headless = false;
  g_con.withoutTerminal = false;
  g_con.pending = true;
  g_con.taken = false;
  g_con.viewDrawn = false;
}

int ConsoleRows() { return g_con.rows; }
int ConsoleCols() { return g_con.cols; }
ConsoleCell* ConsolePage(int page) {
  std::vector<ConsoleCell>& p = g_con.page[page == 1 ? 1 : 0];
  return p.empty() ? nullptr : p.data();
}
void ConsoleSelectPage(int page) { g_con.current = page == 1 ? 1 : 0; }
int ConsoleCurrentPage() { return g_con.current; }
void ConsoleShowPage(int page) { g_con.visible = page == 1 ? 1 : 0; }
int ConsoleVisiblePage() { return g_con.visible; }

void ConsoleNoteWrite() {
  g_con.changed[g_con.current] = true;
  if (g_con.written) return;
  g_con.written = true;
  NoticeNoScreen();
}

void ConsoleFlush(const ConsoleView& view) {
  if (!g_con.active) return;
  g_con.lastView = view;
  if (g_con.pending && g_con.written) Take();
  if (!g_con.taken || g_con.pending || g_con.headless) return;
  const ConsoleBackend& b = *g_con.backend;
  // Change tracking: nothing written, the same view, nothing the device must
  // repaint (a resize, a stop and continue, a hand-back): nothing to draw.
  if (!g_con.changed[g_con.visible] && g_con.viewDrawn && g_con.shownPage == g_con.visible &&
      SameView(view, g_con.shown) && !b.stale())
    return;
  b.draw(g_con.page[g_con.visible].data(), g_con.rows, g_con.cols, view);
  g_con.changed[g_con.visible] = false;
  g_con.shown = view;
  g_con.shownPage = g_con.visible;
  g_con.viewDrawn = true;
  g_con.lastDrawMs = NowMs();
}

void ConsoleInvalidate() {
  g_con.viewDrawn = false;
  if (g_con.backend) g_con.backend->invalidate();
}

void ConsoleHandBack() {
  if (!g_con.active || !g_con.taken || g_con.headless) return;
  g_con.backend->handBack();
  g_con.viewDrawn = false;
}

bool ConsoleHandedBack() { return g_con.backend && g_con.backend->handedBack(); }

void ConsoleClearHandedBack() {
  if (g_con.active && !g_con.headless) g_con.backend->clearHandedBack();
}

bool ConsoleWaitKeyHandedBack() { return g_con.active && g_con.backend->waitKeyHandedBack(); }

void ConsoleInput(int hundredths, ConsoleWait why) {
  if (!g_con.active) {
    // No device: a key can only come from a key script (none: the run ends
    // as at the end of a script rather than waiting for ever).
    if (why == ConsoleWait::kKeyNeeded) HeadlessBackend().input(hundredths, why);
    else if (why != ConsoleWait::kArrived && why != ConsoleWait::kPoll) Pause(hundredths);
    return;
  }
  if (why != ConsoleWait::kArrived) {
    if (g_con.pending) Take();
    NoticeNoScreen();
  }
  g_con.backend->input(hundredths, why);
  // The poll of a busy program: show what it wrote since the last draw.
  if (why == ConsoleWait::kArrived && !g_con.headless && g_con.written && g_con.changed[g_con.visible] &&
      !(g_con.taken && g_con.backend->handedBack()) && NowMs() - g_con.lastDrawMs >= kDrawWhileBusyMs)
    ConsoleFlush(g_con.lastView);
}

bool ConsoleInputEnded() { return g_con.active && g_con.backend->inputEnded(); }
bool ConsoleAnswerable() { return g_con.active && g_con.backend->answerable(); }

uint32_t ConsoleRealClock() {  // declared in platform/terminal.h
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  tm local{};
  localtime_r(&t, &local);
  return static_cast<uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 100 +
                               ts.tv_nsec / 10000000);
}

uint32_t ConsoleClock() { return g_con.active ? g_con.backend->clock() : ConsoleRealClock(); }

void ConsolePushKey(uint16_t code) {
  if (g_con.keys.size() < kMaxKeys) g_con.keys.push_back(code);
}
bool ConsoleKeyWaiting() { return !g_con.keys.empty(); }
uint16_t ConsolePeekKey() { return g_con.keys.empty() ? 0 : g_con.keys.front(); }
uint16_t ConsoleTakeKey() {
  if (g_con.keys.empty()) return 0;
  uint16_t k = g_con.keys.front();
  g_con.keys.pop_front();
  return k;
}
void ConsoleDiscardKeys() { g_con.keys.clear(); }

void ConsolePushMouse(int row, int col, int buttons, bool motion) {
  MouseChange m{row, col, buttons, motion};
  if (g_con.mouseChanges.empty() && motion) {
    g_con.mouseNow = m;  // nothing waits: the pointer simply moves
  } else if (motion && g_con.mouseChanges.back().motion) {
    g_con.mouseChanges.back() = m;  // successive moves: keep the latest
  } else if (g_con.mouseChanges.size() < kMaxMouseChanges) {
    g_con.mouseChanges.push_back(m);  // every press and release is kept
  }
}

void ConsoleMouseState(int* row, int* col, int* buttons) {
  if (!g_con.mouseChanges.empty()) {
    g_con.mouseNow = g_con.mouseChanges.front();
    g_con.mouseChanges.pop_front();
  }
  *row = g_con.mouseNow.row;
  *col = g_con.mouseNow.col;
  *buttons = g_con.mouseNow.buttons;
}

bool ConsoleMouseChangesWaiting() { return !g_con.mouseChanges.empty(); }

void ConsoleMouseLatest(int* row, int* col, int* buttons) {
  const MouseChange& m = g_con.mouseChanges.empty() ? g_con.mouseNow : g_con.mouseChanges.back();
  *row = m.row;
  *col = m.col;
  *buttons = m.buttons;
}

void ConsoleClearInput() {
  g_con.keys.clear();
  g_con.mouseChanges.clear();
  g_con.mouseNow = MouseChange{0, 0, 0, false};
}

}  // namespace quen::platform
