// The window manager on a 25 x 80 cell buffer: geometry, frames, titles,
// shadows, backgrounds, levels, styles and the built-in methods.
#include <string>
#include <vector>

#include <stdlib.h>

#include <cstdint>

#include "runtime/errornumbers.h"
#include "runtime/memory.h"
#include "store/recordfile.h"
#include "lang/interp.h"
#include "platform/headless.h"
#include "ui/keys.h"
#include "tests/unit/support/store_env.h"
#include "tests/unit/ui/window_fixture.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

using wintest::Show;
using wintest::WindowScreen;

namespace {

// Cell attributes are compared with this style's own table instead of literal numbers, so the
// expectations follow the table when its colours change.
const WindowStyle& Builtin() { return DefaultWindowStyle(); }

using storetest::Int;
using storetest::Str;

// ---- geometry ----

TEST_F(WindowScreen, DefaultWindowIsCentredWithFrameTitleAndCloseBox) {
  // With row, column and size left out, the window is 8 x 30 in the middle of the screen. The row
  // and column kept in the window are those of the client area counted from 0; the frame lies one
  // cell outside it, so it covers rows 6 to 15 and columns 23 to 54.
  Window* w = Open("Hi");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->len, 8);
  EXPECT_EQ(w->wid, 30);
  EXPECT_EQ(w->row, 7);
  EXPECT_EQ(w->col, 24);
  // Title at col + (30 - 2) / 2 = 38 with one blank either side.
  ExpectScreen(6, 23, {"+#------------ Hi -------------+",
                       "|                              |"});
  // The bottom frame line is at row + len = 7 + 8 = 15.
  ExpectScreen(15, 23, {"+------------------------------+"});
  EXPECT_EQ(At(6, 23).attr, Builtin().attr[attrindex::kBorder]);
  EXPECT_EQ(At(6, 38).attr, Builtin().attr[attrindex::kTitle]);
  EXPECT_EQ(At(7, 24).attr, Builtin().attr[attrindex::kNormal]);
  // Outside the frame and shadow nothing changed.
  EXPECT_EQ(At(5, 23).ch, '.');
  EXPECT_EQ(At(6, 22).ch, '.');
}

TEST_F(WindowScreen, ShadowColoursTwoColumnsAndOneRowKeepingCharacters) {
  ASSERT_NE(Open("S"), nullptr);
  uint8_t shadow = Builtin().attr[attrindex::kShadow];
  // Frame rows 6..15, columns 23..54: shadow columns 55, 56 from row 7 to 15,
  // and row 16 from column 25 for 32 cells.
  for (int r = 7; r <= 15; ++r)
    for (int c : {55, 56}) {
      EXPECT_EQ(At(r, c).attr, shadow) << r << "," << c;
      EXPECT_EQ(At(r, c).ch, '.');
    }
  // The shadow starts one row below the top of the frame and two columns in from its left edge.
  // These neighbouring cells must keep 0x07, which pins down where the shadow begins and ends.
  EXPECT_EQ(At(6, 55).attr, 0x07);  // the first frame row casts none
  // The shadow row runs from 23 + 2 = 25 to 54 + 2 = 56. Column 56 is also the right-hand shadow
  // column, so the two parts meet in the corner.
  for (int c = 25; c <= 56; ++c) EXPECT_EQ(At(16, c).attr, shadow) << c;
  EXPECT_EQ(At(16, 24).attr, 0x07);
  EXPECT_EQ(At(16, 57).attr, 0x07);
}

// Each offset counts from the window opened just before. The third window starts at row 11, column
// 40 and ends at row 18, column 69, so all three fit and none restarts.
TEST_F(WindowScreen, CascadeMovesTwoRowsDownAndEightColumnsRight) {
  Window* a = Open("A");
  Window* b = Open("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->row, a->row + 2);
  EXPECT_EQ(b->col, a->col + 8);
  Window* c = Open("C");
  EXPECT_EQ(c->row, b->row + 2);
  EXPECT_EQ(c->col, b->col + 8);
  EXPECT_EQ(WindowCount(), 3);
}

TEST_F(WindowScreen, CascadeThatDoesNotFitRestartsAtTheTopLeft) {
  ASSERT_NE(Open("A", 16, 50), nullptr);  // client at 0-based 15, 49
  Window* b = Open("B");
  ASSERT_NE(b, nullptr);
  // Row 18 + 8 > 25 gives row 1; column 58 + 30 > 80 gives column 2 (from 1),
  // then the frame must stay on the screen.
  EXPECT_EQ(b->row, 1);
  // Column 2 counted from 1 is client column 1 counted from 0, and its frame takes column 0. Row 1
  // would put the top line above the screen, so the client moves down to row 1 counted from 0.
  EXPECT_EQ(b->col, 1);
}

// The first four numbers are the request: positions count from 1, zero leaves the choice to the
// manager, and negative numbers count from the far side of the screen. The want numbers are the
// resulting client area, with its position counted from 0.
struct PlaceCase {
  int row, col, len, wid;
  int wantRow, wantCol, wantLen, wantWid;
};

TEST_F(WindowScreen, PositionsAndSizesTable) {
  // A negative position names the last client row or column from the far edge. Row -5 with 8 rows
  // ends at 25 - 5 = 20 and so starts at 13; row -1 would end at 24 and leave no room for the
  // frame, so it moves up to 16. Centring takes half the spare space counted from 1: (80 - 60) / 2
  // = 10 becomes column 9.
  const PlaceCase cases[] = {
      {3, 5, 0, 0, 2, 4, 8, 30},        // counted from 1
      {-1, -1, 0, 0, 16, 49, 8, 30},    // against the bottom and right edges
      {-5, -10, 0, 0, 13, 41, 8, 30},
      {0, 0, -5, -20, 1, 9, 20, 60},    // sizes from the screen size
      {0, 0, 40, 200, 1, 1, 23, 78},    // too big: the frame still fits
      {30, 90, 5, 10, 19, 69, 5, 10},   // beyond the edges
      {1, 1, 0, 0, 1, 1, 8, 30},        // row and column 1 would put the frame off the screen
      {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 1, 1, 8, 78},  // extremes: no overflow
      {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 1, 1, 23, 30},
  };
  for (const PlaceCase& k : cases) {
    Window* w = Open("", k.row, k.col, k.len, k.wid);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->row, k.wantRow) << k.row << "," << k.col;
    EXPECT_EQ(w->col, k.wantCol) << k.row << "," << k.col;
    EXPECT_EQ(w->len, k.wantLen) << k.len;
    EXPECT_EQ(w->wid, k.wantWid) << k.wid;
    // The frame lies on the screen.
    EXPECT_GE(w->row - 1, 0);
    // Row + len is the row of the bottom frame line, so its highest legal value is 24, the last
    // row counted from 0. The same holds for column + width and 79.
    EXPECT_LE(w->row + w->len, 24);
    EXPECT_GE(w->col - 1, 0);
    EXPECT_LE(w->col + w->wid, 79);
    // Closing the window before the next case keeps the zero positions centred. With a window
    // still open they would cascade from it instead.
    WindowDelete();
  }
}

TEST_F(WindowScreen, WindowAtTheCornerDrawsItsFrameOnTheLastRowAndColumn) {
  Window* w = Open("Edge", -1, -1);
  ASSERT_NE(w, nullptr);
  // The client area ends at row 16 + 8 - 1 = 23, which leaves row 24 for the bottom line. Column
  // 48 is the left corner and 48 + 31 = 79 the right one.
  EXPECT_EQ(Row(24, 48, 32), "+------------------------------+");
  EXPECT_EQ(Show(At(16, 79).ch), '|');
  // The shadow falls off the screen and nothing is written beyond it; the
  // buffer is exactly 25 x 80, so an overrun would show under the sanitiser.
  WindowDelete();
  // The frame stood on this row, so 80 dots show that its background came back although the shadow
  // had no room beside or below it.
  EXPECT_EQ(Row(24), std::string(80, '.'));
}

// With length and width both 0 and a text given, the size comes from the text: the widest line,
// "Wide world line", has 15 characters, and there are three lines.
TEST_F(WindowScreen, SizeFromTheText) {
  Window* w = Open("T", 0, 0, 0, 0, "Hello\nWide world line\nx");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->wid, 15);
  EXPECT_EQ(w->len, 3);
  ExpectScreen(w->row, w->col, {"Hello          ", "Wide world line", "x              "});
  WindowDelete();
  // The title widens a narrow text.
  w = Open("A long title", 0, 0, 0, 0, "ab");
  // The title has 12 characters and needs 4 more cells on the frame line, which gives 16 against
  // the 2 of the text.
  EXPECT_EQ(w->wid, 16);
  EXPECT_EQ(w->len, 1);
}

// The smallest indentation is 4 and is taken off each line, so "cd" keeps its 2 extra blanks. The
// empty line must not count towards the minimum; its 0 would leave the whole text indented.
TEST_F(WindowScreen, IndentedTextIsShownFromItsLeastIndentation) {
  Window* w = Open("", 3, 3, 0, 0, "    ab\n      cd\n\n    e");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->wid, 4);
  EXPECT_EQ(w->len, 4);
  ExpectScreen(w->row, w->col, {"ab  ", "  cd", "    ", "e   "});
}

// Settings may be separated by commas or blanks and quoted either way. A title set in the text
// replaces the title argument "Arg", and the comment line among the settings is not shown. The
// first line that is neither ends the settings.
TEST_F(WindowScreen, LeadingSettingsLinesAreReadAndTheRestIsShown) {
  Window* w = Open("Arg", 0, 0, 0, 0,
                   "  Type:menu, Msg:\"Hi there\"\n  Title:'Opt' Row:3 Col:4\n  | a comment\n  line 1\n  Row:9");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Opt");
  EXPECT_EQ(w->row, 2);
  EXPECT_EQ(w->col, 3);
  EXPECT_STREQ(w->type, "menu");
  EXPECT_STREQ(w->message, "Hi there");
  EXPECT_EQ(w->len, 2);  // a settings line after the text is text
  ExpectScreen(w->row, w->col, {"line 1 ", "Row:9  "});
  EXPECT_EQ(w->wid, 7);  // the title and its frame
  // Wid - 2 = 5 characters of the message fit. Reading starts at its first cell, so the 7 cells
  // are the message, one line character and the corner.
  EXPECT_EQ(Row(w->row + w->len, w->col + 1, 7), "Hi th-+");  // the message is cut at Wid - 2
}

// ---- titles ----

TEST_F(WindowScreen, FitTitleCutsAtWordsAndDropsTrailingBlanks) {
  // The limit is wid - 4. For width 20 the first 16 characters end inside "accounts", so the cut
  // goes back to the blank before it. For width 25 the 21 characters of "Customer accounts and"
  // fit exactly. Width 3 leaves no room and gives an empty title.
  struct Case {
    const char* title;
    int wid;
    const char* want;
  } cases[] = {
      {"Short", 30, "Short"},
      {"Customer accounts and invoices", 20, "Customer"},      // limit 16 falls in "accounts"
      {"Customer accounts and invoices", 25, "Customer accounts and"},  // the cut falls on a blank
      {"Abcdefghijklmnopqrstuvwxyz", 14, "Abcdefghij"},        // no blank: cut hard
      {"Trailing   ", 30, "Trailing"},
      {"", 30, ""},
      {"Any", 3, ""},
  };
  for (const Case& k : cases) {
    char out[128];
    int n = FitTitle(k.title, k.wid, out, sizeof out);
    EXPECT_STREQ(out, k.want) << k.title << " / " << k.wid;
    // The result is the length of the text written to the buffer, after cutting and after trailing
    // blanks are dropped.
    EXPECT_EQ(n, static_cast<int>(std::strlen(k.want)));
  }
}

// The title asks for 200 + 4 columns, but the client area can have at most 80 - 2 = 78, since the
// frame needs one column on each side.
TEST_F(WindowScreen, TitleLongerThanTheScreenKeepsTheFrameOnTheScreen) {
  std::string title(200, 'T');
  Window* w = Open(title.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->wid, 78);
  EXPECT_EQ(w->col, 1);
  EXPECT_EQ(Show(At(w->row - 1, 0).ch), '+');
  EXPECT_EQ(Show(At(w->row - 1, 79).ch), '+');
  // Cut hard to Wid - 4 characters, centred.
  EXPECT_EQ(Row(w->row - 1, 2, 76), " " + std::string(74, 'T') + " ");
}

TEST_F(WindowScreen, BracesInTitlesAreExpanded) {
  // The angle brackets make the replaced part visible. The expression arrives without its braces,
  // as "1+1", and its output takes the place of the whole group.
  g_windowLinks.printExpression = [](const char* expr, bool, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "<%s>", expr);
    return true;
  };
  Window* w = Open("Sum {1+1} ok");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Sum <1+1> ok");
  EXPECT_NE(Row(w->row - 1).find(" Sum <1+1> ok "), std::string::npos);
}

TEST_F(WindowScreen, SizeFromTheTextCountsItsBracesExpanded) {
  // A brace group that prints less than it takes as written: the height is
  // that of the text as shown, as the width is.
  g_windowLinks.printExpression = [](const char*, bool, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "7");
    return true;
  };
  // As written the text has 18 characters and would need several rows at width 5. Expanded it has
  // 3, so a height of 1 shows that the braces were expanded before the rows were counted.
  Window* w = Open("T", 0, 0, 0, 0, "n {1000*1000*1000}");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->wid, 5);  // the title's 1 + 4; the text shows as "n 7"
  EXPECT_EQ(w->len, 1);
  ExpectScreen(w->row, w->col, {"n 7  "});
  WindowDelete();
  // With a width given, only the height comes from the text.
  w = Open("T", 0, 0, 0, 6, "ab {1000*1000*1000}");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->len, 1);
}

// A brace without its partner is reported but does not stop the window from being made; the title
// stays as it was given.
TEST_F(WindowScreen, UnbalancedBraceInTitleReports721AndKeepsTheRest) {
  Window* w = Open("Open {brace");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(LastErrorReport().number, kErrMismatchedBraces);
  EXPECT_STREQ(w->title, "Open {brace");
}

// ---- backgrounds and levels ----

TEST_F(WindowScreen, NestedWindowsDeletedByLevelRestoreTheBackgroundExactly) {
  FillPattern();
  auto original = Snapshot();
  ASSERT_NE(Open("Outer", 0, 0, 0, 0, nullptr, nullptr, 2), nullptr);
  auto withOuter = Snapshot();
  ASSERT_NE(Open("Inner 1", 0, 0, 0, 0, nullptr, nullptr, 3), nullptr);
  ASSERT_NE(Open("Inner 2", 0, 0, 0, 0, nullptr, nullptr, 4), nullptr);
  // This makes sure the inner windows changed the screen; otherwise the comparison after their
  // removal would prove nothing.
  EXPECT_NE(Snapshot(), withOuter);
  // Windows at the given level or above are closed: 4 and 3 go here, while the outer one at level
  // 2 stays until the call with 1.
  DeleteWindowsToLevel(3);
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_TRUE(Snapshot() == withOuter);
  DeleteWindowsToLevel(1);
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_TRUE(Snapshot() == original);
}

TEST_F(WindowScreen, LevelZeroIsTheCallDepthAndMinusOneIsPermanent) {
  // The lambda below captures nothing, so the depth it returns must have static storage.
  static int depth = 5;
  g_windowLinks.callDepth = [] { return depth; };
  Window* a = Open("A", 0, 0, 0, 0, nullptr, nullptr, -1);
  Window* b = Open("B");
  // A request for level -1 is kept as level 0, which lies below the 1 passed to
  // DeleteWindowsToLevel. B took the call depth 5 and is closed by the same call.
  EXPECT_EQ(a->level, 0);
  EXPECT_EQ(b->level, 5);
  DeleteWindowsToLevel(1);
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(CurrentWindow(), a);
  // The link table is global, so the function for the call depth is put back after the test.
  g_windowLinks.callDepth = CallDepth;
}

TEST_F(WindowScreen, DeletingUncoversTheWindowBelowAsItWas) {
  Window* a = Open("A", 0, 0, 0, 0, "first");
  auto withA = Snapshot();
  // The frame of B spans rows 7 to 11 and columns 28 to 49, over the middle of the screen where A
  // was centred, so closing B has to bring back parts of A.
  Open("B", 9, 30, 3, 20);
  WindowDelete();
  EXPECT_EQ(CurrentWindow(), a);
  EXPECT_TRUE(Snapshot() == withA);
}

TEST_F(WindowScreen, TooManyWindowsReports808AndCreatesNothing) {
  // The fixed position keeps the windows on one spot instead of cascading, and the size 1 x 1
  // keeps each saved background small.
  for (int i = 0; i < kMaxWindows; ++i) ASSERT_NE(Open("", 3, 3, 1, 1), nullptr) << i;
  EXPECT_EQ(WindowCount(), kMaxWindows);
  Window* top = CurrentWindow();
  // The request past the limit must fail before it touches the stack of windows: the count and the
  // current window stay as they were.
  EXPECT_EQ(Open("one more"), nullptr);
  EXPECT_EQ(LastErrorReport().number, kErrTooManyWindows);
  EXPECT_EQ(WindowCount(), kMaxWindows);
  EXPECT_EQ(CurrentWindow(), top);
}

TEST_F(WindowScreen, BeforeActionReturningNullLeavesTheScreenUnchanged) {
  // A stand-in structure: its "before" member is an action whose result is null.
  g_windowLinks.getMember = [](const Value*, const char* name, Value* out) {
    // False means that the structure has no such member. The comparison is exact, so the test also
    // expects the manager to ask for the name in lower case.
    if (std::strcmp(name, "before") != 0) return false;
    TextToStringValue(out, "Null");
    return true;
  };
  g_windowLinks.runAction = [](const Value*) -> Value* { return nullptr; };
  Value structure{};
  structure.setType(kStructure);
  structure.setU32(42);
  auto before = Snapshot();
  WindowRequest s;
  s.structure = &structure;
  // A null result from the "before" action refuses the window: no window is returned, none is
  // counted, and no cell has changed.
  EXPECT_EQ(WindowCreate(s), nullptr);
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_TRUE(Snapshot() == before);
}

TEST_F(WindowScreen, BackgroundLargerThanOneBufferIsSplitAndRestored) {
  std::vector<ScreenCell> big(60 * 200);
  // The attribute gives the column, and the character moves on by 200 % 23 = 16 letters from one
  // row to the next. A row put back one place off would therefore differ in its characters.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = ScreenCell{static_cast<uint8_t>('A' + i % 23), static_cast<uint8_t>(i % 200 + 1)};
  auto original = big;
  g_screen.rows = 60;
  g_screen.cols = 200;
  g_screen.cells = big.data();
  Window* w = Open("Big", 0, 0, -2, -2);
  ASSERT_NE(w, nullptr);
  // Sizes of -2 leave 60 - 2 = 58 rows and 200 - 2 = 198 columns. This is the largest client area
  // with a frame, so the saved background covers the whole screen.
  EXPECT_EQ(w->len, 58);
  EXPECT_EQ(w->wid, 198);
  // 60 x 200 cells of 2 bytes do not fit one buffer of 16382 bytes.
  ASSERT_NE(w->background.next, nullptr);
  int rows = 0;
  // The first buffer is part of the window itself and the others hang from it by next. At 400
  // bytes a row one buffer has room for at most 40 whole rows, so 60 rows need at least two, and
  // their row counts must add up to the full height.
  for (WindowBackground* p = &w->background; p; p = p->next) {
    EXPECT_LE(p->bufferSize, kMaxBackgroundBytes);
    rows += p->rows;
  }
  EXPECT_EQ(rows, 60);
  WindowDelete();
  EXPECT_TRUE(big == original);
}

TEST_F(WindowScreen, SwappedWindowsComeBackFromTheSwapFile) {
  // Mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array and not a pointer to a literal.
  char dir[] = "/tmp/quen-win-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string swap = std::string(dir) + "/swapfile.qns";
  // The swap file must be open before the first window is swapped out, since the buffers are
  // written there.
  OpenSwapFile(swap.c_str(), false);
  FillPattern();
  auto original = Snapshot();
  Window* a = Open("A", 2, 2, 20, 70, "kept text");
  auto withA = Snapshot();
  Open("B", 10, 10, 3, 10);
  EXPECT_TRUE(SwapOutWindow(true));
  EXPECT_EQ(a->background.buffer, nullptr);
  EXPECT_EQ(a->chars, nullptr);  // 20 x 70 x 2 bytes: the buffers go too
  // The current window B is not swapped out, so with A already gone the second call finds nothing
  // and returns false.
  EXPECT_FALSE(SwapOutWindow(true));  // nothing left
  WindowDelete();
  EXPECT_EQ(CurrentWindow(), a);
  ASSERT_NE(a->chars, nullptr);  // read back when it became current
  EXPECT_TRUE(Snapshot() == withA);
  // Redrawing works from the windows' own characters, so an unchanged picture shows that A's
  // contents, and not just the screen cells, survived the trip to the file.
  RedrawAllWindows();
  EXPECT_TRUE(Snapshot() == withA);
  WindowDelete();
  EXPECT_TRUE(Snapshot() == original);
  CloseAllRecordFiles(false);
  std::remove(swap.c_str());
  // Rmdir removes an empty directory only, so the swap file is closed and deleted first.
  rmdir(dir);
}

TEST_F(WindowScreen, AfterActionRunsAndDisplayActionMayCloseTheWindow) {
  static std::vector<std::string> ran;
  static const char* nullFor = "";
  ran.clear();
  g_windowLinks.getMember = [](const Value*, const char* name, Value* out) {
    // Strcmp gives 0 on a match, so this is true when the name is neither of the two, and the
    // member counts as absent.
    if (std::strcmp(name, "after") && std::strcmp(name, "display")) return false;
    // Each action is simply its own name, which lets runAction record which one ran and in what
    // order.
    TextToStringValue(out, name);
    return true;
  };
  g_windowLinks.runAction = [](const Value* action) -> Value* {
    static Value one;
    ran.push_back(ValueToText(action));
    // The result is null for the action named by nullFor and 1 for the others. The value is static
    // because its address is used after the lambda returns.
    return ran.back() == nullFor ? nullptr : IntToValue(&one, 1);
  };
  Value structure{};
  structure.setType(kStructure);
  structure.setU32(9);
  WindowRequest s;
  s.structure = &structure;
  FillPattern();
  auto original = Snapshot();
  ASSERT_NE(WindowCreate(s), nullptr);
  EXPECT_EQ(ran, (std::vector<std::string>{"display"}));
  WindowDelete();
  // The "after" action runs when the window is deleted, not when it is created; the list above
  // held "display" alone.
  EXPECT_EQ(ran, (std::vector<std::string>{"display", "after"}));
  EXPECT_TRUE(Snapshot() == original);
  // A display action with a null result closes the window again.
  nullFor = "display";
  // Creation reports failure although the window existed while its "display" action ran, so it
  // must be closed and its background restored before the call returns.
  EXPECT_EQ(WindowCreate(s), nullptr);
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_TRUE(Snapshot() == original);
  nullFor = "";
}

TEST_F(WindowScreen, DspMarksWindowsWithFieldsForRedisplay) {
  // Windows whose title begins with F count as having fields. The title is tested for null first,
  // because it is read as text afterwards.
  g_windowItems.hasFields = [](const Window* w) { return w->title && w->title[0] == 'F'; };
  Window* f = Open("Fields");
  Window* p = Open("Plain");
  // Plain is the current window here, yet the flags are expected on Fields below it: the method
  // goes through the open windows and picks those with fields.
  EXPECT_NE(WinDsp(nullptr), nullptr);
  EXPECT_EQ(f->flags & (winflag::kIdleRedisplay | winflag::kDspRequest), winflag::kIdleRedisplay | winflag::kDspRequest);
  EXPECT_EQ(p->flags & winflag::kDspRequest, 0);
}

// The same window is drawn twice on the same background, first with the configured setting and
// then with explode at 2. The steps in between may differ but must leave no trace on the finished
// screen.
TEST_F(WindowScreen, ExplodeEndsWithTheSameScreen) {
  FillPattern();
  Open("Boom", 4, 4, 5, 20);
  auto plain = Snapshot();
  WindowDelete();
  MutableConfig().explode = 2;
  Open("Boom", 4, 4, 5, 20);
  EXPECT_TRUE(Snapshot() == plain);
}

TEST_F(WindowScreen, KeyLayerHooksSeeTheCurrentWindow) {
  // Installing the window hooks overwrites global tables, so the key and say hooks are kept here
  // and put back at the end.
  KeyHooks keyHooks = g_keyHooks;
  auto say = g_sayHook;
  InstallWindowHooks();
  g_windowLinks = WindowLinks{};  // no interpreter here
  bool closeBox = true;
  EXPECT_FALSE(g_keyHooks.mouseToWindow(3, 3, &closeBox));
  // Without a window the flags are reported as -1, which tells this case apart from a window with
  // no flags set.
  EXPECT_EQ(g_keyHooks.windowFlags(), -1);
  // The frame's top line is therefore row 3 and runs from column 8 to 29, with the close box in
  // column 9.
  Window* w = Open("Keys", 5, 10, 3, 20);  // client from row 4, column 9 (0-based)
  EXPECT_TRUE(g_keyHooks.mouseToWindow(3, 9, &closeBox));  // the close box
  EXPECT_TRUE(closeBox);
  EXPECT_TRUE(g_keyHooks.mouseToWindow(3, 8, &closeBox));  // the corner
  EXPECT_TRUE(closeBox);
  EXPECT_TRUE(g_keyHooks.mouseToWindow(3, 14, &closeBox));  // further along the top line
  EXPECT_FALSE(closeBox);
  EXPECT_TRUE(g_keyHooks.mouseToWindow(5, 12, &closeBox));
  EXPECT_FALSE(closeBox);
  EXPECT_EQ(g_keyHooks.windowFlags(), w->flags);
  int r = 0, c = 0;
  w->curRow = 1;
  w->curCol = 2;
  // The cell is the client corner plus the cursor: row 4 + 1 = 5 and column 9 + 2 = 11. The output
  // below begins there, after two blanks.
  ASSERT_TRUE(g_keyHooks.windowCursorCell(&r, &c));
  EXPECT_EQ(r, 5);
  EXPECT_EQ(c, 11);
  // Say output goes into the window at its cursor and ends the line.
  g_sayHook("said", true);
  EXPECT_EQ(Row(5, 9, 8), "  said  ");
  EXPECT_EQ(w->curRow, 2);
  EXPECT_EQ(w->curCol, 0);
  g_keyHooks.busyIndicator(true);
  EXPECT_EQ(At(3, 9).ch, 1);
  ResetLayerLinks();
  g_keyHooks = keyHooks;
  g_sayHook = say;
}

TEST_F(WindowScreen, ProgressOfLoadingShowsInTheMessageLine) {
  KeyHooks keyHooks = g_keyHooks;
  auto say = g_sayHook;
  InstallWindowHooks();
  g_windowLinks = WindowLinks{};
  g_loadProgress.begin("no window");  // nothing to show it in
  g_loadProgress.end();
  Window* w = Open("P", 5, 10, 2, 30);
  // This message has to come back when the progress display ends.
  SetWindowMessage(w, "old");
  int bottom = w->row + w->len;
  g_loadProgress.begin("Read {x}");  // shown as it is: no braces expanded
  EXPECT_EQ(Row(bottom, w->col + 1, 9), "Read {x}-");
  g_loadProgress.item("start");
  EXPECT_EQ(Row(bottom, w->col + 1, 15), "Read {x} start-");
  g_loadProgress.end();
  // The line character right after "old" shows that the rest of the longer progress text was wiped
  // as well.
  EXPECT_EQ(Row(bottom, w->col + 1, 4), "old-");
  EXPECT_STREQ(w->message, "old");
  ResetLayerLinks();
  g_keyHooks = keyHooks;
  g_sayHook = say;
}

// ---- styles and frames ----

struct StyleTable {
  std::vector<WindowStyle> s = std::vector<WindowStyle>(3);
  StyleTable() {
    const char* names[3] = {"Text", "Menu", "mono"};
    const char* lines[3] = {"double", "thick", "blank"};
    const char kinds[3] = {'c', 'c', 'm'};
    for (int i = 0; i < 3; ++i) {
      s[i].kind = kinds[i];
      std::strcpy(s[i].name, names[i]);
      std::strcpy(s[i].lineStyle, lines[i]);
      for (int k = 0; k < 25; ++k) s[i].attr[k] = static_cast<uint8_t>(0x10 * (i + 1) + 1);
      s[i].attr[attrindex::kShadow] = 0;  // no shadow
    }
  }
};

TEST_F(WindowScreen, TypeSelectsTheStyleWithoutRegardToCase) {
  StyleTable t;
  UseStyles(t.s);
  EXPECT_EQ(ChooseStyle("MENU"), 1);
  EXPECT_EQ(ChooseStyle("text"), 0);
  EXPECT_EQ(ChooseStyle("nothing"), 0);  // the first colour style
  EXPECT_EQ(ChooseStyle("mono"), 0);     // a monochrome style is not for a colour display
  g_screen.videoMode = 7;
  // "Menu" names a colour style and is passed over here, so the first monochrome style is taken.
  // The result is still its index in the whole table, 2, not its place among the monochrome
  // styles.
  EXPECT_EQ(ChooseStyle("menu"), 2);     // only monochrome styles count
  EXPECT_EQ(ChooseStyle("mono"), 2);
}

TEST_F(WindowScreen, BuiltInStyleOnAMonochromeDisplay) {
  // With no style table loaded, index 0 in the calls below means the built-in style.
  EXPECT_FALSE(StylesLoaded());
  EXPECT_EQ(StyleAttribute(0, attrindex::kNormal), 0x7F);
  g_screen.videoMode = 7;
  EXPECT_EQ(StyleAttribute(0, attrindex::kNormal), 0x70);  // white background: reverse
  EXPECT_EQ(StyleAttribute(0, attrindex::kHigh), 0x0E);    // yellow on blue: bright
  EXPECT_EQ(StyleAttribute(0, attrindex::kBold), 0x0E);
  EXPECT_EQ(StyleAttribute(0, attrindex::kShadow), 0x1D);  // the shadow is used unmapped
}

TEST_F(WindowScreen, FramesByLineStyle) {
  struct Case {
    const char* line;
    const char* top;
    const char* side;
  } cases[] = {
      {"double", "+#===+", "H    H"},
      {"thick", "X#XXXX", "X    X"},
      {"blank", " #    ", "      "},
      {"single", "+#---+", "|    |"},
      {"other", "+#---+", "|    |"},
  };
  for (const Case& k : cases) {
    const uint8_t* f = FrameChars(k.line);
    std::string top, side;
    // Entries 0 to 2 are the left corner, line and right corner of the top, and 3 and 4 are the
    // two sides. The close box is added by hand because it is not one of these frame characters. A
    // line style with an unknown name gives the single frame.
    top += wintest::Show(f[0]);
    top += '#';
    for (int i = 0; i < 3; ++i) top += wintest::Show(f[1]);
    top += wintest::Show(f[2]);
    side += wintest::Show(f[3]);
    side += "    ";
    side += wintest::Show(f[4]);
    EXPECT_EQ(top, k.top) << k.line;
    EXPECT_EQ(side, k.side) << k.line;
    EXPECT_EQ(f[9], 0xC4) << k.line;  // the separator is always a single line
  }
}

TEST_F(WindowScreen, WindowDrawnInItsStyleWithoutShadow) {
  StyleTable t;
  UseStyles(t.s);
  WindowRequest s;
  s.title = "M";
  s.type = "menu";
  s.row = 3;
  s.col = 3;
  s.len = 2;
  s.wid = 6;
  Window* w = WindowCreate(s);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->style, 1);
  EXPECT_STREQ(w->type, "menu");
  // The title starts at col + (6 - 1) / 2 = 2 + 2 = 4, with a blank on either side.
  ExpectScreen(1, 1, {"X# M XXX", "X      X", "X      X", "XXXXXXXX"});
  EXPECT_EQ(At(1, 1).attr, StyleColour(1, attrindex::kBorder));
  // Column 9 is the first to the right of the frame and row 5 the first below it, where a shadow
  // would fall.
  EXPECT_EQ(At(2, 9).attr, 0x07);  // no shadow colour
  EXPECT_EQ(At(5, 3).attr, 0x07);
}

// ---- methods ----

TEST_F(WindowScreen, MethodsWithoutAWindowDoNothing) {
  auto before = Snapshot();
  Value n = Int(5), s = Str("x");
  Value* one[1] = {&n};
  Value* str[1] = {&s};
  Value* six[6] = {&s, &s, &n, &n, &n, &n};
  EXPECT_NE(WinDel(nullptr), nullptr);
  EXPECT_EQ(WinPause(one), nullptr);
  EXPECT_EQ(ValueToInt(WinChg(six)), 0);
  EXPECT_EQ(WinMsg(str), nullptr);
  EXPECT_EQ(WinAttr(str), nullptr);
  EXPECT_EQ(WinFlrco(str), nullptr);
  EXPECT_EQ(WinMagic(one), nullptr);
  EXPECT_EQ(WinPtr(nullptr), nullptr);
  EXPECT_TRUE(Snapshot() == before);
}

TEST_F(WindowScreen, AttributeCodes) {
  Open("A");
  struct Case {
    const char* code;
    int index;
    int error;
  } cases[] = {{"0", 0, 0}, {"1", 0, 0}, {"N", 0, 0}, {"2", 1, 0}, {"l", 1, 0}, {"3", 2, 0}, {"4", 3, 0},
               {"5", 4, 0}, {"H", 4, 0}, {"b", 6, 0}, {"9", 0, 802}, {"x", 0, 802}};
  for (const Case& k : cases) {
    ResetErrorReports();
    ClearPendingError();
    FlagClear(sysflag::kErrorPending);
    // The odd starting value shows that index 0 is really written by the call, including for the
    // unknown codes, which report 802 and fall back to 0.
    CurrentWindow()->attr = 9;
    Value v = Str(k.code);
    Value* a[1] = {&v};
    EXPECT_EQ(ValueToInt(WinAttr(a)), 0);
    EXPECT_EQ(CurrentWindow()->attr, k.index) << k.code;
    EXPECT_EQ(LastErrorReport().number, k.error) << k.code;
  }
  Value* none[1] = {nullptr};
  WinAttr(none);
  EXPECT_EQ(CurrentWindow()->attr, 0);  // null means "1"
}

TEST_F(WindowScreen, AttributeWithSlashSetsTheCustomColour) {
  Open("A");
  Value v = Str("14/1");  // yellow on blue in the configuration's colour syntax
  Value* a[1] = {&v};
  WinAttr(a);
  EXPECT_EQ(CurrentWindow()->attr, attrindex::kCustom);
  // Foreground 14 and background 1 make 1 * 16 + 14 = 0x1E. The colour belongs to the window, and
  // the attribute index is switched to it.
  EXPECT_EQ(WindowColour(CurrentWindow(), attrindex::kCustom), 0x1E);
}

TEST_F(WindowScreen, JustificationLetters) {
  Window* w = Open("J");
  // Only the first letter counts, in either case. "p" means 'o' plus the program text flag and
  // leaves magic alone, while "o" turns magic off. An unknown or empty letter reports 805 and then
  // acts like "o".
  struct Case {
    const char* letter;
    char just;
    bool program;
    int magic;
    int error;
  } cases[] = {{"f", 'f', false, 1, 0}, {"Left", 'l', false, 1, 0}, {"R", 'r', false, 1, 0},
               {"c", 'c', false, 1, 0}, {"p", 'o', true, 1, 0},     {"o", 'o', false, 0, 0},
               {"z", 'o', false, 0, 805}, {"", 'o', false, 0, 805}};
  for (const Case& k : cases) {
    ResetErrorReports();
    ClearPendingError();
    FlagClear(sysflag::kErrorPending);
    // Magic is turned on again for each case, because "o" clears it. The flags are not reset, so
    // the case after "p" also checks that the program text flag is taken away.
    w->magic = 1;
    Value v = Str(k.letter);
    Value* a[1] = {&v};
    EXPECT_EQ(ValueToInt(WinFlrco(a)), 0);
    EXPECT_EQ(w->justification, k.just) << k.letter;
    EXPECT_EQ((w->flags & winflag::kProgramText) != 0, k.program) << k.letter;
    EXPECT_EQ(w->magic, k.magic) << k.letter;
    EXPECT_EQ(LastErrorReport().number, k.error) << k.letter;
  }
}

TEST_F(WindowScreen, CreationJustificationFromFlrco) {
  EXPECT_EQ(Open("", 0, 0, 0, 0, nullptr, "Right")->justification, 'r');
  // At creation an unknown letter gives 'l', unlike the method, which falls back to 'o'.
  EXPECT_EQ(Open("", 0, 0, 0, 0, nullptr, "q")->justification, 'l');
  Window* p = Open("", 0, 0, 0, 0, nullptr, "p");
  EXPECT_EQ(p->justification, 'o');
  EXPECT_TRUE(p->flags & winflag::kProgramText);
}

TEST_F(WindowScreen, MessageLineShowsTheMessageAndReturnsThePrevious) {
  Window* w = Open("M", 5, 10, 3, 20);
  Value m1 = Str("Saving");
  Value* a[1] = {&m1};
  EXPECT_EQ(WinMsg(a), nullptr);  // there was none: the empty string is the null value
  int bottom = w->row + w->len;
  EXPECT_EQ(Row(bottom, 8, 22), "+-Saving-------------+");
  EXPECT_EQ(At(bottom, 11).attr, Builtin().attr[attrindex::kMessage]);
  Value m2 = Str("Ok");
  a[0] = &m2;
  EXPECT_STREQ(ValueToText(WinMsg(a)), "Saving");
  EXPECT_EQ(Row(bottom, 8, 22), "+-Ok-----------------+");
  // Column 13 held a letter of "Saving". The shorter message must give back both the line
  // character and the border colour there.
  EXPECT_EQ(At(bottom, 13).attr, Builtin().attr[attrindex::kBorder]);
  // A message longer than the line is cut at Wid - 2.
  SetWindowMessage(w, "A message far longer than the window");
  EXPECT_EQ(Row(bottom, 8, 22), "+-A message far long-+");
}

TEST_F(WindowScreen, MagicMethodSetsTheFlag) {
  Window* w = Open("M");
  Value zero = Int(0), one = Int(1);
  Value* a[1] = {&zero};
  EXPECT_EQ(ValueToInt(WinMagic(a)), 0);
  EXPECT_EQ(w->magic, 0);
  a[0] = &one;
  WinMagic(a);
  EXPECT_EQ(w->magic, 1);
}

TEST_F(WindowScreen, ClsClearsOnlyWithoutWindows) {
  Open("A");
  auto withWindow = Snapshot();
  // With a window open the call changes nothing, since clearing the screen would wipe the window
  // off it.
  QuenCls(nullptr);
  EXPECT_TRUE(Snapshot() == withWindow);
  WindowDelete();
  QuenCls(nullptr);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(Row(r), std::string(80, ' '));
}

TEST_F(WindowScreen, WinAddTakesATextArgumentOutOfItsPlace) {
  g_windowLinks.textToString = [](const Value*) { return FarStrDup("Wnd Text", "line one\nline two"); };
  Value title = Str("Add"), text{}, row = Int(4);
  text.setType(kText);
  text.setU32(7);
  // The text stands second, where the row belongs. Once it is taken out the 4 moves up one place
  // and becomes row 3 counted from 0. The unused slots of the array are null.
  Value* args[7] = {&title, &text, &row};  // the text moves out; 4 becomes the row
  ASSERT_NE(WinAddWith(args, 3), nullptr);
  Window* w = CurrentWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->row, 3);
  EXPECT_EQ(w->len, 2);
  EXPECT_EQ(w->wid, 8);
  EXPECT_STREQ(w->title, "Add");
  EXPECT_EQ(Row(w->row, w->col, 8), "line one");
}

// The current window is the one Win:Add made of (title, 2, 3, 4, 20).
void ExpectWindowAdded(const char* title) {
  Window* w = CurrentWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, title);
  EXPECT_EQ(w->row, 1);
  EXPECT_EQ(w->col, 2);
  EXPECT_EQ(w->len, 4);
  EXPECT_EQ(w->wid, 20);
}

TEST_F(WindowScreen, WinAddPopsItsArgumentsFromTheStack) {
  static std::vector<Value> stack;
  // The back of the vector is the top of the stack, so the arguments are listed last to first and
  // the title comes off first. An empty vector ends the argument list.
  stack = {Int(20), Int(4), Int(3), Int(2), Str("Popped")};  // the first argument on top
  g_windowLinks.popArgument = [](Value* out) {
    if (stack.empty()) return false;
    *out = stack.back();
    stack.pop_back();
    return true;
  };
  ASSERT_NE(WinAdd(nullptr), nullptr);
  ExpectWindowAdded("Popped");
}

TEST_F(WindowScreen, WinAddWithNothingOnTheStackTakesItsOwnArguments) {
  g_windowLinks = WindowLinks{};  // no interpreter: nothing to pop
  Value title = Str("Own"), row = Int(2), col = Int(3), len = Int(4), wid = Int(20);
  // The slots after the width are null, so the arguments left out are recognised as missing.
  Value* args[8] = {&title, &row, &col, &len, &wid};
  ASSERT_NE(WinAdd(args), nullptr);
  ExpectWindowAdded("Own");
}

TEST_F(WindowScreen, PauseReturnsTheKeyThatEndedItAndRestoresTheLine) {
  Window* w = Open("P", 5, 5, 3, 20);
  SetWindowMessage(w, "msg");
  int bottom = w->row + w->len;
  Value n = Int(1);
  Value* a[1] = {&n};
  EXPECT_EQ(WinPause(a), nullptr);  // 1 hundredth: the time runs out at once
  // Pause(0) waits for a key: the marker (character 1) sits at the right end
  // of the bottom line meanwhile; the key is the result.
  bool headless = g_screen.headless;
  g_screen.headless = true;
  ScriptToken key;
  key.code = 'x';
  // The script has to be in place before the call: Pause(0) has no time limit and ends when the
  // key arrives.
  HeadlessSetScript({key}, true);
  Value zero = Int(0);
  a[0] = &zero;
  Value* r = WinPause(a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ValueToInt(r), 'x');
  // The marker had overwritten part of the bottom line, which must be whole again, message
  // included.
  EXPECT_EQ(Row(bottom, 3, 22), "+-msg----------------+");
  EXPECT_EQ(w->cursorShape[0], 'o');
  HeadlessSetScript({}, false);
  g_screen.headless = headless;
}

TEST_F(WindowScreen, BusyIndicatorUsesTheCloseBox) {
  Window* w = Open("B");
  SetBusyIndicator(true);
  EXPECT_EQ(At(w->row - 1, w->col).ch, 1);
  SetBusyIndicator(false);
  // Character 254 is the usual close box; while busy its cell shows character 1 instead.
  EXPECT_EQ(At(w->row - 1, w->col).ch, 254);
}

TEST_F(WindowScreen, OnlyAStructureMadeForTheWindowIsReleasedWithIt) {
  static std::vector<uint32_t> released;
  released.clear();
  g_windowLinks.releaseValue = [](Value* v) { released.push_back(v->u32()); };
  // This gives each window opened without a structure one numbered 500, so the release list shows
  // whose structure was freed.
  g_windowLinks.newStructure = [](const char*, Value* target) {
    ClearValue(target);
    target->setType(kStructure);
    target->set(kTemporary);
    target->setU32(500);
    return target;
  };
  FlagSet(sysflag::kInitialised);
  Value mine{};
  mine.setType(kStructure);
  // The program's structure is marked temporary too. The mark alone must therefore not decide the
  // release; what matters is whether the window made the structure itself.
  mine.set(kTemporary);
  mine.setU32(400);
  WindowRequest given;
  given.structure = &mine;
  ASSERT_NE(WindowCreate(given), nullptr);
  ASSERT_NE(Open("made"), nullptr);
  EXPECT_EQ(WindowStructure(CurrentWindow())->u32(), 500u);
  WindowDelete();
  WindowDelete();
  EXPECT_EQ(released, (std::vector<uint32_t>{500}));  // the program's structure stays
  FlagClear(sysflag::kInitialised);
}

TEST_F(WindowScreen, LiveMembersOfTheWindowStructure) {
  Value structure{};
  structure.setType(kStructure);
  structure.setU32(77);
  WindowRequest s;
  s.structure = &structure;
  Window* w = WindowCreate(s);
  ASSERT_NE(w, nullptr);
  w->curRow = 2;
  w->curCol = 4;
  w->attr = 4;
  Value out{};
  ASSERT_TRUE(WindowMemberGet(&structure, "CurRow", &out));
  // The window counts its cursor and attribute from 0, but the members count from 1: row 2 reads
  // as 3, column 4 as 5 and attribute 4 as 5. Member names match in either case.
  EXPECT_EQ(ValueToInt(&out), 3);
  ASSERT_TRUE(WindowMemberGet(&structure, "curcol", &out));
  EXPECT_EQ(ValueToInt(&out), 5);
  ASSERT_TRUE(WindowMemberGet(&structure, "attr", &out));
  EXPECT_EQ(ValueToInt(&out), 5);
  ASSERT_TRUE(WindowMemberGet(&structure, "flrco", &out));
  EXPECT_STREQ(ValueToText(&out), "l");
  EXPECT_FALSE(WindowMemberGet(&structure, "title", &out));  // kept in the structure itself
  Value c = Str("c");
  EXPECT_TRUE(WindowMemberSet(&structure, "flrco", &c));
  EXPECT_EQ(w->justification, 'c');
  Value other = structure;
  other.setU32(78);
  // No window has structure 78, so there is no live value to give, even for a known member name.
  EXPECT_FALSE(WindowMemberGet(&other, "currow", &out));
}

}  // namespace
