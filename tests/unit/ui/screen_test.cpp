// Screen primitives on the headless screen.
#include "ui/screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "runtime/config.h"
#include "runtime/console.h"
#include "platform/headless.h"

using namespace quen::platform;

using namespace quen::runtime;
using namespace quen::ui;

namespace {

// A fresh headless screen on its own pages (other tests of this binary may
// have pointed g_screen at buffers of their own).
void StartHeadless() {
  unsetenv("QUEN_KEYS");
  unsetenv("QUEN_DUMP");
  setenv("QUEN_SCREEN", "headless", 1);
  g_screen.active = false;
  ScreenStart();
  HeadlessSetScript({}, true);
  SwitchVideoMode(3);
  g_screen.brightBackgrounds = true;
  SelectScreenPage(0);
  ShowScreenPage(0);
  ClearScreen(0x07);
}

std::vector<ScreenCell> Snapshot() { return std::vector<ScreenCell>(g_screen.cells, g_screen.cells + g_screen.rows * g_screen.cols); }

int Changed(const std::vector<ScreenCell>& before) {
  int n = 0;
  for (int i = 0; i < g_screen.rows * g_screen.cols; ++i)
    if (before[i].ch != g_screen.cells[i].ch || before[i].attr != g_screen.cells[i].attr) ++n;
  return n;
}

TEST(Screen, StartsHeadlessWithAtLeast25By80Cells) {
  StartHeadless();
  EXPECT_TRUE(g_screen.active);
  EXPECT_TRUE(g_screen.headless);
  EXPECT_GE(g_screen.rows, 25);
  EXPECT_GE(g_screen.cols, 80);
  EXPECT_EQ(GetCell(0, 0).ch, ' ');
}

struct ClipCase {
  int row, col, count;
  int written;      // cells changed
  int firstCol;     // first changed column (when written)
};

TEST(Screen, PutCellsIsClippedOnAllFourSides) {
  StartHeadless();
  const ClipCase cases[] = {
      {0, 0, 5, 5, 0},           {24, 75, 10, 5, 75},   // the right edge
      {3, -2, 5, 3, 0},          {3, -10, 5, 0, 0},     // the left edge
      {-1, 0, 10, 0, 0},         {25, 0, 10, 0, 0},     // above and below
      {3, 80, 1, 0, 0},          {3, 0, 0, 0, 0},       // past the end, nothing to write
      {3, 0, -4, 0, 0},          {3, -2147483647, 2147483647, 0, 0},
      {3, 10, 2147483647, 70, 10}, {3, -5, 2147483647, 80, 0},
  };
  for (const ClipCase& c : cases) {
    ClearScreen(0x07);
    auto before = Snapshot();
    PutCells(c.row, c.col, 'x', c.count, 0x1E);
    EXPECT_EQ(Changed(before), c.written) << c.row << "," << c.col << "," << c.count;
    if (c.written) {
      EXPECT_EQ(GetCell(c.row, c.firstCol).ch, 'x');
      EXPECT_EQ(GetCell(c.row, c.firstCol).attr, 0x1E);
    }
  }
}

TEST(Screen, CharacterZeroChangesOnlyTheColours) {
  StartHeadless();
  PutCells(2, 0, 'a', 3, 0x07);
  PutCells(2, 1, 0, 5, 0x4F);
  EXPECT_EQ(GetCell(2, 0).attr, 0x07);
  EXPECT_EQ(GetCell(2, 1).ch, 'a');
  EXPECT_EQ(GetCell(2, 1).attr, 0x4F);
  EXPECT_EQ(GetCell(2, 3).ch, ' ');
  EXPECT_EQ(GetCell(2, 5).attr, 0x4F);
}

TEST(Screen, PutCellRunTakesThePartInsideTheScreen) {
  StartHeadless();
  const uint8_t chars[] = {'a', 'b', 'c', 'd', 'e'};
  const uint8_t attrs[] = {1, 2, 3, 4, 5};
  PutCellRun(4, -2, 5, chars, attrs);
  EXPECT_EQ(GetCell(4, 0).ch, 'c');
  EXPECT_EQ(GetCell(4, 0).attr, 3);
  EXPECT_EQ(GetCell(4, 2).ch, 'e');
  EXPECT_EQ(GetCell(4, 3).ch, ' ');
  PutCellRun(5, 78, 5, chars, attrs);
  EXPECT_EQ(GetCell(5, 78).ch, 'a');
  EXPECT_EQ(GetCell(5, 79).ch, 'b');
  auto before = Snapshot();
  PutCellRun(-3, 0, 5, chars, attrs);
  PutCellRun(99, 0, 5, chars, attrs);
  PutCellRun(1, 0, 5, nullptr, attrs);
  EXPECT_EQ(Changed(before), 0);
}

TEST(Screen, SetCursorCountsNegativeFromTheFarEdge) {
  StartHeadless();
  EXPECT_TRUE(SetCursor(-1, -1));
  EXPECT_EQ(g_screen.cursorRow, g_screen.rows - 1);
  EXPECT_EQ(g_screen.cursorCol, g_screen.cols - 1);
  EXPECT_TRUE(SetCursor(3, 4));
  EXPECT_FALSE(SetCursor(g_screen.rows, 0));
  EXPECT_FALSE(SetCursor(0, -g_screen.cols - 1));
  EXPECT_EQ(g_screen.cursorRow, 3);  // unchanged by the failed moves
  EXPECT_EQ(g_screen.cursorCol, 4);
}

TEST(Screen, StyleColourMonochromeMappingAndBrightBackgrounds) {
  StartHeadless();
  Settings& s = MutableConfig();
  s.styles.clear();
  NewStyle("test");
  WindowStyle& w = s.styles.back();
  w.attr[0] = 0x17;
  w.attr[1] = 0x1E;
  w.attr[2] = 0x71;
  w.attr[3] = 0x19;
  w.attr[4] = 0x81;
  w.attr[5] = 0xF4;
  w.attr[24] = 0x1D;
  g_console.settingsRead();  // as after reading the file: the screen takes the new table
  EXPECT_EQ(g_screen.styleCount, 1);
  EXPECT_EQ(StyleColour(0, 0), 0x17);
  SwitchVideoMode(7);
  EXPECT_EQ(StyleColour(0, 0), 0x07);
  EXPECT_EQ(StyleColour(0, 1), 0x0E);
  EXPECT_EQ(StyleColour(0, 2), 0x70);
  EXPECT_EQ(StyleColour(0, 3), 0x09);  // blue foreground, bright: bright underline
  EXPECT_EQ(StyleColour(0, 4), 0x01);  // 80h counts as the foreground's
  EXPECT_EQ(StyleColour(0, 5), 0x70);
  EXPECT_EQ(StyleColour(0, 24), 0x1D);  // the shadow is never mapped
  SwitchVideoMode(3);
  g_screen.brightBackgrounds = false;
  EXPECT_EQ(StyleColour(0, 5), 0x74);  // without bright backgrounds bit 7 goes
  g_screen.brightBackgrounds = true;
  EXPECT_EQ(StyleColour(0, 5), 0xF4);
  EXPECT_EQ(StyleColour(7, 0), 0x17);  // a style that does not exist: style 0
  EXPECT_EQ(StyleColour(0, 25), 0x07);
}

TEST(Screen, PagesPerJob) {
  StartHeadless();
  PutCells(0, 0, 'P', 1, 0x07);
  SelectScreenPage(1);
  EXPECT_EQ(GetCell(0, 0).ch, ' ');
  PutCells(0, 0, 'D', 1, 0x07);
  SelectScreenPage(0);
  EXPECT_EQ(GetCell(0, 0).ch, 'P');
  EXPECT_EQ(CurrentScreenPage(), 0);
  ShowScreenPage(1);
  EXPECT_EQ(VisibleScreenPage(), 1);
  ShowScreenPage(0);
}

TEST(Screen, DelayRules) {
  StartHeadless();
  uint32_t t0 = ClockHundredths();
  EXPECT_FALSE(Delay(1));
  EXPECT_EQ(ClockHundredths(), t0);
  EXPECT_FALSE(Delay(-5));
  EXPECT_FALSE(Delay(30));  // a short delay runs its time, n - 1
  EXPECT_EQ(ClockHundredths(), t0 + 29);
  // A key ends a long delay early, and stays pending.
  ScriptToken wait;
  wait.kind = ScriptToken::kWait;
  wait.n = 20;
  ScriptToken key;
  key.kind = ScriptToken::kKey;
  key.code = 'k';
  HeadlessSetScript({wait, key}, true);
  t0 = ClockHundredths();
  EXPECT_TRUE(Delay(200));
  EXPECT_EQ(ClockHundredths() - t0, 20u);
  EXPECT_TRUE(PeekKey());
  EXPECT_TRUE(Delay(0));  // a key is pending: at once
  EXPECT_EQ(ReadKey(), 'k');
  // With the script used up a long delay still just runs its time.
  t0 = ClockHundredths();
  EXPECT_FALSE(Delay(60));
  EXPECT_EQ(ClockHundredths() - t0, 59u);
  // A short delay never takes a key from the script.
  HeadlessSetScript({key}, true);
  EXPECT_FALSE(Delay(40));
  EXPECT_FALSE(PeekKey());
}

}  // namespace
