// The window definition reader: where the block ends, comments, submenus,
// labels and hot keys, the field placement defaults and the Group rules, the
// text passed as a string, unknown items.
#include <gtest/gtest.h>

#include "ui/definitions.h"
#include "ui/fields.h"
#include "ui/menus.h"
#include "window_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

namespace {

using wintest::WindowScreen;

class Definitions : public WindowScreen {
 protected:
  void SetUp() override {
    WindowScreen::SetUp();
    InstallMenuBuiltins();
  }
  // A window whose text is parsed; returns the text left to show.
  std::string Parse(const char* text, bool plain = false) {
    w = Open("", 2, 2, 10, 60);
    EXPECT_NE(w, nullptr);
    const char* rest = ParseDefinitions(w, text, plain);
    return rest ? rest : "";
  }
  const Field& F(int i) { return FieldsOf(w)->fields[i]; }
  MenuList* Menus() { return static_cast<MenuList*>(w->menus); }
  Window* w = nullptr;
};

TEST_F(Definitions, TheBlockEndsAtTheFirstLineWithoutKeyword) {
  EXPECT_EQ(Parse("  Prompt:\"A\"\n  | a comment\n\n  Prompt:\"B\"\n  plain text\n  Prompt:\"C\"\n"),
            "  plain text\n  Prompt:\"C\"\n");
  ASSERT_NE(FieldsOf(w), nullptr);
  EXPECT_EQ(FieldsOf(w)->count, 2);  // the line after the text is text too
}

TEST_F(Definitions, ATextWithoutDefinitionsIsAllText) {
  EXPECT_EQ(Parse("just words\nmore"), "just words\nmore");
  EXPECT_EQ(FieldsOf(w), nullptr);
  EXPECT_EQ(w->menus, nullptr);
}

TEST_F(Definitions, AButtonLabelHotKeyAndSize) {
  Parse("Button:\"&Ok\" Row:1 Col:42 Wid:14 Action:\"Null\"");
  const Field& b = F(0);
  EXPECT_EQ(b.kind, 'b');
  EXPECT_EQ(b.hotKey, 'O');
  EXPECT_EQ(b.labelLength, 2);
  EXPECT_EQ(b.len, 3);
  EXPECT_EQ(b.wid, 14);
  EXPECT_EQ(b.row, 1);
  EXPECT_EQ(b.col, 42);
  EXPECT_TRUE(b.str[fstr::kLabelBefore] == nullptr || !*b.str[fstr::kLabelBefore]);
  EXPECT_STREQ(b.str[fstr::kLabelAfter], "k");
  EXPECT_STREQ(b.str[fstr::kAction], "Null");
  EXPECT_EQ(FieldsOf(w)->defaultButton, 1);  // the first button, without a Default one
}

TEST_F(Definitions, FieldsStackDownwardsAndAGroupHoldsTheNext) {
  Parse(
      "Input:\"Name \"\n"
      "Chbox:\"&Bold\"\n"
      "Group:\"&Files\", Row:6, Col:2, Wid:16, Len:14\n"
      "List:\"\", Field:\"F\"\n"
      "String:\"after\"\n");
  const FieldList* list = FieldsOf(w);
  ASSERT_EQ(list->count, 5);
  EXPECT_EQ(F(0).wid, 30 + 6);  // the entry area, then the label and a blank
  EXPECT_EQ(F(0).row, 1);
  EXPECT_EQ(F(0).col, 1);
  EXPECT_EQ(F(1).row, 2);  // the next row
  EXPECT_EQ(F(1).wid, 4);  // its label
  EXPECT_EQ(F(2).wid, 18);  // a group's width + 2
  EXPECT_EQ(F(2).len, 14);
  EXPECT_EQ(F(3).row, 7);  // inside the group
  EXPECT_EQ(F(3).col, 3);
  EXPECT_EQ(F(3).len, 12);  // the group's inner size
  EXPECT_EQ(F(3).wid, 16);
  EXPECT_EQ(F(4).row, 19);  // below the list; the group's size is forgotten
  EXPECT_EQ(F(4).col, 3);
  EXPECT_EQ(F(4).wid, 5);
  EXPECT_EQ(list->lowest, 19);
  EXPECT_EQ(list->widest, 36);
}

TEST_F(Definitions, DefaultsOfLinesMarkersAndTheDefaultButton) {
  Parse(
      "Button:\"One\" Row:1 Col:5\n"
      "Hline:\"\" Row:4\n"
      "Vline:\"v\" Col:9\n"
      "Marker:\"m\"\n"
      "Button:\"&Two\" Default\n");
  EXPECT_EQ(F(1).col, 1);  // a line starts at the left
  EXPECT_EQ(F(1).len, 1);
  EXPECT_EQ(F(1).wid, 0);
  EXPECT_EQ(F(2).row, 1);  // a vertical line starts at the top
  EXPECT_EQ(F(3).len, 0);
  EXPECT_EQ(F(4).wid, 3 + 4);
  EXPECT_EQ(FieldsOf(w)->defaultButton, 5);
}

TEST_F(Definitions, WindowAttributesAreApplied) {
  Parse("FLRCO:c\nMagic:0\nAttr:5\ntext");
  EXPECT_EQ(w->justification, 'c');
  EXPECT_EQ(w->magic, 0);
  EXPECT_EQ(w->attr, attrindex::kBold);
}

TEST_F(Definitions, ABarWithPullDownsAndSeparators) {
  Parse(
      "  Menu:\"&File\"\n"
      "    Menu:\"&Open\" Action:\"Open\"\n"
      "    | between\n"
      "    Menu:\n"
      "    Menu:\"E&xit\"\n"
      "      Action:\"Null\"\n"
      "  Menu:\"&Edit\" HotKey:\"F2_Key\"\n");
  MenuList* bar = Menus();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->bar);
  ASSERT_EQ(bar->count, 2);
  EXPECT_EQ(bar->items[0].col, 3);
  EXPECT_EQ(bar->items[1].col, 3 + 4 + 3);
  EXPECT_STREQ(bar->items[1].hotKeyName, "F2_Key");
  MenuList* file = bar->items[0].submenu;
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->bar);
  ASSERT_EQ(file->count, 3);
  EXPECT_EQ(file->items[1].labelLength, 0);  // a separator
  EXPECT_EQ(file->items[2].hotKey, 'x');
  EXPECT_STREQ(file->items[2].before, "E");
  EXPECT_STREQ(file->items[2].after, "it");
  EXPECT_STREQ(file->items[2].action, "Null");  // a deeper line continues the item
  EXPECT_EQ(file->width, 4);
  EXPECT_EQ(MenuBarRows(w), 1);
}

TEST_F(Definitions, UnknownItemsAreReportedAndReadingGoesOn) {
  EXPECT_EQ(Parse("Bogus:1\nPrompt:\"A\"\nrest"), "rest");
  EXPECT_EQ(LastErrorReport().number, kErrUnknownItem);
  EXPECT_STREQ(LastErrorReport().message, "Unknown window item bogus");
  EXPECT_EQ(FieldsOf(w)->count, 1);
}

TEST_F(Definitions, APlainStringThatOnlyLooksLikeAnItemIsText) {
  EXPECT_EQ(Parse("Warning: disk full", true), "Warning: disk full");
  EXPECT_EQ(LastErrorReport().count, 0);
  // The same as a definition block is an unknown item.
  EXPECT_EQ(Parse("Warning: disk full", false), "");
  EXPECT_EQ(LastErrorReport().number, kErrUnknownItem);
}

TEST_F(Definitions, InlineItemsArePlacedWhereTheirBracesStand) {
  w = Open("", 2, 2, 5, 40);
  w->flags &= static_cast<uint16_t>(~winflag::kMenusDrawn);  // as while its text is first shown
  w->curRow = 2;
  w->curCol = 6;
  char out[64];
  ASSERT_TRUE(InlineItem(w, "Chbox:\"&Bold\" Action:\"X\"", out, sizeof out, true));
  EXPECT_STREQ(out, "[ ]Bold");
  ASSERT_TRUE(InlineItem(w, "Input:\"Name \" Wid:4", out, sizeof out, false));
  EXPECT_STREQ(out, "Name     ");  // measuring: nothing placed
  ASSERT_NE(FieldsOf(w), nullptr);
  ASSERT_EQ(FieldsOf(w)->count, 1);
  EXPECT_EQ(F(0).row, 3);
  EXPECT_EQ(F(0).col, 7);
  EXPECT_FALSE(InlineItem(w, "Total:5", out, sizeof out, true));
  w->flags |= winflag::kMenusDrawn;  // the window is closed for further items
  ASSERT_TRUE(InlineItem(w, "Radio:\"R\"", out, sizeof out, true));
  EXPECT_STREQ(out, "( )R");
  EXPECT_EQ(FieldsOf(w)->count, 1);
}

}  // namespace
