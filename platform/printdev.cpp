/*
 * Turns a port kind and 0-based number into an open descriptor, then moves bytes through it and
 * closes it. PrintPortOpen reads the port's setting and hands over to one of three openers, which
 * fill in the caller's PrintPort only once everything has succeeded. PrintPortWrite and
 * PrintPortClose work from that struct alone, so the environment's choice of target is fixed at
 * open time. A job runs open, write as often as needed, close; for a queue, the outcome of the
 * print command is known only at close.
 */
#include "platform/printdev.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quen::platform {

namespace {

std::string PortName(PrintPortKind kind, int port) {
  char name[8];
  std::snprintf(name, sizeof name, "%s%d", kind == PrintPortKind::kLpt ? "LPT" : "COM", port + 1);
  return name;
}

std::string PortSetting(PrintPortKind kind, int port) {
  std::string var = "QUEN_" + PortName(kind, port);
  const char* v = std::getenv(var.c_str());
  return v ? v : "";
}

// Creates only the last path component, so the parent must exist. EEXIST is accepted, but lstat
// then refuses a symbolic link, even one to a directory, and the owner must be the effective user.
bool MakeOwnDirectory(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid();
}

PrintStatus OpenSpool(PrintPortKind kind, int port, PrintPort* out) {
  std::string dir = PrintSpoolDirectory();
  if (dir.empty()) return PrintStatus::kNoTarget;
  std::string path = dir + "/" + PortName(kind, port) + ".prn";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return PrintStatus::kNoTarget;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PrintStatus::kNoTarget;
  }
  // O_NONBLOCK served only the open, where a fifo without a reader would otherwise block before
  // the type check. Writes to the regular file block normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out->fd = fd;
  return PrintStatus::kOk;
}

PrintStatus OpenDevice(PrintPortKind kind, const std::string& path, PrintPort* out) {
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PrintStatus::kNoTarget;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    return PrintStatus::kNoTarget;
  }
  if (kind == PrintPortKind::kCom && isatty(fd)) {
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      // CLOCAL makes the line ignore modem control signals, so a printer cable without carrier
      // detect still works.
      t.c_cflag |= CLOCAL;
      tcsetattr(fd, TCSANOW, &t);
    }
  }
  out->fd = fd;  // stays non-blocking: writes wait through poll, bounded
  return PrintStatus::kOk;
}

PrintStatus OpenQueue(const std::string& queue, PrintPort* out) {
  if (!ValidQueueName(queue)) return PrintStatus::kNoTarget;
  int pipefd[2];
  // Both ends are close-on-exec; the adddup2 copy on descriptor 0 is not. If lp inherited the
  // write end, it would never see the end of its input.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return PrintStatus::kNoTarget;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[0], 0);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) {
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  }
  // A fixed argument list: the queue is checked above and is the only word
  // that comes from outside.
  std::string dest = queue;
  char* argv[] = {const_cast<char*>("lp"), const_cast<char*>("-s"), const_cast<char*>("-d"), dest.data(),
                  const_cast<char*>("--"), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (devnull >= 0) close(devnull);
  // With the parent's read end gone, a write after lp has exited fails with EPIPE instead of
  // filling a pipe nobody reads.
  close(pipefd[0]);
  if (rc != 0) {
    close(pipefd[1]);
    return PrintStatus::kNoTarget;
  }
  out->fd = pipefd[1];
  out->child = pid;
  return PrintStatus::kOk;
}

}  // namespace

int PrintWaitMs() {
  const char* v = std::getenv("QUEN_PRINT_WAIT");
  // Six digits at most keep n below 1000000, so it cannot overflow. Out-of-range values are not
  // clamped: "250" gives 250, but "0" and "600001" both give the default.
  if (!v || !*v || std::strlen(v) > 6) return kPrintWaitMs;
  int n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return kPrintWaitMs;
    n = n * 10 + (*p - '0');
  }
  if (n < 1 || n > kPrintWaitMaxMs) return kPrintWaitMs;
  return n;
}

bool ValidQueueName(const std::string& name) {
  if (name.empty() || name.size() > 127 || name[0] == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string PrintSpoolDirectory() {
  const char* env = std::getenv("QUEN_SPOOL");
  // A QUEN_SPOOL that is set but unusable gives "", with no fallback to HOME.
  if (env && *env) return MakeOwnDirectory(env) ? env : "";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  std::string base = std::string(home) + "/.quen";
  if (!MakeOwnDirectory(base)) return "";
  std::string dir = base + "/spool";
  return MakeOwnDirectory(dir) ? dir : "";
}

int OpenRegularForWrite(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  // Truncation waits until the type is known; O_TRUNC in the open would act before the check.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

PrintStatus PrintPortOpen(PrintPortKind kind, int port, PrintPort* out) {
  *out = PrintPort{};
  // The reset above leaves fd -1 and child 0, so closing a port that failed to open does nothing.
  out->kind = kind;
  out->port = port;
  if (port < 0 || port > 8) return PrintStatus::kNoTarget;
  std::string setting = PortSetting(kind, port);
  if (setting.empty() || setting == "spool") return OpenSpool(kind, port, out);
  if (setting.rfind("dev:", 0) == 0) return OpenDevice(kind, setting.substr(4), out);
  if (kind == PrintPortKind::kLpt && setting.rfind("lp:", 0) == 0) return OpenQueue(setting.substr(3), out);
  return PrintStatus::kNoTarget;
}

PrintStatus PrintPortWrite(PrintPort* p, const char* data, int length, int* written) {
  // A queue or device that went away must not end the process with SIGPIPE:
  // the signal is held during the write and a pending one is taken back.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  int done = 0;
  const int wait = PrintWaitMs();
  PrintStatus status = PrintStatus::kOk;
  if (p->fd < 0) status = PrintStatus::kNoTarget;
  while (status == PrintStatus::kOk && done < length) {
    ssize_t n = write(p->fd, data + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pfd = {p->fd, POLLOUT, 0};
      // The wait starts afresh at each stall, so it limits one pause and not the whole call. An
      // interrupted poll just retries the write.
      int r = poll(&pfd, 1, wait);
      if (r == 0) status = PrintStatus::kTimeout;
      else if (r < 0 && errno != EINTR) status = PrintStatus::kShort;
      else if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) status = PrintStatus::kShort;
      continue;
    }
    if (n < 0 && errno == ENOSPC) status = PrintStatus::kPaperOut;
    else status = PrintStatus::kShort;
    if (n < 0 && errno == EPIPE) {
      struct timespec none = {0, 0};
      // Takes back the pending SIGPIPE with a zero timeout; otherwise it would be delivered as
      // soon as the old mask returns.
      sigtimedwait(&pipeSet, nullptr, &none);
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  // Set on failure too: if 60 of 100 bytes went before a timeout, the caller sees 60.
  if (written) *written = done;
  return status;
}

PrintStatus PrintPortClose(PrintPort* p) {
  PrintStatus status = PrintStatus::kOk;
  // Must come before waitpid: lp reads until end of input, so waiting with the pipe still open
  // would hang both processes.
  if (p->fd >= 0) close(p->fd);
  p->fd = -1;
  if (p->child > 0) {
    int ws = 0;
    while (waitpid(p->child, &ws, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = PrintStatus::kNoTarget;
    p->child = 0;
  }
  return status;
}

}  // namespace quen::platform
