#include "platform/printdev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace quen::platform;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PrintDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-printdev-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("QUEN_SPOOL", (dir_ + "/spool").c_str(), 1);
    unsetenv("QUEN_LPT1");
    unsetenv("QUEN_COM2");
  }
  void TearDown() override {
    unsetenv("QUEN_SPOOL");
    unsetenv("QUEN_LPT1");
    unsetenv("QUEN_COM2");
    if (!oldPath_.empty()) setenv("PATH", oldPath_.c_str(), 1);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  PrintStatus PrintOn(PrintPortKind kind, int port, const std::string& data) {
    PrintPort p;
    PrintStatus st = PrintPortOpen(kind, port, &p);
    if (st != PrintStatus::kOk) return st;
    st = PrintPortWrite(&p, data.data(), static_cast<int>(data.size()));
    PrintStatus closed = PrintPortClose(&p);
    return st != PrintStatus::kOk ? st : closed;
  }
  std::string dir_;
  std::string oldPath_;
};

TEST_F(PrintDevices, SpoolFilesArePrivateAndCollectEveryJob) {
  ASSERT_EQ(PrintOn(PrintPortKind::kLpt, 2, "one\r\n"), PrintStatus::kOk);
  ASSERT_EQ(PrintOn(PrintPortKind::kLpt, 2, std::string("\x1a\f", 2)), PrintStatus::kOk);
  ASSERT_EQ(PrintOn(PrintPortKind::kCom, 0, "c"), PrintStatus::kOk);
  EXPECT_EQ(ReadAll(dir_ + "/spool/LPT3.prn"), std::string("one\r\n\x1a\f", 7));
  EXPECT_EQ(ReadAll(dir_ + "/spool/COM1.prn"), "c");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/spool/LPT3.prn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/spool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PrintDevices, PortsOutsideTheRangeAndUnknownSettingsHaveNoTarget) {
  PrintPort p;
  EXPECT_EQ(PrintPortOpen(PrintPortKind::kLpt, 9, &p), PrintStatus::kNoTarget);
  EXPECT_EQ(PrintPortOpen(PrintPortKind::kCom, -1, &p), PrintStatus::kNoTarget);
  setenv("QUEN_COM2", "lp:office", 1);  // a queue is for printers only
  EXPECT_EQ(PrintPortOpen(PrintPortKind::kCom, 1, &p), PrintStatus::kNoTarget);
  setenv("QUEN_COM2", "/dev/null", 1);  // no kind given
  EXPECT_EQ(PrintPortOpen(PrintPortKind::kCom, 1, &p), PrintStatus::kNoTarget);
}

TEST_F(PrintDevices, SpoolThroughLinksIsRefused) {
  // A spool directory that is a link, and a spool file that is a link.
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "/real").c_str(), (dir_ + "/spool").c_str()), 0);
  EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget);
  EXPECT_EQ(PrintSpoolDirectory(), "");
  ASSERT_EQ(unlink((dir_ + "/spool").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/spool").c_str(), 0700), 0);
  std::ofstream(dir_ + "/victim") << "keep";
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/spool/LPT1.prn").c_str()), 0);
  EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget);
  EXPECT_EQ(ReadAll(dir_ + "/victim"), "keep");
}

TEST_F(PrintDevices, DeviceFilesAreWrittenAsTheyAre) {
  setenv("QUEN_COM2", "dev:/dev/null", 1);
  EXPECT_EQ(PrintOn(PrintPortKind::kCom, 1, "to the line"), PrintStatus::kOk);
  setenv("QUEN_LPT1", ("dev:" + dir_ + "/missing/lp0").c_str(), 1);
  EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget);
}

TEST_F(PrintDevices, QueueJobsRunLpWithAFixedArgumentList) {
  // A stand-in lp first on PATH records its arguments and its input.
  ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0700), 0);
  std::string lp = dir_ + "/bin/lp";
  std::ofstream(lp) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << dir_ << "/args\"\ncat > \"" << dir_
                    << "/data\"\n";
  ASSERT_EQ(chmod(lp.c_str(), 0700), 0);
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (dir_ + "/bin:" + oldPath_).c_str(), 1);

  setenv("QUEN_LPT1", "lp:office-2.a", 1);
  ASSERT_EQ(PrintOn(PrintPortKind::kLpt, 0, "page\f"), PrintStatus::kOk);
  EXPECT_EQ(ReadAll(dir_ + "/args"), "-s|-d|office-2.a|--|");
  EXPECT_EQ(ReadAll(dir_ + "/data"), "page\f");

  // Queue names that would carry options or shell words never start lp.
  for (const char* bad : {"lp:a;touch x", "lp:-o", "lp:", "lp:a b", "lp:$(x)"}) {
    unlink((dir_ + "/args").c_str());
    setenv("QUEN_LPT1", bad, 1);
    EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget) << bad;
    EXPECT_NE(access((dir_ + "/args").c_str(), F_OK), 0) << bad;
  }
}

TEST_F(PrintDevices, QueueNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"office", true}, {"HP_4.x-1", true}, {"", false},     {"-d", false},
               {"a/b", false},   {"a b", false},     {"a;b", false},  {"ä", false}};
  for (const Case& c : cases) EXPECT_EQ(ValidQueueName(c.name), c.ok) << c.name;
}

TEST_F(PrintDevices, OnlyRegularFilesAreWrittenAndTruncated) {
  std::string file = dir_ + "/out.txt";
  std::ofstream(file) << "old contents";
  int fd = OpenRegularForWrite(file.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  EXPECT_EQ(ReadAll(file), "new");

  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_LT(OpenRegularForWrite(link.c_str()), 0);
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_LT(OpenRegularForWrite(fifo.c_str()), 0);  // no reader: refused, not waited for
  EXPECT_LT(OpenRegularForWrite(dir_.c_str()), 0);
  EXPECT_LT(OpenRegularForWrite("/dev/null"), 0);
  EXPECT_EQ(ReadAll(file), "new");
}

}  // namespace

namespace {

TEST_F(PrintDevices, AQueueThatStopsReadingIsAShortWriteNotAKilledProcess) {
  ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0700), 0);
  std::string lp = dir_ + "/bin/lp";
  std::ofstream(lp) << "#!/bin/sh\nexit 3\n";
  ASSERT_EQ(chmod(lp.c_str(), 0700), 0);
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (dir_ + "/bin:" + oldPath_).c_str(), 1);
  setenv("QUEN_LPT1", "lp:office", 1);
  PrintPort p;
  ASSERT_EQ(PrintPortOpen(PrintPortKind::kLpt, 0, &p), PrintStatus::kOk);
  std::string big(1 << 20, 'x');  // more than a pipe holds
  EXPECT_EQ(PrintPortWrite(&p, big.data(), static_cast<int>(big.size())), PrintStatus::kShort);
  EXPECT_EQ(PrintPortClose(&p), PrintStatus::kNoTarget);  // lp failed
}

}  // namespace
