// Headless mode: the key script, the virtual clock and the screen dumps.
#include "platform/headless.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/breaksignal.h"
#include "platform/cp437.h"

namespace quen::platform {

void (*g_noMoreKeys)(int status) = [](int status) { std::exit(status); };

namespace {
// The clock starts at 08:00:00.00 (in hundredths since midnight) and only
// moves while the program waits.
constexpr uint32_t kClockStart = 8u * 3600u * 100u;
constexpr uint32_t kDay = 24u * 3600u * 100u;
// Polls in a row without any wait after which the program counts as waiting.
constexpr int kPollsAsWait = 20000;
constexpr uint16_t kBreakKey = 813;  // Ctrl-Break's key code

struct Headless {
  bool active = false;
  std::vector<ScriptToken> script;
  size_t next = 0;
  uint32_t clock = kClockStart;
  int idleLeft = 0;            // hundredths of idle time before the next key
  int pollsWithoutWait = 0;
  bool passedWait = false;     // a wait of the script ran at pass points
  bool endedAtEof = false;
  bool exitDumped = false;
  bool fromScript = false;     // QUEN_KEYS named a key script
  bool noTerminal = false;     // headless because there is no terminal
  std::string dumpFile;
};
Headless g_hl;

void Advance(int hundredths) {
  if (hundredths <= 0) return;
  g_hl.clock = (g_hl.clock + static_cast<uint32_t>(hundredths)) % kDay;
}

// Ends the run when the script is used up and the program waits for a key.
[[noreturn]] void EndOfScript() {
  HeadlessDump("eof");
  g_hl.endedAtEof = true;
  std::fflush(stdout);
  // A run that is headless only because there is no terminal says why it
  // ends (one asked for with the headless variables knows).
  if (g_hl.noTerminal && !g_hl.fromScript)
    std::fputs("quen: the program waits for a key, but there is no terminal and no key script (QUEN_KEYS) "
               "to give one (status 124)\n", stderr);
  std::fflush(stderr);
  g_noMoreKeys(124);
  std::exit(124);
}

// Takes tokens up to and including the next key (or click) into the inputs.
// Returns false when the script is used up.
bool TakeTokens() {
  g_hl.passedWait = false;
  while (g_hl.next < g_hl.script.size()) {
    const ScriptToken& t = g_hl.script[g_hl.next++];
    switch (t.kind) {
      case ScriptToken::kDump: HeadlessDump(t.label.c_str()); break;
      case ScriptToken::kWait:
        g_hl.idleLeft += t.n;
        if (g_hl.idleLeft > 0) return true;  // the key comes after the idle time
        break;
      case ScriptToken::kKey:
        if (t.code == kBreakKey) RaiseBreak();  // Ctrl-Break comes through the break flag
        else ConsolePushKey(t.code);
        return true;
      case ScriptToken::kPress:
        ConsolePushMouse(t.row, t.col, 1, false);
        return true;
      case ScriptToken::kRelease: {
        int row, col, buttons;
        ConsoleMouseLatest(&row, &col, &buttons);
        ConsolePushMouse(row, col, 0, false);
        return true;
      }
      case ScriptToken::kClick:
      case ScriptToken::kDoubleClick: {
        int times = t.kind == ScriptToken::kClick ? 1 : 2;
        for (int i = 0; i < times; ++i) {
          ConsolePushMouse(t.row, t.col, 1, false);
          ConsolePushMouse(t.row, t.col, 0, false);
        }
        return true;
      }
    }
  }
  return false;
}

bool InputWaiting() { return ConsoleKeyWaiting() || ConsoleMouseChangesWaiting() || BreakPending(); }

bool ReadFile(const char* name, std::string* out) {
  FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

}  // namespace

std::string FormatScreenDump(const char* label, const ConsoleCell* cells, int rows, int cols) {
  std::string s = "=== dump ";
  s += label ? label : "";
  s += '\n';
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) s += Cp437Utf8(cells[static_cast<size_t>(r) * cols + c].ch);
    s += '\n';
  }
  s += "--- attr\n";
  static const char kHex[] = "0123456789abcdef";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      uint8_t a = cells[static_cast<size_t>(r) * cols + c].attr;
      s += kHex[a >> 4];
      s += kHex[a & 15];
    }
    s += '\n';
  }
  s += "=== end\n";
  return s;
}

bool HeadlessStart(KeyScriptParser parse) {
  const char* keys = std::getenv("QUEN_KEYS");
  const char* screen = std::getenv("QUEN_SCREEN");
  const char* dump = std::getenv("QUEN_DUMP");
  g_hl = Headless{};
  if (dump && *dump) {
    g_hl.dumpFile = dump;
    if (FILE* f = std::fopen(dump, "wb")) std::fclose(f);  // a run starts a new dump file
  }
  if (keys && *keys) {
    std::string text, error;
    if (!ReadFile(keys, &text)) {
      std::fprintf(stderr, "QUEN_KEYS: cannot read %s\n", keys);
      std::exit(2);
    }
    if (!parse || !parse(text, &g_hl.script, &error)) {
      std::fprintf(stderr, "QUEN_KEYS: %s: %s\n", keys, error.c_str());
      std::exit(2);
    }
    g_hl.active = true;
    g_hl.fromScript = true;
  } else if (screen && std::strcmp(screen, "headless") == 0) {
    g_hl.active = true;
  }
  return g_hl.active;
}

bool HeadlessActive() { return g_hl.active; }
void HeadlessWithoutTerminal() { g_hl.noTerminal = true; }
bool HeadlessHasScript() { return g_hl.fromScript; }

void HeadlessSetScript(const std::vector<ScriptToken>& tokens, bool active) {
  std::string dumpFile = g_hl.dumpFile;
  g_hl = Headless{};
  g_hl.dumpFile = dumpFile;
  g_hl.script = tokens;
  g_hl.active = active;
  ConsoleClearInput();
}

bool HeadlessScriptDone() { return g_hl.next >= g_hl.script.size(); }

uint32_t HeadlessClock() { return g_hl.clock; }

void HeadlessWait(int hundredths, bool keyWanted, bool keyNeeded) {
  g_hl.pollsWithoutWait = 0;
  if (hundredths < 1) hundredths = 1;
  if (InputWaiting()) {  // something is there to be taken: the time simply passes
    Advance(hundredths);
    return;
  }
  if (!keyWanted) {
    // A plain delay: time passes, and counts as idle time of the script's
    // "wait", but no key is delivered.
    Advance(hundredths);
    g_hl.idleLeft = g_hl.idleLeft > hundredths ? g_hl.idleLeft - hundredths : 0;
    return;
  }
  if (g_hl.idleLeft <= 0) {
    if (!TakeTokens()) {
      if (keyNeeded) EndOfScript();
      Advance(hundredths);  // a delay that a key could end: it runs its time
      return;
    }
    if (InputWaiting() || g_hl.idleLeft <= 0) return;  // a key arrived: no time passes
  }
  // The idle time passes; the key itself comes at the next wait, so that the
  // program sees the whole idle time first (as it would with a person).
  int step = g_hl.idleLeft < hundredths ? g_hl.idleLeft : hundredths;
  Advance(step);
  g_hl.idleLeft -= step;
}

void HeadlessPoll() {
  if (InputWaiting()) {
    g_hl.pollsWithoutWait = 0;
    return;
  }
  if (++g_hl.pollsWithoutWait >= kPollsAsWait) HeadlessWait(1, true, true);
}

void HeadlessPassPoint() {
  // A busy program, not one polling for a key: its polls never count as waiting.
  g_hl.pollsWithoutWait = 0;
  if (!g_hl.active || InputWaiting()) return;
  if (g_hl.idleLeft <= 0) {
    if (g_hl.next >= g_hl.script.size()) return;
    ScriptToken::Kind k = g_hl.script[g_hl.next].kind;
    // After a wait run here, the script goes on whatever comes next.
    bool goOn = k == ScriptToken::kWait || k == ScriptToken::kDump || g_hl.passedWait;
    g_hl.passedWait = false;
    if (!goOn || !TakeTokens() || g_hl.idleLeft <= 0) return;
  }
  Advance(1);
  g_hl.idleLeft -= 1;
  g_hl.passedWait = true;
}

void HeadlessDump(const char* label) {
  const ConsoleCell* cells = ConsolePage(ConsoleVisiblePage());
  if (g_hl.dumpFile.empty() || !cells) return;
  std::string s = FormatScreenDump(label, cells, ConsoleRows(), ConsoleCols());
  if (FILE* f = std::fopen(g_hl.dumpFile.c_str(), "ab")) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }
}

void HeadlessDumpsDue() {
  if (!g_hl.active) return;
  if (g_hl.next < g_hl.script.size() && g_hl.script[g_hl.next].kind == ScriptToken::kDump)
    HeadlessDump(g_hl.script[g_hl.next++].label.c_str());
}

void HeadlessDumpAtExit() {
  if (!g_hl.active || g_hl.endedAtEof || g_hl.exitDumped) return;
  g_hl.exitDumped = true;
  HeadlessDump("exit");
}

// ---- The headless device ----

namespace {
void WaitHeadless(int hundredths, ConsoleWait why) {
  switch (why) {
    case ConsoleWait::kArrived: break;
    case ConsoleWait::kPoll: HeadlessPoll(); break;
    case ConsoleWait::kDelay: HeadlessWait(hundredths, false, false); break;
    case ConsoleWait::kKeyMayEnd: HeadlessWait(hundredths, true, false); break;
    case ConsoleWait::kKeyNeeded: HeadlessWait(hundredths, true, true); break;
  }
}

// The pause after a command: the script's next key.
bool KeyWhileHandedBack() {
  while (!ConsoleKeyWaiting()) HeadlessWait(10, true, true);
  ConsoleTakeKey();
  return true;
}

const ConsoleBackend kHeadless{
    "headless",
    [](bool) { return true; },
    [] {},
    [] {},
    [] { return false; },
    [] { return false; },
    [](int* rows, int* cols) {
      *rows = 25;
      *cols = 80;
    },
    [](const ConsoleCell*, int, int, const ConsoleView&) {},
    [] {},
    WaitHeadless,
    [] { return false; },
    HeadlessClock,
    HeadlessHasScript,
    KeyWhileHandedBack,
    [] {},
};
}  // namespace

const ConsoleBackend& HeadlessBackend() { return kHeadless; }

}  // namespace quen::platform
