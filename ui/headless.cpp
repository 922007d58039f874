// Headless mode: the key script, the virtual clock and the screen dumps.
#include "ui/headless.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/breaksignal.h"
#include "platform/cp437.h"
#include "runtime/exit.h"
#include "ui/keys.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace {
// No key can ever come: the run ends in order, with the status given.
void EndTheRun(int status) {
  Shutdown();
  EndProcess(status);
}
}  // namespace

void (*g_noMoreKeys)(int status) = EndTheRun;

namespace {
// The clock starts at 08:00:00.00 (in hundredths since midnight) and only
// moves while the program waits.
constexpr uint32_t kClockStart = 8u * 3600u * 100u;
constexpr uint32_t kDay = 24u * 3600u * 100u;
// Polls in a row without any wait after which the program counts as waiting.
constexpr int kPollsAsWait = 20000;

struct MouseState {
  int row, col, buttons;
};

struct Headless {
  bool active = false;
  std::vector<ScriptToken> script;
  size_t next = 0;
  uint32_t clock = kClockStart;
  int idleLeft = 0;            // hundredths of idle time before the next key
  std::deque<KeyCode> keys;    // the keyboard buffer
  std::deque<MouseState> mouseChanges;
  MouseState mouse{0, 0, 0};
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
        if (t.code == kKeyBreak) RaiseBreak();  // Ctrl-Break comes through the break flag
        else g_hl.keys.push_back(t.code);
        return true;
      case ScriptToken::kPress:
        g_hl.mouseChanges.push_back(MouseState{t.row, t.col, 1});
        return true;
      case ScriptToken::kRelease: {
        const MouseState& at = g_hl.mouseChanges.empty() ? g_hl.mouse : g_hl.mouseChanges.back();
        g_hl.mouseChanges.push_back(MouseState{at.row, at.col, 0});
        return true;
      }
      case ScriptToken::kClick:
      case ScriptToken::kDoubleClick: {
        int times = t.kind == ScriptToken::kClick ? 1 : 2;
        for (int i = 0; i < times; ++i) {
          g_hl.mouseChanges.push_back(MouseState{t.row, t.col, 1});
          g_hl.mouseChanges.push_back(MouseState{t.row, t.col, 0});
        }
        return true;
      }
    }
  }
  return false;
}

bool InputWaiting() { return !g_hl.keys.empty() || !g_hl.mouseChanges.empty() || BreakPending(); }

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

// A number token: digits only (at most 9), false otherwise.
bool Number(const std::string& s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *out = std::atoi(s.c_str());
  return true;
}
}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<ScriptToken>* out, std::string* error) {
  out->clear();
  size_t i = 0, n = text.size();
  int line = 1;
  auto fail = [&](const std::string& msg) {
    *error = "line " + std::to_string(line) + ": " + msg;
    return false;
  };
  // The next plain word (not a quoted text); empty at the end.
  auto word = [&]() {
    while (i < n) {
      char c = text[i];
      if (c == '\n') {
        ++line;
        ++i;
      } else if (c == '#') {
        while (i < n && text[i] != '\n') ++i;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else {
        break;
      }
    }
    size_t s = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(s, i - s);
  };
  for (;;) {
    std::string w = word();
    if (w.empty()) break;
    ScriptToken t;
    if (w == "type") {
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i >= n || text[i] != '"') return fail("type needs a quoted text");
      ++i;
      bool closed = false;
      while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
          ++i;
          closed = true;
          break;
        }
        if (c == '\n') return fail("unterminated text");
        if (c == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          c = static_cast<unsigned char>(text[++i]);
        }
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0x80) {  // a UTF-8 character: its code page 437 byte
          len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
          if (len == 0 || i + len > n) return fail("bad UTF-8 in text");
          cp = c & (0x7F >> len);
          for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return fail("bad UTF-8 in text");
            cp = (cp << 6) | (d & 0x3F);
          }
        }
        int b = cp < 32 ? static_cast<int>(cp) : Cp437FromUnicode(cp);
        if (b <= 0) return fail("character not in code page 437");
        t.kind = ScriptToken::kKey;
        t.code = static_cast<KeyCode>(b);
        out->push_back(t);
        i += len;
      }
      if (!closed) return fail("unterminated text");
      continue;
    }
    if (w == "code" || w == "wait") {
      std::string a = word();
      int v;
      if (!Number(a, &v)) return fail(w + " needs a number");
      if (w == "code") {
        if (v < 1 || v > 0xFFFF) return fail("code out of range");
        t.kind = ScriptToken::kKey;
        t.code = static_cast<KeyCode>(v);
      } else {
        t.kind = ScriptToken::kWait;
        t.n = v;
      }
      out->push_back(t);
      continue;
    }
    if (w == "release") {
      t.kind = ScriptToken::kRelease;
      out->push_back(t);
      continue;
    }
    if (w == "click" || w == "dclick" || w == "press") {
      int r, c;
      std::string a = word(), b = word();
      if (!Number(a, &r) || !Number(b, &c) || r < 1 || c < 1) return fail(w + " needs a row and a column from 1");
      t.kind = w == "click" ? ScriptToken::kClick : w == "press" ? ScriptToken::kPress : ScriptToken::kDoubleClick;
      t.row = r - 1;
      t.col = c - 1;
      out->push_back(t);
      continue;
    }
    if (w == "dump") {
      std::string label = word();
      if (label.empty()) return fail("dump needs a label");
      t.kind = ScriptToken::kDump;
      t.label = label;
      out->push_back(t);
      continue;
    }
    KeyCode code = ParseKeyName(w.c_str());
    if (code == 0) return fail("unknown key name " + w);
    t.kind = ScriptToken::kKey;
    t.code = code;
    out->push_back(t);
  }
  return true;
}

std::string FormatScreenDump(const char* label, const ScreenCell* cells, int rows, int cols) {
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

bool HeadlessStart() {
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
    if (!ParseKeyScript(text, &g_hl.script, &error)) {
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

bool HeadlessKeyWaiting() { return !g_hl.keys.empty(); }
KeyCode HeadlessPeekKey() { return g_hl.keys.empty() ? 0 : g_hl.keys.front(); }
KeyCode HeadlessTakeKey() {
  if (g_hl.keys.empty()) return 0;
  KeyCode k = g_hl.keys.front();
  g_hl.keys.pop_front();
  return k;
}
void HeadlessDiscardKeys() { g_hl.keys.clear(); }

void HeadlessMouseState(int* row, int* col, int* buttons) {
  if (!g_hl.mouseChanges.empty()) {
    g_hl.mouse = g_hl.mouseChanges.front();
    g_hl.mouseChanges.pop_front();
  }
  *row = g_hl.mouse.row;
  *col = g_hl.mouse.col;
  *buttons = g_hl.mouse.buttons;
}

bool HeadlessMouseChangesWaiting() { return !g_hl.mouseChanges.empty(); }

void HeadlessDump(const char* label) {
  if (g_hl.dumpFile.empty() || !g_screen.cells) return;
  int page = VisibleScreenPage();
  int current = CurrentScreenPage();
  SelectScreenPage(page);
  std::string s = FormatScreenDump(label, g_screen.cells, g_screen.rows, g_screen.cols);
  SelectScreenPage(current);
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
