// Texts: navigation, normalisation, trimming, whole-text operations and the
// Text built-ins, on texts held in memory and on stored texts.
#include "lib/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lib;
using namespace quen::lang;
using namespace quen::store;

namespace {

using storetest::Int;
using storetest::Str;

class TextTest : public storetest::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    // Hooks are global, so each test starts from default ones whatever an earlier test installed.
    g_textHooks = TextHooks{};
  }
  // The lines of a text joined by "|".
  static std::string Lines(Record* r) {
    // Walks from the top whichever line is passed. The bound of 10000 keeps a chain that loops
    // from hanging the test. Empty lines show as adjacent bars, so "x|y|z||" is five lines.
    std::string out;
    Record* line = TextTop(r);
    for (int i = 0; line && i < 10000; i++, line = TextNext(line)) {
      if (i) out += "|";
      out += LineChars(line);
    }
    return out;
  }
  // A text of lines, held in memory, or stored in a class file.
  Record* Make(const std::vector<std::string>& lines, bool stored) {
    // The first AppendLine gets a null top and starts the text; its record is then the top that
    // the later lines are added to.
    Record* top = nullptr;
    for (auto& l : lines) {
      Record* n = AppendLine(l.c_str(), top);
      if (!top) top = n;
    }
    if (stored) {
      UseRecordFile(1, false, (dir + "/texts.qns").c_str());
      top->flags |= recflag::kChanged;
      EXPECT_TRUE(WriteCompound(top));
      // The cell is copied before the flush because the record pointer is not valid after it; the
      // copy is what finds the text again. The same holds for a caller: any Record pointer it got
      // earlier may be stale once a stored text has been made.
      Value cell{};
      CopyValue(&top->cell, &cell);
      Flush('r');  // drop it from memory: it is read back from the file
      top = RecordOf(&cell);
    }
    return top;
  }
};

TEST_F(TextTest, NormalisesLineCharacters) {
  // Tab stops are 8 columns apart: in "ab\tc" the tab fills columns 2 to 7, and in "abcdefgh\ty",
  // where it already stands on a stop, it fills a whole 8. Trailing blanks go, but a line of
  // blanks only keeps one, which sets it apart from an empty line.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ab\tc", "ab      c"},
      {"\tx", "        x"},
      {"abcdefgh\ty", "abcdefgh        y"},
      {"abc   ", "abc"},
      {"   ", " "},
      {"", ""},
      {"one\r\ntwo", "one"},
      {"one\ntwo", "one"},
      {"x \t", "x"},
  };
  char buf[256];
  for (auto& c : cases) {
    NormaliseLine(c.in, buf, sizeof buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // Bounded by the output size.
  std::string longLine(1000, 'a');
  // The size counts the terminating zero, so 10 leaves room for 9 characters, and the result is
  // the length written.
  EXPECT_EQ(NormaliseLine(longLine.c_str(), buf, 10), 9);
}

TEST_F(TextTest, AddAtPosAndNavigation) {
  for (bool stored : {false, true}) {
    Record* t = Make({"a", "b", "c"}, stored);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Lines(t), "a|b|c") << stored;
    Value tv{};
    CopyValue(&t->cell, &tv);
    Value two = Int(2), four = Int(4), zero{};
    // Positions count from 1: 2 is "b", while 0 and 4 lie outside the three lines and give null.
    Value* at2[2] = {&tv, &two};
    Value* line2 = TextAtFn(at2);
    ASSERT_NE(line2, nullptr);
    EXPECT_STREQ(ValueToText(line2), "b");
    Value* at4[2] = {&tv, &four};
    EXPECT_EQ(TextAtFn(at4), nullptr);
    Value* at0[2] = {&tv, &zero};
    EXPECT_EQ(TextAtFn(at0), nullptr);
    Value* bot[1] = {&tv};
    Value last{};
    // Results are copied into values of the test before the next call, so the checks do not depend
    // on how long a returned pointer stays good.
    CopyValue(TextBotFn(bot), &last);
    Value* pos[1] = {&last};
    EXPECT_EQ(ValueToInt(TextPosFn(pos)), 3);
    Value* prev[1] = {&last};
    Value p{};
    CopyValue(TextPrevFn(prev), &p);
    EXPECT_STREQ(ValueToText(&p), "b");
    Value* top[1] = {&p};
    Value tp{};
    CopyValue(TextTopFn(top), &tp);
    EXPECT_STREQ(ValueToText(&tp), "a");
    Value* prevTop[1] = {&tp};
    EXPECT_EQ(TextPrevFn(prevTop), nullptr);
    Value* next[1] = {&last};
    EXPECT_EQ(TextNextFn(next), nullptr);
  }
  // Values that are not texts.
  Value s = Str("plain");
  // A plain string acts as its own top and bottom at position 1. The first two checks compare
  // pointers: the argument itself comes back, not a copy.
  Value* a[2] = {&s, nullptr};
  EXPECT_EQ(TextTopFn(a), &s);
  EXPECT_EQ(TextBotFn(a), &s);
  EXPECT_EQ(TextNextFn(a), nullptr);
  EXPECT_EQ(ValueToInt(TextPosFn(a)), 1);
  EXPECT_EQ(TextLenFn(a), nullptr);
}

TEST_F(TextTest, AddToAStoredTextIsKept) {
  Record* t = Make({"one", "two"}, true);
  Value tv{};
  // From here on the text is reached through this copy of its cell, since the flush below makes
  // the record pointer unusable.
  CopyValue(&t->cell, &tv);
  Value chars = Str("three");
  Value* args[2] = {&chars, &tv};
  ASSERT_NE(TextAddFn(args), nullptr);
  Flush('r');  // written back and dropped: read again from the class file
  Record* again = RecordOf(&tv);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Lines(again), "one|two|three");
}

TEST_F(TextTest, AddToNullMakesATextAndTabsExpand) {
  Value chars = Str("ab\tc   ");
  // A null second argument starts a new text, and the result is its first line. With a text given,
  // the result is the line just added, not the top, which is why its position below is 2.
  Value* args[2] = {&chars, nullptr};
  Value first{};
  CopyValue(TextAddFn(args), &first);
  Record* r = TextRecordOf(&first);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(LineChars(r), "ab      c");
  Value more = Str("next");
  Value* args2[2] = {&more, &first};
  Value second{};
  CopyValue(TextAddFn(args2), &second);
  Value* pos[1] = {&second};
  EXPECT_EQ(ValueToInt(TextPosFn(pos)), 2);
}

TEST_F(TextTest, TrimmingDropsEmptyLinesAtTheEnd) {
  for (bool stored : {false, true}) {
    Record* t = Make({"a", "b", "", ""}, stored);
    Value tv{};
    CopyValue(&t->cell, &tv);
    Value* bot[1] = {&tv};
    EXPECT_STREQ(ValueToText(TextBotFn(bot)), "b") << stored;
    Value zero{};
    Value* len[3] = {&tv, &zero, &zero};
    EXPECT_EQ(ValueToInt(TextLenFn(len)), 2) << stored;
    // lineCount leaves out the top line, so a text of length 2 has a count of 1. Checking it shows
    // that the empty lines were really taken off the text and not just skipped in the answers
    // above.
    EXPECT_EQ(TextTop(t)->lineCount, 1u) << stored;
  }
}

TEST_F(TextTest, ChgReplacesCharactersAndDiscardsWords) {
  for (bool stored : {false, true}) {
    Record* t = Make({"first", "second line here"}, stored);
    Record* l = TextLine(t, 1);
    ASSERT_NE(l, nullptr);
    // Marks the words as built, with none in the list, so that the check below can see SetLineText
    // clear the flag. Otherwise words split from the old characters would be taken for those of
    // the new ones.
    l->flags |= recflag::kWordsBuilt;
    l->wordCount = 0;
    SetLineText("  short", l);
    EXPECT_STREQ(LineChars(l), "  short");
    EXPECT_EQ(l->indent, 2);
    EXPECT_EQ(l->flags & recflag::kWordsBuilt, 0);
    // The change is marked on the top record, even though another line was edited.
    EXPECT_NE(TextTop(t)->flags & recflag::kChanged, 0) << stored;
    // Far longer than the line it replaces, so the characters must be given more room, not cut to
    // the old length.
    std::string big(400, 'x');
    SetLineText(big.c_str(), l);
    EXPECT_EQ(std::string(LineChars(l)), big);
    SetLineText("", l);
    EXPECT_FALSE(LineHasChars(l));
    // Text:Chg returns the line; a non-text second argument comes back unchanged.
    Value lv{};
    CopyValue(&l->cell, &lv);
    Value c = Str("back");
    Value* chg[2] = {&c, &lv};
    EXPECT_STREQ(ValueToText(TextChgFn(chg)), "back");
    Value s = Str("x");
    Value* chg2[2] = {&c, &s};
    EXPECT_EQ(TextChgFn(chg2), &s);
  }
}

TEST_F(TextTest, FromStringHasNoEmptyLinesBetweenBreaks) {
  // A run of carriage returns and line feeds counts as one break, and one at the end adds no line.
  // An empty string still gives a text, with a top line and none after it.
  Record* t = TextFromString("one\r\n\r\ntwo\rthree\n\nfour\r\n");
  EXPECT_EQ(Lines(t), "one|two|three|four");
  Record* e = TextFromString("");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(TextTop(e)->lineCount, 0u);
}

TEST_F(TextTest, LenCountsBlocksAndRows) {
  Record* t = Make({"head", "    a", "    b", "", "  c"}, false);
  Value tv{};
  CopyValue(&t->cell, &tv);
  Value three = Int(3), zero{}, ten = Int(10);
  Value* block[3] = {&tv, &three, &zero};
  EXPECT_EQ(ValueToInt(TextLenFn(block)), 4);

  Record* w = Make({"aaaa bbbb cccc"}, false);
  Value wv{};
  CopyValue(&w->cell, &wv);
  // The third argument is the row width. "aaaa bbbb" takes 9 of 10 columns, and adding " cccc"
  // would make 14, so there are two rows.
  Value* rows[3] = {&wv, &zero, &ten};
  EXPECT_EQ(ValueToInt(TextLenFn(rows)), 2);

  // The ampersand at the end joins the next line to this one. Width alone does not join: "abc de
  // fgh" would be just 10 columns, yet "fgh" starts its own row.
  Record* cont = Make({"abc &", "de", "fgh"}, false);
  Value cv{};
  CopyValue(&cont->cell, &cv);
  Value* crow[3] = {&cv, &zero, &ten};
  EXPECT_EQ(ValueToInt(TextLenFn(crow)), 2);  // "abc de" on one row, "fgh" on the next

  // 25 characters at width 10 are cut into rows of 10, 10 and 5.
  Record* longWord = Make({std::string(25, 'x')}, false);
  Value lv{};
  CopyValue(&longWord->cell, &lv);
  Value* lrow[3] = {&lv, &zero, &ten};
  EXPECT_EQ(ValueToInt(TextLenFn(lrow)), 3);  // broken at the width when there is no blank
}

TEST_F(TextTest, WidthOfABlock) {
  Record* t = Make({"  ab", "  abcdef", "  abc", "x"}, false);
  Value tv{};
  CopyValue(&t->cell, &tv);
  Value count = Int(5), zero{}, one = Int(1);
  // The second argument is how many lines after the first are examined at most, and 5 reaches past
  // the end of the text. The widest line, "  abcdef", has 8 columns, or 6 when the third argument
  // leaves out the indentation.
  Value* wid[3] = {&tv, &count, &zero};
  EXPECT_EQ(ValueToInt(TextWidFn(wid)), 8);  // "x" ends the block
  Value* expand[3] = {&tv, &count, &one};
  EXPECT_EQ(ValueToInt(TextWidFn(expand)), 6);  // without the indentation
  Value* two[3] = {&tv, &one, &zero};
  EXPECT_EQ(ValueToInt(TextWidFn(two)), 8);  // two lines examined
  // A count of 0 does not mean the first line alone, which would give 4; the 8 comes from the
  // second line.
  Value* first[3] = {&tv, &zero, &zero};
  EXPECT_EQ(ValueToInt(TextWidFn(first)), 8);
}

TEST_F(TextTest, MoveTextKeepsTargetIdentity) {
  // (A flush may discard any record held in memory: the stored target is made
  // first, so that no Record pointer is held across its flush.)
  Record* dst = Make({"a", "2", "c"}, true);
  Record* src = Make({"1", "2", "3", "4", "5"}, false);
  Value dstCell{};
  CopyValue(&dst->cell, &dstCell);
  // The target grows from three lines to five and must still be found through the cell copied
  // before the move. The flush further down then checks that the new lines reached the file as
  // well.
  ASSERT_TRUE(MoveText(src, dst));
  Record* again = RecordOf(&dstCell);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Lines(again), "1|2|3|4|5");
  Flush('r');
  EXPECT_EQ(Lines(RecordOf(&dstCell)), "1|2|3|4|5");

  Record* shortSrc = Make({"x", "y", "z"}, false);
  Record* longDst = Make({"1", "2", "3", "4", "5"}, false);
  ASSERT_TRUE(MoveText(shortSrc, longDst));
  // A shorter source does not shorten the target: its two extra lines are emptied but stay in the
  // chain.
  EXPECT_EQ(Lines(longDst), "x|y|z||");
  // Moving a text onto itself is accepted and reported as done, whereas a source that is a plain
  // string is refused.
  EXPECT_TRUE(MoveText(longDst, longDst));
  Value s = Str("no");
  EXPECT_FALSE(MoveText(RecordOf(&s), longDst));
}

}  // namespace
