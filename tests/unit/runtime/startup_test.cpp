// What the start-up records: the arguments text, the program path, class names of files.
#include "runtime/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

using namespace quen::runtime;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(Startup, ArgumentsTextJoinsWithSpacesAndStopsAt256) {
  char a0[] = "quen386", a1[] = "a", a2[] = "b";
  char* argv[] = {a0, a1, a2, nullptr};
  char out[400];
  BuildArgumentsText("/Q/QUEN386", 3, argv, out, sizeof out);
  EXPECT_STREQ(out, "/Q/QUEN386 a b");
  // Path, space and word make 10 + 1 + 300 = 311 characters. They would fit the 400 bytes of out,
  // so the cut at 256 comes from the function's own limit.
  std::string longWord(300, 'w');
  char* argv2[] = {a0, longWord.data(), nullptr};
  BuildArgumentsText("/Q/QUEN386", 2, argv2, out, sizeof out);
  EXPECT_EQ(std::string(out).size(), 256u);
  EXPECT_EQ(std::string(out).substr(0, 12), "/Q/QUEN386 w");
  // Eight bytes leave room for seven characters and the terminating zero.
  char small[8];
  BuildArgumentsText("/Q/QUEN386", 3, argv, small, sizeof small);
  EXPECT_STREQ(small, "/Q/QUEN");
}

TEST(Startup, ProgramPathIsTheExecutableUpperCased) {
  SetProgramPath("ignored-when-proc-self-exe-is-readable");
  std::string real = ProgramOpenPath();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real[0], '/');
  EXPECT_EQ(access(real.c_str(), X_OK), 0) << real;  // the real name opens
  // Only ProgramOpenPath keeps the letter case of the disk, so that name is the one to open.
  EXPECT_EQ(std::string(ProgramPath()), Upper(real));
  ReleaseProgramPath();
  EXPECT_STREQ(ProgramPath(), "");
}

TEST(Startup, ClassNameOfAFile) {
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {
      {"/WORK/PROGS/CONTACT.QNS", "CONTACT"},
      {"C:\\Q\\CONTACT.QNS", "CONTACT"},
      {"C:PROG.QNS", "PROG"},
      {"noext", "noext"},
      {"/A.B/NAME", "NAME"},
      {"/X/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.QNS", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012"},  // 29 characters
  };
  // A colon ends the directory part just as a slash does, and a dot inside a directory name starts
  // no extension.
  for (const Case& c : cases) {
    char out[32];
    ClassNameOfFile(c.file, out, sizeof out);
    EXPECT_STREQ(out, c.name) << c.file;
  }
}
