// Headless mode: the dumps, the end of a scripted run and the virtual clock
// (the program side: the screen and the key wait over the headless device).
#include "platform/headless.h"
#include "ui/keyscript.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/keys.h"

using namespace quen::runtime;
using namespace quen::platform;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

namespace {

TEST(HeadlessDump, Format) {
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

struct ScriptEnded {
  int status;
};

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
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
    unsetenv("QUEN_DUMP");
    saved_ = g_noMoreKeys;
    g_noMoreKeys = [](int status) { throw ScriptEnded{status}; };
    ClearKeys();
    SelectScreenPage(0);
    ShowScreenPage(0);
    ClearScreen(0x07);
  }
  void TearDown() override {
    g_noMoreKeys = saved_;
    HeadlessSetScript({}, true);
    std::remove(dump_.c_str());
    rmdir(dir_.c_str());
  }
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
  PutCells(0, 0, 'Y', 1, 0x1E);
  EXPECT_EQ(WaitForKey(), 'b');
  std::string d = Dumps();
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
  EXPECT_EQ(d.find("=== dump exit", 5), std::string::npos);
}

TEST_F(HeadlessRun, ThePollLoopOfAProgramThatNeverWaitsCannotHang) {
  Run("q_key");
  int polls = 0;
  while (!PollKey() && polls < 1000000) ++polls;
  EXPECT_LT(polls, 1000000);
  EXPECT_EQ(WaitForKey(), 'q');
}

TEST_F(HeadlessRun, TheClockOnlyMovesWhileTheProgramWaits) {
  Run("wait 250 a_key");
  uint32_t t0 = ClockHundredths();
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
  EXPECT_EQ(ClockHundredths() - t0, 2u);
  EXPECT_EQ(WaitForKey(), 'b');
  // A key right after a wait run at pass points comes at the point after it.
  Run("wait 1 c_key d_key");
  HeadlessPassPoint();
  EXPECT_FALSE(PollKey());
  HeadlessPassPoint();
  EXPECT_EQ(WaitForKey(), 'c');
  HeadlessPassPoint();
  EXPECT_FALSE(PollKey());  // d_key waits for a key wait again
}

}  // namespace
