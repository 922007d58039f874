// Running a command line through the shell: its exit value, the signal that
// ended it, a command of any length, its output on our standard output, and
// no descriptor of ours left open in it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "lib/system.h"

using namespace quen::lib;

namespace {

TEST(ShellCommand, ExitValues) {
  struct Case {
    const char* command;
    int want;
  } cases[] = {
      {"exit 0", 0},
      {"true", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"false", 1},
      {"", 0},
      {"/nonexistent/program 2>/dev/null", 127},         // the shell ran; the command was not found
      {"kill -TERM $$", 128 + SIGTERM},      // ended by a signal
      {"test \"$(echo '%s %n %d')\" = '%s %n %d'", 0},  // the text reaches the shell as it is
  };
  for (const Case& c : cases) EXPECT_EQ(RunShellCommand(c.command), c.want) << c.command;
}

TEST(ShellCommand, LongCommandIsNeverCut) {
  // A command far longer than a DOS command line: only its end decides.
  std::string command = "true" + std::string(5000, ' ') + "; exit 9";
  EXPECT_EQ(RunShellCommand(command.c_str()), 9);
}

TEST(ShellCommand, OutputGoesToOurStandardOutput) {
  std::fflush(stdout);
  char name[] = "/tmp/quen-shell-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  std::printf("before ");  // held in stdio: written out before the command starts
  int r = RunShellCommand("echo from the command");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  char buf[128] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  unlink(name);
  EXPECT_EQ(r, 0);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(buf, "before from the command\n");
}

TEST(ShellCommand, OurDescriptorsAreClosedInTheCommand) {
  int fd = open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(fd, 3);
  std::string command = "test ! -e /proc/$$/fd/" + std::to_string(fd);
  EXPECT_EQ(RunShellCommand(command.c_str()), 0);
  // The standard descriptors stay.
  EXPECT_EQ(RunShellCommand("test -e /proc/$$/fd/0 && test -e /proc/$$/fd/1"), 0);
  close(fd);
}

TEST(ShellCommand, BreakKeysReachTheCommandNotUs) {
  // While the command runs, an interrupt (what Ctrl-C sends the terminal's
  // whole process group) leaves us alone and ends the command.
  EXPECT_EQ(RunShellCommand("kill -INT $PPID; exit 5"), 5);
  EXPECT_EQ(RunShellCommand("kill -INT $$; sleep 5"), 128 + SIGINT);
  // Our own disposition is back as it was.
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
}

}  // namespace
