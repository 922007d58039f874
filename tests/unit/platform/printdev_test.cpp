/*
 * Checks how printer and serial port numbers lead to a spool file, a device file or an lp queue,
 * as chosen by the QUEN_LPT and QUEN_COM variables, with the spool when none is set. A job runs
 * through open, write and close, and a failure can surface at each of these steps. The fixtures
 * give every test its own temporary directory and reset the variables afterwards, since the
 * environment is shared by the whole process. The later tests cover devices that stall and the
 * time limit set by QUEN_PRINT_WAIT.
 */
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
  // Runs one whole job. After a successful open the port is closed even when the write failed, and
  // the write's status wins over that of the close.
  PrintStatus PrintOn(PrintPortKind kind, int port, const std::string& data) {
    PrintPort p;
    PrintStatus st = PrintPortOpen(kind, port, &p);
    if (st != PrintStatus::kOk) return st;
    st = PrintPortWrite(&p, data.data(), static_cast<int>(data.size()));
    PrintStatus closed = PrintPortClose(&p);
    return st != PrintStatus::kOk ? st : closed;
  }
  std::string dir_;
  // Empty unless a test changed PATH, which is how TearDown knows whether to put it back.
  std::string oldPath_;
};

TEST_F(PrintDevices, SpoolFilesArePrivateAndCollectEveryJob) {
  // Ports count from 0, so 2 is LPT3. The second job is appended to the first: 5 bytes and 2 more
  // give the 7 compared below.
  ASSERT_EQ(PrintOn(PrintPortKind::kLpt, 2, "one\r\n"), PrintStatus::kOk);
  ASSERT_EQ(PrintOn(PrintPortKind::kLpt, 2, std::string("\x1a\f", 2)), PrintStatus::kOk);
  ASSERT_EQ(PrintOn(PrintPortKind::kCom, 0, "c"), PrintStatus::kOk);
  EXPECT_EQ(ReadAll(dir_ + "/spool/LPT3.prn"), std::string("one\r\n\x1a\f", 7));
  EXPECT_EQ(ReadAll(dir_ + "/spool/COM1.prn"), "c");
  // SetUp only names the spool directory, so the first job created it. Its mode and that of the
  // file must shut out group and others.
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
  // With contents behind the link, the last check can tell a refusal from a job that was appended
  // to the target or truncated it.
  std::ofstream(dir_ + "/victim") << "keep";
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/spool/LPT1.prn").c_str()), 0);
  EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget);
  EXPECT_EQ(ReadAll(dir_ + "/victim"), "keep");
}

TEST_F(PrintDevices, DeviceFilesAreWrittenAsTheyAre) {
  setenv("QUEN_COM2", "dev:/dev/null", 1);
  EXPECT_EQ(PrintOn(PrintPortKind::kCom, 1, "to the line"), PrintStatus::kOk);
  // A configured device that cannot be opened ends in kNoTarget; falling back to the spool would
  // have given kOk.
  setenv("QUEN_LPT1", ("dev:" + dir_ + "/missing/lp0").c_str(), 1);
  EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget);
}

TEST_F(PrintDevices, QueueJobsRunLpWithAFixedArgumentList) {
  // A stand-in lp first on PATH records its arguments and its input.
  ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0700), 0);
  std::string lp = dir_ + "/bin/lp";
  // The script prints a bar after each argument, which makes the boundaries between arguments
  // visible, and then copies its input to a file until end of file.
  std::ofstream(lp) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << dir_ << "/args\"\ncat > \"" << dir_
                    << "/data\"\n";
  ASSERT_EQ(chmod(lp.c_str(), 0700), 0);
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The new directory goes in front so that its lp is found first, and the old path stays behind
  // it so that the script still finds cat.
  setenv("PATH", (dir_ + "/bin:" + oldPath_).c_str(), 1);

  setenv("QUEN_LPT1", "lp:office-2.a", 1);
  ASSERT_EQ(PrintOn(PrintPortKind::kLpt, 0, "page\f"), PrintStatus::kOk);
  // Both records can be read right away because closing the port waits for lp to end. The "--"
  // keeps whatever follows from being read as an option.
  EXPECT_EQ(ReadAll(dir_ + "/args"), "-s|-d|office-2.a|--|");
  EXPECT_EQ(ReadAll(dir_ + "/data"), "page\f");

  // Queue names that would carry options or shell words never start lp.
  for (const char* bad : {"lp:a;touch x", "lp:-o", "lp:", "lp:a b", "lp:$(x)"}) {
    // Removes the record of the earlier run, so that a missing file afterwards proves lp was not
    // started.
    unlink((dir_ + "/args").c_str());
    setenv("QUEN_LPT1", bad, 1);
    EXPECT_EQ(PrintOn(PrintPortKind::kLpt, 0, "x"), PrintStatus::kNoTarget) << bad;
    EXPECT_NE(access((dir_ + "/args").c_str(), F_OK), 0) << bad;
  }
}

TEST_F(PrintDevices, QueueNames) {
  // A dash is accepted inside a name but not at its start, where lp could take it for an option.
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
  // The descriptor is the caller's to write and close. Without truncation the file would now read
  // "new contents".
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  EXPECT_EQ(ReadAll(file), "new");

  std::string link = dir_ + "/link";
  // The link leads to a regular file, so the refusal is due to the link itself; the final check
  // shows that its target was not truncated either.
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
  // This lp exits without reading, which leaves the pipe without a reader. Writing to it raises
  // SIGPIPE, whose default action would end the test program.
  std::ofstream(lp) << "#!/bin/sh\nexit 3\n";
  ASSERT_EQ(chmod(lp.c_str(), 0700), 0);
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (dir_ + "/bin:" + oldPath_).c_str(), 1);
  setenv("QUEN_LPT1", "lp:office", 1);
  PrintPort p;
  ASSERT_EQ(PrintPortOpen(PrintPortKind::kLpt, 0, &p), PrintStatus::kOk);
  // A small job could fit in the pipe buffer and be accepted whole before lp exits, and the write
  // would then report success.
  std::string big(1 << 20, 'x');  // more than a pipe holds
  EXPECT_EQ(PrintPortWrite(&p, big.data(), static_cast<int>(big.size())), PrintStatus::kShort);
  // The exit status is known only once lp has ended, so this failure comes from the close and not
  // from the write.
  EXPECT_EQ(PrintPortClose(&p), PrintStatus::kNoTarget);  // lp failed
}

}  // namespace

namespace {

// A device that stops taking bytes: the write gives up after the configured
// wait and says so; one that is full says it is out of paper at once.
class SlowDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-printwait-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Keeps the timeouts short and lies far enough from the default of 5000 for the elapsed time
    // to show which one was used.
    setenv("QUEN_PRINT_WAIT", "50", 1);
  }
  void TearDown() override {
    unsetenv("QUEN_PRINT_WAIT");
    unsetenv("QUEN_LPT2");
    unsetenv("QUEN_COM3");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Writes more than any pipe or terminal buffer holds; the status and the
  // milliseconds it took.
  PrintStatus Flood(PrintPortKind kind, int port, int* ms, int* written) {
    PrintPort p;
    PrintStatus st = PrintPortOpen(kind, port, &p);
    if (st != PrintStatus::kOk) return st;
    std::string big(1 << 20, 'x');
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    st = PrintPortWrite(&p, big.data(), static_cast<int>(big.size()), written);
    // The nanosecond part of the difference may be negative: from 1.9 s to 2.1 s it gives 1000 -
    // 800 = 200 ms.
    clock_gettime(CLOCK_MONOTONIC, &b);
    *ms = static_cast<int>((b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000);
    PrintPortClose(&p);
    return st;
  }
  std::string dir_;
};

TEST_F(SlowDevices, AFifoNobodyReadsTimesOutAfterTheConfiguredWait) {
  std::string fifo = dir_ + "/lp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Must come before the port is opened, as a non-blocking open for writing fails on a FIFO
  // without a reader. O_NONBLOCK lets this open return without a writer.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // there, but never reading
  ASSERT_GE(reader, 0);
  setenv("QUEN_LPT2", ("dev:" + fifo).c_str(), 1);
  int ms = 0, written = 0;
  EXPECT_EQ(Flood(PrintPortKind::kLpt, 1, &ms, &written), PrintStatus::kTimeout);
  EXPECT_GT(written, 0);          // what the pipe took went out
  EXPECT_LT(written, 1 << 20);
  // Slightly under the 50 ms asked for, since the measured time is cut to whole milliseconds.
  EXPECT_GE(ms, 45);
  EXPECT_LT(ms, 3000);            // the wait asked for, not the default 5 s
  close(reader);
}

TEST_F(SlowDevices, ATerminalNobodyReadsTimesOut) {
  // The port writes to the slave side while nothing reads the master, so the buffer fills up. The
  // master stays open until the write is over, because closing it would hang up the slave and end
  // the write with an error, not a timeout.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* slave = ptsname(master);
  ASSERT_NE(slave, nullptr);
  setenv("QUEN_COM3", (std::string("dev:") + slave).c_str(), 1);
  int ms = 0, written = 0;
  EXPECT_EQ(Flood(PrintPortKind::kCom, 2, &ms, &written), PrintStatus::kTimeout);
  EXPECT_LT(written, 1 << 20);
  EXPECT_LT(ms, 3000);
  close(master);
}

TEST_F(SlowDevices, AFullDeviceIsOutOfPaper) {
  setenv("QUEN_LPT2", "dev:/dev/full", 1);
  // Raised from 50 so that the 2000 ms limit below can tell an immediate refusal from a wait that
  // ran out.
  setenv("QUEN_PRINT_WAIT", "4000", 1);
  // Starting at -1 shows that the 0 checked below was stored by the write.
  int ms = 0, written = -1;
  EXPECT_EQ(Flood(PrintPortKind::kLpt, 1, &ms, &written), PrintStatus::kPaperOut);
  EXPECT_EQ(written, 0);
  EXPECT_LT(ms, 2000);  // no waiting for a device that refused outright
}

TEST_F(SlowDevices, TheWaitIsANumberOfMillisecondsInRange) {
  // Only plain digits from 1 to 600000 count. Anything else gives the default and is not clamped:
  // 600001 becomes 5000, not 600000.
  struct Case {
    const char* setting;  // null: unset
    int ms;
  } cases[] = {{nullptr, 5000}, {"", 5000},      {"1", 1},          {"250", 250},   {"600000", 600000},
               {"0", 5000},     {"600001", 5000}, {"9999999", 5000}, {"-5", 5000},   {"5s", 5000},
               {" 50", 5000}};
  for (const Case& c : cases) {
    if (c.setting) setenv("QUEN_PRINT_WAIT", c.setting, 1);
    else unsetenv("QUEN_PRINT_WAIT");
    EXPECT_EQ(PrintWaitMs(), c.ms) << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
