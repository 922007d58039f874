// Writing into windows: cursor, attribute, new lines and scrolling, word wrap,
// justification, braces.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"
#include "store/cache.h"
#include "tests/unit/ui/window_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

using wintest::WindowScreen;

namespace {

class WindowOutput : public WindowScreen {
 protected:
  // The client area as rows of text.
  std::vector<std::string> Client(const Window* w) const {
    std::vector<std::string> rows;
    // The text area begins below the menu rows, so the window's row alone would be the wrong start
    // for a window with a menu.
    for (int r = 0; r < w->len; ++r) rows.push_back(Row(w->row + w->menuRows + r, w->col, w->wid));
    return rows;
  }
  // An empty window with its client corner at row 2, column 2 counted from 0; flrco gives the
  // justification, and null leaves the default.
  Window* Box(int len, int wid, const char* flrco = nullptr) { return Open("", 3, 3, len, wid, nullptr, flrco); }
};

TEST_F(WindowOutput, TextAtTheCursorInTheCurrentAttribute) {
  Window* w = Box(3, 12);
  ASSERT_TRUE(WinPutText("Hi"));
  EXPECT_EQ(w->curCol, 2);
  SetWindowAttribute(w, "5");
  WinPutText("!");
  EXPECT_EQ(Client(w)[0], "Hi!         ");
  EXPECT_EQ(At(w->row, w->col).attr, WindowColour(w, attrindex::kNormal));
  EXPECT_EQ(At(w->row, w->col + 2).attr, WindowColour(w, attrindex::kBold));
  // The two colours must differ, or the checks above could not tell which attribute was used.
  EXPECT_NE(WindowColour(w, attrindex::kNormal), WindowColour(w, attrindex::kBold));
}

TEST_F(WindowOutput, NoWindowNoOutput) {
  EXPECT_FALSE(WinPutText("x"));
  EXPECT_FALSE(WinPutLine("x"));
  EXPECT_FALSE(WinNewLine());
}

TEST_F(WindowOutput, NewLinesScrollWhenPassingTheLastRow) {
  Window* w = Box(3, 8);
  for (const char* s : {"one", "two", "three", "four"}) WinPutLine(s);
  WinPutText("five");
  EXPECT_EQ(Client(w), (std::vector<std::string>{"three   ", "four    ", "five    "}));
  // Five lines in three rows push two off the top, and rowOff counts them. The cursor stays on the
  // last row, which is reused for each new line.
  EXPECT_EQ(w->rowOff, 2);
  EXPECT_EQ(w->curRow, 2);
  EXPECT_EQ(w->curCol, 4);
}

TEST_F(WindowOutput, EmbeddedLineBreaksStartNewLines) {
  Window* w = Box(3, 8);
  // A carriage return followed by a line feed is one break, so no empty row appears between "a"
  // and "b".
  WinPutText("a\r\nb\nc");
  EXPECT_EQ(Client(w), (std::vector<std::string>{"a       ", "b       ", "c       "}));
}

struct WrapCase {
  const char* flrco;
  const char* text;
  std::vector<std::string> rows;
};

TEST_F(WindowOutput, WrapAndJustificationTable) {
  // Worked for width 10: "aa bb cc" has 8 characters, so r puts 2 blanks before it, c puts 1 on
  // each side, and f adds 1 to both gaps. A single spare blank goes to the first gap, as in "a  b
  // cc dd". The last line of a paragraph is not stretched. With o nothing wraps and the excess is
  // cut.
  const WrapCase cases[] = {
      {"l", "hello world again", {"hello     ", "world     ", "again     "}},
      {"l", "aa bb cc dd ee", {"aa bb cc  ", "dd ee     ", "          "}},
      {"r", "aa bb cc dd ee", {"  aa bb cc", "     dd ee", "          "}},
      {"c", "aa bb cc dd ee", {" aa bb cc ", "  dd ee   ", "          "}},
      {"f", "aa bb cc dd ee", {"aa  bb  cc", "dd ee     ", "          "}},
      {"f", "a b cccc dd", {"a  b  cccc", "dd        ", "          "}},
      {"f", "a b cc dd e", {"a  b cc dd", "e         ", "          "}},
      {"l", "abcdefghijklmno", {"abcdefghij", "klmno     ", "          "}},  // a word wider than the window
      {"o", "a line too long for it\nnext", {"a line too", "next      ", "          "}},
      {"c", "mid\nx", {"   mid    ", "    x     ", "          "}},
      {"l", "exactly10c next", {"exactly10c", "next      ", "          "}},
  };
  for (const WrapCase& k : cases) {
    // The fourth row is there for the final new line: the longest case fills three rows, and with
    // just three the text would scroll before it is compared.
    Window* w = Box(4, 10, k.flrco);
    WinPutText(k.text);
    WinNewLine();
    std::vector<std::string> rows = Client(w);
    rows.resize(3);
    EXPECT_EQ(rows, k.rows) << k.flrco << ": " << k.text;
    WindowDelete();
  }
}

TEST_F(WindowOutput, WrappedRowCountAgreesWithTheWriter) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The twelve letters are wider than any width used, 4 to 11, and force a break inside a word.
  // The blank entries produce runs of several blanks.
  const char* words[] = {"a", "bb", "ccc", "dddd", "eeeee", "ffffffffffff", " ", "  "};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      text += words[rng() % 8];
      text += rng() % 5 == 0 ? "\n" : " ";
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Line breaks at the end were removed above because the counter gives them no row, while the
    // writer would move its cursor down for them.
    int wid = 4 + static_cast<int>(rng() % 8);
    Window* w = Open("", 2, 2, 20, wid, nullptr, "l");
    ASSERT_NE(w, nullptr);
    WindowWrite(w, text.c_str(), static_cast<int>(text.size()));
    // RowOff + curRow is the cursor's line counted from the start of the text, so texts that
    // scroll the 20 rows are compared correctly too.
    EXPECT_EQ(WrappedRowCount(text.c_str(), wid, 'l'), w->rowOff + w->curRow + 1) << "[" << text << "] at " << wid;
    WindowDelete();
  }
}

TEST_F(WindowOutput, RowCountTable) {
  EXPECT_EQ(WrappedRowCount("", 10, 'l'), 0);
  EXPECT_EQ(WrappedRowCount("one", 10, 'l'), 1);
  // A break at the end adds no row, but an empty line between two others does.
  EXPECT_EQ(WrappedRowCount("one\ntwo\n", 10, 'l'), 2);
  EXPECT_EQ(WrappedRowCount("one\n\nthree", 10, 'l'), 3);
  // "aaaa bbbb" is exactly 9 wide and stays on one row. With o the text is not wrapped, so the
  // same string counts as one row.
  EXPECT_EQ(WrappedRowCount("aaaa bbbb cccc", 9, 'l'), 2);
  EXPECT_EQ(WrappedRowCount("aaaa bbbb cccc", 9, 'o'), 1);
  EXPECT_EQ(WidestLine("ab\nabcd\nabc", 25), 4);
  // The second argument limits how many lines are measured: with 1 just "ab" counts.
  EXPECT_EQ(WidestLine("ab\nabcd\nabc", 1), 2);
}

TEST_F(WindowOutput, WindowTextIsWrappedToItsWidth) {
  Window* w = Open("", 2, 2, 0, 10, "one two three four");
  ASSERT_NE(w, nullptr);
  // The width is given, so the height follows from wrapping: "one two three" has 13 characters and
  // breaks before "three", while "three four" fits exactly.
  EXPECT_EQ(w->len, 2);
  EXPECT_EQ(Client(w), (std::vector<std::string>{"one two   ", "three four"}));
}

TEST_F(WindowOutput, BracesExpandedOnlyWithMagicOn) {
  g_windowLinks.printExpression = [](const char* expr, bool say, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s=%d", expr, say ? 1 : 0);
    return true;
  };
  Window* w = Box(2, 20);
  WinPutText("x{n}y");
  // The 1 is the say argument, so text written to a window asks for its expressions in the say
  // form.
  EXPECT_EQ(Client(w)[0], "xn=1y               ");
  SetWindowMagic(w, false);
  WinNewLine();
  WinPutText("x{n}y");
  EXPECT_EQ(Client(w)[1], "x{n}y               ");
}

TEST_F(WindowOutput, BraceMatchingIgnoresQuotesAndNests) {
  static std::string seen;
  g_windowLinks.printExpression = [](const char* expr, bool, char* out, int size) {
    seen = expr;
    std::snprintf(out, static_cast<size_t>(size), "#");
    return true;
  };
  Window* w = Box(2, 30);
  std::string got = ExpandBraces(w, "a{f(\"}\") + {b}}c", true);
  // The brace inside the quotes does not close the group, and the inner pair is passed on as part
  // of the expression instead of being expanded on its own.
  EXPECT_EQ(seen, "f(\"}\") + {b}");
  EXPECT_EQ(got, "a#c");
  ResetErrorReports();
  got = ExpandBraces(w, "x{y", true);
  EXPECT_EQ(got, "x{y");
  EXPECT_EQ(LastErrorReport().number, kErrMismatchedBraces);
}

TEST_F(WindowOutput, BraceOutputOverflowReports722) {
  // A false result means that the output did not fit the buffer, and the expansion turns it into
  // error 722.
  g_windowLinks.printExpression = [](const char*, bool, char* out, int) {
    out[0] = 0;
    return false;
  };
  Window* w = Box(2, 30);
  ExpandBraces(w, "{big}", true);
  EXPECT_EQ(LastErrorReport().number, kErrBraceBuffer);
}

TEST_F(WindowOutput, InlineItemsGoToTheDefinitions) {
  static int calls = 0;
  g_windowItems.inlineItem = [](Window*, const char* content, char* out, int size, bool) {
    ++calls;
    std::snprintf(out, static_cast<size_t>(size), "[%.3s]", content);
    return true;
  };
  g_windowLinks.printExpression = [](const char*, bool, char* out, int) {
    out[0] = 0;
    return true;
  };
  Window* w = Box(2, 30);
  // The item handler prints the first three characters of the content, while the expression prints
  // nothing, so the blank between the two groups is all that follows "[Chb]".
  EXPECT_EQ(ExpandBraces(w, "{Chbox:\"x\"} {Total:5}", true), "[Chb] ");
  EXPECT_EQ(calls, 1);  // "Total:" is no item keyword: an expression
}

TEST_F(WindowOutput, MovingPastTheLastRowScrollsTheText) {
  Window* w = Open("", 2, 2, 3, 8, "l1\nl2\nl3\nl4\nl5");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Client(w)[0], "l1      ");
  // The arguments are a position in the window, not a step. Row 4 is two beyond the last row, 2,
  // so the text moves up by two and the cursor stops on the last row.
  WindowMoveCursor(w, 4, 0);  // two rows beyond
  EXPECT_EQ(w->rowOff, 2);
  EXPECT_EQ(w->curRow, 2);
  EXPECT_EQ(Client(w), (std::vector<std::string>{"l3      ", "l4      ", "l5      "}));
  // Row -1 lies one above the top, so the text scrolls back by one line and the cursor goes to the
  // first row.
  WindowMoveCursor(w, -1, 3);
  EXPECT_EQ(w->rowOff, 1);
  EXPECT_EQ(Client(w)[0], "l2      ");
  EXPECT_EQ(w->curCol, 3);
  WindowMoveCursor(w, 0, 50);  // not o: the column is limited
  EXPECT_EQ(w->curCol, 7);
  EXPECT_EQ(w->colOff, 0);
  WindowMoveCursor(w, INT32_MIN, INT32_MIN);  // as far up as the text goes
  EXPECT_EQ(w->rowOff, 0);
  EXPECT_EQ(w->curRow, 0);
  EXPECT_EQ(w->curCol, 0);
  EXPECT_EQ(Client(w)[0], "l1      ");
}

TEST_F(WindowOutput, ColumnOffsetScrollsAnOWindowHorizontally) {
  Window* w = Open("", 2, 2, 2, 5, "abcdefghij\n0123456789", "o");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Client(w), (std::vector<std::string>{"abcde", "01234"}));
  WindowMoveCursor(w, 0, 7);
  // Column 7 lies 3 beyond the last visible column, 4, so the text moves left by 3 and both lines
  // start at their fourth character.
  EXPECT_EQ(w->colOff, 3);
  EXPECT_EQ(Client(w), (std::vector<std::string>{"defgh", "34567"}));
}

TEST_F(WindowOutput, StrPutWritesInTheWindowOrToStandardOutput) {
  Value v{};
  TextToStringValue(&v, "plain");
  Value* a[1] = {&v};
  testing::internal::CaptureStdout();
  // With no window open both calls write to standard output; StrPutLine adds a line end and StrPut
  // does not.
  StrPutLine(a);
  StrPut(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\nplain");
  Window* w = Box(2, 10);
  EXPECT_NE(StrPut(a), nullptr);
  StrPutLine(a);
  EXPECT_EQ(Client(w), (std::vector<std::string>{"plainplain", "          "}));
  // The ten characters fill the row exactly. Ending such a full line must move the cursor down one
  // row, not two.
  EXPECT_EQ(w->curRow, 1);
}

TEST_F(WindowOutput, ProgramTextTakesTheColoursOfItsTokens) {
  Window* w = Box(2, 30, "p");
  ASSERT_TRUE(w->flags & winflag::kProgramText);
  SetWindowAttribute(w, "b");  // other words: the current attribute (6)
  WinPutText("abc + \"q\", 12");
  // The colour of the i-th cell of the first row; the indexes used below are positions in the
  // string just written.
  auto colour = [&](int i) { return At(w->row, w->col + i).attr; };
  EXPECT_EQ(Client(w)[0].substr(0, 13), "abc + \"q\", 12");
  EXPECT_EQ(colour(0), WindowColour(w, 6));
  EXPECT_EQ(colour(4), WindowColour(w, attrindex::kHigh));    // +
  EXPECT_EQ(colour(6), WindowColour(w, attrindex::kMedium));  // "q"
  EXPECT_EQ(colour(8), WindowColour(w, attrindex::kMedium));
  EXPECT_EQ(colour(9), WindowColour(w, attrindex::kLow));     // ,
  EXPECT_EQ(colour(11), WindowColour(w, attrindex::kBold));   // 12
  EXPECT_EQ(w->attr, 6);  // the window's attribute is unchanged
  // On a monochrome display the text keeps the current attribute.
  g_screen.videoMode = 7;
  WinNewLine();
  WinPutText("1 + 2");
  EXPECT_EQ(At(w->row + 1, w->col).attr, WindowColour(w, 6));
}

TEST_F(WindowOutput, LongStringsAsArgumentsAndResults) {
  // Strings of 8 or more characters live in the string cache.
  ASSERT_TRUE(CacheCreate(256));
  Value v{};
  Value* p = TextToStringValue(&v, "a longer message");
  ASSERT_NE(p, nullptr);
  Value* a[1] = {p};
  Window* w = Box(2, 30);
  StrPut(a);
  EXPECT_EQ(Client(w)[0], "a longer message              ");
  EXPECT_EQ(WinMsg(a), nullptr);
  // The first call found no earlier message and gave null. This one sets the same text again and
  // returns what the first had stored.
  Value* previous = WinMsg(a);
  ASSERT_NE(previous, nullptr);
  EXPECT_STREQ(ValueToText(previous), "a longer message");
  WindowDelete();
  CacheDestroy();
}

TEST_F(WindowOutput, OutputReachesTheScreenAtOnce) {
  Window* w = Box(2, 10);
  WinPutText("x");
  EXPECT_EQ(At(w->row, w->col).ch, 'x');
  // The cell is already on the screen when the call returns, and no changed line is left waiting
  // to be drawn.
  EXPECT_FALSE(w->flags & winflag::kLineChanged);
}

}  // namespace
