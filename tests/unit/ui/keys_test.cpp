// Key names, the queue, the wait with its idle work, mouse clicks, Ctrl-Break
// and the Kbd class, driven by the headless key script and virtual clock.
#include "ui/keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/breaksignal.h"
#include "runtime/sysflags.h"
#include "store/value.h"
#include "platform/headless.h"
#include "ui/keyscript.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Returns a copy, so the local buffer may go. The call also has effects the tests use: it records
// the name that LastKeyName and KbdGot give back, and for a mouse code the result depends on where
// the mouse stands.
std::string Name(KeyCode code) {
  char out[kKeyNameSize];
  return NameKeyCode(code, out);
}

// A script that does not parse fails the test with the parser's message, but the test goes on with
// whatever tokens were read. ASSERT cannot be used here because the function returns a value.
std::vector<ScriptToken> Script(const char* text) {
  std::vector<ScriptToken> t;
  std::string error;
  EXPECT_TRUE(ParseKeyScript(text, &t, &error)) << error;
  return t;
}

// The hooks set in SetUp are lambdas without captures, so they count and take their orders through
// these globals. g_swapsLeft is how many swaps may still succeed; g_job is the job number
// reported.
int g_idleRuns, g_swaps, g_swapsLeft, g_flushes, g_job;
// Seen by the key code only while g_window is true; otherwise the windowFlags hook answers -1 for
// no window.
int g_flags;
bool g_window;

// Brings the process-wide screen, key queue, break flag, hooks and services to a known state
// before each test, because the tests run in one process and share them.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUEN_KEYS");
    unsetenv("QUEN_DUMP");
    setenv("QUEN_SCREEN", "headless", 1);
    g_screen.active = false;  // a fresh headless screen, whatever other tests left
    ScreenStart();
    // The built-in words are made once for the process, and kStartup is raised only while they are
    // being made.
    if (!g_words.one) {
      FlagSet(sysflag::kStartup);
      MakeBuiltinWords();
      FlagClear(sysflag::kStartup);
    }
    // An empty script, an empty queue and a taken break keep keys or a Ctrl-Break left by an
    // earlier test from reaching this one.
    HeadlessSetScript({}, true);
    ClearKeys();
    TakeBreak();
    SetRawKeyMode(false);
    g_screen.mouseEnabled = true;
    g_keyHooks = KeyHooks{};
    g_idleRuns = g_swaps = g_swapsLeft = g_flushes = g_job = 0;
    g_flags = 0;
    g_window = false;
    g_keyHooks.windowFlags = [] { return g_window ? g_flags : -1; };
    g_keyHooks.idleAction = [] { ++g_idleRuns; };
    // Answers false once the allowance is used up, which tells the idle work that no window is
    // left to swap out.
    g_keyHooks.swapOutOneWindow = [] {
      if (g_swapsLeft == 0) return false;
      --g_swapsLeft;
      ++g_swaps;
      return true;
    };
    // Only these two services are replaced; the others keep the values they had. The whole set is
    // saved first because tests add handlers of their own, such as raiseKeyEvent.
    saved_ = g_keyServices;
    g_keyServices.idleFlush = [] { ++g_flushes; };
    g_keyServices.jobNumber = [] { return g_job; };
  }
  // Takes back what a test may have changed. The hooks go to their defaults instead of to saved
  // values, and kInitialised is cleared because some tests raise it.
  void TearDown() override {
    g_keyServices = saved_;
    g_keyHooks = KeyHooks{};
    HeadlessSetScript({}, true);
    FlagClear(sysflag::kInitialised);
  }
  KeyServices saved_;
};

// Read in both directions: NamesOfCodes goes from code to name, ParsingNames from name to code,
// where code 0 means that the name is not accepted.
struct NameCase {
  KeyCode code;
  const char* name;
};

// Different codes may share one name, as 615 and tab with the shift flag both give back_tab_key. A
// capital letter with the shift flag gets no shift prefix, so it stays A_key.
TEST_F(KeysTest, NamesOfCodes) {
  const NameCase cases[] = {
      {1, "ctrl_a_key"},
      {26, "ctrl_z_key"},
      {13, "enter_key"},
      {10, "ctrl_enter_key"},
      {8, "backspace_key"},
      {127, "ctrl_backspace_key"},
      {9, "tab_key"},
      {9 | kKeyShiftFlag, "back_tab_key"},
      {615, "back_tab_key"},
      {27, "esc_key"},
      {601, "alt_esc_key"},
      {32, "space_bar"},
      {'a', "a_key"},
      {'A', "A_key"},
      {'A' | kKeyShiftFlag, "A_key"},
      {'a' | kKeyCtrlFlag, "ctrl_a_key"},
      {'5', "5_key"},
      {659, "f1_key"},
      {668, "f10_key"},
      {688, "shift_f5_key"},
      {703, "ctrl_f10_key"},
      {704, "alt_f1_key"},
      {733, "f11_key"},
      {736, "shift_f12_key"},
      {738, "ctrl_f12_key"},
      {740, "alt_f12_key"},
      {720, "alt_1_key"},
      {728, "alt_9_key"},
      {729, "alt_0_key"},
      {645, "alt_x_key"},
      {616, "alt_q_key"},
      {650, "alt_m_key"},
      {626, "alt_[_key"},
      {643, "alt_\\_key"},
      {655, "alt_*_key"},
      {730, "alt_-_key"},
      {31, "ctrl_-_key"},
      {28, "ctrl_\\_key"},
      {672, "up_arrow_key"},
      {741, "ctrl_up_arrow_key"},
      {752, "alt_up_arrow_key"},
      {732, "ctrl_page_up_key"},
      {718, "ctrl_page_down_key"},
      {683, "del_key"},
      {762, "alt_ins_key"},
      {766, "alt_enter_key"},
      {813, "ctrl_break_key"},
      {800, "left_mouse_button"},
      {805, "center_mouse_dclick"},
      {814, "windows_command_key"},
      {603, "ctrl_@_key"},
      {0x82, "\x82_key"},
      {628, ""},  // nothing names it: no name rather than an unrelated character
      {0, ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(Name(c.code), c.name) << c.code;
  // The prefixes come in the fixed order alt, ctrl, shift.
  EXPECT_EQ(Name(13 | kKeyAltFlag | kKeyCtrlFlag | kKeyShiftFlag), "alt_ctrl_shift_enter_key");
  // With all three prefixes the name would need 15 + 19 = 34 characters.
  EXPECT_EQ(Name(805 | kKeyAltFlag | kKeyCtrlFlag | kKeyShiftFlag).size(), 24u);  // cut to 24 characters
  // Called only for its effect on LastKeyName.
  Name(672);
  EXPECT_STREQ(LastKeyName(), "up_arrow_key");
}

// Case matters for a single letter: A_key gives 65, but A_KEY gives 97. Longer names ignore it, as
// Esc_Key gives 27. Shift on an arrow is dropped, so shift_up_arrow_key gives the plain 672, while
// shift_tab_key is refused and back_tab_key must be used.
TEST_F(KeysTest, ParsingNames) {
  const NameCase cases[] = {
      {1, "ctrl_a_key"},        {0, "shift_tab_key"},      {766, "alt_enter_key"},   {655, "alt_*_key"},
      {65, "A_key"},            {97, "a_key"},             {97, "A_KEY"},            {659, "f1_key"},
      {684, "shift_f1_key"},    {703, "ctrl_f10_key"},     {713, "alt_f10_key"},     {634, "Alt_G_Key"},
      {27, "Esc_Key"},          {732, "Ctrl_Page_Up_Key"}, {724, "alt_5_key"},       {729, "alt_0_key"},
      {603, "ctrl_@_key"},      {65, "shift_a_key"},       {29, "ctrl_]_key"},       {28, "ctrl_\\_key"},
      {742, "ctrl_-_key"},      {813, "ctrl_break_key"},   {800, "left_mouse_button"}, {32, "space_bar"},
      {733, "f11_key"},         {738, "ctrl_f12_key"},     {730, "alt_-_key"},       {731, "alt_+_key"},
      {615, "back_tab_key"},    {10, "ctrl_enter_key"},    {127, "ctrl_backspace_key"}, {741, "ctrl_up_arrow_key"},
      {672, "shift_up_arrow_key"}, {679, "end_key"},       {0, "f0_key"},            {0, "f13_key"},
      {0, "bogus_key"},         {0, ""},                   {0, "break_key"},         {0, "ctrl_[_key"},
      {645, "alt_x_key"},       {626, "alt_[_key"},        {639, "alt_;_key"},       {32, " _key"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(ParseKeyName(c.name), c.code) << c.name;
  EXPECT_EQ(ParseKeyName(nullptr), 0);
}

TEST_F(KeysTest, EveryNamedCodeParsesBackExceptTheTablesSecondRows) {
  // Codes whose name is shared with an earlier row of the table (the keypad's
  // minus, plus, star and slash, the keypad 5 with Alt): the name parses to
  // the first row's code.
  const std::set<KeyCode> shared = {31, 674, 678, 743, 764};
  // Collected in a set and compared as a whole, so the test fails both for a new mismatch and for
  // a listed code that starts to parse back. For example 31 is named ctrl_-_key, which parses to
  // 742.
  std::set<KeyCode> mismatches;
  for (int code = 1; code <= 814; ++code) {
    std::string n = Name(static_cast<KeyCode>(code));
    // A code without a name has nothing to parse back.
    if (n.empty()) continue;
    if (ParseKeyName(n.c_str()) != code) mismatches.insert(static_cast<KeyCode>(code));
  }
  EXPECT_EQ(mismatches, shared);
}

// PushBackKey puts its key ahead of those already waiting, EnqueueKey behind them. An empty queue
// gives 0, so 0 cannot stand for a key.
TEST_F(KeysTest, QueueOrder) {
  EnqueueKey('a');
  EnqueueKey('b');
  PushBackKey('z');
  EXPECT_EQ(QueuedKeyCount(), 3);
  EXPECT_EQ(DequeueKey(), 'z');
  EXPECT_EQ(DequeueKey(), 'a');
  EXPECT_EQ(DequeueKey(), 'b');
  EXPECT_EQ(DequeueKey(), 0);
  // A thousand keys must all be kept, none dropped for want of room. The codes run from 600 to 799
  // and start again, so the first one out is 600.
  for (int i = 0; i < 1000; ++i) EnqueueKey(static_cast<KeyCode>(600 + i % 200));
  EXPECT_EQ(QueuedKeyCount(), 1000);
  EXPECT_EQ(WaitForKey(), 600);
  ClearKeys();
  EXPECT_EQ(QueuedKeyCount(), 0);
}

TEST_F(KeysTest, ScriptKeysArriveInOrderWhenTheProgramWaits) {
  HeadlessSetScript(Script("a_key enter_key type \"Hi\" code 659 alt_x_key"), true);
  EXPECT_EQ(PollKey(), 0);  // a poll is no wait: nothing is delivered
  const KeyCode expected[] = {'a', 13, 'H', 'i', 659, 645};
  for (KeyCode k : expected) EXPECT_EQ(WaitForKey(), k);
  EXPECT_TRUE(HeadlessScriptDone());
}

// The limit is strict: a gap of 39 gives the double click code 803, a gap of 40 a second plain
// 800.
TEST_F(KeysTest, DoubleClicksNeedLessThanFortyHundredths) {
  struct Case {
    const char* script;
    KeyCode second;
  } cases[] = {
      {"click 5 10 wait 30 click 5 10", 803},
      {"click 5 10 wait 39 click 5 10", 803},
      {"click 5 10 wait 40 click 5 10", 800},
      {"click 5 10 wait 45 click 5 10", 800},
      {"dclick 5 10", 803},
  };
  for (const Case& c : cases) {
    ClearKeys();
    HeadlessSetScript(Script(c.script), true);
    // The first press must be plain even though the case before ended with a click on the same
    // cell.
    EXPECT_EQ(WaitForKey(), 800) << c.script;
    EXPECT_EQ(WaitForKey(), c.second) << c.script;
    // The script counts rows and columns from 1 and the screen from 0, so click 5 10 lands on row
    // 4, column 9.
    EXPECT_EQ(g_screen.mouseRow, 4);
    EXPECT_EQ(g_screen.mouseCol, 9);
  }
}

TEST_F(KeysTest, AHeldButtonRepeatsNoFasterThanTheClockTick) {
  // The button goes down and stays down while the program polls, one
  // hundredth of a second passing between polls: one code for the press, then
  // a repeat at most every 6 hundredths (18 a second), not one per poll.
  HeadlessSetScript(Script("press 3 4"), true);
  EXPECT_EQ(WaitForKey(), 800);
  int repeats = 0;
  for (int i = 0; i < 120; ++i) {
    HeadlessWait(1, false, false);
    // PollKey only reports the code and leaves it waiting, so it has to be dequeued here or the
    // next poll would count it again.
    if (PollKey()) {
      EXPECT_EQ(DequeueKey(), 800);  // a repeat is a press, never a double click
      ++repeats;
    }
  }
  // 120 polls of one hundredth each, divided by 6, make 20 repeats.
  EXPECT_EQ(repeats, 20);
  // Released, the button gives nothing more.
  HeadlessSetScript(Script("release a_key"), true);
  EXPECT_EQ(WaitForKey(), 'a');
  // Twenty hundredths span three repeat intervals, so a button still taken as held would show.
  for (int i = 0; i < 20; ++i) {
    HeadlessWait(1, false, false);
    EXPECT_EQ(PollKey(), 0);
  }
}

// The clicks hit different cells and the second is still a double click: only the time between
// them counts. The mouse row is then that of the second click, script row 2.
TEST_F(KeysTest, NoClickIsLostBetweenPolls) {
  // Two clicks arrive before the program looks: both are delivered.
  HeadlessSetScript(Script("click 1 1 click 2 2 a_key"), true);
  EXPECT_EQ(WaitForKey(), 800);
  EXPECT_EQ(WaitForKey(), 803);  // the second press came at once after the first
  EXPECT_EQ(g_screen.mouseRow, 1);
  EXPECT_EQ(WaitForKey(), 'a');
}

TEST_F(KeysTest, ClickOnTheCloseBoxIsEsc) {
  // The name of code 800 is decided when it is asked for, from the current mouse cell. Here row 6,
  // column 24 lies within the box, while row 7 does not.
  g_keyHooks.mouseToWindow = [](int row, int col, bool* closeBox) {
    *closeBox = row == 6 && col >= 23 && col <= 26;
    return true;
  };
  g_screen.mouseRow = 6;
  g_screen.mouseCol = 24;
  EXPECT_EQ(Name(800), "esc_key");
  g_screen.mouseRow = 7;
  EXPECT_EQ(Name(800), "left_mouse_button");
}

TEST_F(KeysTest, CtrlBreakDropsTypeAheadAndBecomesTheNextKey) {
  EnqueueKey('x');
  EnqueueKey('y');
  RaiseBreak();
  // The break shows in the poll without counting as a queued key, and it stays until the wait
  // takes it.
  EXPECT_EQ(PollKey(), kKeyBreak);
  EXPECT_EQ(QueuedKeyCount(), 0);
  EXPECT_EQ(WaitForKey(), kKeyBreak);
  // In the debugger's job the break gives no key.
  g_job = 1;
  EnqueueKey('x');
  RaiseBreak();
  EXPECT_EQ(PollKey(), 0);
  EXPECT_EQ(QueuedKeyCount(), 0);
  // While a window is being built the keyboard is not polled at all.
  g_job = 0;
  // Without g_window the hook would answer -1, which also has the 0x2000 bit set. The polls above
  // went through with -1, so a reader of these flags must test for no window before looking at the
  // bit.
  g_window = true;
  g_flags = 0x2000;
  EnqueueKey('q');
  RaiseBreak();
  EXPECT_EQ(PollKey(), 0);
  EXPECT_TRUE(BreakPending());  // kept for later
  g_flags = 0;
  EXPECT_EQ(PollKey(), kKeyBreak);
  EXPECT_EQ(WaitForKey(), kKeyBreak);
}

// A break from the script must end a wait with the same code as one raised by RaiseBreak.
TEST_F(KeysTest, ScriptBreakTokenComesThroughTheBreakFlag) {
  HeadlessSetScript(Script("ctrl_break_key"), true);
  EXPECT_EQ(WaitForKey(), kKeyBreak);
}

// Each wait measures its idle time afresh: 16 hundredths run nothing, 17 run the action once, and
// 200 run it only once more.
TEST_F(KeysTest, IdleActionRunsOnceAfterSixteenHundredths) {
  HeadlessSetScript(Script("a_key wait 16 b_key wait 17 c_key wait 200 d_key"), true);
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_EQ(g_idleRuns, 0);
  EXPECT_EQ(WaitForKey(), 'b');
  EXPECT_EQ(g_idleRuns, 0);  // "more than 16"
  EXPECT_EQ(WaitForKey(), 'c');
  EXPECT_EQ(g_idleRuns, 1);
  EXPECT_EQ(WaitForKey(), 'd');
  EXPECT_EQ(g_idleRuns, 2);  // once per wait however long it lasts
  EXPECT_EQ(g_flushes, 0);
}

// The windows go first, and the flush comes when the swap hook answers false.
TEST_F(KeysTest, LongIdlenessSwapsWindowsOutThenFlushes) {
  g_swapsLeft = 2;
  HeadlessSetScript(Script("wait 3000 a_key"), true);
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_EQ(g_swaps, 2);
  EXPECT_EQ(g_flushes, 1);  // finished once in this wait
  // The idle action comes after more than 16 hundredths, so fewer than 800 - 16 = 784 have passed
  // since then when the key arrives.
  HeadlessSetScript(Script("wait 800 a_key"), true);
  g_swaps = g_flushes = 0;
  g_swapsLeft = 5;
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_EQ(g_swaps + g_flushes, 0);  // not yet 850 hundredths after the idle action
}

TEST_F(KeysTest, BusyIndicatorAfterTwentyEightHundredths) {
  // Static so that the lambda can use it without a capture, and therefore cleared by hand in case
  // the test is repeated in one process.
  static std::vector<bool> states;
  states.clear();
  HeadlessSetScript(Script("z_key a_key"), true);
  EXPECT_EQ(WaitForKey(), 'z');
  // Installed after the first wait, so only calls from the second one are recorded.
  g_keyHooks.busyIndicator = [](bool busy) { states.push_back(busy); };
  EXPECT_EQ(WaitForKey(), 'a');
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0]);  // the waiting form
  // Delay(n) lets n - 1 hundredths pass, so the two delays bring the time since the key to 19 and
  // then 38, on either side of 28.
  Delay(20);
  PollKey();
  EXPECT_EQ(states.size(), 1u);
  Delay(20);
  PollKey();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[1]);
  PollKey();
  EXPECT_EQ(states.size(), 2u);  // the time is forgotten: once
}

// Fifty hundredths are well past the 28 that bring the busy form in the test above, but here they
// pass inside a wait, so the only call is the one with false.
TEST_F(KeysTest, BusyIndicatorStaysInItsWaitingFormWhileAWaitLasts) {
  static std::vector<bool> states;
  states.clear();
  HeadlessSetScript(Script("z_key wait 50 a_key"), true);
  EXPECT_EQ(WaitForKey(), 'z');
  g_keyHooks.busyIndicator = [](bool busy) { states.push_back(busy); };
  // The wait starts at once after z and lasts 50 hundredths.
  EXPECT_EQ(WaitForKey(), 'a');
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0]);
}

// The second argument asks for names. Without it a function key gives null, while Esc still comes
// as its name and a printable key as its character.
TEST_F(KeysTest, KeyValuesRawAndNamed) {
  Value v{};
  EXPECT_EQ(KeyCodeValue(659, false, &v), nullptr);  // raw: F1 is dropped
  Value* esc = KeyCodeValue(27, false, &v);
  ASSERT_NE(esc, nullptr);
  EXPECT_STREQ(ValueToText(esc), "esc_key");
  EXPECT_STREQ(ValueToText(KeyCodeValue('q', false, &v)), "q");
  EXPECT_STREQ(ValueToText(KeyCodeValue('5', false, &v)), "5");
  EXPECT_EQ(KeyCodeValue('5', false, &v)->type(), kLowerString);  // a key is a string, never a number
  FlagSet(sysflag::kInitialised);
  EXPECT_STREQ(ValueToText(KeyCodeValue(659, true, &v)), "f1_key");
  // Raw mode overrides the request for names, so F1 is dropped again.
  SetRawKeyMode(true);
  EXPECT_EQ(KeyCodeValue(659, true, &v), nullptr);
  SetRawKeyMode(false);
  EXPECT_EQ(KeyCodeValue(0, true, &v), nullptr);
}

// Codes 660 to 663 are F2 to F5, one for each kind of answer: a value passed on as it is, a key
// name put in lower case, a one-character name left alone, and null, which keeps the key's own
// name.
TEST_F(KeysTest, KeyEventConsumesOrReplacesTheKey) {
  FlagSet(sysflag::kInitialised);
  // Static because the handler returns a value stored here, which must outlive the call.
  static Value answer;
  static std::string offered;
  g_keyServices.raiseKeyEvent = [](const char* name) -> Value* {
    offered = name;
    if (std::strcmp(name, "f2_key") == 0) return g_words.one;
    if (std::strcmp(name, "f3_key") == 0) return TextToValueN(&answer, "ESC_KEY", 7, 0);
    if (std::strcmp(name, "f4_key") == 0) return TextToValueN(&answer, "Q_key", 5, 0);
    return nullptr;
  };
  Value v{};
  EXPECT_EQ(KeyCodeValue(660, true, &v), g_words.one);
  EXPECT_EQ(offered, "f2_key");
  EXPECT_STREQ(ValueToText(KeyCodeValue(661, true, &v)), "esc_key");
  EXPECT_STREQ(ValueToText(KeyCodeValue(662, true, &v)), "Q_key");  // a one-character name keeps its case
  EXPECT_STREQ(ValueToText(KeyCodeValue(663, true, &v)), "f5_key");
  static int traces;
  traces = 0;
  g_keyServices.raiseTraceEvent = [](const char*) { ++traces; };
  // A break yields no value; it raises the trace event instead, once.
  EXPECT_EQ(KeyCodeValue(kKeyBreak, true, &v), nullptr);
  EXPECT_EQ(traces, 1);
}

// Text that is no key name, such as abc, is queued character by character, while f1_key goes in as
// the single code 659.
TEST_F(KeysTest, KbdPutHitGotBye) {
  Value s{};
  Value* args[1] = {TextToValueN(&s, "abc", 3, 0)};
  EXPECT_EQ(KbdPut(args), g_words.one);
  EXPECT_EQ(QueuedKeyCount(), 3);
  EXPECT_STREQ(ValueToText(KbdHit(nullptr)), "a_key");
  EXPECT_EQ(QueuedKeyCount(), 3);  // Hit does not remove it
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_EQ(WaitForKey(), 'b');
  EXPECT_EQ(WaitForKey(), 'c');
  args[0] = TextToValueN(&s, "f1_key", 6, 0);
  KbdPut(args);
  args[0] = TextToValueN(&s, "nokey_x", 7, 0);
  KbdPut(args);  // names no key: nothing is queued
  EXPECT_EQ(QueuedKeyCount(), 1);
  EXPECT_EQ(WaitForKey(), 659);
  EXPECT_EQ(KbdHit(nullptr), nullptr);
  // KbdGot reports the key named last, so naming 683 is enough and no key has to be read.
  Name(683);
  EXPECT_STREQ(ValueToText(KbdGot(nullptr)), "del_key");
  // The argument is still nokey_x, so this puts nothing; the two keys that KbdBye has to clear
  // come from xy.
  KbdPut(args);
  args[0] = TextToValueN(&s, "xy", 2, 0);
  KbdPut(args);
  EXPECT_EQ(KbdBye(nullptr), nullptr);
  EXPECT_EQ(QueuedKeyCount(), 0);
  args[0] = nullptr;
  EXPECT_EQ(KbdPut(args), g_words.one);  // null puts nothing
  EXPECT_EQ(QueuedKeyCount(), 0);
}

// g_window stays false, so there is no window whose cursor could be used.
TEST_F(KeysTest, KbdGetWithoutAWindowIsNull) {
  Value c{};
  Value* args[1] = {TextToValueN(&c, "b", 1, 0)};
  EXPECT_EQ(KbdGet(args), nullptr);
}

TEST_F(KeysTest, KbdGetReadsAtTheWindowCursor) {
  FlagSet(sysflag::kInitialised);
  g_window = true;
  g_keyHooks.windowCursorCell = [](int* row, int* col) {
    *row = 10;
    *col = 20;
    return true;
  };
  HeadlessSetScript(Script("f7_key"), true);
  Value c{};
  Value* args[1] = {TextToValueN(&c, "Block", 5, 0)};
  EXPECT_STREQ(ValueToText(KbdGet(args)), "f7_key");
  EXPECT_EQ(g_screen.cursorRow, 10);
  EXPECT_EQ(g_screen.cursorCol, 20);
  // The hook still answers true, so the refusal has to come from the position itself.
  g_keyHooks.windowCursorCell = [](int* row, int* col) {
    *row = 99;
    *col = 0;
    return true;
  };
  EXPECT_EQ(KbdGet(args), nullptr);  // the cursor cell is off the screen
}

// The stopped wait must leave the script's key untaken, since the second wait still receives it.
TEST_F(KeysTest, AStopEndsTheWait) {
  g_keyServices.interpreterStopped = [] { return true; };
  HeadlessSetScript(Script("a_key"), true);
  EXPECT_EQ(WaitForKey(), 0);
  g_keyServices.interpreterStopped = [] { return false; };
  EXPECT_EQ(WaitForKey(), 'a');
}

}  // namespace
