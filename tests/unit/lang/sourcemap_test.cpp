// Source files read as the loader reads them, where the lines of a method
// stand in their file, the check of a source file, and error reports on
// standard error led by that place.
#include "lang/sourcemap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lang/classfile.h"
#include "runtime/errors.h"
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

std::vector<std::string> Split(const std::string& data) {
  std::vector<std::string> lines;
  SplitSourceLines(data, &lines);
  return lines;
}

TEST(SourceLines, LineEndsTabsAndCtrlZ) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF, LF and CR each end a line", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"an empty line inside stays", "a\n\nb\n", {"a", "", "b"}},
      {"CR CR LF is one line end", "x\r\r\ny\n", {"x", "y"}},
      {"a last line without an end", "a\nb", {"a", "b"}},
      {"Ctrl-Z ends the file", std::string("a\nb\x1ahidden\nmore\n"), {"a", "b"}},
      {"a tab after two characters fills to column 8", "ab\tc", {"ab      c"}},
      {"a leading tab indents by 8", "\tReturn (1)", {"        Return (1)"}},
      {"two tabs", "\t\tX", {"                X"}},
      {"trailing blanks go, a blank line keeps one", "a  \n   \n", {"a", " "}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.data), c.lines) << c.name;
  // A long line is cut to 511 characters.
  EXPECT_EQ(Split(std::string(600, 'x'))[0].size(), 511u);
}

TEST(SourceLines, EntriesWithTheirFileLines) {
  // Comment lines are stored nowhere but count as lines of the file; a
  // tab-indented line is a continuation; lines before the first header belong
  // to no entry.
  const char* text =
      "  stray\n"          // 1
      "| comment\n"        // 2
      "A:Start\n"          // 3
      "  One\n"            // 4
      "| inside\n"         // 5
      "\tTwo\n"            // 6
      "\n"                 // 7
      "Class:A X Y\n"      // 8
      "B(P)\n"             // 9
      "  Three\n";         // 10
  std::vector<std::pair<std::string, std::vector<int>>> got;
  SourceEntryLines(Split(text), [&](const std::string& header, const std::vector<int>& numbers) {
    got.emplace_back(header, numbers);
  });
  std::vector<std::pair<std::string, std::vector<int>>> want = {
      {"A:Start", {3, 4, 6, 7}}, {"Class:A X Y", {8}}, {"B(P)", {9, 10}}};
  EXPECT_EQ(got, want);
}

class SourceMapTest : public ProgramTest {};

TEST_F(SourceMapTest, ARunningLineIsFoundInItsFile) {
  // The error of line 6 of the file (the third stored line of Two, below a
  // comment line) is reported there.
  std::string src =
      "Where:Start\n"
      "  Two()\n"
      "Two\n"
      "  Quen:Say(\"x\")\n"
      "| a comment inside the method\n"
      "  Unknown:Thing()\n";
  RunNamed(src, "where");
  std::string file;
  int line = 0;
  ASSERT_TRUE(SourceLineOf("quen", "two", 2, &file, &line));
  EXPECT_EQ(line, 6);
  EXPECT_NE(file.find("where"), std::string::npos);
  ASSERT_TRUE(SourceLineOf("where", "start", 0, &file, &line));
  EXPECT_EQ(line, 1);
  EXPECT_FALSE(SourceLineOf("where", "start", 5, &file, &line)) << "beyond the entry";
  EXPECT_FALSE(SourceLineOf("where", "nothing", 0, &file, &line));
}

// A directory of this process's own: test runs of several builds at once
// never share a file.
const std::string& OwnTempDir() {
  static const std::string dir = [] {
    std::string t = std::string(::testing::TempDir()) + "quen-srcmap-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return std::string(made ? made : ::testing::TempDir().c_str()) + "/";
  }();
  return dir;
}

std::string TempFile(const char* name, const std::string& data) {
  std::string path = OwnTempDir() + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// Runs f with standard error going to a file; returns what was written.
template <typename F>
std::string CaptureStderr(F f) {
  std::string path = OwnTempDir() + "stderr.txt";
  std::fflush(stderr);
  int saved = dup(2);
  FILE* out = std::fopen(path.c_str(), "w");
  dup2(fileno(out), 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(out);
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SourceMapTest, CheckReportsEveryErrorWithItsFileLine) {
  std::string path = TempFile("check.qsf",
                              "Check:Start\n"
                              "  Quen:Say((1)\n"      // 2: one open too many
                              "| (((\n"               // a comment: not checked
                              "  Quen:Say(\"(\")\n"   // a bracket in a string is no bracket
                              "Class:Check A (B\n"    // a declaration is no program line
                              "Check:More\n"
                              "\tX = A[1))\n");       // 7: tab-indented, closes too many
  int n = 0;
  std::string err = CaptureStderr([&] { n = CheckSourceFile(path.c_str(), "check.qsf"); });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(err,
            "check.qsf:2: Mismatched parentheses:  Quen:Say((1)\n"
            "check.qsf:7: Mismatched parentheses:  X = A[1))\n");
  std::string missing;
  err = CaptureStderr([&] { n = CheckSourceFile((path + ".none").c_str(), "none.qsf"); });
  EXPECT_EQ(n, -1);
  EXPECT_EQ(err, "none.qsf: No such file or directory\n");
}

TEST(ConsoleReport, TitleMessageAndParagraphs) {
  std::string err = CaptureStderr([] {
    ReportOnConsole("QUEN Error 745", "Cannot find method x:y\n\nExecuting: X:Y()\n\nMethod Line 2 of a:b");
  });
  EXPECT_EQ(err, "QUEN Error 745: Cannot find method x:y\n  Executing: X:Y()\n  Method Line 2 of a:b\n");
  err = CaptureStderr([] { ReportOnConsole("Stopped by Ctrl-Break", "\n\nExecuting: N = N + 1"); });
  EXPECT_EQ(err, "Stopped by Ctrl-Break\n  Executing: N = N + 1\n");
}

}  // namespace
