// Operators on the integer, floating-point and string ways, and the reduction
// passes with their precedence.
#include "lang/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "lang/tokenizer.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

Value Int(int32_t n) {
  Value v{};
  IntToValue(&v, n);
  return v;
}
Value Flt(double d) {
  Value v{};
  FloatToValue(&v, d);
  return v;
}
// The conversion may answer with a cell other than the one passed in. That result is copied, so
// the caller gets a complete value in either case.
Value Str(const char* s) {
  Value v{};
  Value* p = TextToStringValue(&v, s);
  if (p != &v) CopyValue(p, &v);
  return v;
}
// Gives an integer the type of a date or time while its number stays the same, which is enough to
// test how operators carry the type over.
Value Typed(int32_t n, uint8_t type) {
  Value v = Int(n);
  v.setType(type);
  return v;
}
// Writes the type as a letter before the value, so the tables check both: "i3" and "f3" differ.
// Floats are rounded to six digits, and cached strings and longer texts share the letter "s", so
// tests that need more detail look at the value itself.
std::string Show(const Value& v) {
  char buf[64];
  switch (v.type()) {
    case kNull:
      return "null";
    case kInteger:
      std::snprintf(buf, sizeof buf, "i%d", v.i32());
      return buf;
    case kDate:
      std::snprintf(buf, sizeof buf, "d%d", v.i32());
      return buf;
    case kTime:
      std::snprintf(buf, sizeof buf, "t%d", v.i32());
      return buf;
    case kFloat:
      std::snprintf(buf, sizeof buf, "f%.6g", v.f64());
      return buf;
    default: {
      const char* t = ValueToText(&v);
      return std::string("s") + (t ? t : "");
    }
  }
}

class ExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlagSet(sysflag::kSystemUp);
    // A fatal error becomes an exception, so it fails the one test and does not end the whole test
    // program.
    SetProcessExit([](int) { throw std::runtime_error("fatal"); });
    ResetErrorReports();
    ClearPendingError();
    // Strings from 8 characters on are kept in the cache, so it has to exist before a test makes
    // its first value.
    ASSERT_TRUE(CacheCreate(4096));
    // Starts without hooks; a test that needs assignment, member access or subscripts installs its
    // own, and TearDown takes them out again.
    g_reduceHooks = ReduceHooks{};
  }
  void TearDown() override {
    ClearPendingError();
    g_reduceHooks = ReduceHooks{};
    ResetLayerLinks();
  }
};

TEST_F(ExprTest, BinaryOperatorsOnEveryWay) {
  const Value null{};
  // Results are brought to the simplest form: a whole float becomes an integer (1.5 + 1.5 gives
  // i3), zero and false become null, and an integer overflow becomes a float. Number-like strings
  // calculate with "-" and "*", but two of them join with "+" and compare as text, so "10" < "9"
  // holds while "10" < 9 does not. A date or time on the left gives its type to the sum.
  struct Case {
    Value l;
    const char* op;
    Value r;
    const char* result;
  } cases[] = {
      // integer way
      {Int(7), "/", Int(2), "f3.5"},
      {Int(6), "/", Int(3), "i2"},
      {Int(7), "/", Int(0), "null"},
      {Int(7), "%", Int(0), "null"},
      {Int(-7), "%", Int(2), "i-1"},
      {Int(INT32_MIN), "%", Int(-1), "null"},
      {Int(INT32_MIN), "/", Int(-1), "f2.14748e+09"},
      {Int(2147483647), "+", Int(1), "f2.14748e+09"},
      {Int(-2147483647), "-", Int(2), "f-2.14748e+09"},
      {Int(65536), "*", Int(65536), "f4.29497e+09"},
      {Int(3), "+", Int(4), "i7"},
      {Int(3), "-", Int(3), "null"},
      {Int(12), "&", Int(10), "i8"},
      {Int(12), "?", Int(10), "i14"},
      {Int(-1), "<", Int(1), "i1"},
      {Int(2), ">=", Int(2), "i1"},
      {Int(2), "!=", Int(2), "null"},
      {Int(2), "&&", null, "null"},
      {Int(2), "??", null, "i1"},
      {null, "+", null, "null"},
      {Typed(100, kDate), "+", Int(1), "d101"},
      {Typed(100, kTime), "+", Int(1), "t101"},
      {Typed(100, kDate), "+", Typed(5, kTime), "d105"},
      {Typed(100, kDate), "<", Typed(101, kDate), "i1"},
      // floating-point way
      {Flt(1.5), "+", Int(1), "f2.5"},
      {Flt(1.5), "+", Flt(1.5), "i3"},
      {Flt(1.5), "/", null, "null"},
      {Flt(1.5), "%", Int(1), "null"},
      {Flt(1.5), "&", Int(1), "null"},
      {Flt(1.5), "<", Int(2), "i1"},
      {Flt(0.5), "&&", Int(1), "i1"},
      {Flt(1e10), "-", Flt(1e10), "null"},
      // number-like strings
      {Str("10"), "<", Str("9"), "i1"},
      {Str("10"), "<", Int(9), "null"},
      {Str("10"), "-", Str("4"), "i6"},
      {Str("2.5"), "*", Str("2"), "i5"},
      {Str("10"), "+", Int(1), "i11"},
      {Str("10"), "+", Str("1"), "s101"},
      // string way
      {Str("abc"), "==", Str("ABC"), "i1"},
      {Str("ab"), "+", Str("cd"), "sabcd"},
      {Str("ab"), "-", Str("cd"), "null"},
      {Str("ab"), "*", Int(2), "null"},
      {Str("ab"), "<", Str("abc"), "i1"},
      {Str("b"), ">", Str("A"), "i1"},
      {Str("ab"), "+", Int(5), "sab5"},
      {Str("ab"), "+", null, "sab"},
      {Str("x"), "&&", null, "null"},
      {Str("x"), "??", null, "i1"},
      {Str("Hello, "), "+", Str("World and more"), "sHello, World and more"},
      {Str("a"), "+=", Str("b"), "null"},
  };
  for (auto& c : cases) {
    Value out{};
    // An operator that is not known on the way taken, such as "+=" in the last row, gives null.
    ApplyBinary(&c.l, c.op, &c.r, &out);
    EXPECT_EQ(Show(out), c.result) << Show(c.l) << " " << c.op << " " << Show(c.r);
  }
}

TEST_F(ExprTest, OverflowGivesTheExactFloat) {
  // Show rounds to six digits, so the table above cannot tell 2147483648 from its neighbours. This
  // compares the float itself.
  Value a = Int(2147483647), b = Int(1), out{};
  ApplyBinary(&a, "+", &b, &out);
  ASSERT_EQ(out.type(), kFloat);
  EXPECT_EQ(out.f64(), 2147483648.0);
}

TEST_F(ExprTest, UnaryOperators) {
  const Value null{};
  // The complement works on whole numbers: 2.5 becomes 2, whose complement is -3. Negating
  // INT32_MIN has no 32-bit result and gives a float. A minus before a date keeps the date type.
  struct Case {
    const char* op;
    Value v;
    const char* result;
  } cases[] = {
      {"-", Int(5), "i-5"},       {"-", Str("5"), "i-5"},     {"+", Int(5), "i5"},
      {"!", Int(0), "i1"},        {"!", null, "i1"},          {"!", Int(3), "null"},
      {"~", Int(0), "i-1"},       {"~", Flt(2.5), "i-3"},     {"-", Flt(2.5), "f-2.5"},
      {"!", Flt(0.5), "null"},    {"-", Int(INT32_MIN), "f2.14748e+09"},
      {"*", Str("ab"), "sab"},    {"!", Str("ab"), "null"},   {"-", Typed(3, kDate), "d-3"},
  };
  for (auto& c : cases) {
    Value out{};
    ApplyUnary(c.op, &c.v, &out);
    EXPECT_EQ(Show(out), c.result) << c.op << " " << Show(c.v);
  }
}

TEST_F(ExprTest, ConcatenationIsCutAtTheWorkBuffer) {
  // Room for 299 characters and the closing zero. The two operands together have 400, so the
  // result has to be cut.
  SetSharedWorkBufferSize(300);
  std::string a(200, 'a'), b(200, 'b');
  Value l{}, r{}, out{};
  CopyValue(TextToStringValue(&l, a.c_str()), &l);
  // 200 characters: a cached string; concatenated, a text of 299 characters.
  Value* pr = TextToStringValue(&r, b.c_str());
  CopyValue(pr, &r);
  ApplyBinary(&l, "+", &r, &out);
  const char* t = ValueToText(&out);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t).size(), 299u);
  // The left operand is complete, so the missing 101 characters come from the end of the right
  // one.
  EXPECT_EQ(std::string(t).substr(0, 200), a);
  // The size is shared by later tests, which would otherwise have their long strings cut at 299 as
  // well.
  SetSharedWorkBufferSize(kDefaultWorkBufferSize);
}

// "+" of two strings makes exactly the cell the text conversion makes of the
// joined characters: the same type nibble (capitals anywhere, also beyond the
// first eight bytes), the short cell below 8 characters, the one cached entry
// from 8 to 254, a text from 255 on.
TEST_F(ExprTest, JoinedStringsAreTheConvertedCell) {
  // The lengths are chosen at the limits of the storage forms: 4 + 4 is the first cached string,
  // 130 + 124 = 254 the last, and 130 + 125 = 255 the first text.
  struct Case {
    std::string left, right;
  } cases[] = {
      {"ab", "cd"},                      // short, lower case
      {"abc", "D"},                      // short, capital
      {"abcd", "efgh"},                  // 8 characters: cached
      {"jklmnopqrstuvwxy", "abcdefghZ"}, // capital in the last word
      {"abcdefghijklmnopq", "@[`{"},     // the neighbours of A-Z are no capitals
      {"", "lonely string"},             // one side empty
      {"", ""},                          // both empty: null
      {std::string(130, 'x'), std::string(124, 'y')},  // 254 characters
      {std::string(130, 'x'), std::string(125, 'Y')},  // 255: a text
  };
  for (const Case& c : cases) {
    Value l = Str(c.left.c_str()), r = Str(c.right.c_str()), joined{}, direct{};
    ApplyBinary(&l, "+", &r, &joined);
    const std::string whole = c.left + c.right;
    // The reference value is made from the joined characters in one step. The result may lie in
    // another cell, which is then copied, or be a null pointer for empty text, which stands for a
    // null value.
    Value* p = TextToStringValue(&direct, whole.c_str());
    if (p && p != &direct) CopyValue(p, &direct);
    if (!p) ClearValue(&direct);
    SCOPED_TRACE(whole.substr(0, 20) + " (" + std::to_string(whole.size()) + ")");
    EXPECT_EQ(joined.type(), direct.type());
    // Worked out here from the characters alone, so the type is checked against the rule and not
    // merely against a second conversion that could share the same mistake.
    bool capital = false;
    for (char ch : whole) capital = capital || (ch >= 'A' && ch <= 'Z');
    // The two string types apply from 1 to 254 characters; an empty result is null and a longer
    // one is a text.
    if (!whole.empty() && whole.size() < 255) {
      EXPECT_EQ(joined.type(), capital ? kString : kLowerString);
    }
    // For texts the characters are compared and the check of the raw cell bytes below is skipped.
    if (direct.type() == kText) {
      EXPECT_EQ(std::string(ValueToText(&joined)), whole);
      continue;
    }
    EXPECT_EQ(std::memcmp(joined.b, direct.b, sizeof joined.b), 0);
    const char* t = ValueToText(&joined);
    EXPECT_EQ(std::string(t ? t : ""), whole);
  }
}

// ---- reduction ----

// Builds the evaluation stack of a prepared expression (pushed right to left).
std::vector<Word> Stack(const char* expr) {
  // Reused by the next call, so the words are copied into the vector that is returned; an earlier
  // result stays valid when a new expression is built.
  static Word words[kMaxWords];
  int n = TokenizeText(expr, words, kMaxWords, true);
  // Preparing may change the number of words, so the count is taken from its answer before the
  // stack is filled.
  n = PrepareWords(words, n, false, expr, nullptr);
  std::vector<Word> stack;
  // Walks from the last word to the first, which leaves the leftmost word on top, at the end of
  // the vector.
  for (int i = n - 1; i >= 0; i--) stack.push_back(words[i]);
  return stack;
}

// Reduces an expression and shows the word left on top, which is the leftmost one. The number of
// words that remain goes to left, and "empty" means that none did, as after an assignment. With
// full set to false, comparisons and logic are not carried out.
std::string Eval(const char* expr, bool full = true, int* left = nullptr) {
  std::vector<Word> s = Stack(expr);
  const int high = Reduce(s.data(), 0, static_cast<int>(s.size()), full, false);
  if (left) *left = high;
  if (high < 1) return "empty";
  return Show(s[static_cast<size_t>(high - 1)].value);
}

TEST_F(ExprTest, PrecedenceAndAssociativity) {
  // The rows are chosen so that a wrong order gives a different result. In "6 & 3 + 1" the sum
  // comes first: 6 & 4 = 4, where the other order would give 3. "7 % 4 * 2" goes from left to
  // right: 3 * 2 = 6, not 7 % 8 = 7. In "! 0 + 1" the unary operator comes first, 1 + 1 = 2.
  struct Case {
    const char* expr;
    const char* result;
  } cases[] = {
      {"1 + 2 * 3", "i7"},
      {"10 - 4 - 3", "i3"},
      {"2 * 3 + 4 * 5", "i26"},
      {"20 / 2 / 5", "i2"},
      {"7 % 4 * 2", "i6"},
      {"1 + 2 < 4", "i1"},
      {"1 < 2 == 1", "i1"},
      {"1 < 2 and 3 > 4", "null"},
      {"1 < 2 or 3 > 4", "i1"},
      {"6 & 3 + 1", "i4"},
      {"- 3 + 5", "i2"},
      {"! 0 + 1", "i2"},
      {"2 * - 3", "i-6"},
      {"! - 3", "null"},
      {"~ 0", "i-1"},
      {"1 - -1", "i2"},
  };
  for (auto& c : cases) EXPECT_EQ(Eval(c.expr), c.result) << c.expr;
}

TEST_F(ExprTest, PartialReductionSkipsComparisonsAndLogic) {
  int left = 0;
  EXPECT_EQ(Eval("1 + 2 < 4", false, &left), "i3");
  EXPECT_EQ(left, 3);  // 3, "<", 4 remain
  // The product on the right is still calculated, but "and" is left alone, so 1, "and" and 4
  // remain with 1 on top.
  EXPECT_EQ(Eval("1 and 2 * 2", false, &left), "i1");
  EXPECT_EQ(left, 3);
}

TEST_F(ExprTest, MissingUnaryOperandIs605) {
  // A lone minus has nothing to work on. The error is looked up in the last report, as the test
  // has no use for a result.
  std::vector<Word> s = Stack("-");
  Reduce(s.data(), 0, static_cast<int>(s.size()), true, false);
  EXPECT_EQ(LastErrorReport().number, kErrIllegalUnary);
}

TEST_F(ExprTest, AssignmentMemberAndSubscriptUseTheHooks) {
  // Static, so that the hooks, lambdas without captures, can write to it; the order of its entries
  // is the order of the calls.
  static std::vector<std::string> log;
  log.clear();
  g_reduceHooks.assign = [](Word* target, const Value* v) {
    log.push_back(std::string(TokenText(target)) + "=" + Show(*v));
  };
  // The hooks only log and hand back fixed numbers, which can then be followed through the rest of
  // the expression: 42 + 1 arrives at b as 43, and 9 * 2 arrives at d as 18.
  g_reduceHooks.member = [](Word* left, Word* member, Word* out) {
    log.push_back(std::string(TokenText(left)) + "->" + TokenText(member));
    IntToValue(&out->value, 42);
  };
  g_reduceHooks.subscript = [](Word* base, Word* index, Word* out) {
    log.push_back(std::string(TokenText(base)) + "[" + Show(index->value) + "]");
    IntToValue(&out->value, 9);
  };
  // Starts at -1, a count that cannot remain on a stack, so the 0 expected below must really have
  // been written by Eval.
  int left = -1;
  Eval("a = 1 + 2", true, &left);
  EXPECT_EQ(left, 0);  // the assignment and its operands leave the stack
  Eval("b = c->name + 1", true, &left);
  Eval("d = e[1 + 1] * 2", true, &left);
  // Three assignments, one member access and one subscript. The operands are complete when a hook
  // is called: the index 1 + 1 arrives as 2, and the right side is calculated before it is
  // assigned.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "a=i3");
  EXPECT_EQ(log[1], "c->name");
  EXPECT_EQ(log[2], "b=i43");
  EXPECT_EQ(log[3], "e[i2]");
  EXPECT_EQ(log[4], "d=i18");
  // A For line leaves "=" alone.
  std::vector<Word> s = Stack("i = 1");
  EXPECT_EQ(Reduce(s.data(), 0, static_cast<int>(s.size()), true, true), 3);
  // "]" without "[" is 602.
  Eval("x ]", true, &left);
  EXPECT_EQ(LastErrorReport().number, kErrIllegalBrackets);
}

TEST_F(ExprTest, IncrementStoresBack) {
  static std::string stored;
  g_reduceHooks.assign = [](Word*, const Value* v) { stored = Show(*v); };
  // The stack is built by hand, without the tokenizer, so the test depends on the reduction alone.
  std::vector<Word> s;
  Word op{}, var{};
  CopyValue(TextToStringValue(&op.value, "++"), &op.value);
  // The tokenizer normally sets this flag. Here it has to be set by hand to mark the word as an
  // operator and not as an ordinary string.
  op.flags = tokflag::kOperator;
  IntToValue(&var.value, 4);
  s.push_back(var);  // stack order: the leftmost ("++") on top
  s.push_back(op);
  // Nothing remains on the stack: the operator and its operand are both used up, and the new
  // value, 4 + 1 = 5, is seen only by the assign hook.
  EXPECT_EQ(Reduce(s.data(), 0, 2, true, false), 0);
  EXPECT_EQ(stored, "i5");
}

}  // namespace
