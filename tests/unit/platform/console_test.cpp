// The console over a device of the test's own: the device is taken late
// (first draw of a written page, first key wait), a page is drawn only when
// something changed, a hand-back is followed by a full repaint, a device
// that cannot be had leaves the run headless; and the input queue the
// devices share (keys, mouse changes).
#include "platform/console.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/headless.h"

using namespace quen::platform;

namespace {

struct Fake {
  bool canTake = true;
  int takes = 0, draws = 0, invalidates = 0, handBacks = 0, inputs = 0;
  bool handedBack = false, stale = false;
  ConsoleView lastView;
  uint8_t firstChar = 0;
};
Fake g_fake;

const ConsoleBackend kFake{
    "fake",
    [](bool) {
      ++g_fake.takes;
      return g_fake.canTake;
    },
    [] {},
    [] {
      ++g_fake.handBacks;
      g_fake.handedBack = true;
    },
    [] { return g_fake.handedBack; },
    [] { return g_fake.stale || g_fake.handedBack; },
    [](int* r, int* c) {
      *r = 25;
      *c = 80;
    },
    [](const ConsoleCell* cells, int, int, const ConsoleView& v) {
      ++g_fake.draws;
      g_fake.handedBack = false;
      g_fake.stale = false;
      g_fake.lastView = v;
      g_fake.firstChar = cells[0].ch;
    },
    [] { ++g_fake.invalidates; },
    [](int, ConsoleWait) { ++g_fake.inputs; },
    [] { return false; },
    [] { return 1234u; },
    [] { return true; },
    [] { return false; },
    [] {},
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUEN_KEYS");
    unsetenv("QUEN_DUMP");
    setenv("QUEN_SCREEN", "headless", 1);
    ConsoleStart(false, nullptr);
    g_fake = Fake{};
    UseConsoleBackend(kFake);
  }
  void TearDown() override {
    ConsoleStart(false, nullptr);  // back to a plain headless console
    ConsoleClearInput();
  }
  void Write(uint8_t ch) {
    ConsolePage(ConsoleCurrentPage())[0].ch = ch;
    ConsoleNoteWrite();
  }
};

TEST_F(ConsoleTest, TheDeviceIsTakenAtTheFirstDrawOfAWrittenPage) {
  ConsoleView v;
  ConsoleFlush(v);  // nothing written yet: the device stays untouched
  EXPECT_EQ(g_fake.takes, 0);
  EXPECT_EQ(g_fake.draws, 0);
  Write('A');
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.takes, 1);
  EXPECT_EQ(g_fake.draws, 1);
  EXPECT_EQ(g_fake.firstChar, 'A');
  Write('B');
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.takes, 1);  // taken once
  EXPECT_EQ(g_fake.draws, 2);
}

TEST_F(ConsoleTest, AKeyWaitTakesTheDeviceWithoutAnyDrawing) {
  ConsoleInput(0, ConsoleWait::kArrived);  // only what arrived: not a wait
  EXPECT_EQ(g_fake.takes, 0);
  ConsoleInput(0, ConsoleWait::kPoll);
  EXPECT_EQ(g_fake.takes, 1);
  EXPECT_EQ(g_fake.inputs, 2);
}

TEST_F(ConsoleTest, APageIsDrawnOnlyWhenSomethingChanged) {
  ConsoleView v;
  Write('A');
  ConsoleFlush(v);
  ASSERT_EQ(g_fake.draws, 1);
  ConsoleFlush(v);
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.draws, 1) << "nothing changed";
  v.cursorRow = 3;
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.draws, 2) << "the cursor moved";
  EXPECT_EQ(g_fake.lastView.cursorRow, 3);
  g_fake.stale = true;  // resized, say
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.draws, 3) << "the device asked for a repaint";
  // A write to the page that is not shown draws nothing; showing it does.
  ConsoleSelectPage(1);
  Write('Z');
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.draws, 3);
  ConsoleShowPage(1);
  ConsoleFlush(v);
  EXPECT_EQ(g_fake.draws, 4);
  EXPECT_EQ(g_fake.firstChar, 'Z');
  ConsoleSelectPage(0);
  ConsoleShowPage(0);
}

TEST_F(ConsoleTest, AHandBackIsFollowedByAFullRepaint) {
  ConsoleView v;
  Write('A');
  ConsoleFlush(v);
  ConsoleHandBack();
  EXPECT_EQ(g_fake.handBacks, 1);
  EXPECT_TRUE(ConsoleHandedBack());
  ConsoleFlush(v);  // nothing written meanwhile: drawn all the same
  EXPECT_EQ(g_fake.draws, 2);
  EXPECT_FALSE(ConsoleHandedBack());
}

TEST_F(ConsoleTest, ADeviceThatCannotBeHadLeavesTheRunHeadless) {
  g_fake.canTake = false;
  Write('A');
  ConsoleFlush(ConsoleView{});
  EXPECT_EQ(g_fake.takes, 1);
  EXPECT_EQ(g_fake.draws, 0);
  EXPECT_TRUE(ConsoleHeadless());
  EXPECT_TRUE(ConsoleWithoutTerminal());
  EXPECT_STREQ(CurrentConsoleBackend().name, "headless");
}

TEST_F(ConsoleTest, TheClockIsTheDevicesOnceActive) { EXPECT_EQ(ConsoleClock(), 1234u); }

TEST(ConsoleQueue, KeysInOrderAndAFullQueueDropsTheRest) {
  ConsoleClearInput();
  for (int i = 1; i <= 1100; ++i) ConsolePushKey(static_cast<uint16_t>(i));
  EXPECT_EQ(ConsolePeekKey(), 1);
  int n = 0;
  uint16_t last = 0;
  while (ConsoleKeyWaiting()) {
    last = ConsoleTakeKey();
    ++n;
  }
  EXPECT_EQ(n, 1024);
  EXPECT_EQ(last, 1024);
  EXPECT_EQ(ConsoleTakeKey(), 0);
}

TEST(ConsoleQueue, EveryPressAndReleaseIsKeptMovesCollapse) {
  ConsoleClearInput();
  int r, c, b;
  ConsolePushMouse(1, 1, 0, true);  // a move with nothing waiting: the pointer just moves
  EXPECT_FALSE(ConsoleMouseChangesWaiting());
  ConsoleMouseState(&r, &c, &b);
  EXPECT_EQ(r, 1);
  ConsolePushMouse(2, 3, 1, false);  // press
  ConsolePushMouse(2, 4, 1, true);   // drag
  ConsolePushMouse(2, 5, 1, true);   // drag: replaces the one before
  ConsolePushMouse(2, 5, 0, false);  // release
  ConsoleMouseLatest(&r, &c, &b);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(b, 0);
  const int want[][3] = {{2, 3, 1}, {2, 5, 1}, {2, 5, 0}};
  for (const auto& w : want) {
    ASSERT_TRUE(ConsoleMouseChangesWaiting());
    ConsoleMouseState(&r, &c, &b);
    EXPECT_EQ(r, w[0]);
    EXPECT_EQ(c, w[1]);
    EXPECT_EQ(b, w[2]);
  }
  EXPECT_FALSE(ConsoleMouseChangesWaiting());
  ConsoleMouseState(&r, &c, &b);  // no change: the last state stays
  EXPECT_EQ(c, 5);
}

}  // namespace
