// Keys and mouse clicks: the queue, the wait, naming and parsing, Kbd.
#include "ui/keys.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lang/events.h"
#include "lang/interp.h"
#include "lib/text.h"
#include "runtime/config.h"
#include "runtime/sysflags.h"
#include "store/flush.h"
#include "store/job.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "ui/window.h"

#include "ui/ui_internal.h"

namespace quen::ui {

KeyHooks g_keyHooks;

namespace {
constexpr int kQueueGrowth = 200;
constexpr uint32_t kBusyAfter = 28;       // hundredths after the last key: the busy indicator
constexpr uint32_t kIdleAfter = 16;       // the idle action
constexpr uint32_t kSwapAfter = 850;      // swap-out and flush
constexpr uint32_t kDoubleClickWithin = 40;
// A held mouse button repeats at most once per PC clock tick (18.2 a second,
// 5.5 hundredths): a repeat needs 6 hundredths since the last code.
constexpr uint32_t kButtonRepeatEvery = 6;

struct KeyState {
  std::vector<KeyCode> queue;
  bool busy = false;
  KeyCode pending = 0;
  bool buttonDown = false;
  bool havePress = false;
  uint32_t pressTime = 0;
  uint32_t buttonCodeTime = 0;  // when the last button code was queued
  uint32_t lastKeyTime = 0;   // 0: none recorded
  bool raw = false;
  char lastName[2][kKeyNameSize] = {};
};
KeyState g_keys;

Value* RaiseKeyEvent(const char* name) {
  static Value answer;
  return RaiseEvent(name, "key", &answer);
}

void IdleFlush() {
  for (int i = 0; i < 512 && SwapOutWindow(true); ++i) {  // at most 512 windows
  }
  Flush('i');
  WriteBackCache();
}

int JobNumber() { return g_keyServices.jobNumber() == 1 ? 1 : 0; }

bool Stopped() { return g_keyServices.interpreterStopped(); }

int WindowFlags() { return g_keyHooks.windowFlags(); }
bool Building() {
  int f = WindowFlags();
  return f >= 0 && (f & 0x2000);
}

// ---- The key name table ----
struct KeyRow {
  const char* name;
  KeyCode plain, alt, ctrl, shift;
};
constexpr KeyRow kTable[] = {
    {"esc", 27, 601, 0, 0},
    {"up_arrow", 672, 752, 741, 672},
    {"down_arrow", 680, 760, 745, 680},
    {"tab", 9, 765, 748, 0},
    {"back_tab", 615, 0, 0, 0},
    {"enter", 13, 766, 10, 0},
    {"enter", 0, 728, 0, 0},
    {"backspace", 8, 614, 127, 0},
    {"right_arrow", 677, 757, 716, 0},
    {"left_arrow", 675, 755, 715, 0},
    {"home", 671, 751, 719, 0},
    {"page_up", 673, 753, 732, 0},
    {"page_down", 681, 761, 718, 0},
    {"space_bar", 32, 0, 0, 0},
    {"end", 679, 759, 717, 0},
    {"ins", 682, 762, 746, 0},
    {"del", 683, 763, 747, 0},
    {"-", 0, 730, 742, 0},
    {"-", 0, 674, 31, 0},
    {"+", 0, 731, 744, 0},
    {"+", 0, 678, 0, 0},
    {"*", 0, 0, 750, 0},
    {"*", 0, 655, 0, 0},
    {"/", 0, 653, 749, 0},
    {"/", 0, 764, 0, 0},
    {"5", 0, 743, 0, 0},
    {";", 0, 639, 0, 0},
    {"'", 0, 640, 0, 0},
    {",", 0, 651, 0, 0},
    {".", 0, 652, 0, 0},
    {"[", 0, 626, 0, 0},
    {"]", 0, 627, 29, 0},
    {"`", 0, 641, 0, 0},
    {"\\", 0, 643, 28, 0},
    {"f11", 733, 739, 737, 735},
    {"f12", 734, 740, 738, 736},
    {"break", 0, 0, 813, 0},
    {"left_mouse_button", 800, 0, 0, 0},
    {"right_mouse_button", 801, 0, 0, 0},
    {"center_mouse_button", 802, 0, 0, 0},
    {"left_mouse_dclick", 803, 0, 0, 0},
    {"right_mouse_dclick", 804, 0, 0, 0},
    {"center_mouse_dclick", 805, 0, 0, 0},
    {"windows_command", 814, 0, 0, 0},
};
static_assert(sizeof kTable / sizeof kTable[0] == 44, "the key name table has 44 rows");

// The letters of the alt-letter codes 616-650 (' ' where the code is no letter).
constexpr char kAltLetters[] = "qwertyuiop    asdfghjkl     zxcvbnm";
static_assert(sizeof kAltLetters - 1 == 35, "616 to 650");

KeyCode AltLetterCode(char c) {
  for (int i = 0; i < 35; ++i)
    if (kAltLetters[i] == c && c != ' ') return static_cast<KeyCode>(616 + i);
  return 0;
}

void Append(char* out, const char* s) {
  size_t n = std::strlen(out), m = std::strlen(s);
  if (n + m > kKeyNameSize - 1) m = kKeyNameSize - 1 - n;
  std::memcpy(out + n, s, m);
  out[n + m] = 0;
}

// The mouse poll: the button state into the queue.
void PollMouse() {
  if (!g_screen.mouseEnabled || !g_keys.queue.empty()) return;
  int row, col, buttons;
  MousePosition(&row, &col, &buttons);
  KeyCode code = (buttons & 1) ? kKeyLeftButton : (buttons & 2) ? kKeyRightButton : (buttons & 4) ? kKeyCentreButton : 0;
  if (!code) {
    g_keys.buttonDown = false;
    return;
  }
  uint32_t now = ClockHundredths();
  // Still held since the last poll: a repeat, no faster than the clock tick
  // (the clock going back past midnight allows one at once).
  if (g_keys.buttonDown && now >= g_keys.buttonCodeTime && now - g_keys.buttonCodeTime < kButtonRepeatEvery) return;
  g_keys.buttonCodeTime = now;
  if (!g_keys.buttonDown && g_keys.havePress && now - g_keys.pressTime < kDoubleClickWithin && now >= g_keys.pressTime) {
    code = static_cast<KeyCode>(code + 3);
  } else {
    g_keys.pressTime = now;
    g_keys.havePress = true;
  }
  g_keys.buttonDown = true;
  EnqueueKey(code);
}

bool IsTrue(const Value* v) {
  if (!v) return false;
  if (v == g_words.one) return true;
  return v->type() == kInteger && v->i32() == 1;
}

Value g_result;  // the cell of the key value a call returns

Value* NameValue(const char* name, Value* target) {
  if (!name || !*name) return nullptr;
  return TextToValueN(target ? target : &g_result, name, static_cast<int>(std::strlen(name)), 0);
}
}  // namespace

KeyServices g_keyServices = {
    RaiseKeyEvent, [](const char*) {}, Unwinding, CurrentSlot, [] { return EscapeState() != 0; },
    IdleFlush,     WriteBackCache,
};

// ---- The queue ----

void EnqueueKey(KeyCode code) {
  if (g_keys.busy) return;
  g_keys.busy = true;
  if (g_keys.queue.size() == g_keys.queue.capacity()) g_keys.queue.reserve(g_keys.queue.capacity() + kQueueGrowth);
  g_keys.queue.push_back(code);
  g_keys.busy = false;
}

void PushBackKey(KeyCode code) {
  if (g_keys.busy) return;
  g_keys.busy = true;
  if (g_keys.queue.size() == g_keys.queue.capacity()) g_keys.queue.reserve(g_keys.queue.capacity() + kQueueGrowth);
  g_keys.queue.insert(g_keys.queue.begin(), code);
  g_keys.busy = false;
}

KeyCode DequeueKey() {
  if (g_keys.busy || g_keys.queue.empty()) return 0;
  KeyCode k = g_keys.queue.front();
  g_keys.queue.erase(g_keys.queue.begin());
  return k;
}

void ClearKeys() {
  g_keys.queue.clear();
  g_keys.queue.shrink_to_fit();
  g_keys.pending = 0;
  g_keys.buttonDown = false;
  g_keys.havePress = false;
}

int QueuedKeyCount() { return static_cast<int>(g_keys.queue.size()); }

KeyCode PollKey() {
  if (g_keys.busy || Stopped()) return 0;
  if (g_keys.lastKeyTime) {
    uint32_t now = ClockHundredths();
    if (now - g_keys.lastKeyTime > kBusyAfter || now < g_keys.lastKeyTime) {
      g_keyHooks.busyIndicator(true);
      g_keys.lastKeyTime = 0;
    }
  }
  if (Building()) return 0;
  if (TakeBreakFlag()) {
    // Ctrl-Break: everything typed ahead goes; the break is the next key
    // (not while the debugger runs: it is the one to be interrupted from).
    DiscardKeystrokes();
    g_keys.queue.clear();
    if (JobNumber() != 1) g_keys.pending = kKeyBreak;
  } else {
    while (PeekKey()) {
      KeyCode k = ReadKey();
      if (k) EnqueueKey(k);
    }
  }
  PollMouse();
  if (g_keys.pending) return g_keys.pending;
  return g_keys.queue.empty() ? 0 : g_keys.queue.front();
}

KeyCode WaitForKey() {
  PollKey();
  if (!g_keys.pending) {
    bool idleRan = false, flushDone = false;
    g_keyHooks.busyIndicator(false);
    // The waiting form stays while the wait lasts: the polls of the wait must
    // not turn the busy indicator on 28 hundredths after the last key (the
    // system is not busy, it waits), so the wait forgets that key's time.
    g_keys.lastKeyTime = 0;
    uint32_t idleStart = ClockHundredths();
    while (!g_keys.pending && !Stopped() && !FlagOn(sysflag::kAbandon)) {
      if (VisibleScreenPage() != CurrentScreenPage()) ShowScreenPage(CurrentScreenPage());
      ScreenFlush();
      PollKey();
      if (!g_keys.pending) g_keys.pending = DequeueKey();
      if (g_keys.pending) break;
      uint32_t now = ClockHundredths();
      uint32_t idle = now >= idleStart ? now - idleStart : 0;
      if (now < idleStart) idleStart = now;  // midnight
      if (idle > kIdleAfter && !idleRan) {
        idleRan = true;
        g_keyHooks.runIdle(g_keyHooks.idleAction);
        idleStart = ClockHundredths();
        continue;
      }
      if (idle > kSwapAfter && !flushDone) {
        if (g_keyHooks.swapOutOneWindow()) {
          idleStart = ClockHundredths();
        } else {
          g_keyServices.idleFlush();
          flushDone = true;
        }
        continue;
      }
      // Sleep until the next thing to do (a key ends the sleep at once).
      uint32_t next = !idleRan ? kIdleAfter + 1 - idle : !flushDone ? kSwapAfter + 1 - idle : 50;
      if (next > 50 || next < 1) next = next < 1 ? 1 : 50;
      WaitForInput(static_cast<int>(next));
    }
  }
  KeyCode code = g_keys.pending;
  g_keys.pending = 0;
  if (code) {
    g_keys.lastKeyTime = ClockHundredths();
    if (!g_keys.lastKeyTime) g_keys.lastKeyTime = 1;
  }
  return code;
}

uint32_t LastKeyTime() { return g_keys.lastKeyTime; }

void SetRawKeyMode(bool on) { g_keys.raw = on; }
bool RawKeyMode() { return g_keys.raw; }

// ---- Naming ----

const char* NameKeyCode(KeyCode code, char out[kKeyNameSize]) {
  bool ctrl = code & kKeyCtrlFlag, alt = code & kKeyAltFlag, shift = code & kKeyShiftFlag;
  int key = code & 0x0FFF;
  char base[24] = {};
  bool found = false;
  if (key >= 33 && key <= 126) {
    base[0] = static_cast<char>(key);
    shift = false;
    found = true;
  } else if (key >= 659 && key <= 668) {
    std::snprintf(base, sizeof base, "f%d", key - 658);
    found = true;
  } else if (key >= 684 && key <= 693) {
    std::snprintf(base, sizeof base, "f%d", key - 683);
    shift = found = true;
  } else if (key >= 694 && key <= 703) {
    std::snprintf(base, sizeof base, "f%d", key - 693);
    ctrl = found = true;
  } else if (key >= 704 && key <= 713) {
    std::snprintf(base, sizeof base, "f%d", key - 703);
    alt = found = true;
  } else if (key >= 720 && key <= 729) {
    // Alt with 1 to 9; 729, Alt-0, is named the same way so that it parses back.
    base[0] = key == 729 ? '0' : static_cast<char>('1' + (key - 720));
    alt = found = true;
  } else if (key >= 1 && key <= 26 && key != 8 && key != 9 && key != 10 && key != 13) {
    base[0] = static_cast<char>(key + 96);
    ctrl = found = true;
  } else if (key >= 616 && key <= 650 && kAltLetters[key - 616] != ' ') {
    base[0] = kAltLetters[key - 616];
    alt = found = true;
  } else if (key == 603) {
    // Ctrl-@ (and Ctrl-Space): named so that the name parses back to 603.
    base[0] = '@';
    ctrl = found = true;
  }
  if (!found && key == 9 && shift) {
    key = 615;  // Shift-Tab is the back tab
    shift = false;
  }
  if (!found) {
    for (const KeyRow& r : kTable) {
      if (r.plain && r.plain == key) {
        found = true;
      } else if (r.ctrl && r.ctrl == key) {
        ctrl = found = true;
      } else if (r.alt && r.alt == key) {
        alt = found = true;
      } else if (r.shift && r.shift == key) {
        shift = found = true;
      }
      if (found) {
        std::snprintf(base, sizeof base, "%s", r.name);
        break;
      }
    }
  }
  if (!found) {
    // A character of its own (CP437 letters, the few control characters the
    // table does not name). A code above 255 that nothing names has no name:
    // it is not turned into an unrelated character.
    if (key < 1 || key > 255) {
      out[0] = 0;
      std::memcpy(g_keys.lastName[JobNumber()], out, 1);
      return out;
    }
    base[0] = static_cast<char>(key);
  }
  out[0] = 0;
  if (alt) Append(out, "alt_");
  if (ctrl) Append(out, "ctrl_");
  if (shift) Append(out, "shift_");
  Append(out, base);
  bool mouse = std::strstr(base, "mouse") != nullptr;
  if (!mouse && !std::strstr(base, "bar")) Append(out, "_key");
  if (mouse) {
    bool closeBox = false;
    if (g_keyHooks.mouseToWindow(g_screen.mouseRow, g_screen.mouseCol, &closeBox) && closeBox)
      std::snprintf(out, kKeyNameSize, "%s", "esc_key");
  }
  std::memcpy(g_keys.lastName[JobNumber()], out, kKeyNameSize);
  return out;
}

KeyCode ParseKeyName(const char* name) {
  if (!name || !*name) return 0;
  if (name[1] && std::strcmp(name + 1, "_key") == 0) return static_cast<uint8_t>(name[0]);
  char work[80];
  std::snprintf(work, sizeof work, "%s", name);
  for (char* p = work; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  bool ctrl = false, alt = false, shift = false;
  const char* rest = work;
  for (;;) {
    if (std::strncmp(rest, "ctrl_", 5) == 0) ctrl = true, rest += 5;
    else if (std::strncmp(rest, "alt_", 4) == 0) alt = true, rest += 4;
    else if (std::strncmp(rest, "shift_", 6) == 0) shift = true, rest += 6;
    else break;
  }
  size_t len = std::strlen(rest);
  if (len == 5 && std::strcmp(rest + 1, "_key") == 0) {
    unsigned char c = static_cast<unsigned char>(rest[0]);
    if (ctrl) {
      if (c == '@') return 603;
      // Ctrl with a letter is its control character; other characters are
      // looked up in the table below (a code - 96 would be no key at all).
      if (c >= 'a' && c <= 'z') return static_cast<KeyCode>(c - 96);
    } else if (shift) {
      return c > 32 ? static_cast<KeyCode>(c - 32) : 0;
    } else if (alt) {
      if (c >= '1' && c <= '9') return static_cast<KeyCode>(719 + (c - '0'));
      static const char kPunct[] = "'*+,-./0;[]`";
      static const KeyCode kCodes[] = {640, 655, 731, 651, 730, 652, 653, 729, 639, 626, 627, 641};
      if (const char* p = std::strchr(kPunct, c)) return kCodes[p - kPunct];
      if (KeyCode k = AltLetterCode(static_cast<char>(c))) return k;
    } else {
      return c;
    }
  }
  if (len >= 6 && rest[0] == 'f' && std::strcmp(rest + len - 4, "_key") == 0) {
    int n = 0;
    bool digits = true;
    for (size_t i = 1; i < len - 4; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) digits = false;
      else if (n < 100) n = n * 10 + (rest[i] - '0');
    }
    if (digits && n >= 1 && n <= 10) {
      if (ctrl) return static_cast<KeyCode>(693 + n);
      if (alt) return static_cast<KeyCode>(703 + n);
      if (shift) return static_cast<KeyCode>(683 + n);
      return static_cast<KeyCode>(658 + n);
    }
  }
  char base[80];
  std::snprintf(base, sizeof base, "%s", rest);
  size_t bl = std::strlen(base);
  if (bl >= 4 && std::strcmp(base + bl - 4, "_key") == 0) base[bl - 4] = 0;
  for (const KeyRow& r : kTable) {
    if (std::strcmp(r.name, base) != 0) continue;
    KeyCode v = ctrl ? r.ctrl : alt ? r.alt : shift ? r.shift : r.plain;
    if (v) return v;
  }
  return 0;
}

const char* LastKeyName() { return g_keys.lastName[JobNumber()]; }
void SetLastKeyName(const char* name) {
  std::snprintf(g_keys.lastName[JobNumber()], kKeyNameSize, "%s", name ? name : "");
}

// ---- Key values ----

Value* KeyCodeValue(KeyCode code, bool names, Value* target) {
  if (!code) return nullptr;
  Value* out = target ? target : &g_result;
  if (!names || !FlagOn(sysflag::kInitialised) || g_keys.raw) {
    if (code > 600) return nullptr;
    if (code == 27) return g_words.escKey ? g_words.escKey : NameValue("esc_key", out);
    char one[2] = {static_cast<char>(code & 0xff), 0};
    return TextToValueN(out, one, 1, 0);
  }
  if (code == kKeyBreak && JobNumber() == 0) {
    g_keyServices.raiseTraceEvent("do");
    return nullptr;
  }
  char name[kKeyNameSize];
  NameKeyCode(code, name);
  if (name[0]) {
    if (g_keyHooks.offerToMenus(name, kKeyNameSize) || !name[0]) return g_words.one;
  }
  if (name[0]) {
    Value* r = g_keyServices.raiseKeyEvent(name);
    if (r && !r->isNull()) {
      if (IsTrue(r)) return g_words.one;
      const char* t = ValueToText(r);
      if (t && *t) {
        std::snprintf(name, 24, "%s", t);  // at most 23 characters
        bool oneChar = name[0] && std::strcmp(name + 1, "_key") == 0;
        if (!oneChar)
          for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        SetLastKeyName(name);  // what the program got is what Kbd:Got reports
      }
    }
  }
  if (name[0] && g_keyHooks.offerHotKeys(name)) return g_words.one;
  return NameValue(name, out);
}

Value* ReadKeyValue(bool names, Value* target) { return KeyCodeValue(WaitForKey(), names, target); }

// ---- Kbd ----

Value* KbdGet(Value* const* args) {
  const char* cursor = args && args[0] ? ValueToText(args[0]) : nullptr;
  char shape = cursor && *cursor ? static_cast<char>(std::tolower(static_cast<unsigned char>(*cursor))) : 'o';
  if (shape != 'b' && shape != 'l') shape = 'o';
  if (WindowFlags() < 0) return nullptr;
  g_keyHooks.flushWindow();
  if (g_keyHooks.runInputLoop()) return NameValue(LastKeyName(), &g_result);
  int row = 0, col = 0;
  if (!g_keyHooks.windowCursorCell(&row, &col)) return nullptr;
  if (!SetCursor(row, col) || row < 0 || col < 0) return nullptr;  // off the screen
  ShowCursor(shape);
  Value* v = ReadKeyValue(true, &g_result);
  while (g_keyHooks.windowEditing()) {
    const char* t = v ? ValueToText(v) : nullptr;
    if (t && std::strcmp(t, "esc_key") == 0) break;
    if (g_keyServices.escapeSet()) break;
    if (Stopped() || FlagOn(sysflag::kAbandon)) break;
    v = ReadKeyValue(true, &g_result);
  }
  // The cursor was shown for this read only; it is hidden again afterwards
  // (the window layer shows it again when it wants it).
  ShowCursor('o');
  return v;
}

namespace {
void PutKeys(const char* s) {
  if (!s || !*s) return;
  if (std::strchr(s, '_')) {
    // A key name may stand indented (a line of a block) or padded.
    while (*s == ' ') ++s;
    std::string name(s);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    KeyCode k = ParseKeyName(name.c_str());
    if (k) EnqueueKey(k);  // a name that names no key puts nothing (0 is "no key")
    return;
  }
  for (const char* p = s; *p; ++p) EnqueueKey(static_cast<uint8_t>(*p));
}
}  // namespace

Value* KbdPut(Value* const* args) {
  const Value* v = args ? args[0] : nullptr;
  if (v) {
    const Value* r = ResolveValue(v);
    if (r && r->type() == kText) {
      Record* top = TextTop(TextRecordOf(r));
      for (Record* line = top; line; line = TextNext(line))
        if (LineHasChars(line)) PutKeys(LineChars(line));
    } else {
      PutKeys(ValueToText(v));
    }
  }
  return g_words.one;
}

Value* KbdHit(Value* const* /*args*/) {
  g_keyHooks.flushWindow();
  KeyCode k = PollKey();
  if (!k) return nullptr;
  char name[kKeyNameSize];
  NameKeyCode(k, name);
  return NameValue(name, &g_result);
}

Value* KbdGot(Value* const* /*args*/) { return NameValue(LastKeyName(), &g_result); }

Value* KbdBye(Value* const* /*args*/) {
  DiscardKeystrokes();
  ClearKeys();
  return nullptr;  // 0: the null value
}

// Quen:Ini rereads the configuration file (the store takes its multi-user
// and memory-status bits again).
Value* QuenIni(Value* const* /*args*/) {
  ReadIni();
  SetMultiUser((Config().word & cfgbit::kMultiUser) != 0);
  SetStoreDebug((Config().word & cfgbit::kMemStatus) != 0);
  return g_words.one;
}

namespace {
// clang-format off
const BuiltinRow kRows[] = {
    {"kbd", "get", KbdGet, 1}, {"kbd", "put", KbdPut, 1}, {"kbd", "hit", KbdHit, 0},
    {"kbd", "got", KbdGot, 0}, {"kbd", "bye", KbdBye, 0},
    {"quen", "ini", QuenIni, 0},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on
}  // namespace

void InstallKeyBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::ui
