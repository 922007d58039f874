// The interpreter: calls, parameters, blocks, the argument range of a call,
// New, unwinding. Programs run in process (program_fixture.h).
#include "runtime/errornumbers.h"
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

using InterpTest = ProgramTest;

// Runs small Quen programs and compares what they print, error boxes included, with the expected
// text. Most tests hold a table of cases: RunCases uses Fill to put a numbered class name into a
// source, and the fixture's RunNamed writes it to a file, loads it, runs its Start and returns the
// captured output. Tests whose expected text names the class, or which look at more than the
// output, call RunNamed themselves. The number comes from the fixture's counter, so programs
// loaded one after another in a test do not share a class.
struct Case {
  const char* name;
  const char* source;  // the class of Start is filled in: "%s" stands for it
  const char* output;
};

// Plain text replacement, not printf formatting, so the remainder sign in a program such as "7 %
// 4" stays as it is. With klass "case7", "%s:Start" and "%s:Twice" become "case7:Start" and
// "case7:Twice". A source without the mark comes back unchanged.
std::string Fill(const char* source, const std::string& klass) {
  std::string s = source;
  // The search restarts at the front after a replacement, so klass must not contain "%s" itself or
  // the loop would never end.
  for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, klass);
  return s;
}

// The counter is raised before use, so a fresh fixture starts with "case1". A failed EXPECT_EQ
// does not stop the loop: the later cases still run, and the case name tells which one failed.
void RunCases(ProgramTest* t, const Case* cases, size_t n, int* counter) {
  for (size_t i = 0; i < n; ++i) {
    // Just the headers written with "%s" become distinct this way. A method without a class, such
    // as Id or Twice, keeps its name from case to case.
    std::string klass = "case" + std::to_string(++*counter);
    std::string out = t->RunNamed(Fill(cases[i].source, klass), klass);
    EXPECT_EQ(out, cases[i].output) << cases[i].name;
  }
}

// The less obvious numbers: the block fills Body because "t" already took Title, its length 3
// counts the empty line, and its lines keep their indentation. A parameter written *V changes the
// caller's variable, so N goes from 1 to 11, while a plain V leaves it at 1. Start runs at stack
// level 2 and a method it calls at level 3. Show ends no line, so the empty Say supplies the line
// end.
TEST_F(InterpTest, CallsAndParameters) {
  const Case cases[] = {
      {"say", "%s:Start\n  Quen:Say(\"hello\")\n  Quen:Say(1 + 2)\n", "hello\n3\n"},
      {"method with parameters", "%s:Start\n  Quen:Say(Add(2, 3))\nAdd(A, B)\n  Return (A + B)\n", "5\n"},
      {"missing parameter is null", "%s:Start\n  Two(7)\nTwo(A, B)\n  Quen:Say(A)\n  If (B = Null)\n    Quen:Say(\"null\")\n",
       "7\nnull\n"},
      {"surplus argument dropped", "%s:Start\n  Quen:Say(One(1, 2, 3))\nOne(A)\n  Return (A)\n", "1\n"},
      {"no return gives null", "%s:Start\n  If (Nothing() = Null)\n    Quen:Say(\"null\")\nNothing\n  New (X)\n", "null\n"},
      {"recursion", "%s:Start\n  Quen:Say(Fact(10))\nFact(N)\n  If (N < 2)\n    Return (1)\n  Return (N * Fact(N - 1))\n",
       "3628800\n"},
      {"class methods", "%s:Start\n  Quen:Say(%s:Twice(21))\n%s:Twice(X)\n  Return (X * 2)\n", "42\n"},
      {"variables are local",
       "%s:Start\n  New (X)\n  X = 5\n  Peek()\n  Quen:Say(X)\nPeek\n  New (X)\n  X = 9\n", "5\n"},
      {"by reference", "%s:Start\n  New (N)\n  N = 1\n  Bump(N)\n  Quen:Say(N)\nBump(*V)\n  V = V + 10\n", "11\n"},
      {"by value does not change the caller",
       "%s:Start\n  New (N)\n  N = 1\n  Keep(N)\n  Quen:Say(N)\nKeep(V)\n  V = V + 10\n", "1\n"},
      {"indented block to the first free parameter",
       "%s:Start\n  ShowBlock(\"t\")\n    line one\n\n      line two\n  Quen:Say(\"after\")\n"
       "ShowBlock(Title, Body)\n  Quen:Say(Title)\n  Quen:Say(Text:Len(Body))\n  Quen:Say(Body)\n"
       "  Quen:Say(\"[\" + Text:At(Body, 2) + \"]\")\n  Quen:Say(Text:At(Body, 3))\n",
       "t\n3\n    line one\n[]\n      line two\nafter\n"},
      {"brace group runs inline", "%s:Start\n  New (A)\n  A = 4\n  Quen:Say({Return (A * A)})\n", "16\n"},
      {"quen do runs inline", "%s:Start\n  New (A)\n  A = 3\n  Quen:Say(Quen:Do(\"Return (A + 1)\"))\n", "4\n"},
      {"here and stack level", "%s:Start\n  Quen:Say(Here)\n  Deeper()\nDeeper\n  Quen:Say(Quen:StackLevel)\n",
       "2\n3\n"},
      {"start as a line is quiet", "%s:Start\n  start\n  Quen:Say(\"ok\")\n", "ok\n"},
      {"show", "%s:Start\n  Quen:Show(\"n\", 5)\n  Quen:Show(\"e\", Null)\n  Quen:Say(\"\")\n", "n:5 e:(Null) \n"},
  };
  // The element count is taken by sizeof, which works because cases is a true array here; through
  // a pointer it would give a wrong number.
  RunCases(this, cases, sizeof cases / sizeof cases[0], &counter);
}

// The range of a call's arguments: its own parenthesised list, or (written
// without parentheses) the values to its right up to the end of the part.
TEST_F(InterpTest, ArgumentRangeOfACall) {
  // The values are picked so that a wrong range changes the result. Foo(4) + 1 is 40 + 1 = 41, but
  // would be 50 if Foo took the sum. Inc2(1) * 3 is 2 * 3 = 6, but would be 4 if Inc2 took the
  // product. Pair answers 99 if anything after its list reaches B.
  const Case cases[] = {
      {"result times two", "%s:Start\n  Quen:Say(Len3(\"abc\") * 2)\nLen3(S)\n  Return (3)\n", "6\n"},
      {"result plus one", "%s:Start\n  Quen:Say(Foo(4) + 1)\nFoo(X)\n  Return (X * 10)\n", "41\n"},
      {"unparenthesised call takes the sum", "%s:Start\n  New (N)\n  N = 5\n  Quen:Say \"n=\" + N\n", "n=5\n"},
      {"two-parameter method with its own list",
       "%s:Start\n  Quen:Say(Pair(1) + 1)\nPair(A, B)\n  If (B = Null)\n    Return (A)\n  Return (99)\n", "2\n"},
      {"nested unparenthesised", "%s:Start\n  Quen:Say Inc 2\nInc(X)\n  Return (X + 1)\n", "3\n"},
      {"assignment of a call", "%s:Start\n  New (N)\n  N = Inc2(1) * 3\n  Quen:Say(N)\nInc2(X)\n  Return (X + 1)\n", "6\n"},
  };
  RunCases(this, cases, sizeof cases / sizeof cases[0], &counter);
}

// No Contact:Hello is defined, so the call must reach Person:Hello through the parent, and Who
// must have the Name element that Person declares. Poly:Kind chooses by the class of its argument:
// Who gives "contact", P gives "person", and a plain string falls back to the Kind without a
// class.
TEST_F(InterpTest, ParentsAndPoly) {
  std::string src =
      "Class:Person Name\n"
      "Class:Contact Phone Parent:Person\n"
      "%s:Start\n"
      "  New (Contact:Who, Person:P)\n"
      "  Who->Name = \"Ann\"\n"
      "  Contact:Hello(Who)\n"
      "  Poly:Kind(Who)\n"
      "  Poly:Kind(P)\n"
      "  Poly:Kind(\"text\")\n"
      "Person:Hello(X)\n"
      "  Quen:Say(\"hello \" + X->Name)\n"
      "Contact:Kind(X)\n"
      "  Quen:Say(\"contact\")\n"
      "Person:Kind(X)\n"
      "  Quen:Say(\"person\")\n"
      "Kind(X)\n"
      "  Quen:Say(\"system\")\n";
  // The case keeps a bare pointer into src, so src must live unchanged until RunCases is done.
  // RunCases still fills in the "%s" of Start.
  Case c[] = {{"parents and poly", src.c_str(), "hello Ann\ncontact\nperson\nsystem\n"}};
  RunCases(this, c, 1, &counter);
}

TEST_F(InterpTest, ErrorsOfCalls) {
  const Case cases[] = {
      {"unknown method: box, the caller continues with null",
       "%s:Start\n  Quen:Say(Bad())\n  Quen:Say(\"after\")\nBad\n  Quen:Say(\"in\")\n  X = 1\n  Quen:Say(\"not reached\")\n",
       "in\n[QUEN Error 741: Unknown variable or method  x ?\n\nExecuting: X = 1\n\nMethod Line 3 of bad]\n\nafter\n"},
      {"cannot find method", "%s:Start\n  Nope:Thing(1)\n  Quen:Say(\"next\")\n",
       "[QUEN Error 745: Cannot find method nope:thing\n\nExecuting: Nope:Thing(1)\n\nMethod Line 2 of %s:start]\n"},
      {"a variable alone", "%s:Start\n  New (A)\n  A\n",
       "[QUEN Error 742: Don't know how to A\n\nExecuting: A\n\nMethod Line 3 of %s:start]\n"},
      {"new after a built-in call", "%s:Start\n  Quen:Say(\"x\")\n  New (A, B)\n",
       "x\n[QUEN Error 747: New a is not at method top\n\nExecuting: New (A, B)\n\nMethod Line 3 of %s:start]\n"},
      {"two errors in one line: only the first", "%s:Start\n  Quen:Say(Q1 + Q2)\n",
       "\n[QUEN Error 741: Unknown variable or method  q2 ?\n\nExecuting: Quen:Say(Q1 + Q2)\n\nMethod Line 2 of %s:start]\n"},
  };
  // RunCases does not fit here, because the expected text holds the class name too and has to pass
  // through Fill.
  for (const Case& c : cases) {
    // The name is in lower case because the reports print names that way: "err2:Start" is reported
    // as "err2:start".
    std::string klass = "err" + std::to_string(++counter);
    EXPECT_EQ(RunNamed(Fill(c.source, klass), klass), Fill(c.output, klass)) << c.name;
  }
}

// Who has a declared class, so it accepts Name but reports Email with error 712, and the error
// ends Start before "after". Other was made without a class and takes an element of a name
// declared nowhere.
TEST_F(InterpTest, NewMakesStructuresOfDeclaredClasses) {
  std::string src =
      "Class:Contact Name Phone\n"
      "%s:Start\n"
      "  New (Contact:Who, Other)\n"
      "  Who->Name = 1\n"
      "  Quen:Say(Who->Name)\n"
      "  Other->Anything = \"x\"\n"
      "  Quen:Say(Other->Anything)\n"
      "  Who->Email = 2\n"
      "  Quen:Say(\"after\")\n";
  // Fixed instead of numbered, since the expected report spells it out.
  std::string klass = "newcls";
  EXPECT_EQ(RunNamed(Fill(src.c_str(), klass), klass),
            "1\nx\n[QUEN Error 712: Element email is not a member of Class contact\n\nExecuting: Who->Email = 2\n\n"
            "Method Line 7 of newcls:start]\n");
}

// Down has no end condition, so the run can end only by the fatal exit, which the fixture turns
// into a FatalExit exception. RunNamed then returns no output, and the cause is read from the last
// error report, which outlives the exception.
TEST_F(InterpTest, DeepRecursionEndsTheRunInsteadOfCrashing) {
  EXPECT_THROW(RunNamed("Deep:Start\n  Down(1)\nDown(N)\n  Down(N + 1)\n", "deep"), FatalExit);
  EXPECT_EQ(LastErrorReport().number, kErrFarOutOfMemory);
}

}  // namespace

namespace {

// Look is called from Start and so runs at level 3. StackVars gives its variables as elements, so
// V->P is the argument 1.
TEST_F(InterpTest, StackInspection) {
  std::string src =
      "Insp:Start\n"
      "  New (A, B)\n"
      "  A = 5\n"
      "  B = \"bee\"\n"
      "  Look(1)\n"
      "Look(P)\n"
      "  New (V)\n"
      "  V = Quen:StackVars\n"
      "  Quen:Say(V->P)\n"
      "  Quen:Say(Quen:StackLevel)\n"
      "  Quen:Say(Quen:StackTop->Method)\n"
      "  Quen:Say(Quen:Print(\"same\"))\n";
  EXPECT_EQ(RunNamed(src, "insp"), "1\n3\n  Quen:Say(Quen:StackTop->Method)\nsame\n")
      << "the frame's method element is the line running, a line of the method's text";
}

// A text without Return yields the value of its last line, 2 * 21 = 42. Return ends the inline
// text and not Start, which goes on to the next line. An assignment as the last line yields
// nothing, hence the empty line, yet it did change X of Start to 3.
TEST_F(InterpTest, RunTextYieldsReturnOrTheLastLine) {
  std::string src =
      "Rt:Start\n"
      "  New (X)\n"
      "  X = 2\n"
      "  Quen:Say(Quen:Do(\"X * 21\"))\n"
      "  Quen:Say(Quen:Do(\"Return (X + 1)\"))\n"
      "  Quen:Say({X = X + 1})\n"
      "  Quen:Say(X)\n";
  EXPECT_EQ(RunNamed(src, "rt"), "42\n3\n\n3\n");
}

// Lines and parenthesised parts without calls run in their compiled form; the
// same expression with a call in it runs token by token. Both must give the
// same values: precedence, strings, members read and written twice on one
// line, assignment inside a part, a name that is a variable of the calling
// frame only (an inline text), and the newest of two variables of one name.
TEST_F(InterpTest, CompiledPartsMatchTokenByToken) {
  // Worked values: 2 + 12 - 3 - 4.5 = 6.5. String comparison ignores case, so "abcd" equals
  // "ABCD". In the loop N becomes 1, 3, 6 and M becomes 10, 40, 100, with unset elements counting
  // as zero. The part (A = 4) sets A but yields nothing, so B is 1. In Twice the new A hides the
  // parameter 3, which gives 10 and not 6.
  const Case cases[] = {
      {"arithmetic precedence",
       "%s:Start\n  New (X, Y)\n  X = 2 + 3 * 4 - 7 % 4 - 9 / 2\n  Y = Id(2) + 3 * 4 - 7 % 4 - 9 / 2\n"
       "  Quen:Say(X)\n  Quen:Say(Y)\nId(V)\n  Return (V)\n",
       "6.5\n6.5\n"},
      {"comparisons and logic",
       "%s:Start\n  New (X, Y)\n  X = 1 < 2 && 3 > 4 ?? 5 == 5\n  Y = Id(1) < 2 && 3 > 4 ?? 5 == 5\n"
       "  Quen:Say(X)\n  Quen:Say(Y)\n  Quen:Say((2 <= 1) + (3 >= 3) + (4 != 4))\nId(V)\n  Return (V)\n",
       "1\n1\n1\n"},
      {"strings joined and compared",
       "%s:Start\n  New (S, T)\n  S = \"Long\" + \"er than \" + 8\n  T = Id(\"Long\") + \"er than \" + 8\n"
       "  Quen:Say(S)\n  Quen:Say(S == T)\n  Quen:Say(\"ab\" + \"cd\" == \"ABCD\")\nId(V)\n  Return (V)\n",
       "Longer than 8\n1\n1\n"},
      {"the same element twice on a line",
       "%s:Start\n  New (I, P)\n  For (I = 1 thru 3)\n    P->N = P->N + I\n    P->M = P->N * 10 + P->M\n"
       "  Quen:Say(P->N)\n  Quen:Say(P->M)\n",
       "6\n100\n"},
      {"assignment inside a part",
       "%s:Start\n  New (A, B)\n  B = (A = 4) + 1\n  Quen:Say(A)\n  Quen:Say(B)\n", "4\n1\n"},
      {"a variable of the calling frame",
       "%s:Start\n  New (X)\n  X = 1\n  Quen:Do(\"X = X + 41\")\n  Quen:Say(X)\n", "42\n"},
      {"the newest of two variables",
       "%s:Start\n  New (A, A)\n  A = 7\n  Quen:Say(A + 1)\n  Quen:Say(Twice(3))\nTwice(A)\n  New (A)\n  A = 5\n"
       "  Return (A * 2)\n",
       "8\n10\n"},
  };
  RunCases(this, cases, sizeof cases / sizeof cases[0], &counter);
}

}  // namespace
