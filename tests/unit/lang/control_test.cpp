// The control words: If/Else, While, For with Thru and Step, Switch/Case,
// Return, Break, Continue, the constants, and errors 302-306.
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

using ControlTest = ProgramTest;

// One table row. The output is compared as a whole, so a missing or extra line fails the row just
// as a wrong word does.
struct Case {
  const char* name;
  const char* body;    // the lines of Start (after the header)
  const char* output;
};

// Wraps a body in a class of its own, runs it and compares what it said. The body must end with a
// newline, because extra is appended directly after it and may open further methods at the left
// margin.
void RunBodies(ProgramTest* t, const Case* cases, size_t n, int* counter, const char* extra = "") {
  for (size_t i = 0; i < n; ++i) {
    // The counter goes up before use and is kept by the caller, so two rows never define the same
    // class name, even across the tables of one test.
    std::string klass = "ctl" + std::to_string(++*counter);
    std::string src = klass + ":Start\n" + cases[i].body + extra;
    EXPECT_EQ(t->RunNamed(src, klass), cases[i].output) << cases[i].name;
  }
}

TEST_F(ControlTest, IfAndElse) {
  // Indentation decides which block a line belongs to, so the spaces inside the bodies are part of
  // the test. In the last row the first parenthesis is false and only the second is true. The
  // block still runs, which shows that If evaluates the rest of the line and does not stop at the
  // first closing parenthesis.
  const Case cases[] = {
      {"true runs the block", "  If (1 = 1)\n    Quen:Say(\"yes\")\n  Quen:Say(\"end\")\n", "yes\nend\n"},
      {"false without else runs nothing", "  If (1 = 2)\n    Quen:Say(\"yes\")\n  Quen:Say(\"end\")\n", "end\n"},
      {"else runs when false", "  If (Null)\n    Quen:Say(\"a\")\n  Else\n    Quen:Say(\"b\")\n  Quen:Say(\"end\")\n",
       "b\nend\n"},
      {"else skipped when true", "  If (True)\n    Quen:Say(\"a\")\n  Else\n    Quen:Say(\"b\")\n  Quen:Say(\"end\")\n",
       "a\nend\n"},
      {"nested", "  If (1)\n    If (0)\n      Quen:Say(\"x\")\n    Else\n      Quen:Say(\"inner else\")\n  Else\n    Quen:Say(\"y\")\n",
       "inner else\n"},
      {"truth of values",
       "  If (\"\")\n    Quen:Say(\"empty\")\n  If (\"a\")\n    Quen:Say(\"string\")\n  If (0.5)\n    Quen:Say(\"float\")\n"
       "  If (False)\n    Quen:Say(\"false\")\n  If (Ok)\n    Quen:Say(\"ok\")\n",
       "string\nfloat\nok\n"},
      {"and or", "  If (1 = 1 and 2 = 3)\n    Quen:Say(\"and\")\n  If (1 = 1 or 2 = 3)\n    Quen:Say(\"or\")\n", "or\n"},
      {"condition spans the line", "  If (1 = 2) ?? (3 = 3)\n    Quen:Say(\"whole line\")\n", "whole line\n"},
  };
  RunBodies(this, cases, sizeof cases / sizeof cases[0], &counter);
}

TEST_F(ControlTest, Loops) {
  // The loop variable keeps the first value past the limit: 1 thru 3 leaves 4. Limits wrap at
  // 65536, so 65537 thru 65539 counts 1, 2, 3, and N, which starts as null, sums to 6. In the row
  // with Break and Continue, N = 2 is skipped and N = 5 ends the loop before it is said, which
  // leaves 1, 3, 4.
  const Case cases[] = {
      {"for 1 thru 3 leaves 4", "  New (I)\n  For (I = 1 thru 3)\n    Quen:Say(I)\n  Quen:Say(I)\n", "1\n2\n3\n4\n"},
      {"for backwards without step runs nothing", "  New (I)\n  For (I = 3 thru 1)\n    Quen:Say(I)\n  Quen:Say(\"end\")\n",
       "end\n"},
      {"for with negative step", "  New (I)\n  For (I = 3 thru 1 step -1)\n    Quen:Say(I)\n", "3\n2\n1\n"},
      {"for step 2", "  New (I)\n  For (I = 1 thru 6 Step 2)\n    Quen:Say(I)\n", "1\n3\n5\n"},
      {"for limits are 16-bit", "  New (I, N)\n  For (I = 65537 thru 65539)\n    N = N + I\n  Quen:Say(N)\n", "6\n"},
      {"break ends for", "  New (I)\n  For (I = 1 thru 9)\n    If (I = 3)\n      Break\n    Quen:Say(I)\n  Quen:Say(\"end\")\n",
       "1\n2\nend\n"},
      {"continue skips", "  New (I)\n  For (I = 1 thru 4)\n    If (I = 2)\n      Continue\n    Quen:Say(I)\n", "1\n3\n4\n"},
      {"while counts", "  New (N)\n  N = 3\n  While (N > 0)\n    Quen:Say(N)\n    N = N - 1\n  Quen:Say(\"end\")\n",
       "3\n2\n1\nend\n"},
      {"while false runs nothing", "  While (0)\n    Quen:Say(\"x\")\n  Quen:Say(\"end\")\n", "end\n"},
      {"while break and continue",
       "  New (N)\n  While (1)\n    N = N + 1\n    If (N = 2)\n      Continue\n    If (N > 4)\n      Break\n    Quen:Say(N)\n"
       "  Quen:Say(\"end\")\n",
       "1\n3\n4\nend\n"},
      {"while as the first line of a method", "  While (Null)\n    Quen:Say(\"x\")\n  Quen:Say(\"y\")\n", "y\n"},
      {"nested loops", "  New (I, J)\n  For (I = 1 thru 2)\n    For (J = 1 thru 2)\n      Quen:Say(I * 10 + J)\n",
       "11\n12\n21\n22\n"},
  };
  RunBodies(this, cases, sizeof cases / sizeof cases[0], &counter);
}

TEST_F(ControlTest, SwitchAndCase) {
  // A Case without a block of its own falls to the block of the next one, so 1 reaches "one or
  // two"; a block that has run does not continue into the following Case. Without a Switch value
  // the cases are conditions tried in order: with X = 5, X < 3 fails, X < 10 holds, and Else is
  // left out.
  const Case cases[] = {
      {"value picks one case",
       "  Switch (2)\n    Case 1\n      Quen:Say(\"one\")\n    Case 2\n      Quen:Say(\"two\")\n    Case 3\n      Quen:Say(\"three\")\n"
       "  Quen:Say(\"end\")\n",
       "two\nend\n"},
      {"stacked cases share a block",
       "  Switch (1)\n    Case 1\n    Case 2\n      Quen:Say(\"one or two\")\n    Case 3\n      Quen:Say(\"three\")\n",
       "one or two\n"},
      {"else when nothing matches",
       "  Switch (9)\n    Case 1\n      Quen:Say(\"one\")\n    Else\n      Quen:Say(\"other\")\n  Quen:Say(\"end\")\n",
       "other\nend\n"},
      {"nothing matches, no else", "  Switch (9)\n    Case 1\n      Quen:Say(\"one\")\n  Quen:Say(\"end\")\n", "end\n"},
      {"strings compare without case", "  Switch (\"abc\")\n    Case \"ABC\"\n      Quen:Say(\"match\")\n", "match\n"},
      {"without a value: conditions",
       "  New (X)\n  X = 5\n  Switch\n    Case (X < 3)\n      Quen:Say(\"small\")\n    Case (X < 10)\n      Quen:Say(\"medium\")\n"
       "    Else\n      Quen:Say(\"big\")\n",
       "medium\n"},
  };
  RunBodies(this, cases, sizeof cases / sizeof cases[0], &counter);
}

TEST_F(ControlTest, ReturnEndsTheWholeMethod) {
  // Inner returns on the first pass of its inner loop. Were Return to leave only the While, "no"
  // would be said; were it to leave both loops but not the method, the result would be 7 and not
  // 5.
  const Case cases[] = {
      {"return inside while inside for",
       "  Quen:Say(Inner())\n", "5\n"},
  };
  // Inner is passed as extra so that it follows Start as a second method of the same class, where
  // Start can call it without a class name.
  RunBodies(this, cases, 1, &counter,
            "Inner\n  New (I)\n  For (I = 1 thru 3)\n    While (1)\n      Return (5)\n    Quen:Say(\"no\")\n  Return (7)\n");
}

TEST_F(ControlTest, Errors) {
  // A faulty body and the error number that must be reported for it. The rows cover a lone Else, a
  // wrong word in place of thru, a missing "=" and an undeclared loop variable.
  struct ErrCase {
    const char* body;
    int number;
  } cases[] = {
      {"  Else\n", 302},
      {"  New (I)\n  For (I = 1 to 3)\n    Quen:Say(I)\n", 303},
      {"  For (Nope = 1 thru 3)\n    Quen:Say(1)\n", 305},
      {"  New (I)\n  For (I 1 thru 3)\n    Quen:Say(I)\n", 304},
  };
  for (const ErrCase& c : cases) {
    std::string klass = "cerr" + std::to_string(++counter);
    // The added line stands at method level, outside the faulty block, so it would be said if
    // execution went on after the error.
    std::string out = RunNamed(klass + ":Start\n" + c.body + "  Quen:Say(\"after\")\n", klass);
    std::string title = "[QUEN Error " + std::to_string(c.number) + ":";
    // Position 0 means that the error is the first thing written: no loop body said anything
    // before it. Only the title up to the number is compared, so the wording of the message may
    // change freely.
    EXPECT_EQ(out.find(title), 0u) << c.body << out;
    EXPECT_EQ(out.find("after"), std::string::npos) << "the method ends: " << out;
  }
}

TEST_F(ControlTest, ConstantWords) {
  // The sum 2 shows that True and Ok both count as 1. Saying Null writes an empty line, hence the
  // second newline after "same".
  const Case cases[] = {
      {"true is one", "  Quen:Say(True + Ok)\n", "2\n"},
      {"false and null are null", "  If (False = Null)\n    Quen:Say(\"same\")\n  Quen:Say(Null)\n", "same\n\n"},
  };
  RunBodies(this, cases, sizeof cases / sizeof cases[0], &counter);
}

}  // namespace
