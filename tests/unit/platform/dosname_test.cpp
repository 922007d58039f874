/*
 * Checks how DOS-style names, with backslashes, drive letters and any letter case, become Linux
 * paths and comparison keys. Each test gets a temporary tree whose names differ in case from many
 * of those asked for, so a match shows that the directories were searched and the string not just
 * converted. Tests of relative names change into that tree, and the fixture goes back to the old
 * directory before deleting it.
 */
#include "platform/dosname.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quen::platform;

namespace {

// A temporary tree:  Data/Sub/File.TXT, Data/readme, CASE/ and Case/.
class DosNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-dosname-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/Data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/Data/Sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/CASE").c_str(), 0755), 0);
    // Both spellings can exist only on a case-sensitive file system; elsewhere this mkdir fails
    // and the test body is skipped.
    ASSERT_EQ(mkdir((dir_ + "/Case").c_str(), 0755), 0);
    Touch("/Data/Sub/File.TXT");
    Touch("/Data/readme");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    unsetenv("QUEN_DRIVE_D");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void Touch(const std::string& rel) {
    FILE* f = std::fopen((dir_ + rel).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::string dir_, oldCwd_;
};

}  // namespace

TEST_F(DosNames, ExistingComponentsMatchWithoutRegardToCase) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {dir_ + "\\DATA\\SUB\\FILE.TXT", dir_ + "/Data/Sub/File.TXT"},
      {dir_ + "/data/sub/file.txt", dir_ + "/Data/Sub/File.TXT"},
      {dir_ + "\\\\Data\\\\README", dir_ + "/Data/readme"},   // doubled separators count once
      {dir_ + "\\DATA\\NewFile.Dbf", dir_ + "/Data/NewFile.Dbf"},  // a new file keeps its case
      {dir_ + "\\DATA\\NoDir\\Sub\\X.TXT", dir_ + "/Data/NoDir/Sub/X.TXT"},  // nothing after a missing part
      {dir_ + "\\case", dir_ + "/CASE"},   // two candidates: the smallest in byte order
      {dir_ + "\\Case", dir_ + "/Case"},   // an exact match wins
      {dir_ + "\\DATA\\..\\data\\.\\SUB", dir_ + "/Data/../Data/./Sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(LinuxPath(c.name.c_str()), c.want) << c.name;
  EXPECT_TRUE(NameExists((dir_ + "\\DATA\\SUB\\FILE.TXT").c_str()));
  EXPECT_FALSE(NameExists((dir_ + "\\DATA\\NewFile.Dbf").c_str()));
  EXPECT_FALSE(NameExists(""));
  EXPECT_EQ(LinuxPath(""), "");
  EXPECT_EQ(LinuxPath(nullptr), "");
}

TEST_F(DosNames, RelativeNamesAndDrivePrefixes) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(LinuxPath("DATA\\SUB\\file.txt"), "Data/Sub/File.TXT");
  EXPECT_EQ(LinuxPath("c:data\\readme"), "Data/readme");  // drive without separator: relative
  EXPECT_EQ(LinuxPath("C:"), ".");
  EXPECT_EQ(LinuxPath("C:\\TMP"), "/tmp");  // drive with separator: from the root
  EXPECT_EQ(LinuxPath("\\TMP"), "/tmp");
  // With the variable set, D: stands for that directory, so D:\DATA\SUB is looked up below dir_,
  // while C: above started at the root.
  setenv("QUEN_DRIVE_D", dir_.c_str(), 1);
  EXPECT_EQ(LinuxPath("D:\\DATA\\SUB"), dir_ + "/Data/Sub");
  EXPECT_EQ(LinuxPath("d:/data"), dir_ + "/Data");
  EXPECT_EQ(NameDrive("d:\\x"), 'D');
  EXPECT_EQ(NameDrive("x"), 'C');
}

TEST_F(DosNames, NameKeyIsAbsoluteAndUpperCase) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::string real = CurrentDirectory();
  std::string upper = real;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A relative name is joined to the current directory first, so two spellings of one file share a
  // key.
  EXPECT_EQ(NameKey("data\\sub\\file.txt"), upper + "/DATA/SUB/FILE.TXT");
  EXPECT_EQ(NameKey("Data\\Sub\\File.TXT"), NameKey("DATA/SUB/FILE.TXT"));
  // The drive goes, "tmp\.." cancels out and "." vanishes, leaving /TMP/X.QNS. LinuxPath, by
  // contrast, keeps such dots in its result.
  EXPECT_EQ(NameKey("C:\\tmp\\..\\tmp\\.\\x.qns"), "/TMP/X.QNS");
  EXPECT_EQ(NameKey("\\..\\.."), "/");
  EXPECT_EQ(NameKey(""), "");
  // The current directory is given as it is, never upper-cased.
  EXPECT_EQ(real.find(upper), real == upper ? 0u : std::string::npos);
}
