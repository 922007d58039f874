// The key script's text read into tokens: every kind of token, and errors
// that name their line.
#include "ui/keyscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quen::platform;
using namespace quen::ui;

namespace {

// One script holds every kind of token, so the indexes below follow the order of its text.
// Comments and line ends give no token.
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
  // 3 named keys, 5 typed characters, code, wait, click, dclick, dump, the é and 2 more names make
  // 16. ASSERT stops the test here, because a shorter vector would be indexed past its end.
  ASSERT_EQ(t.size(), 16u);
  EXPECT_EQ(t[0].code, 13);
  EXPECT_EQ(t[1].code, 645);
  EXPECT_EQ(t[2].code, 659);
  // Inside quotes a backslash makes the next quote or backslash a plain character, so the escaped
  // pairs give one key each.
  const uint16_t typed[] = {'a', ' ', '"', 'b', '\\'};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t[3 + i].kind, ScriptToken::kKey);
    EXPECT_EQ(t[3 + i].code, typed[i]);
  }
  EXPECT_EQ(t[8].code, 672);
  EXPECT_EQ(t[9].kind, ScriptToken::kWait);
  EXPECT_EQ(t[9].n, 120);
  EXPECT_EQ(t[10].kind, ScriptToken::kClick);
  // Rows and columns are written from 1 and stored from 0: 3 4 becomes 2 and 3, and 25 80 becomes
  // 24 and 79.
  EXPECT_EQ(t[10].row, 2);
  EXPECT_EQ(t[10].col, 3);
  EXPECT_EQ(t[11].kind, ScriptToken::kDoubleClick);
  EXPECT_EQ(t[11].row, 24);
  EXPECT_EQ(t[11].col, 79);
  EXPECT_EQ(t[12].kind, ScriptToken::kDump);
  EXPECT_EQ(t[12].label, "first");
  EXPECT_EQ(t[13].code, 0x82);  // é in code page 437
  EXPECT_EQ(t[14].code, 800);
  EXPECT_EQ(t[15].code, 'A');
}

TEST(KeyScript, ErrorsNameTheLine) {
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
    std::vector<ScriptToken> t;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(c.text, &t, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // A script without tokens is valid, not an error.
  std::vector<ScriptToken> t;
  std::string error;
  EXPECT_TRUE(ParseKeyScript("", &t, &error));
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(ParseKeyScript("  # nothing but a comment", &t, &error));
  EXPECT_TRUE(t.empty());
}

}  // namespace
