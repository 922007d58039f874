// Tokenizing and line preparation: tokens, qualifiers, flags and merging.
#include "lang/tokenizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lang/builtins.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

using namespace tokflag;

// Checks how a line of Quen text is cut into words and how preparation then classifies and merges
// them. Tokens runs TokenizeText alone, while Prepared passes its words on to PrepareWords; both
// copy the result through Collect into Tok values that a test can compare. The fixture sets up the
// cache and the table of built-in names first and resets the shared error state, so a report seen
// in a test comes from that test. The last test works on a stored line record instead of a bare
// array.
struct Tok {
  std::string text;
  std::string qual;
  uint8_t flags;
  uint8_t type;
};

// Copies texts, qualifiers, flags and types out of the words, so a result stays valid when the
// next call overwrites the array it came from. A word without a qualifier gets an empty string.
std::vector<Tok> Collect(const Word* w, int n) {
  std::vector<Tok> out;
  for (int i = 0; i < n; i++) {
    const char* q = w[i].name.isNull() ? "" : ValueToText(&w[i].name);
    out.push_back({TokenText(&w[i]), q ? q : "", w[i].flags, w[i].value.type()});
  }
  return out;
}

std::vector<Tok> Tokens(const char* line) {
  // Shared by later calls of this function, which is why the words are returned as copies.
  static Word words[kMaxWords];
  const int n = TokenizeText(line, words, kMaxWords, true);
  return Collect(words, n);
}

// The caller may leave kind out when the class of the line does not matter.
std::vector<Tok> Prepared(const char* line, LineKind* kind = nullptr) {
  static Word words[kMaxWords];
  int n = TokenizeText(line, words, kMaxWords, true);
  // The count is taken anew because preparation shortens the list: two signs merge into one
  // operator, and a comment is dropped.
  n = PrepareWords(words, n, true, line, kind);
  return Collect(words, n);
}

// The brackets show where a token ends: "[a][-][5]" and "[a][-5]" would look the same without
// them.
std::string Texts(const std::vector<Tok>& t) {
  std::string s;
  for (auto& k : t) s += "[" + k.text + "]";
  return s;
}

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlagSet(sysflag::kSystemUp);
    // A fatal error becomes an exception that fails the one test, instead of ending the whole test
    // process.
    SetProcessExit([](int) { throw std::runtime_error("fatal"); });
    ResetErrorReports();
    ClearPendingError();
    ASSERT_TRUE(CacheCreate(4096));
    InstallMainBuiltinTable();
    // Two rows of the string family, which registers itself in a higher layer.
    static const BuiltinRow strings[] = {
        {"str", "len", &NotBuiltHandler, 1}, {"str", "pad", &NotBuiltHandler, 2}, {nullptr, nullptr, nullptr, 0}};
    // The table is passed without a length; its row of null pointers marks the end.
    EnterBuiltinTable(strings);
    g_isQuenMethod = NoQuenMethod;
  }
  // The method hook and the links are global, so they are put back for the next test, above all
  // after the test that installs its own hook.
  void TearDown() override {
    ClearPendingError();
    g_isQuenMethod = NoQuenMethod;
    ResetLayerLinks();
  }
};

// A minus belongs to the number at the start of a line or after "(", "," or "=", but stands alone
// after a name, as in A-5. An exponent is read only after a decimal point: 1.5e+3 is 1500, while
// 1e+3 falls into three tokens. Names turn to lower case, but a brace group stays one token with
// its text untouched, keeps its opening brace and loses the closing one. Signs such as -> are
// still two tokens at this stage.
TEST_F(TokenizerTest, SplitsLinesIntoTokens) {
  struct Case {
    const char* line;
    const char* tokens;
  } cases[] = {
      {"A = B + \"x\" | note", "[a][=][b][+][x][|][note]"},
      {"  Foo(A, B)", "[foo][(][a][,][b][)]"},
      {"-5 + x", "[-5][+][x]"},
      {"A-5", "[a][-][5]"},
      {"f(-5,-6) =-7", "[f][(][-5][,][-6][)][=][-7]"},
      {"x = 1.5e+3", "[x][=][1500]"},
      {"1e+3", "[1e][+][3]"},
      {"file.txt a\\b 3.14", "[file.txt][a\\b][3.14]"},
      {"'it\"s' \"a'b\"", "[it\"s][a'b]"},
      {"\"unclosed", "[unclosed]"},
      {"A->Name", "[a][-][>][name]"},
      {"x <> y", "[x][<][>][y]"},
      {"w {Say(\"Hi\") {x}} z", "[w][{Say(\"Hi\") {x}][z]"},
      {"{open", "[{open]"},
      {"a^b", "[a][^][b]"},
      {"   ", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(Texts(Tokens(c.line)), c.tokens) << c.line;
}

TEST_F(TokenizerTest, QualifiersNumbersAndQuotes) {
  // Seven tokens, since the two parentheses count as well: len, (, Hello, ), x:y, 42 and the empty
  // name after "Class:".
  auto t = Tokens("Str:Len(\"Hello\") Contact:x:y 42 Class:");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].text, "len");
  EXPECT_EQ(t[0].qual, "str");
  EXPECT_EQ(t[2].text, "Hello");  // quoted strings keep their case
  EXPECT_EQ(t[2].flags, kLiteral | kQuoted);
  EXPECT_EQ(t[4].qual, "contact");
  EXPECT_EQ(t[4].text, "x:y");  // a second colon is an ordinary character
  EXPECT_EQ(t[5].type, kInteger);
  EXPECT_EQ(t[5].flags, kLiteral);
  EXPECT_EQ(t[6].qual, "class");  // a qualifier alone still makes a token
  EXPECT_EQ(t[6].text, "");
  // Quoted numbers stay strings.
  auto q = Tokens("\"42\"");
  EXPECT_EQ(q[0].type, kLowerString);
}

TEST_F(TokenizerTest, CommentMarksLaterTokensLiteral) {
  // The quoted bar is token 3; it is not checked, because a quoted string is literal with or
  // without a comment before it.
  auto t = Tokens("a | b \"|\" c");
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].flags & kLiteral, 0);
  EXPECT_EQ(t[1].flags & kLiteral, 0);  // the mark itself
  EXPECT_NE(t[2].flags & kLiteral, 0);
  EXPECT_NE(t[4].flags & kLiteral, 0);
  // A bar inside a quoted string is not a comment.
  auto s = Tokens("\"a|b\" c");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].flags & kLiteral, 0);
}

// The column is the offset just past the token: "ab" fills 0 and 1 and gives 2, and "e" at offset
// 8 gives 9.
TEST_F(TokenizerTest, ColumnsMarkTokenEnds) {
  Word w[8];
  const int n = TokenizeText("ab \"cd\" e", w, 8, true);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(w[0].column, 2);
  EXPECT_EQ(w[1].column, 7);  // one past the closing quote
  EXPECT_EQ(w[2].column, 9);
}

TEST_F(TokenizerTest, PreparationClassifiesAndMerges) {
  struct Case {
    const char* line;
    const char* tokens;
  } cases[] = {
      {"A = B + \"x\" | note", "[a][=][b][+][x]"},
      {"If (A = B)", "[if][(][a][==][b][)]"},
      {"If (A == B)", "[if][(][a][==][b][)]"},
      {"A = B", "[a][=][b]"},
      {"For (I = 1 thru 5)", "[for][(][i][=][1][thru][5][)]"},
      {"X <> Y", "[x][!=][y]"},
      {"A and B or C", "[a][&&][b][??][c]"},
      {"a <= b >= c != d", "[a][<=][b][>=][c][!=][d]"},
      {"a += 1", "[a][+=][1]"},
      {"a ^= 1", "[a][^=][1]"},
      {"++a --b", "[++][a][--][b]"},
      {"a && b ?? c", "[a][&&][b][??][c]"},
      {"A->Name = 1", "[a][->][name][=][1]"},
      {"New (A, B) | c", "[new][(][a][,][b][)]"},
  };
  for (auto& c : cases) EXPECT_EQ(Texts(Prepared(c.line)), c.tokens) << c.line;
}

// Some checks compare the whole flag byte, so an additional flag would fail them; those masked
// with & ask for one flag and allow others.
TEST_F(TokenizerTest, PreparationFlags) {
  LineKind kind;
  auto t = Prepared("If (Str:Len(A) = 3), x", &kind);
  EXPECT_EQ(kind, LineKind::kPlain);
  ASSERT_EQ(t.size(), 11u);
  EXPECT_EQ(t[0].flags, kBuiltin);  // if
  EXPECT_EQ(t[2].flags, kBuiltin);  // str:len
  EXPECT_EQ(t[4].flags, 0);         // a: a name
  EXPECT_EQ(t[6].text, "==");
  EXPECT_EQ(t[6].flags & kOperator, kOperator);
  EXPECT_EQ(t[7].flags, kLiteral);  // 3
  EXPECT_EQ(t[9].flags & kSeparator, kSeparator);

  auto m = Prepared("A->B");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].flags, kOperator);
  EXPECT_EQ(m[2].flags & kLiteral, kLiteral);  // member name

  auto f = Prepared("For (Count = 1 thru 3)", &kind);
  EXPECT_EQ(kind, LineKind::kFor);
  EXPECT_EQ(f[2].flags & kLiteral, kLiteral);  // loop variable
  EXPECT_EQ(f[3].text, "=");

  auto n = Prepared("New (Name, Contact:Who)", &kind);
  EXPECT_EQ(kind, LineKind::kNew);
  // Starts at 1 to leave out the word New itself; the parentheses and the comma must carry the
  // flag too, not just the names.
  for (size_t i = 1; i < n.size(); i++) EXPECT_EQ(n[i].flags & kLiteral, kLiteral) << i;

  auto logic = Prepared("a and b");
  EXPECT_EQ(logic[1].flags, kOperator | kLiteral);
}

TEST_F(TokenizerTest, QualifiedMethodsBeforeBuiltins) {
  g_isQuenMethod = [](const char* klass, const char* method) {
    return std::string(klass) == "str" && std::string(method) == "len";
  };
  // A call here makes four tokens, so the names stand at 0, 4, 8 and 12. Str:Len is both in the
  // built-in table and known to the hook, and the hook wins; Str:Pad is known to the table alone.
  // Poly:Show counts as a method although the hook denies it.
  auto t = Prepared("Str:Len(A) Str:Pad(A) Poly:Show(A) Contact:Show(A)");
  EXPECT_EQ(t[0].flags, kMethod);
  EXPECT_EQ(t[4].flags, kBuiltin);
  EXPECT_EQ(t[8].flags, kMethod | kLiteral);
  EXPECT_EQ(t[12].flags, 0);  // neither: a name
}

TEST_F(TokenizerTest, MismatchedBracketsReport723) {
  Prepared("Foo((A)");
  EXPECT_EQ(LastErrorReport().number, kErrMismatchedParentheses);
  EXPECT_NE(std::string(LastErrorReport().message).find("Mismatched parentheses"), std::string::npos);
  // Needed because the last report stays until it is reset; without this the next check would
  // still see the mismatch.
  ResetErrorReports();
  Prepared("a[1] (b)");
  EXPECT_EQ(LastErrorReport().number, 0);
  // Neither the bracket in the string nor the one in the comment counts, so no report is expected.
  Prepared("\"(\" | (");
  EXPECT_EQ(LastErrorReport().number, 0);
}

TEST_F(TokenizerTest, TooManyTokensAreCut) {
  std::string line;
  // The line must hold more tokens than kMaxWords, so 300 has to grow if that limit is raised to
  // 300 or beyond.
  for (int i = 0; i < 300; i++) line += "a ";
  static Word words[kMaxWords];
  EXPECT_EQ(TokenizeText(line.c_str(), words, kMaxWords, true), kMaxWords);
  EXPECT_EQ(LastErrorReport().number, kErrTooManyElements);
}

}  // namespace

namespace {

TEST_F(TokenizerTest, PreparesALineRecordOnce) {
  Record* line = NewRecord(0, kText, "test line", "For (I = 1 thru 5) | loop", nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(IsLinePrepared(line));
  // The comparison ignores case but wants the whole word, so "fo" does not match "For".
  EXPECT_TRUE(FirstWordIs(line, "FOR"));
  EXPECT_FALSE(FirstWordIs(line, "fo"));
  ASSERT_TRUE(PrepareLine(line, true));
  EXPECT_TRUE(IsLinePrepared(line));
  EXPECT_EQ(LineKindOf(line), LineKind::kFor);
  EXPECT_EQ(line->wordCount, 8);  // the comment is not evaluated
  // Preparing again changes nothing; discarding the tokens makes it tokenize anew.
  line->words[0].flags = 0;
  PrepareLine(line, true);
  // The cleared flags serve as a marker: had the second call tokenized again, they would be
  // kBuiltin, as they are after DiscardTokens.
  EXPECT_EQ(line->words[0].flags, 0);
  DiscardTokens(line);
  EXPECT_FALSE(IsLinePrepared(line));
  PrepareLine(line, true);
  EXPECT_EQ(line->words[0].flags, kBuiltin);
  // A first word of 8 or more characters never matches.
  Record* longWord = NewRecord(0, kText, "test line", "abcdefgh x", nullptr);
  EXPECT_FALSE(FirstWordIs(longWord, "abcdefgh"));
  ReleaseValue(&line->cell);
  ReleaseValue(&longWord->cell);
}

}  // namespace
