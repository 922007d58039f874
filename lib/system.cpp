// The built-in family of the system services of the class Quen: Status,
// StatusClear, System, Info, Sound, Pack, Rebuild, and the store operations
// Write, Del, Dup, Lock and Unlock.
#include "lib/system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "store/bufferedfile.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/pack.h"
#include "store/recordfile.h"

#include "lib/lib_internal.h"

namespace quen::lib {

namespace {

void PrintStatusLine(int, int, const char* text) { std::printf("%s\n", text); }

}  // namespace

SystemLinks g_systemLinks{
    [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000); },
    [] {
      if (isatty(STDOUT_FILENO)) {
        std::fputc('\a', stdout);
        std::fflush(stdout);
      }
    },
    [](const char*, int, int) {},
    PrintStatusLine,
    [] { std::fflush(stdout); },
    [] {},
    [](bool) { std::fflush(stdout); },
    [] {},
    [] {},
};

namespace {
// Every descriptor from `from` up, except `keep`.
void CloseDescriptorsFrom(int from, int keep) {
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = from; fd < max; ++fd)
    if (fd != keep) ::close(fd);
}
}  // namespace

int RunShellCommand(const char* command) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The child tells an exec failure through this pipe (closed by a good exec).
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  // The break keys reach the command (its process group is ours); the
  // program itself lets them pass while it waits, as a shell does.
  struct sigaction ignore, oldInt, oldQuit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The command starts with the default signal dispositions and mask.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGTERM, SIGHUP})
      ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseDescriptorsFrom(3, report[1]);
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    ::execv("/bin/sh", argv);
    const int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int result = -1;
  if (pid > 0) {
    int err = 0;
    ssize_t n;
    do n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    int status = 0;
    pid_t w;
    do w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    if (n > 0 || w != pid) result = -1;  // the shell did not start
    else if (WIFEXITED(status)) result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
  }
  ::close(report[0]);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

namespace {

// The cell an argument names, to store through (a variable, element or parameter).
Value* TargetCell(Value* const* args, int i) {
  if (!args || !args[i]) return nullptr;
  return const_cast<Value*>(Deref(args[i]));
}

// Quen:Write (value, unused): writes a structure, array, text or long string to
// its file; a new one goes to the current class file. The variable then holds
// the stored reference. A stack frame is error 401.
Value* QuenWrite(Value* const* args) {
  Value* cell = TargetCell(args, 0);
  if (!cell) return nullptr;
  Value* v = ResolveValue(cell);
  if (!v || v->isNull()) return nullptr;
  if (v != cell && !(v->isCompoundType() || v->isString())) return nullptr;
  if (v->isCompoundType()) {
    const Record* r = RecordOf(v);
    if (r && (r->flags & kFrameRecord)) {
      ReportError(kErrWriteOfStack, "Attempt to write stack");
      return nullptr;
    }
  }
  Value copy{};
  CopyValue(v, &copy);
  if (!WriteCompoundValue(&copy)) return nullptr;
  // The variable then names the record where it is now (a new one stored, one
  // of the swap file moved into the class file).
  if (cell->isCompoundType() && cell->size() == 32 && !cell->has(kResident) &&
      (cell->has(kMemRef) || cell->word6() == 1))
    CopyValue(&copy, cell);
  return g_words.one;
}

// Quen:Del (value): deletes the stored record (a text with all its lines) and
// clears the variable.
Value* QuenDel(Value* const* args) {
  Value* cell = TargetCell(args, 0);
  if (!cell) return nullptr;
  Value* v = ResolveValue(cell);
  if (!v || !v->isCompoundType()) return nullptr;
  Value copy{};
  CopyValue(v, &copy);
  DeleteCompound(&copy);
  if (!cell->has(kResident)) ClearValue(cell);
  return g_words.one;
}

// Quen:Dup (value): a copy of a structure, array or text, made in the current
// file (a text with all its lines, an array in chunked form with copies of its
// chunks; elements that are compounds themselves are shared, not copied). Any
// other value is its own copy.
Value* QuenDup(Value* const* args) {
  const Value* arg = args ? args[0] : nullptr;
  if (!arg) return nullptr;
  Value* v = ResolveValue(Deref(arg));
  if (!v || v->isNull()) return nullptr;
  if (!v->isCompoundType()) return v;
  Record* r = RecordOf(v);
  if (!r) return nullptr;
  uint16_t file = CurrentFileNumber() ? CurrentFileNumber() : 1;
  Record* copy = CopyCompound(file, r);
  return copy ? &copy->cell : nullptr;
}

// Quen:Lock (value) and Quen:Unlock (value): the record lock of a structure,
// array or text. Lock writes the compound (a new one goes to the current
// file) and sets the lock bit of its record; in multi-user mode it first
// takes the lock and then reads the elements again from the file, so that
// what another station wrote is seen. Unlock writes it and clears the bit.
// Each fails (null) when the bit already is as asked: the record is locked,
// by this program or another station, or it is not. While locked the record
// stays in memory through every flush. The bit belongs to the record in its
// file, not to the process: it outlives the run until someone unlocks it.
// A value that is no compound gives null; a stack frame is error 401.
Value* LockOrUnlock(Value* const* args, bool lock) {
  Value* cell = TargetCell(args, 0);
  if (!cell) return nullptr;
  Value* v = ResolveValue(cell);
  if (!v || v->isNull() || !v->isCompoundType()) return nullptr;
  Record* r = RecordOf(v);
  if (!r) return nullptr;
  if (r->flags & kFrameRecord) {
    ReportError(kErrWriteOfStack, "Attempt to write stack");
    return nullptr;
  }
  Value copy{};
  CopyValue(v, &copy);
  const bool ok = lock ? LockCompound(&copy) : UnlockCompound(&copy);
  // A variable that held a new compound now holds its stored reference (and
  // one that named a place in the swap file, the record's place now).
  if (cell->isCompoundType() && cell->size() == 32 && (cell->has(kMemRef) || cell->word6() == 1) &&
      !cell->has(kResident) && !r->cell.has(kMemRef)) {
    CopyValue(&r->cell, cell);
  }
  return ok ? g_words.one : nullptr;
}
Value* QuenLock(Value* const* args) { return LockOrUnlock(args, true); }
Value* QuenUnlock(Value* const* args) { return LockOrUnlock(args, false); }

// The base name of a path (no directory, no extension), lower case.
std::string BaseName(const char* path) {
  std::string p = path ? path : "";
  size_t slash = p.find_last_of("/\\");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  size_t dot = p.find('.');
  if (dot != std::string::npos) p.resize(dot);
  for (char& c : p) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return p;
}

// Quen:Pack and Quen:Rebuild on the current class file.
Value* Rebuild(char mode) {
  const uint16_t file = CurrentFileNumber();
  if (file <= 1) {
    ReportError(kErrCannotRebuildSwapFile, "Cannot rebuild swap file");
    return nullptr;
  }
  RecordFile* rf = FindRecordFileNumber(file);
  if (!rf) return nullptr;
  // The running program's own class file (the one its class was started from).
  Value global{};
  GlobalStructure(&global);
  const char* t = GetNamedText(&global, "debugfile");
  const std::string running = t ? t : "";
  if (StackLevel() > 0 && !running.empty() && BaseName(running.c_str()) == BaseName(rf->openName)) {
    ReportError(kErrCannotRebuildActive, "Cannot rebuild active program");
    return nullptr;
  }
  // An escape under way (a dialog or menu being left) gives up.
  if (EscapeState()) return nullptr;
  if (!RebuildRecordFile(file, mode)) return nullptr;
  // Compiled methods of the file remember where their texts were.
  if (mode == 'r') ClearMethodCaches();
  return g_words.one;
}
Value* QuenPack(Value* const*) { return Rebuild('p'); }
Value* QuenRebuild(Value* const*) { return Rebuild('r'); }

// ---- Quen:Status, Quen:StatusClear ----

// Where the status lines go: the status window's line writer, or standard
// output at the end of the run.
void (*g_statusOut)(int row, int col, const char* text) = nullptr;

void StatusLine(int row, int col, const char* format, long value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  // A line is written without its line end (which would scroll the window).
  size_t n = std::strlen(text);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
  if (n > 79) text[79] = 0;
  g_statusOut(row, col, text);
}

long Ratio(int64_t part, int64_t whole) { return whole > 0 ? static_cast<long>(part * 100 / whole) : 0; }

void CacheBlock(char kind, int r, int c, const char* title) {
  Cache* d = CacheOf(kind);
  if (!d || !d->on || d->slots <= 0) {
    g_statusOut(r, c, "Cache is OFF");
    return;
  }
  g_statusOut(r, c + 4, title);
  StatusLine(r + 1, c, " Max Buffers: %ld\n", d->slots);
  StatusLine(r + 2, c, " Percent Used: %ld%%\n", Ratio(CacheOccupied(kind), d->slots));
  StatusLine(r + 4, c, " Hits:         %ld\n", d->hits);
  StatusLine(r + 5, c, " Misses:       %ld\n", d->misses);
  StatusLine(r + 6, c, " Hit Ratio:    %ld%%\n", Ratio(d->hits, int64_t{d->hits} + d->misses));
  StatusLine(r + 8, c, " Hash Crashes: %ld\n", d->crashes);
  StatusLine(r + 9, c, " Hash Firsts:  %ld\n", d->firsts);
  StatusLine(r + 10, c, " Hash Ratio:   %ld%%\n", Ratio(d->firsts, int64_t{d->firsts} + d->crashes));
}

// The statistics lines, each at its row and column.
void StatusLines(void (*out)(int row, int col, const char* text)) {
  g_statusOut = out;
  CacheBlock('r', 1, 1, "RECORD CACHE");
  CacheBlock('s', 13, 1, "STRING CACHE");
  out(1, 30, "MALLOC STATS");
  char lines[kStatisticsLines][kStatisticsWidth];
  const int n = MemoryStatisticsLines(lines, kStatisticsLines);
  for (int i = 0; i < n; ++i) {
    size_t len = strnlen(lines[i], kStatisticsWidth - 1);
    lines[i][len] = 0;
    while (len && (lines[i][len - 1] == '\n' || lines[i][len - 1] == '\r')) lines[i][--len] = 0;
    out(2 + i, 26, lines[i]);
  }
  out(19, 30, "MISC STATS");
  StatusLine(20, 26, "File Reads            %ld", FileReads());
  StatusLine(21, 26, "File Writes           %ld", FileWrites());
  StatusLine(22, 26, "Quen Flushes          %ld", FlushStats().flushes);
  StatusLine(23, 26, "NDEL Count            %ld", FlushStats().notDeleted);
}

Value* QuenStatus(Value* const*) {
  g_systemLinks.statusOpen("QUEN STATUS INFO", 23, 55);
  StatusLines(g_systemLinks.statusLine);
  g_systemLinks.statusClose();
  return g_words.one;
}

Value* QuenStatusClear(Value* const*) {
  ResetStatistics();
  return g_words.one;
}

// ---- Quen:Info ----

Value g_info;

Value* IntInfo(int64_t n) {
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < 0) n = 0;
  IntToValue(&g_info, static_cast<int32_t>(n));
  return &g_info;
}

Value* TextInfo(const char* s) {
  Value* v = TextToStringValue(&g_info, s);
  if (v != &g_info) CopyValue(v, &g_info);
  return &g_info;
}

// The operating system's version "major.minor" (a minor that is a multiple of
// 10 is divided by 10): the kernel's release here.
std::string SystemVersion() {
  struct utsname u;
  int major = 0, minor = 0;
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
  if (minor && minor % 10 == 0) minor /= 10;
  char b[32];
  std::snprintf(b, sizeof b, "%d.%d", major, minor);
  return b;
}

Value* QuenInfo(Value* const* args) {
  std::string item = TextOrEmpty(ResolvedArg(args, 0));
  auto is = [&](const char* name) { return CompareNoCase(item.c_str(), name) == 0; };
  if (is("diskfree") || is("diskcap")) {
    struct statvfs s;
    if (statvfs(".", &s) != 0) return nullptr;
    return IntInfo(DiskKB(is("diskfree") ? s.f_bavail : s.f_blocks, s.f_frsize));
  }
  if (is("dosver")) return TextInfo(SystemVersion().c_str());
  if (is("windows")) return nullptr;
  if (is("numfiles")) {
    int n = 0;
    for (uint16_t f = 2; f < 65535 && FindRecordFileNumber(f); ++f) ++n;
    return IntInfo(n);
  }
  if (is("memfree")) return IntInfo(FreeFarKB());
  if (is("stacklevel")) {
    const BuiltinRow* row = LookupBuiltin("quen", "stacklevel");
    return row && row->handler ? row->handler(args) : nullptr;
  }
  if (item.size() > 255) item.resize(255);
  std::string upper = item;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper.compare(0, 4, "ENV:") == 0 && upper.size() > 4) {
    const char* v = std::getenv(upper.c_str() + 4);
    if (!v) v = std::getenv(item.c_str() + 4);  // Linux names keep their case
    if (!v || !*v) return nullptr;
    return TextInfo(v);
  }
  return nullptr;
}

// ---- Quen:System ----

Value g_systemResult;

// Quen:System (command, flags, message): everything written back, the files
// closed, the terminal handed back; the message, the command, the pause; then
// the terminal taken again with the screen as it was.
Value* QuenSystem(Value* const* args) {
  // Copies first: the flush below may release the cells the texts live in.
  const std::string command = TextOrEmpty(ResolvedArg(args, 0));
  std::string flags = TextOrEmpty(ResolvedArg(args, 1));
  if (flags.size() > 9) flags.resize(9);
  for (char& c : flags) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const bool clear = flags.find('c') != std::string::npos;
  const bool pause = flags.find('p') != std::string::npos;
  const Value* m = ResolvedArg(args, 2);
  const bool hasMessage = m && !m->isNull();
  const std::string message = hasMessage ? TextOrEmpty(m) : "";

  Flush('r');
  WriteBackCache();
  g_systemLinks.closeFiles();
  g_systemLinks.handBack(clear);
  if (hasMessage) {
    std::fputs(message.c_str(), stdout);  // literally: never a format
    std::fputc('\n', stdout);
  }
  const int status = RunShellCommand(command.c_str());
  if (pause) {
    std::fputs("Press any key to continue . . .", stdout);
    std::fflush(stdout);
    g_systemLinks.pauseForKey();
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  g_systemLinks.takeBack();
  if (status == -1) ReportError(kErrCannotExecute, ("Error executing \"" + command + "\"").c_str());
  IntToValue(&g_systemResult, status);
  return g_systemResult.isNull() ? nullptr : &g_systemResult;
}

// ---- Quen:Sound ----

Value* QuenSound(Value* const* args) {
  const int32_t frequency = ValueToInt(ResolvedArg(args, 0));
  const int32_t duration = ValueToInt(ResolvedArg(args, 1));
  if (duration > 0) {
    // duration x 5 ms, the product taken as an unsigned 16-bit number.
    const uint16_t ms = static_cast<uint16_t>(static_cast<uint32_t>(duration) * 5u);
    if (frequency > 18) g_systemLinks.bell();
    g_systemLinks.wait(ms);
  }
  return g_words.one;
}

// clang-format off
const BuiltinRow kRows[] = {
    {"quen", "write", QuenWrite, 2}, {"quen", "del", QuenDel, 1}, {"quen", "dup", QuenDup, 1},
    {"quen", "lock", QuenLock, 1}, {"quen", "unlock", QuenUnlock, 1},
    {"quen", "pack", QuenPack, 0}, {"quen", "rebuild", QuenRebuild, 0},
    {"quen", "status", QuenStatus, 0}, {"quen", "statusclear", QuenStatusClear, 0},
    {"quen", "info", QuenInfo, 1}, {"quen", "system", QuenSystem, 3}, {"quen", "sound", QuenSound, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

int32_t DiskKB(uint64_t blocks, uint64_t blockSize) {
  // In 128 bits: no product of two 64-bit sizes wraps.
  const unsigned __int128 kb = static_cast<unsigned __int128>(blocks) * blockSize / 1024;
  return kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
}

void StatusAtExit() {
  StatusLines(PrintStatusLine);
  std::fputs("Press Enter to continue . . .", stdout);
  std::fflush(stdout);
  // Only a person at a terminal is waited for; a run with its input from a
  // file or a pipe goes on at once.
  if (isatty(STDIN_FILENO)) {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void InstallSystemBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::lib
