// Record files: the list of record files and the current file, block
// allocation, reading, writing and deleting of records, record locks, the file
// lock of multi-user mode and the large-block cache.
//
// Invariants kept on disk at all times (so that a crash leaves a usable file):
// every allocated block is a proper block (a record's first block carries flag
// bit 1; a cached record was written once when it was created), the header of
// a class file is written when an operation that changed it ends.
//
// Writing: an operation's blocks are deferred in the shared buffer of the
// buffered file layer, so that blocks following one another go out in one
// transfer; when the outermost operation on a class file ends (or, in
// multi-user mode, before the file lock is given up) they are written, then
// the header. A bracket (EnterRecordFile ... LeaveRecordFile) is one such
// operation. The swap file's units pass through pages held in memory instead
// (store/swappages.h): read a page at a time, written when a page is given up.
#include "store/recordfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dosname.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "store/job.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/compound.h"
#include "store/inspect.h"
#include "store/journal.h"
#include "store/swappages.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

namespace {

constexpr uint32_t kMaxUnits = 0x2000000;  // 2 GB of units: byte offsets stay in 32 bits
constexpr int kSlotSize = 1038;
constexpr int kSlotTop = 31729;  // the first slot: bytes 31,729 .. 32,766 of the record buffer
constexpr int kSlotData = 14;
constexpr uint8_t kSlotDirty = 0x01;
constexpr uint8_t kSlotPinned = 0x02;
const uint8_t kFreeMark[4] = {'#', '#', '#', '#'};

struct SwitchEntry {
  int level;
  int job;
  uint16_t previous;
  uint16_t current;
  SwitchEntry* next;
};

RecordFile* g_list = nullptr;
uint16_t g_counter = 0;
uint16_t g_currentFile = 0;
SwitchEntry* g_switch = nullptr;
bool g_storeDebug = false;
int32_t g_opens = 0;

uint8_t g_recordBuffer[kRecordBufferSize];  // the large-block cache lives in its upper part
// The work area is a buffer of its own, so that a record assembled there can
// never run into the cache slots.
uint8_t g_work[kRecordBufferSize];
int g_reserve = 0;
int g_slots = 0;
uint8_t g_age = 0;

int g_swapGuard = -1;  // descriptor holding the swap file's guard lock
std::string g_swapPath;
constexpr off_t kGuardOffset = static_cast<off_t>(1) << 40;  // far beyond any data

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t End(const RecordFile* rf) { return Get32(rf->header.bytes + 8); }
void SetEnd(RecordFile* rf, uint32_t v) {
  Put32(rf->header.bytes + 8, v);
  rf->headerDirty = true;
}
uint32_t FreeHead(const RecordFile* rf, bool large) { return Get32(rf->header.bytes + (large ? 16 : 12)); }
void SetFreeHead(RecordFile* rf, bool large, uint32_t v) {
  Put32(rf->header.bytes + (large ? 16 : 12), v);
  rf->headerDirty = true;
}

void Debug(int number, const char* message, const RecordFile* rf) {
  if (g_storeDebug) ReportError(number, message, rf ? rf->name : nullptr);
}

bool Temporary(const RecordFile* rf) { return (rf->state & rfstate::kTemporary) != 0; }

std::string AbsoluteLinux(const char* name) {
  std::string p = LinuxPath(name);
  if (!p.empty() && p[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
      char buf[4096];
      if (getcwd(buf, sizeof buf)) cwd = buf;
    }
    if (!cwd.empty() && cwd.back() != '/') cwd += '/';
    p = cwd + p;
  }
  return p;
}

void CopyCut(char* out, size_t size, const std::string& s) {
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}


// ---- The rollback journal (format in store/journal.h) ----
//
// The journal guards against a process that dies (kill -9, a crash): what
// was written reaches the operating system at once. With QUEN_FSYNC=1 the
// file is also synced to the disk at every commit and the journal before the
// file is changed, which guards against a power failure at the cost of speed.

bool SyncWanted() {
  static int wanted = -1;
  if (wanted < 0) {
    const char* v = std::getenv("QUEN_FSYNC");
    wanted = v && *v && *v != '0';
  }
  return wanted == 1;
}

bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t k = pwrite(fd, p, n, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
    at += k;
  }
  return true;
}

bool Journaled(const RecordFile* rf) { return rf->handle && !Temporary(rf); }

// Starts the transaction (before the first change since the last commit).
void JournalBegin(RecordFile* rf) {
  if (rf->inTransaction) return;
  rf->inTransaction = true;
  rf->journalFd = -1;
  FlushFileData(rf->handle);
  struct stat st;
  rf->originalSize = fstat(rf->handle->handle, &st) == 0 ? st.st_size : 0;
  rf->savedUnits.assign(static_cast<size_t>((rf->originalSize + kUnit - 1) / kUnit), false);
  std::string path = JournalPathOf(rf->openName);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;  // no journal to be had here: the transaction runs unprotected
  LockJournal(fd, true);
  uint8_t head[kJournalHeadSize];
  MakeJournalHead(head, static_cast<uint64_t>(rf->originalSize));
  if (!WriteAll(fd, head, sizeof head, 0)) {
    unlink(path.c_str());
    close(fd);
    return;
  }
  rf->journalFd = fd;
  rf->journalEnd = kJournalHeadSize;
}

// Saves the originals of units [first, first + count) that this transaction
// has not saved yet (units past the file's old length need none: rolling back
// cuts them off).
void JournalSave(RecordFile* rf, uint32_t first, uint32_t count) {
  if (!Journaled(rf)) return;
  JournalBegin(rf);
  if (rf->journalFd < 0) return;
  uint64_t stop = static_cast<uint64_t>(first) + count;
  if (stop > rf->savedUnits.size()) stop = rf->savedUnits.size();
  bool wrote = false;
  for (uint64_t u = first; u < stop;) {
    if (rf->savedUnits[u]) {
      ++u;
      continue;
    }
    uint64_t run = u;
    while (run < stop && !rf->savedUnits[run] && run - u < kJournalMaxRun) ++run;
    std::vector<uint8_t> data(static_cast<size_t>(run - u) * kUnit, 0);
    if (ReadFullyAt(rf->handle->handle, data.data(), data.size(), static_cast<off_t>(u * kUnit)) < 0) return;
    std::vector<uint8_t> entry = MakeJournalEntry(static_cast<uint32_t>(u), data.data(), static_cast<uint32_t>(run - u));
    if (!WriteAll(rf->journalFd, entry.data(), entry.size(), static_cast<off_t>(rf->journalEnd))) return;
    rf->journalEnd += static_cast<int64_t>(entry.size());
    for (uint64_t k = u; k < run; ++k) rf->savedUnits[k] = true;
    wrote = true;
    u = run;
  }
  if (wrote && SyncWanted()) fdatasync(rf->journalFd);
}

// Ends the transaction: what it wrote is in the file (the caller wrote the
// blocks and the header), so the journal goes.
void JournalCommit(RecordFile* rf) {
  if (!rf->inTransaction) return;
  if (rf->journalFd >= 0) {
    if (SyncWanted() && rf->handle) fdatasync(rf->handle->handle);
    // Removed while still locked: nobody may see it unlocked and roll back.
    unlink(JournalPathOf(rf->openName).c_str());
    close(rf->journalFd);
  }
  rf->journalFd = -1;
  rf->inTransaction = false;
  rf->savedUnits.clear();
  rf->savedUnits.shrink_to_fit();
}

// Rolls a hot journal back into the file open at fd. True when one was.
bool RollBack(int fileFd, const std::string& path) {
  int jfd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (jfd < 0) return false;
  if (!LockJournal(jfd, true)) {  // its writer is alive: not ours to touch
    close(jfd);
    return false;
  }
  uint64_t size = 0;
  std::vector<JournalEntry> entries;
  int kind = ReadJournal(jfd, size, entries);
  if (kind <= 0) {
    // Too short for its head: the file was not touched yet. Not ours: left alone.
    if (kind == 0) unlink(path.c_str());
    close(jfd);
    return false;
  }
  bool ok = true;
  for (const JournalEntry& e : entries) {
    uint64_t from = static_cast<uint64_t>(e.unit) * kUnit;
    if (from >= size) continue;
    size_t n = e.data.size();
    if (from + n > size) n = static_cast<size_t>(size - from);
    ok = WriteAll(fileFd, e.data.data(), n, static_cast<off_t>(from)) && ok;
  }
  ok = ftruncate(fileFd, static_cast<off_t>(size)) == 0 && ok;
  if (ok) {
    fsync(fileFd);
    unlink(path.c_str());
  }
  close(jfd);
  return ok;
}

// ---- Units ----

// The swap file's units pass through pages held in memory (store/swappages.h).
bool IsSwap(const RecordFile* rf) { return rf->number == 1; }

bool ReadUnits(RecordFile* rf, uint32_t unit, int bytes, uint8_t* dst) {
  std::memset(dst, 0, static_cast<size_t>(bytes));
  int64_t at = static_cast<int64_t>(unit) * kUnit;
  if (!rf->handle || at + bytes > INT32_MAX) return false;
  BufferedFile* f = rf->handle;
  if (IsSwap(rf)) return SwapPagesRead(f, unit, bytes, dst);
  if (at > f->size && MeasureFile(f) < at) return false;  // beyond the end: nothing there
  if (!SeekFile(f, static_cast<int32_t>(at), kSeekStart)) return false;
  int got = 0;
  uint8_t* p = ReadBlock(f, bytes, &got);
  if (!p) return false;
  std::memcpy(dst, p, static_cast<size_t>(bytes));
  return got > 0;
}

// Blocks are written deferred: within one operation the blocks that follow
// one another in the file reach it in one transfer. What an operation wrote is
// in the file when the operation ends (FinishWrites), before the header.
bool WriteUnits(RecordFile* rf, uint32_t unit, int bytes, const uint8_t* src) {
  int64_t at = static_cast<int64_t>(unit) * kUnit;
  if (!rf->handle || at + bytes > INT32_MAX) return false;
  BufferedFile* f = rf->handle;
  if (IsSwap(rf)) return SwapPagesWrite(f, unit, bytes, src);
  JournalSave(rf, unit, static_cast<uint32_t>((bytes + kUnit - 1) / kUnit));
  if (at > f->size && MeasureFile(f) < at && !ResizeFile(f, static_cast<int32_t>(at))) return false;
  if (!SeekFile(f, static_cast<int32_t>(at), kSeekStart)) return false;
  return DeferBlock(f, src, bytes);
}

// The deferred blocks of rf go to the file now.
bool FinishWrites(RecordFile* rf) { return !rf->handle || FlushFileData(rf->handle); }

// The header goes straight to the file, after every block written before it.
bool WriteHeader(RecordFile* rf) {
  if (!rf->handle) return false;
  uint8_t unit[kUnit] = {};
  std::memcpy(unit, rf->header.bytes, sizeof rf->header.bytes);
  if (IsSwap(rf)) {
    bool written = SwapPagesWrite(rf->handle, 0, kUnit, unit);
    if (written) rf->headerDirty = false;
    return written;
  }
  JournalSave(rf, 0, 1);
  bool ok = FinishWrites(rf) && SeekFile(rf->handle, 0, kSeekStart) && WriteBlock(rf->handle, unit, kUnit);
  if (ok) rf->headerDirty = false;
  return ok;
}

bool MagicOk(const uint8_t* h) { return std::memcmp(h, "Quen", 4) == 0 && h[4] == 0x1A; }

bool ReloadHeader(RecordFile* rf) {
  uint8_t h[30];
  if (!ReadUnits(rf, 0, 30, h) || !MagicOk(h)) return false;
  std::memcpy(rf->header.bytes, h, 30);
  rf->headerDirty = false;
  return true;
}

// ---- Open and the operation bracket ----

// Takes the file lock, waiting (with "File locked . . ." shown) while another
// process holds it. False only when locking itself does not work here.
bool TakeFileLock(RecordFile* rf) {
  if (LockFile(rf->handle)) return true;
  if (errno != EAGAIN && errno != EACCES) {
    ReportError(kErrFileNotLocked, "File", rf->name, "not locked");
    return false;
  }
  g_fileLinks.showFileLocked(true);
  bool ok;
  while (!(ok = LockFile(rf->handle)) && (errno == EAGAIN || errno == EACCES || errno == EINTR)) usleep(20000);
  g_fileLinks.showFileLocked(false);
  if (!ok) ReportError(kErrFileNotLocked, "File", rf->name, "not locked");
  return ok;
}

void ReleaseFileLock(RecordFile* rf) {
  if (!UnlockFile(rf->handle)) ReportError(kErrFileNotLocked, "File", rf->name, "not locked");
}

bool Shared(const RecordFile* rf) { return FileLocking() && !Temporary(rf); }

// The box holds one short line: the name and the word "damaged" (qnsdump
// names what is wrong). No system error lies behind it.
void ReportDamage(const RecordFile* rf) {
  errno = 0;
  ReportError(kErrCannotOpenFile, "Cannot open file", rf->name, "(damaged)");
}

// While a process has a class file open it holds a lock on byte 1 of it (byte
// 0 is the file lock of multi-user mode): shared in multi-user mode, so that
// stations share the file, exclusive in single-user mode, which keeps no file
// lock around its operations and so must have the file (and its journal) to
// itself. A file held so by another process is not opened: error 105 "Cannot
// open file NAME (in use)". The lock goes with the handle.
constexpr off_t kOpenLockByte = 1;

// Sets the lock of the open-lock byte; false only when another process holds
// it. Locks that the file system does not keep guard nothing either way (the
// file is opened as before).
bool SetOpenLock(RecordFile* rf, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kOpenLockByte;
  fl.l_len = 1;
  int r;
  do r = fcntl(rf->handle->handle, F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  return r == 0 || (errno != EAGAIN && errno != EACCES);
}

bool TakeOpenLock(RecordFile* rf) {
  if (Temporary(rf)) return true;
  return SetOpenLock(rf, static_cast<short>(Shared(rf) ? F_RDLCK : F_WRLCK));
}

void ReportInUse(const RecordFile* rf) {
  errno = 0;
  ReportError(kErrCannotOpenFile, "Cannot open file", rf->name, "(in use)");
}

// Files up to this size are checked record by record when first opened; a
// larger one only by its header against its length.
constexpr int64_t kFullCheckBytes = int64_t{64} << 20;

// The consistency check of a file's first open. True when it is sound.
bool CheckFile(RecordFile* rf, bool rootRequired) {
  rf->checked = true;
  FinishWrites(rf);
  struct stat st;
  if (fstat(rf->handle->handle, &st) != 0) return true;
  rf->damage[0] = 0;
  if (st.st_size > kFullCheckBytes) {
    uint64_t units = static_cast<uint64_t>(st.st_size) / kUnit;
    uint32_t end = End(rf);
    const char* why = nullptr;
    if (st.st_size % kUnit != 0) why = "its length is not a whole number of units";
    else if (end == 0 || end > units) why = "its header end lies beyond the file";
    else if (FreeHead(rf, false) >= end || FreeHead(rf, true) >= end || Get32(rf->header.bytes + 20) >= end)
      why = "its header names blocks beyond its end";
    if (!why) return true;
    CopyCut(rf->damage, sizeof rf->damage, why);
    return false;
  }
  InspectOptions o;
  o.listRecords = false;
  o.listIndex = false;
  o.kinds = 0;  // the record layer holds records of any kind (the store's own are checked within)
  o.rootRequired = rootRequired ? 1 : 0;
  InspectResult r = InspectRecordFile(rf->openName, nullptr, o);
  // An index entry that leads nowhere (its record was deleted while a key or
  // rule still named it) leaves the file whole: it is opened, and the entry
  // reads as naming nothing. Refusing it would lock the program out of all
  // its data (and a program's own class file would be built again from its
  // source, losing it).
  if (!r.opened || r.problems == r.danglingEntries) return true;
  CopyCut(rf->damage, sizeof rf->damage, r.first[0] ? r.first : "inconsistent");
  return false;
}

// A new class file comes into being whole: its header is written under a
// name of its own, which is then linked to the file's name (a crash never
// leaves an empty file; of two processes creating it at once one wins and
// the other opens the winner's). True when this call made the file.
bool CreateWithHeader(RecordFile* rf) {
  if (Temporary(rf)) return false;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".new%ld", static_cast<long>(getpid()));
  std::string temp = std::string(rf->openName) + suffix;
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  RecordFileHeader h;
  InitHeader(h);
  uint8_t unit[kUnit] = {};
  std::memcpy(unit, h.bytes, sizeof h.bytes);
  bool ok = WriteAll(fd, unit, sizeof unit, 0);
  if (ok && SyncWanted()) fsync(fd);
  close(fd);
  ok = ok && link(temp.c_str(), rf->openName) == 0;
  unlink(temp.c_str());
  return ok;
}

bool EnsureOpen(RecordFile* rf, bool reportDamage = true, bool rootRequired = false) {
  if (rf->state & rfstate::kClosedByProgram) return false;
  if ((rf->state & rfstate::kOpen) && rf->handle) return true;
  if (rf->damaged) {
    if (reportDamage) ReportDamage(rf);
    return false;
  }
  BufferedFile* f = OpenFile("r+b", rf->openName);
  // Create only a file that is not there; any other failure must not touch it.
  // Another station may create the file between our open and our look at it:
  // then it is opened as it now stands.
  bool created = false;
  for (int attempt = 0; !f && attempt < 3; ++attempt) {
    struct stat st;
    if (stat(rf->openName, &st) == 0) {
      f = OpenFile("r+b", rf->openName);
    } else if (errno == ENOENT) {
      created = CreateWithHeader(rf);
      f = OpenFile(created ? "r+b" : "w+b", rf->openName);
    } else {
      break;
    }
  }
  if (!f) {
    ReportError(kErrCannotOpenFile, "Cannot open file", rf->name);
    return false;
  }
  rf->handle = f;
  rf->journalFd = -1;
  rf->inTransaction = false;
  if (!TakeOpenLock(rf)) {
    // Another process has it: nothing of it (nor of its journal) is touched.
    CloseFile(f);
    rf->handle = nullptr;
    ReportInUse(rf);
    return false;
  }
  // Under the file lock, so that of two stations opening a new file at once
  // only the first writes the initial header and the second reads it.
  bool locked = Shared(rf) && TakeFileLock(rf);
  // A journal left by a process that died takes the file back to its last
  // commit before anything of it is read.
  // (A journal beside a file this call created belongs to a file of the same
  // name that is gone: it is dropped, never applied to the new one.)
  if (created && !Temporary(rf)) unlink(JournalPathOf(rf->openName).c_str());
  else if (!Temporary(rf) && RollBack(f->handle, JournalPathOf(rf->openName))) MeasureFile(f);
  bool ok;
  bool sound = true;
  bool fresh = MeasureFile(f) == 0;
  if (fresh) {  // new, or empty: nothing in it to keep
    InitHeader(rf->header);
    ok = WriteHeader(rf);
  } else {
    uint8_t h[30];
    ok = ReadUnits(rf, 0, 30, h) && MagicOk(h);  // else not a record file: nothing of it touched
    if (ok) {
      std::memcpy(rf->header.bytes, h, 30);
      if (!Temporary(rf) && !rf->checked) sound = CheckFile(rf, rootRequired);
      if (sound && Get16(rf->header.bytes + 6) < kHeaderVersion) {
        rf->header.bytes[5] |= 0x03;
        WriteHeader(rf);
      }
    } else if (!Temporary(rf)) {
      rf->checked = true;
      sound = false;
      CopyCut(rf->damage, sizeof rf->damage, "no \"Quen\" header");
    }
  }
  if (locked) {
    if (ok && sound) {
      FinishWrites(rf);
      JournalCommit(rf);
    }
    ReleaseFileLock(rf);
  }
  if (!ok || !sound) {
    if (rf->inTransaction) JournalCommit(rf);  // nothing of the file was changed
    CloseFile(f);
    rf->handle = nullptr;
    if (!sound) {
      rf->damaged = true;
      if (reportDamage) ReportDamage(rf);
    } else {
      ReportError(kErrCannotOpenFile, "Cannot open file", rf->name);
    }
    return false;
  }
  rf->state |= rfstate::kOpen | rfstate::kHeaderLoaded;
  rf->headerDirty = false;
  ++g_opens;
  return true;
}

int64_t TimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void NoteSeen(RecordFile* rf) {
  struct stat st;
  if (!rf->handle || fstat(rf->handle->handle, &st) != 0) return;
  rf->seenSize = st.st_size;
  rf->seenTime = TimeOf(st);
}

bool Enter(RecordFile* rf) {
  if (!EnsureOpen(rf)) return false;
  if (Shared(rf)) {
    bool outer = LockDepth(rf->handle) == 0;
    if (!TakeFileLock(rf)) return false;
    if (outer) {
      // Another process may have died in the middle of an operation: its
      // journal takes the file back first. Then the header as it now is.
      if (RollBack(rf->handle->handle, JournalPathOf(rf->openName))) MeasureFile(rf->handle);
      ReloadHeader(rf);
      // Changed by another process since this one last left it: records of
      // it held in memory may be stale, so the next memory check flushes
      // them out (they are read again from the file when next used).
      struct stat st;
      if (fstat(rf->handle->handle, &st) == 0 &&
          (st.st_size != rf->seenSize || TimeOf(st) != rf->seenTime) && rf->seenTime != 0) {
        rf->changedElsewhere = true;
        FlagSet(sysflag::kCachePressure);
      }
    }
  }
  ++rf->opDepth;
  return true;
}

void CommitFile(RecordFile* rf);

// Ends an operation; false when what it wrote could not be written at its end.
bool Leave(RecordFile* rf) {
  if (rf->opDepth > 0) --rf->opDepth;
  if (!rf->handle) return true;
  bool ok = true;
  if (Shared(rf)) {
    // The blocks, then the header, go back before the lock is given up (the
    // header only when it changed: otherwise it is what was read at the start
    // of the operation); then the operation is committed.
    if (LockDepth(rf->handle) == 1) {
      ok = FinishWrites(rf);
      if (rf->headerDirty) ok = WriteHeader(rf) && ok;
      if (ok) JournalCommit(rf);
      NoteSeen(rf);
    }
    ReleaseFileLock(rf);
  } else if (rf->opDepth == 0 && !Temporary(rf)) {
    // A class file is never left stale on disk: its blocks and then its header
    // are written when the outermost operation ends. The swap file (deleted
    // at the end, never shared) keeps its blocks deferred until the shared
    // buffer is needed for something else.
    ok = FinishWrites(rf);
    if (rf->headerDirty) ok = WriteHeader(rf) && ok;
    if (rf->commitPending) CommitFile(rf);
  }
  return ok;
}

// ---- The large-block cache ----

uint8_t* Slot(int i) { return g_recordBuffer + kSlotTop - i * kSlotSize; }
uint32_t SlotPos(int i) { return Get32(Slot(i)); }
uint16_t SlotFile(int i) { return Get16(Slot(i) + 6); }
uint8_t& SlotAge(int i) { return Slot(i)[12]; }
uint8_t& SlotFlags(int i) { return Slot(i)[13]; }
uint8_t* SlotData(int i) { return Slot(i) + kSlotData; }

// Multi-user mode keeps no blocks of shared files (they would hide other
// processes' writes); the swap file is never shared.
bool CacheOn(uint16_t file) { return g_slots > 0 && (!FileLocking() || file == 1); }

int FindSlot(uint32_t pos, uint16_t file) {
  // Slots hold large blocks only, and a large block starts at a multiple of 16.
  if (!CacheOn(file) || pos == 0 || pos % 16 != 0) return -1;
  for (int i = 0; i < g_slots; ++i)
    if (SlotPos(i) == pos && SlotFile(i) == file) return i;
  return -1;
}

int SlotOfData(const uint8_t* data) {
  if (!data) return -1;
  ptrdiff_t off = data - kSlotData - g_recordBuffer;
  if (off < 0 || off > kSlotTop) return -1;
  ptrdiff_t k = kSlotTop - off;
  if (k % kSlotSize != 0) return -1;
  int i = static_cast<int>(k / kSlotSize);
  return i < g_slots ? i : -1;
}

void Stamp(int i) {
  if (g_age < 255) ++g_age;
  SlotAge(i) = g_age;
  uint8_t* use = Slot(i) + 8;
  uint32_t n = Get32(use);
  if (n != 0xFFFFFFFFu) Put32(use, n + 1);
}

void ClearSlot(int i) { std::memset(Slot(i), 0, kSlotSize); }

bool WriteBackSlot(int i) {
  if (!(SlotFlags(i) & kSlotDirty) || SlotPos(i) == 0) return true;
  SlotFlags(i) &= static_cast<uint8_t>(~kSlotDirty);
  StoreRef ref{SlotPos(i), 0, SlotFile(i)};
  if (!FindRecordFileNumber(ref.file)) {
    ClearSlot(i);
    return false;
  }
  return WriteRecord(kLargeData, kWriteThrough, SlotData(i), ref);
}

int InsertSlot(uint32_t pos, uint16_t file, const uint8_t* data, bool writing) {
  if (!CacheOn(file)) return -1;
  int victim = -1;
  for (int i = 0; i < g_slots; ++i)
    if (SlotPos(i) == 0) {
      victim = i;
      break;
    }
  if (victim < 0) {
    // The unpinned slot used longest ago; the others age on the way.
    for (int i = 0; i < g_slots; ++i) {
      if (SlotFlags(i) & kSlotPinned) continue;
      if (victim < 0 || SlotAge(i) < SlotAge(victim)) {
        if (victim >= 0 && SlotAge(victim) > 0) --SlotAge(victim);
        victim = i;
      } else if (SlotAge(i) > 0) {
        --SlotAge(i);
      }
    }
    if (victim < 0) return -1;
    if (g_age > 0) --g_age;
    uint8_t keep[kLargeData];
    std::memcpy(keep, data, kLargeData);  // the data may live in the victim itself
    WriteBackSlot(victim);
    data = keep;
    ClearSlot(victim);
    Put32(Slot(victim), pos);
    Put16(Slot(victim) + 6, file);
    std::memcpy(SlotData(victim), data, kLargeData);
  } else {
    ClearSlot(victim);
    Put32(Slot(victim), pos);
    Put16(Slot(victim) + 6, file);
    std::memcpy(SlotData(victim), data, kLargeData);
  }
  Put32(Slot(victim) + 8, 0);
  Stamp(victim);
  if (writing) SlotFlags(victim) |= kSlotDirty;
  return victim;
}

void DropSlot(uint32_t pos, uint16_t file) {
  for (int i = 0; i < g_slots; ++i)
    if (SlotPos(i) == pos && SlotFile(i) == file) ClearSlot(i);
}

// Writes back and forgets every slot of a file (it is being closed).
void DropFileSlots(uint16_t file) {
  for (int i = 0; i < g_slots; ++i)
    if (SlotPos(i) != 0 && SlotFile(i) == file) {
      WriteBackSlot(i);
      ClearSlot(i);
    }
}

// Writes back (and keeps) every dirty slot of a file.
void WriteBackFileSlots(uint16_t file) {
  for (int i = 0; i < g_slots; ++i)
    if (SlotPos(i) != 0 && SlotFile(i) == file) WriteBackSlot(i);
}

// A commit point of one file (single-user mode): every cached block of it,
// the blocks held back and the header go to the file, then the journal goes.
// During an operation on the file the commit waits for the operation's end.
void CommitFile(RecordFile* rf) {
  if (!rf->handle || rf->committing || Shared(rf)) return;
  if (Temporary(rf)) {
    if (rf->headerDirty) WriteHeader(rf);
    return;
  }
  if (rf->opDepth > 0) {
    rf->commitPending = true;
    return;
  }
  rf->committing = true;
  WriteBackFileSlots(rf->number);
  bool ok = FinishWrites(rf);
  if (rf->headerDirty) ok = WriteHeader(rf) && ok;
  if (ok) JournalCommit(rf);
  rf->commitPending = false;
  rf->committing = false;
}

// ---- Blocks ----

struct BlockHead {
  uint32_t next;
  uint8_t flags;
  bool free;
};

bool ReadHead(RecordFile* rf, uint32_t unit, BlockHead& h) {
  if (unit == 0 || unit >= End(rf)) return false;
  uint8_t b[9];
  if (!ReadUnits(rf, unit, 9, b)) return false;
  h.next = Get32(b);
  h.flags = b[4];
  h.free = std::memcmp(b + 5, kFreeMark, 4) == 0;
  return true;
}

// Turns `count` units from `first` into small free blocks, in one write.
bool MakeSmallFree(RecordFile* rf, uint32_t first, uint32_t count) {
  std::vector<uint8_t> units(count * kUnit, 0);
  uint32_t head = FreeHead(rf, false);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* u = units.data() + i * kUnit;
    Put32(u, head);
    u[4] = kBlockFirst;
    std::memcpy(u + 5, kFreeMark, 4);
    head = first + i;
  }
  if (!WriteUnits(rf, first, static_cast<int>(count * kUnit), units.data())) return false;
  SetFreeHead(rf, false, head);
  return true;
}

uint32_t Allocate(RecordFile* rf, bool large, bool extend, int depth = 0) {
  if (!large && FreeHead(rf, false) == 0 && FreeHead(rf, true) != 0 && depth == 0) {
    uint32_t big = Allocate(rf, true, extend, depth + 1);
    if (big) {
      DropSlot(big, rf->number);
      MakeSmallFree(rf, big, 16);
    }
  }
  uint32_t end = End(rf);
  uint32_t head = FreeHead(rf, large);
  if (head >= end) head = 0;
  if (head) {
    uint8_t b[9];
    bool ok = (!large || head % 16 == 0) && ReadUnits(rf, head, 9, b) && std::memcmp(b + 5, kFreeMark, 4) == 0 &&
              b[4] == (large ? 3 : 2);
    if (ok) {
      SetFreeHead(rf, large, Get32(b));
      return head;
    }
    Debug(kErrBadDeleteRoot, "Bad delete root in", rf);
    SetFreeHead(rf, large, 0);
  }
  if (!extend) return 0;
  if (!large) {
    if (end >= kMaxUnits) return 0;
    SetEnd(rf, end + 1);
    return end;
  }
  uint32_t block = (end + 15) & ~15u;
  if (block + 16 > kMaxUnits) return 0;
  if (block != end && !MakeSmallFree(rf, end, block - end)) return 0;
  SetEnd(rf, block + 16);
  return block;
}

void FreeBlock(RecordFile* rf, uint32_t unit, bool large) {
  uint8_t b[1024] = {};
  int size = large ? 1024 : kUnit;
  Put32(b, FreeHead(rf, large));
  b[4] = static_cast<uint8_t>((large ? kBlockLarge : 0) | kBlockFirst);
  std::memcpy(b + 5, kFreeMark, 4);
  if (!WriteUnits(rf, unit, size, b)) return;
  SetFreeHead(rf, large, unit);
  if (large) DropSlot(unit, rf->number);
}

// Up to 16 units (1 KB) of a file read in one transfer: the blocks of a chain
// that follow one another are read once. Valid only while the operation that
// read it writes nothing.
struct UnitWindow {
  uint32_t start = 0;
  uint32_t units = 0;
  uint8_t bytes[1024];
};
constexpr uint32_t kWindowUnits = 1024 / kUnit;

// The bytes of `need` units from `unit`; when they are not in hand, `want`
// units (at least `need`, at most 16, cut at the end) are read from there.
// Null for a unit outside the file or a failed read.
const uint8_t* WindowAt(RecordFile* rf, UnitWindow& w, uint32_t unit, uint32_t need, uint32_t want) {
  uint32_t end = End(rf);
  if (unit == 0 || unit >= end) return nullptr;
  if (unit >= w.start && unit - w.start + need <= w.units) return w.bytes + (unit - w.start) * kUnit;
  if (want < need) want = need;
  if (want > kWindowUnits) want = kWindowUnits;
  if (want > end - unit) want = end - unit;
  std::memset(w.bytes, 0, sizeof w.bytes);
  w.units = 0;
  if (!ReadUnits(rf, unit, static_cast<int>(want * kUnit), w.bytes)) return nullptr;
  w.start = unit;
  w.units = want < need ? need : want;  // a block cut by the end reads as zeros past it
  return w.bytes;
}

bool HeadIn(const uint8_t* b, BlockHead& h) {
  if (!b) return false;
  h.next = Get32(b);
  h.flags = b[4];
  h.free = std::memcmp(b + 5, kFreeMark, 4) == 0;
  return true;
}

// The blocks after `first` of a chain, as far as they are sound.
// No record is longer than the work area, so a longer chain (or one that comes
// back to a block already seen) is damage and ends there.
std::vector<uint32_t> ChainAfter(RecordFile* rf, uint32_t next, bool large, UnitWindow& w) {
  std::vector<uint32_t> out;
  size_t limit = static_cast<size_t>(kRecordBufferSize / (large ? kLargeData : kSmallData) + 1);
  while (next != 0 && out.size() < limit) {
    if (large && next % 16 != 0) break;
    bool seen = false;
    for (uint32_t u : out) seen = seen || u == next;
    if (seen) break;
    BlockHead h;
    if (!HeadIn(WindowAt(rf, w, next, 1, large ? 1 : kWindowUnits), h) || h.free || (h.flags & kBlockFirst) ||
        ((h.flags & kBlockLarge) != 0) != large)
      break;
    out.push_back(next);
    next = h.next;
  }
  return out;
}

// Reads a record's chain. Units are read in windows of up to 16 (1 KB): a
// small record whose blocks follow one another is read in one transfer, a
// large block in one; a block already in hand is not read again.
int ReadChain(RecordFile* rf, uint32_t pos, int count, uint8_t* dst) {
  uint32_t end = End(rf);
  if (pos >= end) {
    Debug(kErrReadOfDeletedRecord, "Attempt to read deleted record in", rf);
    return 0;
  }
  int slot = FindSlot(pos, rf->number);
  if (slot >= 0) {
    int n = count < kLargeData ? count : kLargeData;
    std::memcpy(dst, SlotData(slot), static_cast<size_t>(n));
    Stamp(slot);
    return n;
  }
  UnitWindow w;
  // The first block: a large one is 16 units; a small one may be followed by
  // the rest of its chain.
  const uint8_t* b = WindowAt(rf, w, pos, 1, kWindowUnits);
  if (!b) return 0;
  if (std::memcmp(b + 5, kFreeMark, 4) == 0) {
    Debug(kErrReadOfDeletedRecord, "Attempt to read deleted record in", rf);
    return 0;
  }
  bool large = (b[4] & kBlockLarge) != 0;
  uint32_t blockUnits = large ? kWindowUnits : 1;
  if (large && !(b = WindowAt(rf, w, pos, blockUnits, blockUnits))) return 0;
  if (large && count == kLargeData && Get32(b) == 0 && pos % 16 == 0) InsertSlot(pos, rf->number, b + 5, false);
  int per = large ? kLargeData : kSmallData;
  int done = 0;
  uint32_t steps = 0;
  for (;;) {
    int n = count - done < per ? count - done : per;
    std::memcpy(dst + done, b + 5, static_cast<size_t>(n));
    done += n;
    uint32_t next = Get32(b);
    if (done >= count || next == 0 || ++steps > end) break;
    if (large && next % 16 != 0) break;  // the chain is broken here
    uint32_t want = large ? blockUnits : static_cast<uint32_t>((count - done + per - 1) / per);
    b = WindowAt(rf, w, next, blockUnits, want);
    if (!b || std::memcmp(b + 5, kFreeMark, 4) == 0 || (b[4] & kBlockFirst) || ((b[4] & kBlockLarge) != 0) != large)
      break;  // the chain is broken here
  }
  return done;
}

RecordFile* FindByKey(const char* key) {
  for (RecordFile* rf = g_list; rf; rf = rf->next)
    if (strcasecmp(rf->key, key) == 0) return rf;
  return nullptr;
}

void MoveToHead(RecordFile* rf) {
  RecordFile** link = &g_list;
  while (*link && *link != rf) link = &(*link)->next;
  if (!*link) return;
  *link = rf->next;
  rf->next = g_list;
  g_list = rf;
}

RecordFile* Enroll(const char* name) {
  auto* rf = new RecordFile{};
  std::string key = NameKey(name);
  CopyCut(rf->name, sizeof rf->name, key);
  CopyCut(rf->key, sizeof rf->key, key);
  CopyCut(rf->openName, sizeof rf->openName, AbsoluteLinux(name));
  InitHeader(rf->header);
  rf->number = ++g_counter;
  rf->next = g_list;
  g_list = rf;
  return rf;
}

void CloseHandle(RecordFile* rf) {
  if (!rf->handle) return;
  bool ok = true;
  if (rf->headerDirty) ok = WriteHeader(rf);
  if (IsSwap(rf)) {
    // A swap file deleted at shutdown needs none of its pages written.
    if (!FlagOn(sysflag::kShutdownDelete)) ok = SwapPagesWriteBack(rf->handle) && ok;
    SwapPagesDrop();
  }
  ok = FinishWrites(rf) && ok;
  // What the file holds now is its new state, unless it could not be written:
  // then its journal stays and the next open takes it back.
  if (ok) {
    JournalCommit(rf);
  } else if (rf->journalFd >= 0) {
    close(rf->journalFd);
    rf->journalFd = -1;
    rf->inTransaction = false;
  }
  CloseFile(rf->handle);
  rf->handle = nullptr;
  rf->opDepth = 0;
  rf->state &= static_cast<uint16_t>(~(rfstate::kOpen | rfstate::kHeaderLoaded));
}

bool TakeGuard(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kGuardOffset;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    close(fd);
    return false;
  }
  g_swapGuard = fd;
  g_swapPath = path;
  return true;
}

void ReleaseGuard() {
  if (g_swapGuard >= 0) close(g_swapGuard);
  g_swapGuard = -1;
}

}  // namespace

// ---- Header helpers ----

uint32_t HeaderGet32(const RecordFileHeader& h, int at) { return Get32(h.bytes + at); }
void HeaderPut32(RecordFileHeader& h, int at, uint32_t v) { Put32(h.bytes + at, v); }
void InitHeader(RecordFileHeader& h) {
  std::memset(h.bytes, 0, sizeof h.bytes);
  std::memcpy(h.bytes, "Quen", 4);
  h.bytes[4] = 0x1A;
  Put16(h.bytes + 6, kHeaderVersion);
  Put32(h.bytes + 8, 1);
}

// ---- The list of record files ----

RecordFile* FindRecordFileNumber(uint16_t number) {
  for (RecordFile* rf = g_list; rf; rf = rf->next)
    if (rf->number == number) return rf;
  return nullptr;
}

RecordFile* FindRecordFile(const StoreRef& ref) {
  uint16_t number = ref.file;
  if (number == 0) {
    if (ref.position != 0 && g_storeDebug) {
      char pos[16];
      std::snprintf(pos, sizeof pos, "%lu", static_cast<unsigned long>(ref.position));
      ReportError(kErrFileZeroRecord, "File 0 error, record", pos);
    }
    number = CurrentFileNumber();
  }
  RecordFile* rf = FindRecordFileNumber(number);
  if (!rf || (rf->state & rfstate::kClosedByProgram)) {
    char n[8];
    std::snprintf(n, sizeof n, "%u", number);
    ReportError(kErrFileNumberNotFound, "File", n, "not found");
    return nullptr;
  }
  return rf;
}

RecordFile* CurrentRecordFile() { return g_list; }

// The result tells whether the file was new to the list (just entered).
bool UseRecordFile(int stackLevel, bool temporary, const char* name) {
  if (!name || !*name) return false;
  std::string key = NameKey(name);
  RecordFile* rf = FindByKey(key.c_str());
  bool isNew = rf == nullptr;
  if (!rf) {
    bool isSwap = !g_swapPath.empty() && strcasecmp(NameKey(g_swapPath.c_str()).c_str(), key.c_str()) == 0;
    rf = Enroll(name);
    if (temporary) {
      if (!isSwap) unlink(rf->openName);
      rf->state |= rfstate::kTemporary;
    }
  } else if (rf->state & rfstate::kClosedByProgram) {
    // Using a file the program closed opens it again.
    rf->state &= static_cast<uint16_t>(~rfstate::kClosedByProgram);
  }
  auto* e = new SwitchEntry{stackLevel, CurrentSlot(), CurrentFileNumber(), rf->number, g_switch};
  g_switch = e;
  SetCurrentFileNumber(rf->number);
  MoveToHead(rf);
  return isNew;
}

void RestoreRecordFile(int stackLevel) {
  int job = CurrentSlot();
  bool popped = false;
  uint16_t earliest = 0;
  SwitchEntry** link = &g_switch;
  while (*link) {
    SwitchEntry* e = *link;
    if (e->job == job && e->level >= stackLevel) {
      popped = true;
      earliest = e->previous;
      *link = e->next;
      delete e;
    } else {
      link = &e->next;
    }
  }
  SwitchEntry* top = g_switch;
  while (top && top->job != job) top = top->next;
  // The commonest end of a call: nothing switched at its level, and the file
  // to be current already is and heads the list (what the steps below leave).
  if (!popped && g_list && g_list->number == CurrentFileNumber() && (!top || top->current == CurrentFileNumber()))
    return;
  if (top) SetCurrentFileNumber(top->current);
  else if (popped && earliest) SetCurrentFileNumber(earliest);
  MakeCurrent();
}

void MakeCurrent() {
  RecordFile* rf = FindRecordFileNumber(CurrentFileNumber());
  if (rf) {
    MoveToHead(rf);
    return;
  }
  if (!g_list) return;
  char n[8];
  std::snprintf(n, sizeof n, "%u", CurrentFileNumber());
  ReportError(kErrFileNameNotFound, "File", n, "not found");
  SetCurrentFileNumber(g_list->number);
}

void CloseRecordFile(const char* name, bool /*writeBack: the records held in memory stay in the caches*/) {
  if (!name || !*name) return;
  RecordFile* rf = FindByKey(NameKey(name).c_str());
  if (!rf) return;
  DropFileSlots(rf->number);  // a later file with this number must not see these blocks
  CloseHandle(rf);
  rf->state |= rfstate::kClosedByProgram;
}


bool TakeRecordFileExclusive(uint16_t number) {
  RecordFile* rf = FindRecordFileNumber(number);
  if (!rf || !EnsureOpen(rf)) return false;
  if (Temporary(rf) || !Shared(rf)) return true;  // single-user: exclusive since it was opened
  return SetOpenLock(rf, F_WRLCK);
}

void ShareRecordFile(uint16_t number) {
  RecordFile* rf = FindRecordFileNumber(number);
  if (rf && rf->handle && !Temporary(rf) && Shared(rf)) SetOpenLock(rf, F_RDLCK);
}

void ForgetRecordFile(const char* name) {
  if (!name || !*name) return;
  RecordFile* rf = FindByKey(NameKey(name).c_str());
  if (!rf) return;
  DropFileSlots(rf->number);
  CloseHandle(rf);
  for (SwitchEntry** link = &g_switch; *link;) {
    SwitchEntry* e = *link;
    if (e->current == rf->number) {
      *link = e->next;
      delete e;
    } else {
      link = &e->next;
    }
  }
  for (RecordFile** link = &g_list; *link; link = &(*link)->next)
    if (*link == rf) {
      *link = rf->next;
      break;
    }
  if (rf->number == g_counter) --g_counter;
  delete rf;
}

bool ReopenRecordFile(const char* name) {
  if (!name || !*name) return false;
  RecordFile* rf = FindByKey(NameKey(name).c_str());
  if (!rf) return false;
  rf->state &= static_cast<uint16_t>(~rfstate::kClosedByProgram);
  return EnsureOpen(rf);
}

void CloseAllRecordFiles(bool keepSwap) {
  WriteBackCache();
  while (g_list) {
    RecordFile* rf = g_list;
    g_list = rf->next;
    CloseHandle(rf);
    bool isSwap = rf->number == 1;
    if (Temporary(rf) && !(keepSwap && isSwap)) unlink(rf->openName);
    delete rf;
  }
  while (g_switch) {
    SwitchEntry* e = g_switch;
    g_switch = e->next;
    delete e;
  }
  g_counter = 0;
  for (int i = 0; i < g_slots; ++i) ClearSlot(i);
  if (!keepSwap) {
    ReleaseGuard();
    g_swapPath.clear();
    std::memset(g_recordBuffer, 0, sizeof g_recordBuffer);
    g_slots = 0;
    g_reserve = 0;
    g_age = 0;
  }
}

// The swap file is guarded by a lock far beyond its data for as long as we use
// it. When a live interpreter holds the guard of the configured name, a unique
// name beside it is taken instead, so neither destroys the other's file.
void OpenSwapFile(const char* name, bool keepContent) {
  CloseAllRecordFiles(true);
  std::string path = AbsoluteLinux(name && *name ? name : "swapfile.qns");
  // A guard descriptor that is no longer open (closed after a fork, say) guards nothing.
  if (g_swapGuard >= 0 && fcntl(g_swapGuard, F_GETFD) < 0) g_swapGuard = -1;
  if (g_swapGuard < 0 || g_swapPath != path) {
    ReleaseGuard();
    g_swapPath.clear();
    if (!TakeGuard(path)) {
      std::string dir = path.substr(0, path.find_last_of('/') + 1);
      for (unsigned i = 0; i < 256 && g_swapGuard < 0; ++i) {
        char base[16];
        std::snprintf(base, sizeof base, "swap%04x.qns", (static_cast<unsigned>(getpid()) + i) & 0xFFFFu);
        TakeGuard(dir + base);
      }
    }
    if (g_swapGuard < 0) g_swapPath = path;  // no guard to be had: work without it
    keepContent = keepContent && g_swapPath == path;  // a substitute starts empty
  }
  if (!keepContent) {
    if (g_swapGuard >= 0) {
      if (ftruncate(g_swapGuard, 0) != 0) unlink(g_swapPath.c_str());
    } else {
      unlink(g_swapPath.c_str());
    }
  }
  g_counter = 0;
  ForgetMovedRecords();
  RecordFile* rf = Enroll(g_swapPath.c_str());
  rf->state |= rfstate::kTemporary;
  SetCurrentFileNumber(rf->number);
  SetCacheReserve(6000);
}

const char* SwapFileName() { return g_swapPath.c_str(); }
int32_t RecordFileOpens() { return g_opens; }

// ---- Records ----

int ReadRecord(int count, void* destination, const StoreRef& ref) {
  if (count <= 0 || !destination) return 0;
  RecordFile* rf = FindRecordFile(ref);
  if (!rf) return 0;
  if (ref.position == 0) {
    Debug(kErrRecordZero, "Record 0 Error in", rf);
    return 0;
  }
  if (!Enter(rf)) return 0;
  int n = ReadChain(rf, ref.position, count, static_cast<uint8_t*>(destination));
  Leave(rf);
  return n;
}

bool WriteRecord(int count, int flags, const void* source, StoreRef& ref) {
  if (count < 0 || count > kRecordBufferSize || (count > 0 && !source)) return false;
  RecordFile* rf = FindRecordFile(ref);
  if (!rf || !Enter(rf)) return false;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  bool large = count >= 512 || (flags & kWriteLarge);
  bool cacheable = (flags & kWriteCacheable) && !(flags & kWriteThrough);
  bool inPlace = (flags & (kWriteCacheable | kWriteThrough)) != 0;
  bool isNew = ref.position == 0;
  uint8_t lockBit = 0;
  std::vector<uint32_t> oldChain;
  uint32_t first;
  if (isNew) {
    first = Allocate(rf, large, true);
    if (!first) {
      ReportError(kErrCannotWriteFile, "Cannot write to file", rf->name);
      Leave(rf);
      return false;
    }
    ref.position = first;
    ref.word = 0;
    ref.file = rf->number;
  } else {
    first = ref.position;
    if (cacheable && count <= kLargeData) {
      int slot = FindSlot(first, rf->number);
      if (slot >= 0) {  // a cached record is alive: no need to look at the file
        std::memmove(SlotData(slot), src, static_cast<size_t>(count));
        std::memset(SlotData(slot) + count, 0, static_cast<size_t>(kLargeData - count));
        SlotFlags(slot) |= kSlotDirty;
        Stamp(slot);
        Leave(rf);
        return true;
      }
    }
    // The old chain's heads, read in windows (the blocks of a record that
    // follow one another come in one read).
    UnitWindow w;
    uint32_t blocksWanted = static_cast<uint32_t>(count / kSmallData + 1);
    BlockHead h;
    if (!HeadIn(WindowAt(rf, w, first, 1, large ? 1 : blocksWanted), h) || h.free || !(h.flags & kBlockFirst)) {
      // A stale reference: the block is free (or no first block); writing
      // there would destroy the free list or another record.
      ReportError(kErrReadOfDeletedRecord, "Attempt to read deleted record in", rf->name);
      Leave(rf);
      return false;
    }
    lockBit = h.flags & kBlockLocked;
    bool oldLarge = (h.flags & kBlockLarge) != 0;
    if (oldLarge && first % 16 != 0) {
      char text[160];
      std::snprintf(text, sizeof text, "Illegal record flag at %lx in %s",
                    static_cast<unsigned long>(first) * kUnit, rf->name);
      ReportError(kErrIllegalRecordFlag, text);
      Leave(rf);
      return false;
    }
    if (inPlace && oldLarge) {
      large = true;  // rewritten as a large record, the old chain is not looked at
    } else {
      large = oldLarge;  // a rewrite keeps the kind of the record
      oldChain = ChainAfter(rf, h.next, large, w);
    }
    if (cacheable && large && count <= kLargeData && CacheOn(rf->number)) {
      uint8_t data[kLargeData] = {};
      std::memcpy(data, src, static_cast<size_t>(count));
      if (InsertSlot(first, rf->number, data, true) >= 0) {
        Leave(rf);
        return true;
      }
    }
  }
  if (!(flags & kWriteThrough)) DropSlot(first, rf->number);  // the file gets the newest data
  int per = large ? kLargeData : kSmallData;
  int size = large ? 1024 : kUnit;
  uint8_t block[1024];
  uint32_t unit = first;
  size_t reuse = 0;
  int done = 0;
  bool ok = true;
  bool firstBlock = true;
  for (;;) {
    int n = count - done < per ? count - done : per;
    uint32_t next = 0;
    if (count - done - n > 0) {
      next = reuse < oldChain.size() ? oldChain[reuse++] : Allocate(rf, large, true);
      if (!next) {
        ReportError(kErrCannotWriteFile, "Cannot write to file", rf->name);
        ok = false;
      }
    }
    std::memset(block, 0, static_cast<size_t>(size));
    Put32(block, next);
    block[4] = static_cast<uint8_t>((large ? kBlockLarge : 0) | (firstBlock ? kBlockFirst | lockBit : 0));
    if (n > 0) std::memcpy(block + 5, src + done, static_cast<size_t>(n));
    if (!WriteUnits(rf, unit, size, block)) {
      ok = false;
      break;
    }
    done += n;
    firstBlock = false;
    if (!next) break;
    unit = next;
  }
  // The surplus of the old chain goes to the free list.
  for (size_t i = reuse; i < oldChain.size(); ++i) FreeBlock(rf, oldChain[i], large);
  if (ok && isNew && cacheable && large && count <= kLargeData && CacheOn(rf->number)) {
    uint8_t data[kLargeData] = {};
    std::memcpy(data, src, static_cast<size_t>(count));
    InsertSlot(first, rf->number, data, false);
  }
  bool written = Leave(rf);
  return ok && written;
}

bool DeleteRecord(const StoreRef& ref) {
  RecordFile* rf = FindRecordFile(ref);
  if (!rf) return false;
  if (rf->number == 1 && FlagOn(sysflag::kShutdownDelete)) return true;
  if (ref.word != 0) return true;
  if (ref.position == 0) {
    Debug(kErrRecordZero, "Record 0 Error in", rf);
    return false;
  }
  if (!Enter(rf)) return false;
  BlockHead h;
  if (!ReadHead(rf, ref.position, h) || h.free || !(h.flags & kBlockFirst)) {
    Debug(kErrOldDeleteRootNotDeleted, "Delete root not deleted in", rf);
    Leave(rf);
    return false;
  }
  bool large = (h.flags & kBlockLarge) != 0;
  uint32_t end = End(rf);
  uint32_t next = h.next;
  for (uint32_t steps = 0; next != 0 && steps <= end; ++steps) {
    BlockHead c;
    if ((large && next % 16 != 0) || !ReadHead(rf, next, c)) break;
    if (c.free) {
      Debug(kErrDeleteRootNotDeleted, "Delete root not deleted in", rf);
      break;
    }
    if ((c.flags & kBlockFirst) || ((c.flags & kBlockLarge) != 0) != large) break;
    FreeBlock(rf, next, large);
    next = c.next;
  }
  FreeBlock(rf, ref.position, large);
  return Leave(rf);
}

namespace {
// Reads the first 5 bytes of a record's first block; false for no live record.
bool LockByte(RecordFile* rf, uint32_t pos, uint8_t b[5]) {
  BlockHead h;
  if (!ReadHead(rf, pos, h) || h.free || !(h.flags & kBlockFirst)) return false;
  Put32(b, h.next);
  b[4] = h.flags;
  return true;
}

int ChangeLock(const StoreRef& ref, int mode) {  // 1 lock, 0 unlock, 2 test
  RecordFile* rf = FindRecordFile(ref);
  if (!rf || ref.position == 0 || !Enter(rf)) return 0;
  uint8_t b[5];
  int result = 0;
  if (LockByte(rf, ref.position, b)) {
    bool locked = (b[4] & kBlockLocked) != 0;
    if (mode == 2) {
      result = locked;
    } else if (mode == 1 && !locked) {
      b[4] |= kBlockLocked;
      result = WriteUnits(rf, ref.position, 5, b);
    } else if (mode == 0 && locked) {
      b[4] &= static_cast<uint8_t>(~kBlockLocked);
      result = WriteUnits(rf, ref.position, 5, b);
    }
  }
  if (!Leave(rf) && mode != 2) result = 0;
  return result;
}
}  // namespace

bool LockRecord(const StoreRef& ref) { return ChangeLock(ref, 1) != 0; }
bool UnlockRecord(const StoreRef& ref) { return ChangeLock(ref, 0) != 0; }
bool IsRecordLocked(const StoreRef& ref) { return ChangeLock(ref, 2) != 0; }

// Steps from ref's record (position 0: the start of the file) to the first
// block of the next live record, and reads up to 1019 bytes of it.
bool NextRecordHead(uint8_t destination[kLargeData], StoreRef& ref) {
  RecordFile* rf = FindRecordFile(StoreRef{0, 0, ref.file});
  if (!rf || !Enter(rf)) return false;
  uint32_t end = End(rf);
  uint32_t unit = 1;
  if (ref.position != 0) {
    BlockHead h;
    bool large = ReadHead(rf, ref.position, h) && (h.flags & kBlockLarge) && ref.position % 16 == 0;
    unit = ref.position + (large ? 16 : 1);
  }
  bool found = false;
  while (unit < end) {
    uint8_t b[kUnit];
    if (!ReadUnits(rf, unit, kUnit, b)) break;
    bool large = (b[4] & kBlockLarge) && unit % 16 == 0;
    if ((b[4] & kBlockFirst) && std::memcmp(b + 5, kFreeMark, 4) != 0) {
      std::memset(destination, 0, kLargeData);
      ReadChain(rf, unit, kLargeData, destination);
      ref.position = unit;
      ref.word = 0;
      ref.file = rf->number;
      found = true;
      break;
    }
    unit += large ? 16 : 1;
  }
  Leave(rf);
  return found;
}

namespace {
RecordFile* FileOf(uint16_t file) {
  RecordFile* rf = FindRecordFileNumber(file ? file : CurrentFileNumber());
  if (!rf || !Enter(rf)) return nullptr;
  return rf;
}
}  // namespace

uint32_t FileRoot(uint16_t file) {
  RecordFile* rf = FileOf(file);
  if (!rf) return 0;
  uint32_t v = Get32(rf->header.bytes + 20);
  Leave(rf);
  return v;
}

void SetFileRoot(uint16_t file, uint32_t root) {
  RecordFile* rf = FileOf(file);
  if (!rf) return;
  Put32(rf->header.bytes + 20, root);
  rf->headerDirty = true;
  Leave(rf);
}

uint16_t FileVersion(uint16_t file) {
  RecordFile* rf = FileOf(file);
  if (!rf) return 0;
  uint16_t v = Get16(rf->header.bytes + 6);
  Leave(rf);
  return v;
}

uint32_t FileEnd(uint16_t file) {
  RecordFile* rf = FileOf(file);
  if (!rf) return 0;
  uint32_t v = End(rf);
  Leave(rf);
  return v;
}

bool EnterRecordFile(uint16_t file) { return FileOf(file) != nullptr; }
void LeaveRecordFile(uint16_t file) {
  RecordFile* rf = FindRecordFileNumber(file ? file : CurrentFileNumber());
  if (rf) Leave(rf);
}

// ---- The cache, public side ----

void SetCacheReserve(int bytes) {
  if (g_reserve >= bytes) return;
  for (int i = 0; i < g_slots; ++i) WriteBackSlot(i);
  int reserve = bytes + 1024;
  int slots = reserve >= kRecordBufferSize ? 0 : (kRecordBufferSize - reserve) / kSlotSize;
  for (int i = slots; i < g_slots; ++i) ClearSlot(i);
  for (int i = g_slots; i < slots; ++i) ClearSlot(i);
  g_reserve = reserve;
  g_slots = slots;
}

void WriteBackCache() {
  for (int i = 0; i < g_slots; ++i) WriteBackSlot(i);
  for (RecordFile* rf = g_list; rf; rf = rf->next) CommitFile(rf);
}

void CommitRecordFiles() {
  for (RecordFile* rf = g_list; rf; rf = rf->next)
    if (!Temporary(rf)) CommitFile(rf);
}

bool TakeSharedChanges() {
  bool changed = false;
  for (RecordFile* rf = g_list; rf; rf = rf->next) {
    if (!rf->handle || !Shared(rf) || rf->seenTime == 0) continue;
    struct stat st;
    if (fstat(rf->handle->handle, &st) != 0) continue;
    if (!rf->changedElsewhere && st.st_size == rf->seenSize && TimeOf(st) == rf->seenTime) continue;
    rf->seenSize = st.st_size;
    rf->seenTime = TimeOf(st);
    rf->changedElsewhere = false;
    changed = true;
  }
  return changed;
}

std::string JournalPathOf(const char* path) { return std::string(path ? path : "") + "-journal"; }

bool RollBackJournal(const char* path) {
  if (!path || !*path) return false;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = RollBack(fd, JournalPathOf(path));
  close(fd);
  return done;
}

int ProbeRecordFile(uint16_t file, const char** damage, bool program) {
  if (damage) *damage = "";
  RecordFile* rf = FindRecordFileNumber(file ? file : CurrentFileNumber());
  if (!rf) return -1;
  if (EnsureOpen(rf, false, program)) return 0;
  if (!rf->damaged) return -1;
  if (damage) *damage = rf->damage;
  return 1;
}

bool RecreateRecordFile(uint16_t file) {
  RecordFile* rf = FindRecordFileNumber(file ? file : CurrentFileNumber());
  if (!rf) return false;
  DropFileSlots(rf->number);
  if (IsSwap(rf)) SwapPagesDrop();
  if (rf->handle) {
    if (rf->inTransaction) JournalCommit(rf);
    CloseFile(rf->handle);
    rf->handle = nullptr;
  }
  rf->state &= static_cast<uint16_t>(~(rfstate::kOpen | rfstate::kHeaderLoaded | rfstate::kClosedByProgram));
  rf->opDepth = 0;
  rf->damaged = false;
  rf->checked = false;
  rf->damage[0] = 0;
  rf->headerDirty = false;
  InitHeader(rf->header);
  unlink(JournalPathOf(rf->openName).c_str());
  // Emptied in place rather than removed: another process sharing the file
  // keeps the same file.
  // Its new header goes in at once, outside any transaction: a crash never
  // takes it back to an empty file.
  int fd = open(rf->openName, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    uint8_t unit[kUnit] = {};
    std::memcpy(unit, rf->header.bytes, sizeof rf->header.bytes);
    bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, unit, sizeof unit, 0);
    close(fd);
    if (!ok) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  return EnsureOpen(rf);
}

void ClearCache() {
  WriteBackCache();
  std::memset(g_recordBuffer, 0, sizeof g_recordBuffer);
}

int BlockCacheSlots() { return g_slots; }

uint8_t* BlockCacheLookup(const StoreRef& ref, bool writing) {
  int i = FindSlot(ref.position, ref.file ? ref.file : CurrentFileNumber());
  if (i < 0) return nullptr;
  Stamp(i);
  if (writing) SlotFlags(i) |= kSlotDirty;
  return SlotData(i);
}

uint8_t* BlockCacheInsert(const StoreRef& ref, const uint8_t* data, bool writing) {
  uint16_t file = ref.file ? ref.file : CurrentFileNumber();
  int i = FindSlot(ref.position, file);
  if (i >= 0) {
    std::memmove(SlotData(i), data, kLargeData);
    Stamp(i);
    if (writing) SlotFlags(i) |= kSlotDirty;
    return SlotData(i);
  }
  i = InsertSlot(ref.position, file, data, writing);
  return i < 0 ? nullptr : SlotData(i);
}

void BlockCachePin(const uint8_t* data, bool pin) {
  int i = SlotOfData(data);
  if (i < 0) return;
  if (pin) SlotFlags(i) |= kSlotPinned;
  else SlotFlags(i) &= static_cast<uint8_t>(~kSlotPinned);
}

void BlockCacheDrop(const StoreRef& ref) { DropSlot(ref.position, ref.file ? ref.file : CurrentFileNumber()); }

uint8_t* RecordWorkArea() { return g_work; }
int RecordWorkAreaSize() { return kRecordBufferSize; }

uint16_t CurrentFileNumber() { return g_currentFile; }
void SetCurrentFileNumber(uint16_t number) { g_currentFile = number; }

void SetMultiUser(bool on) {
  if (on && !FileLocking()) {
    // The cache would hide other stations' writes: empty it first.
    for (int i = 0; i < g_slots; ++i) {
      WriteBackSlot(i);
      ClearSlot(i);
    }
  }
  SetFileLocking(on);
}
bool MultiUser() { return FileLocking(); }
void SetStoreDebug(bool on) { g_storeDebug = on; }
bool StoreDebug() { return g_storeDebug; }

}  // namespace quen::store
