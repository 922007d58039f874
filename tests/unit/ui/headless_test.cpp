// Headless mode: the key script, the dumps and the end of a scripted run.
#include "ui/headless.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/keys.h"

using namespace quen::runtime;

namespace {

TEST(KeyScript, TokensOfEveryKind) {
  std::vector<ScriptToken> t;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("# a comment\n"
                             "enter_key alt_x_key  f1_key # keys\n"
                             "type \"a \\\"b\\\\\"\n"
                             "code 672 wait 120\n"
                             "click 3 4 dclick 25 80 dump first\n"
                             "type \"\xc3\xa9\" left_mouse_button A_key\n",
                             &t, &error))
      << error;
  // The fatal check guards the indexing below. Each typed character counts as a token of its own:
  // three named keys, five characters, then code, wait, click, dclick, dump, é and two more keys
  // make 16.
  ASSERT_EQ(t.size(), 16u);
  EXPECT_EQ(t[0].code, 13);
  EXPECT_EQ(t[1].code, 645);
  EXPECT_EQ(t[2].code, 659);
  const KeyCode typed[] = {'a', ' ', '"', 'b', '\\'};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t[3 + i].kind, ScriptToken::kKey);
    EXPECT_EQ(t[3 + i].code, typed[i]);
  }
  EXPECT_EQ(t[8].code, 672);
  EXPECT_EQ(t[9].kind, ScriptToken::kWait);
  EXPECT_EQ(t[9].n, 120);
  EXPECT_EQ(t[10].kind, ScriptToken::kClick);
  EXPECT_EQ(t[10].row, 2);
  EXPECT_EQ(t[10].col, 3);
  // Scripts count rows and columns from 1, tokens from 0, so "click 3 4" is held as row 2, column
  // 3.
  EXPECT_EQ(t[11].kind, ScriptToken::kDoubleClick);
  EXPECT_EQ(t[11].row, 24);
  EXPECT_EQ(t[11].col, 79);
  EXPECT_EQ(t[12].kind, ScriptToken::kDump);
  EXPECT_EQ(t[12].label, "first");
  // The two UTF-8 bytes C3 A9 become a single key token.
  EXPECT_EQ(t[13].code, 0x82);  // é in code page 437
  EXPECT_EQ(t[14].code, 800);
  EXPECT_EQ(t[15].code, 'A');
}

TEST(KeyScript, ErrorsNameTheLine) {
  // Lines are counted from 1, blank ones included. A quoted text must close on its own line, so
  // the quote after "cd" does not help. A number with too many digits is refused as no number,
  // while 0 and 70000 are read and then found out of range. E2 82 AC is well-formed UTF-8 without
  // a place in the code page; a lone C3 is not well-formed.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"enter_key\nbogus_key", "line 2: unknown key name bogus_key"},
      {"type abc", "line 1: type needs a quoted text"},
      {"type \"abc", "line 1: unterminated text"},
      {"type \"ab\ncd\"", "line 1: unterminated text"},
      {"\n\ncode x", "line 3: code needs a number"},
      {"code 0", "line 1: code out of range"},
      {"code 70000", "line 1: code out of range"},
      {"wait -1", "line 1: wait needs a number"},
      {"wait 12345678901", "line 1: wait needs a number"},
      {"click 0 5", "line 1: click needs a row and a column from 1"},
      {"dclick 5", "line 1: dclick needs a row and a column from 1"},
      {"dump", "line 1: dump needs a label"},
      {"type \"\xe2\x82\xac\"", "line 1: character not in code page 437"},
      {"type \"\xc3\"", "line 1: bad UTF-8 in text"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message left by one case cannot satisfy the next.
    std::vector<ScriptToken> t;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(c.text, &t, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::vector<ScriptToken> t;
  std::string error;
  EXPECT_TRUE(ParseKeyScript("", &t, &error));
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(ParseKeyScript("  # nothing but a comment", &t, &error));
  EXPECT_TRUE(t.empty());
}

TEST(HeadlessDump, Format) {
  // Cells run row by row as character and attribute. Character 0 prints as a blank, C9 and 01 as
  // their code page 437 glyphs, and blanks at the end of a row are kept. Attributes are two
  // lower-case hex digits with no gap: 07, 1E, 70 give "071e70".
  ScreenCell cells[2 * 3] = {{'A', 0x07}, {0xC9, 0x1E}, {0, 0x70}, {'z', 0xFF}, {0x01, 0x00}, {' ', 0x4F}};
  EXPECT_EQ(FormatScreenDump("start", cells, 2, 3),
            "=== dump start\n"
            "A\u2554 \n"
            "z\u263A \n"
            "--- attr\n"
            "071e70\n"
            "ff004f\n"
            "=== end\n");
}

// Thrown in place of ending the process, so that a test can catch the exit status.
struct ScriptEnded {
  int status;
};

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/quen-headless-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dump_ = dir_ + "/dump.txt";
    unsetenv("QUEN_KEYS");
    setenv("QUEN_SCREEN", "headless", 1);
    setenv("QUEN_DUMP", dump_.c_str(), 1);
    g_screen.active = false;  // a fresh headless screen, whatever other tests left
    ScreenStart();
    ASSERT_TRUE(HeadlessActive());
    // The dump path has been taken up by ScreenStart, so the variable is no longer needed.
    unsetenv("QUEN_DUMP");
    saved_ = g_noMoreKeys;
    g_noMoreKeys = [](int status) { throw ScriptEnded{status}; };
    ClearKeys();
    SelectScreenPage(0);
    ShowScreenPage(0);
    // Gives every untouched cell attribute 07, which the attribute rows of a dump are checked
    // against.
    ClearScreen(0x07);
  }
  void TearDown() override {
    g_noMoreKeys = saved_;
    HeadlessSetScript({}, true);
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(dump_.c_str());
    rmdir(dir_.c_str());
  }
  // A dump file that does not exist yet reads as "", which the tests take as no dump written.
  std::string Dumps() {
    std::ifstream f(dump_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void Run(const char* script) {
    std::vector<ScriptToken> t;
    std::string error;
    ASSERT_TRUE(ParseKeyScript(script, &t, &error)) << error;
    HeadlessSetScript(t, true);
  }
  std::string dir_, dump_;
  void (*saved_)(int) = nullptr;
};

TEST_F(HeadlessRun, DumpsAreTakenWhenTheProgramNextWaits) {
  Run("a_key dump one b_key");
  PutCells(0, 0, 'X', 1, 0x1E);
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_EQ(Dumps(), "");  // not yet: the program has not waited again
  // Changing X to Y between the two waits shows when the dump is taken: a Y in it means the second
  // wait.
  PutCells(0, 0, 'Y', 1, 0x1E);
  EXPECT_EQ(WaitForKey(), 'b');
  std::string d = Dumps();
  // Searching backwards from position 0 can match only there, so this is a test for the prefix.
  ASSERT_EQ(d.rfind("=== dump one\nY ", 0), 0u) << d;
  // 25 text rows of 80 cells, the attribute rows, the end line.
  int lines = 0;
  for (char c : d) lines += c == '\n';
  EXPECT_EQ(lines, 1 + g_screen.rows + 1 + g_screen.rows + 1);
  EXPECT_NE(d.find("--- attr\n1e07"), std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 8), "=== end\n");
}

TEST_F(HeadlessRun, UsedUpScriptDumpsEofAndEndsWith124) {
  Run("a_key");
  EXPECT_EQ(WaitForKey(), 'a');
  int status = 0;
  try {
    // With the script used up, this wait writes the eof dump and calls the hook, whose throw
    // leaves the wait. Without a throw, status stays 0 and the check below fails.
    WaitForKey();
  } catch (const ScriptEnded& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 124);
  EXPECT_EQ(Dumps().rfind("=== dump eof\n", 0), 0u);
  HeadlessDumpAtExit();  // no second dump after the eof end
  EXPECT_EQ(Dumps().find("=== dump exit"), std::string::npos);
}

TEST_F(HeadlessRun, ExitDumpOnce) {
  Run("");
  HeadlessDumpAtExit();
  HeadlessDumpAtExit();
  std::string d = Dumps();
  EXPECT_EQ(d.rfind("=== dump exit\n", 0), 0u);
  // Starting at 5 skips the marker at position 0, so a hit would be a second dump.
  EXPECT_EQ(d.find("=== dump exit", 5), std::string::npos);
}

TEST_F(HeadlessRun, ThePollLoopOfAProgramThatNeverWaitsCannotHang) {
  Run("q_key");
  int polls = 0;
  while (!PollKey() && polls < 1000000) ++polls;
  EXPECT_LT(polls, 1000000);
  // PollKey reported the key without taking it, so the wait still gets it.
  EXPECT_EQ(WaitForKey(), 'q');
}

TEST_F(HeadlessRun, TheClockOnlyMovesWhileTheProgramWaits) {
  Run("wait 250 a_key");
  uint32_t t0 = ClockHundredths();
  // Polling leaves the clock alone; the wait for a key then runs the whole 250 hundredths before
  // it returns.
  for (int i = 0; i < 100; ++i) PollKey();
  EXPECT_EQ(ClockHundredths(), t0);
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_EQ(ClockHundredths() - t0, 250u);
}

TEST_F(HeadlessRun, PassPointsRunWaitsAndDumpsButLeaveKeysForTheKeyWait) {
  // A key at the head of the script is not taken by a busy program.
  Run("a_key wait 2 dump busy b_key");
  for (int i = 0; i < 10; ++i) HeadlessPassPoint();
  EXPECT_FALSE(PollKey());
  EXPECT_EQ(WaitForKey(), 'a');
  // Then the wait runs one hundredth a point, and the dump and the key after
  // it come at the third point.
  uint32_t t0 = ClockHundredths();
  HeadlessPassPoint();
  HeadlessPassPoint();
  EXPECT_EQ(Dumps(), "");
  EXPECT_FALSE(PollKey());
  HeadlessPassPoint();
  EXPECT_EQ(Dumps().rfind("=== dump busy\n", 0), 0u);
  EXPECT_EQ(PollKey(), 'b');
  // Two points used up the wait; the third wrote the dump and released the key without moving the
  // clock.
  EXPECT_EQ(ClockHundredths() - t0, 2u);
  EXPECT_EQ(WaitForKey(), 'b');
  // A key right after a wait run at pass points comes at the point after it.
  Run("wait 1 c_key d_key");
  // This point uses up the wait of 1, and the next one releases c_key.
  HeadlessPassPoint();
  EXPECT_FALSE(PollKey());
  HeadlessPassPoint();
  EXPECT_EQ(WaitForKey(), 'c');
  HeadlessPassPoint();
  EXPECT_FALSE(PollKey());  // d_key waits for a key wait again
}

}  // namespace
