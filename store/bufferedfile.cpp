// Buffered file I/O on POSIX files: the open-file list, the one shared buffer,
// blocks, lines, byte-range locks, counters and the I/O log.
#include "store/bufferedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dosname.h"
#include "platform/fileerror.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

FileLinks g_fileLinks;

bool FileNotOlder(const char* a, const char* b) {
  struct stat sa, sb;
  if (!b || stat(LinuxPath(b).c_str(), &sb) != 0) return true;
  if (!a || stat(LinuxPath(a).c_str(), &sa) != 0) return false;
  return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec ||
         (sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec >= sb.st_mtim.tv_nsec);
}

namespace {

constexpr uint16_t kUnwritten = 0x0001;  // shared buffer flag: holds data not yet written
// The DOS calls took a 1,024-byte bounce buffer; POSIX reads and writes take
// any buffer, so a transfer is one call (repeated only for a partial one).
constexpr int kReadRetries = 5000;

// The shared buffer: descriptor and 10,240 data bytes (one more for the zero
// that ends the held data while lines are read).
struct SharedBuffer {
  BufferedFile* owner;
  uint16_t fill;
  uint16_t flags;
  int32_t base;
  uint8_t data[kSharedBufferData + 16];
};
SharedBuffer g_buffer;
// ReadLine's result. Kept apart from the record layer's work area so that a line
// being used is never overwritten by a record being assembled.
char g_line[kMaxLineLength + 1];

BufferedFile* g_open = nullptr;
int32_t g_reads = 0;
int32_t g_writes = 0;
int32_t g_openCount = 0;
bool g_multiUser = false;
FILE* g_log = nullptr;
bool g_logChecked = false;

void CheckLogSetting() {
  if (g_logChecked) return;
  g_logChecked = true;
  const char* name = std::getenv("QUEN_IOLOG");
  if (name && *name && !g_log) g_log = std::fopen(name, "a");
}

void LogTransfer(const char* what, int count, int32_t at, const BufferedFile* f) {
  if (!g_log) return;
  std::fprintf(g_log, "File %s %6d bytes at %lx in file %s\n", what, count, static_cast<unsigned long>(at),
               f->name);
  std::fflush(g_log);
}

bool IsSharingConflict(int err) { return err == EAGAIN || err == EACCES || err == EINTR; }

// Writes `count` bytes at `at`. False on failure.
bool WriteRaw(BufferedFile* f, const uint8_t* src, int count, int32_t at) {
  int done = 0;
  while (done < count) {
    int piece = count - done;
    ssize_t n = pwrite(f->handle, src + done, static_cast<size_t>(piece), static_cast<off_t>(at) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      NoteFileError(n < 0 ? errno : ENOSPC, FileOp::kWrite, NameDrive(f->name));
      return false;
    }
    done += static_cast<int>(n);
  }
  return true;
}

// Reads up to `count` bytes at `at` into dst; the number read, -1 on an error.
// A sharing conflict is retried, showing "File locked . . ." from the fifth try.
int ReadRaw(BufferedFile* f, uint8_t* dst, int count, int32_t at) {
  int done = 0;
  int attempts = 0;
  bool shown = false;
  while (done < count) {
    int piece = count - done;
    ssize_t n = pread(f->handle, dst + done, static_cast<size_t>(piece), static_cast<off_t>(at) + done);
    if (n < 0) {
      if (IsSharingConflict(errno) && ++attempts < kReadRetries) {
        if (attempts >= 5 && !shown) {
          g_fileLinks.showFileLocked(true);
          shown = true;
        }
        continue;
      }
      NoteFileError(errno, FileOp::kRead, NameDrive(f->name));
      if (shown) g_fileLinks.showFileLocked(false);
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int>(n);
  }
  if (shown) g_fileLinks.showFileLocked(false);
  return done;
}

// Writes the unwritten bytes of the shared buffer to their file.
bool WriteBack() {
  BufferedFile* f = g_buffer.owner;
  if (!f || !(g_buffer.flags & kUnwritten)) return true;
  bool ok = true;
  if (g_buffer.fill > 0) {
    ++g_writes;
    LogTransfer("Write", g_buffer.fill, f->position, f);
    ok = WriteRaw(f, g_buffer.data, g_buffer.fill, f->position);
    if (ok) {
      f->position += g_buffer.fill;
      if (f->position > f->size) f->size = f->position;
    } else {
      ReportError(kErrCannotWriteFile, "Cannot write to file", f->name);
    }
  }
  g_buffer.fill = 0;
  g_buffer.base = 0;
  g_buffer.flags = 0;
  return ok;
}

// Attaches the shared buffer to f: unwritten data, or data of another file, is
// written back and the buffer emptied. Data of f already held stays.
bool Attach(BufferedFile* f) {
  bool ok = true;
  if ((g_buffer.flags & kUnwritten) || g_buffer.owner != f) {
    ok = WriteBack();
    g_buffer.fill = 0;
    g_buffer.base = 0;
    g_buffer.flags = 0;
    g_buffer.owner = f;
  }
  return ok;
}

void EmptyBuffer() {
  g_buffer.fill = 0;
  g_buffer.base = 0;
  g_buffer.flags = 0;
}

// Where the unwritten data held for f ends in the file (0: none held).
int64_t HeldEnd(const BufferedFile* f) {
  if (g_buffer.owner != f || !(g_buffer.flags & kUnwritten)) return 0;
  return static_cast<int64_t>(f->position) + g_buffer.fill;
}

// The size of the file on disk, counting the unwritten data held for it.
int32_t MeasureSize(BufferedFile* f) {
  struct stat st;
  if (fstat(f->handle, &st) != 0) return f->size;
  int64_t size = st.st_size;
  int64_t held = HeldEnd(f);
  if (held > size) size = held;
  if (size > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(size);
}

bool SetLock(BufferedFile* f, short type, int32_t offset, int32_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(f->handle, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

short LockType(const BufferedFile* f) { return f->writable ? F_WRLCK : F_RDLCK; }

void Split(const char* path, std::string& dir, std::string& name, std::string& ext) {
  std::string s = path ? path : "";
  size_t cut = s.find_last_of("\\/:");
  dir = cut == std::string::npos ? "" : s.substr(0, cut + 1);
  std::string file = cut == std::string::npos ? s : s.substr(cut + 1);
  size_t dot = file.find_last_of('.');
  if (dot == std::string::npos || dot == 0) {
    name = file;
    ext.clear();
  } else {
    name = file.substr(0, dot);
    ext = file.substr(dot);
  }
}

std::string WithDot(const char* ext) {
  if (!ext || !*ext) return {};
  return *ext == '.' ? std::string(ext) : std::string(".") + ext;
}

// The DOS-style name FullPath describes, before it is made absolute.
std::string ComposeName(const char* path, const char* nameSource, const char* defaultExt, const char* forcedExt) {
  std::string dir, name, ext;
  Split(path, dir, name, ext);
  if (nameSource && *nameSource) {
    std::string d2, n2, e2;
    Split(nameSource, d2, n2, e2);
    size_t space = n2.find(' ');
    if (space != std::string::npos) n2.resize(space);
    if (n2.size() > 8) n2.resize(8);
    name = n2;
  }
  if (ext.empty()) ext = WithDot(defaultExt);
  if (forcedExt && *forcedExt) ext = WithDot(forcedExt);
  return dir + name + ext;
}

void CopyCut(char* out, int size, const std::string& s) {
  if (size <= 0) return;
  size_t n = s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

std::string Absolute(const std::string& linux) {
  if (linux.empty() || linux[0] == '/') return linux;
  std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) cwd = buf;
  }
  if (!cwd.empty() && cwd.back() != '/') cwd += '/';
  return cwd + linux;
}

}  // namespace

// ---- Names ----

void CleanFileName(const char* name, char out[kFileNameSize]) {
  int n = 0;
  if (name) {
    for (const char* p = name; *p && *p != ' ' && n < kFileNameSize - 1; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '[' || c == ']' || c == 0xFF) continue;
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = 0;
  // "-x-" at the start is the drive prefix "x:".
  if (n >= 3 && out[0] == '-' && out[2] == '-' && std::isalpha(static_cast<unsigned char>(out[1]))) {
    out[0] = out[1];
    out[1] = ':';
    std::memmove(out + 2, out + 3, static_cast<size_t>(n - 2));
  }
}

char* FullPath(const char* path, const char* nameSource, char out[kFileNameSize], const char* defaultExt,
               const char* forcedExt) {
  std::string composed = ComposeName(path, nameSource, defaultExt, forcedExt);
  if (composed.empty()) {
    out[0] = 0;
    return out;
  }
  CopyCut(out, kFileNameSize, NameKey(composed.c_str()));
  return out;
}

int FullPathLinux(const char* path, const char* nameSource, char* out, int size, const char* defaultExt,
                  const char* forcedExt) {
  std::string composed = ComposeName(path, nameSource, defaultExt, forcedExt);
  std::string linux = composed.empty() ? std::string() : Absolute(LinuxPath(composed.c_str()));
  CopyCut(out, size, linux);
  return static_cast<int>(std::strlen(out));
}

// ---- Open files ----

BufferedFile* OpenFile(const char* mode, const char* name) {
  CheckLogSetting();
  if (!name || !*name) return nullptr;
  bool read = false, write = false, create = false, plus = false;
  for (const char* m = mode ? mode : ""; *m; ++m) {
    switch (std::tolower(static_cast<unsigned char>(*m))) {
      case 'r': read = true; break;
      case 'w':
      case 'a': write = true; create = true; break;
      case '+': plus = true; break;
      default: break;
    }
  }
  int flags;
  if (plus && (read || write)) flags = O_RDWR;
  else if (plus || write) flags = O_WRONLY;
  else flags = O_RDONLY;
  if (create) flags |= O_CREAT;
  std::string path = LinuxPath(name);
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteFileError(errno, FileOp::kOther, NameDrive(name));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return nullptr;
  }
  auto* f = new BufferedFile{};
  f->handle = fd;
  CopyCut(f->name, kFileNameSize, NameKey(name));
  CopyCut(f->mode, sizeof f->mode, mode ? mode : "");
  f->position = 0;
  f->size = MeasureSize(f);
  f->writable = (flags & O_ACCMODE) != O_RDONLY;
  f->next = g_open;
  g_open = f;
  ++g_openCount;
  return f;
}

BufferedFile* OpenFiles() { return g_open; }

bool CloseFile(BufferedFile* file) {
  if (!file) return false;
  bool ok = true;
  if (g_buffer.owner == file) {
    ok = WriteBack();
    // The buffer no longer belongs to anybody: a new file at the same address
    // must not find this file's data.
    EmptyBuffer();
    g_buffer.owner = nullptr;
  }
  if (close(file->handle) != 0) {
    ReportError(kErrCannotCloseFile, "Can't close file", file->name);
    ok = false;
  }
  BufferedFile** link = &g_open;
  while (*link && *link != file) link = &(*link)->next;
  if (*link) {
    *link = file->next;
    --g_openCount;
  } else {
    ReportError(kErrCannotUnlinkFile, "Cannot unlink file", file->name);
  }
  delete file;
  return ok;
}

bool DeleteFile(const char* name) {
  char clean[kFileNameSize];
  CleanFileName(name, clean);
  if (!*clean) return false;
  g_fileLinks.closeLibraryFile(clean);
  CloseRecordFile(clean, false);
  std::string path = LinuxPath(clean);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;  // nothing there: it is gone
  if (S_ISDIR(st.st_mode)) return false;
  if (access(path.c_str(), W_OK) != 0) return false;
  if (unlink(path.c_str()) != 0) {
    NoteFileError(errno, FileOp::kOther, NameDrive(clean));
    return false;
  }
  // A class file's rollback journal goes with it (it would otherwise be taken
  // for the journal of a new file of the same name).
  unlink(JournalPathOf(path.c_str()).c_str());
  return true;
}

bool BackupFile(const char* name) {
  char clean[kFileNameSize];
  CleanFileName(name, clean);
  std::string path = LinuxPath(clean);
  std::string dir, base, ext;
  Split(clean, dir, base, ext);
  std::string bak = LinuxPath((dir + base + ".bak").c_str());
  // An existing "name.BAK" found case-insensitively is the older backup.
  if (bak != path) unlink(bak.c_str());
  if (bak == path || rename(path.c_str(), bak.c_str()) != 0) {
    ReportError(kErrCannotBackUpFile, "Cannot back up file", clean);
    return false;
  }
  return true;
}

// ---- Positions ----

bool SeekFile(BufferedFile* file, int32_t position, int origin) {
  if (!file) return false;
  if (g_buffer.owner == file && (g_buffer.flags & kUnwritten)) {
    // A seek to the end of the held data continues it (deferred blocks that
    // follow one another go to the file in one transfer); any other seek
    // writes it first.
    if (origin == kSeekStart && position == HeldEnd(file)) return true;
    WriteBack();
  }
  if (origin == kSeekStart && position == file->position) return true;
  int64_t target = position;
  if (origin == kSeekCurrent) target += file->position;
  else if (origin == kSeekEnd) target += file->size;
  int64_t magnitude = position < 0 ? -static_cast<int64_t>(position) : position;
  if (magnitude > file->size) {
    file->size = MeasureSize(file);
    if (magnitude > file->size) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(static_cast<uint32_t>(position)));
      ReportError(kErrSeekError, "Seek error byte", hex, "in file", file->name);
      return false;
    }
  }
  if (target < 0 || target > INT32_MAX) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(static_cast<uint32_t>(position)));
    ReportError(kErrCannotSeek, "Cannot seek to byte", hex, "in file", file->name);
    file->position = 0;
    return false;
  }
  file->position = static_cast<int32_t>(target);
  return true;
}

int32_t TellFile(BufferedFile* file) {
  if (!file) return 0;
  if (g_buffer.owner == file && (g_buffer.flags & kUnwritten)) return file->position + g_buffer.fill;
  return file->position;
}

// ---- Blocks ----

// A transfer is at most the shared buffer's size: a longer one is reported
// (error 139 for a read, 141 for a write) and cut to it.
static int WithinTransferLimit(int error, int count, const BufferedFile* file) {
  if (count <= kSharedBufferData) return count;
  char n[16], limit[16];
  std::snprintf(n, sizeof n, "%d", count);
  std::snprintf(limit, sizeof limit, "%d", kSharedBufferData);
  ReportError(error, "Record size", n, "is too long, limit", limit, "in file", file->name);
  return kSharedBufferData;
}

uint8_t* ReadBlock(BufferedFile* file, int count, int* got) {
  if (got) *got = 0;
  if (!file) return nullptr;
  if (count < 0) count = 0;
  count = WithinTransferLimit(kErrReadTooLong, count, file);
  if (!Attach(file)) return nullptr;
  if (file->state & bfstate::kStale) {
    EmptyBuffer();
    file->state &= static_cast<uint16_t>(~bfstate::kStale);
  }
  ++g_reads;
  LogTransfer(" Read", count, file->position, file);
  int n = ReadRaw(file, g_buffer.data, count, file->position);
  if (n < 0) {
    EmptyBuffer();
    ReportError(kErrCannotReadFile, "Cannot Read in file", file->name);
    return nullptr;
  }
  // Bytes past the end of the file read as zero, never as an older file's data.
  std::memset(g_buffer.data + n, 0, static_cast<size_t>(count - n));
  g_buffer.base = file->position;
  g_buffer.fill = static_cast<uint16_t>(n);
  file->position += n;
  if (got) *got = n;
  return g_buffer.data;
}

bool WriteBlock(BufferedFile* file, const void* source, int count) {
  if (!file) return false;
  if (count < 0) count = 0;
  count = WithinTransferLimit(kErrWriteTooLong, count, file);
  if (!Attach(file)) return false;
  file->state &= static_cast<uint16_t>(~bfstate::kStale);
  ++g_writes;
  LogTransfer("Write", count, file->position, file);
  if (source != g_buffer.data) std::memmove(g_buffer.data, source, static_cast<size_t>(count));
  bool ok = WriteRaw(file, g_buffer.data, count, file->position);
  EmptyBuffer();
  if (!ok) {
    ReportError(kErrCannotWriteFile, "Cannot write to file", file->name);
    return false;
  }
  file->position += count;
  if (file->position > file->size) file->size = file->position;
  return true;
}

// Deferred blocks. While unwritten data is held for a file (lines or blocks)
// the file's known position is the file position of the held data's first
// byte and TellFile is where the held data ends; the size already counts it.
bool DeferBlock(BufferedFile* file, const void* source, int count) {
  if (!file) return false;
  if (count < 0) count = 0;
  count = WithinTransferLimit(kErrWriteTooLong, count, file);
  bool continues = g_buffer.owner == file && (g_buffer.flags & kUnwritten) &&
                   g_buffer.fill + count <= kSharedBufferData;
  if (!continues) {
    // The source may lie in the shared buffer (a block just read): keep it
    // while the buffer is written back and emptied.
    uint8_t keep[kSharedBufferData];
    const uint8_t* src = static_cast<const uint8_t*>(source);
    if (src >= g_buffer.data && src < g_buffer.data + sizeof g_buffer.data) {
      std::memcpy(keep, src, static_cast<size_t>(count));
      source = keep;
    }
    bool ok = Attach(file);
    EmptyBuffer();
    if (!ok) return false;
    g_buffer.base = file->position;
    std::memcpy(g_buffer.data, source, static_cast<size_t>(count));
  } else {
    std::memmove(g_buffer.data + g_buffer.fill, source, static_cast<size_t>(count));
  }
  g_buffer.fill = static_cast<uint16_t>(g_buffer.fill + count);
  if (count > 0) g_buffer.flags |= kUnwritten;
  file->state &= static_cast<uint16_t>(~bfstate::kStale);
  int64_t end = HeldEnd(file);
  if (end > file->size) file->size = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
  return true;
}

bool FlushFileData(BufferedFile* file) {
  if (!file || g_buffer.owner != file || !(g_buffer.flags & kUnwritten)) return true;
  return WriteBack();
}

bool HoldsUnwritten(const BufferedFile* file) { return HeldEnd(file) != 0; }

// ---- Lines ----

namespace {

// Refills the buffer from the file's position; false when nothing could be read.
bool Refill(BufferedFile* f) {
  int32_t want = f->size - f->position;
  if (want > kSharedBufferData - 1) want = kSharedBufferData - 1;
  if (want <= 0) return false;
  EmptyBuffer();
  ++g_reads;
  LogTransfer(" Read", want, f->position, f);
  int n = ReadRaw(f, g_buffer.data, want, f->position);
  if (n <= 0) {
    if (n < 0) ReportError(kErrCannotReadFile, "Cannot Read in file", f->name);
    else f->size = f->position;  // the file was shorter than we knew
    EmptyBuffer();
    return false;
  }
  g_buffer.base = f->position;
  g_buffer.fill = static_cast<uint16_t>(n);
  g_buffer.data[n] = 0;
  return true;
}

// Whether the shared buffer holds this file's data at its position.
bool HeldAtPosition(const BufferedFile* f) {
  if (g_buffer.owner != f || g_buffer.fill == 0) return false;
  int32_t start = f->position - g_buffer.base;
  return start >= 0 && start < g_buffer.fill;
}

// The first line end (CR, LF, Ctrl-Z, and 0x8D with the soft-return option) in
// d[start, fill), or fill. Searched in windows so that a file without one kind
// of line end is not scanned to the end of the buffer for every line.
int FindLineEnd(const uint8_t* d, int start, int fill, bool soft) {
  constexpr int kWindow = 256;
  for (int a = start; a < fill; a += kWindow) {
    size_t n = static_cast<size_t>(std::min(kWindow, fill - a));
    const uint8_t* p = d + a;
    for (uint8_t c : {uint8_t('\n'), uint8_t('\r'), uint8_t(0x1A), uint8_t(0x8D)}) {
      if (c == 0x8D && !soft) continue;
      if (const void* hit = std::memchr(p, c, n)) n = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    }
    if (static_cast<int>(n) < std::min(kWindow, fill - a)) return a + static_cast<int>(n);
  }
  return fill;
}

// The first byte in d[start, fill) that a line cannot simply be copied past:
// a line end (as FindLineEnd), a tab or a zero byte; fill when none. Sixteen
// bytes are tested at a time where the machine allows.
int FindLineSpecial(const uint8_t* d, int start, int fill, bool soft) {
  int i = start;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i eof = _mm_set1_epi8(0x1A);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i zero = _mm_setzero_si128();
  const __m128i softReturn = _mm_set1_epi8(static_cast<char>(soft ? 0x8D : '\n'));
  for (; i + 16 <= fill; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, eof), _mm_cmpeq_epi8(x, tab)));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(x, softReturn)));
    if (const int bits = _mm_movemask_epi8(m)) return i + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  for (; i < fill; ++i) {
    const uint8_t c = d[i];
    if (c == '\n' || c == '\r' || c == 0x1A || c == '\t' || c == 0 || (soft && c == 0x8D)) return i;
  }
  return fill;
}

}  // namespace

const char* ReadLine(BufferedFile* file) { return ReadLine(file, nullptr); }

const char* ReadLine(BufferedFile* file, int* length) {
  if (!file) return nullptr;
  if (!Attach(file)) return nullptr;
  if (file->position >= file->size) return nullptr;
  if (!HeldAtPosition(file) && !Refill(file)) return nullptr;
  const bool soft = FlagOn(sysflag::kSoftReturn);
  int start = 0, end = 0, next = 0;
  bool plain = false;  // no tab and no zero byte before the line end
  for (int pass = 0; pass < 2; ++pass) {
    start = file->position - g_buffer.base;
    int fill = g_buffer.fill;
    end = FindLineSpecial(g_buffer.data, start, fill, soft);
    const uint8_t stop = end < fill ? g_buffer.data[end] : 0;
    plain = end == fill || (stop != '\t' && stop != 0);
    if (!plain) end = FindLineEnd(g_buffer.data, end, fill, soft);
    next = end;
    if (next < fill) {
      uint8_t t = g_buffer.data[next++];
      if (t != '\n') {
        while (next < fill) {
          uint8_t c = g_buffer.data[next];
          if (c == '\n') {
            ++next;
            break;
          }
          if (c != '\r' && c != 0x1A && c != 0x8D && c != 0) break;
          ++next;
        }
      }
    }
    // A line (or its line end) running into the end of the held data while the
    // file goes on is read again from its start, unless it already fills the
    // buffer on its own.
    bool more = g_buffer.base + fill < file->size;
    if (pass == 0 && more && next >= fill && start > 0) {
      if (!Refill(file)) return nullptr;
      continue;
    }
    // A line end whose LF lies just past a full buffer: take that LF too.
    if (more && next >= fill && end < fill && g_buffer.data[next - 1] != '\n') {
      uint8_t peek = 0;
      if (ReadRaw(file, &peek, 1, g_buffer.base + fill) == 1 && peek == '\n') ++next;
    }
    break;
  }
  // A Ctrl-Z ends the file (the line itself holds none: it is a line end).
  if (const void* z = std::memchr(g_buffer.data + end, 0x1A, static_cast<size_t>(next - end)))
    file->size = g_buffer.base + static_cast<int32_t>(static_cast<const uint8_t*>(z) - g_buffer.data);
  g_buffer.data[end] = 0;
  file->position = g_buffer.base + next;
  file->state |= bfstate::kStale;
  // Copy, expanding tabs to the next multiple of 8 columns. The line stops at
  // a zero byte inside it.
  const uint8_t* from = g_buffer.data + start;
  int n = 0;
  if (plain) {
    n = std::min(end - start, kMaxLineLength);
    std::memcpy(g_line, from, static_cast<size_t>(n));
  } else if (const int chars = static_cast<int>(std::strlen(reinterpret_cast<const char*>(from)));
             !std::memchr(from, '\t', static_cast<size_t>(chars))) {
    n = std::min(chars, kMaxLineLength);
    std::memcpy(g_line, from, static_cast<size_t>(n));
  } else {
    for (const uint8_t* p = from; *p && n < kMaxLineLength; ++p) {
      if (*p == '\t') {
        do g_line[n++] = ' ';
        while (n % 8 != 0 && n < kMaxLineLength);
      } else {
        g_line[n++] = static_cast<char>(*p);
      }
    }
  }
  g_line[n] = 0;
  while (n > 1 && g_line[n - 1] == ' ') g_line[--n] = 0;
  if (length) *length = n;
  return g_line;
}

bool WriteLine(BufferedFile* file, const char* text) {
  if (!file) return false;
  if (!Attach(file)) return false;
  if (!(g_buffer.flags & kUnwritten)) {
    // The buffer may hold data read from this file: start empty at the position.
    EmptyBuffer();
    g_buffer.base = file->position;
  }
  bool ok = true;
  auto put = [&](const char* s, int len) {
    while (len > 0) {
      if (g_buffer.fill + len > kLineBufferUsable && g_buffer.fill > 0) {
        ok = WriteBack() && ok;
        g_buffer.base = file->position;
      }
      int room = kLineBufferUsable - g_buffer.fill;
      int piece = len < room ? len : room;
      std::memcpy(g_buffer.data + g_buffer.fill, s, static_cast<size_t>(piece));
      g_buffer.fill = static_cast<uint16_t>(g_buffer.fill + piece);
      g_buffer.flags |= kUnwritten;
      s += piece;
      len -= piece;
    }
  };
  put(text ? text : "", static_cast<int>(std::strlen(text ? text : "")));
  put("\r\n", 2);
  file->state |= bfstate::kStale;
  return ok;
}

bool FlushSharedBuffer() {
  bool ok = WriteBack();
  return ok;
}

bool ResizeFile(BufferedFile* file, int32_t size) {
  if (!file) return false;
  if (g_buffer.owner == file) {
    WriteBack();
    EmptyBuffer();
  }
  if (size < 0 || ftruncate(file->handle, size) != 0) {
    ReportError(kErrCannotResizeFile, "Cannot resize file", file->name);
    return false;
  }
  file->size = size;
  return true;
}

int32_t MeasureFile(BufferedFile* file) {
  if (!file) return 0;
  file->size = MeasureSize(file);
  return file->size;
}

// ---- Locks ----

bool LockFile(BufferedFile* file) {
  if (!g_multiUser) return true;
  if (!file) return false;
  if (file->lockDepth == 0 && !SetLock(file, LockType(file), 0, 1)) return false;
  ++file->lockDepth;
  return true;
}

bool UnlockFile(BufferedFile* file) {
  if (!g_multiUser) return true;
  if (!file || file->lockDepth == 0) return false;
  if (--file->lockDepth == 0) {
    // What was written under the lock reaches the file before it is given up.
    FlushFileData(file);
    return SetLock(file, F_UNLCK, 0, 1);
  }
  return true;
}

int LockDepth(const BufferedFile* file) { return file ? file->lockDepth : 0; }

bool LockRegion(BufferedFile* file, int32_t offset, int32_t length) {
  if (!g_multiUser) return true;
  if (!file || length <= 0 || offset < 0) return false;
  // A region that covers byte 0 needs no separate file lock (releasing it would
  // also release the region's first byte).
  bool around = offset > 0;
  if (around && !LockFile(file)) return false;
  bool ok = SetLock(file, LockType(file), offset, length);
  if (around) UnlockFile(file);
  return ok;
}

bool UnlockRegion(BufferedFile* file, int32_t offset, int32_t length) {
  if (!g_multiUser) return true;
  if (!file || length <= 0 || offset < 0) return false;
  FlushFileData(file);
  return SetLock(file, F_UNLCK, offset, length);
}

void SetFileLocking(bool multiUser) { g_multiUser = multiUser; }
bool FileLocking() { return g_multiUser; }

// ---- Statistics and log ----

int32_t FileReads() { return g_reads; }
int32_t FileWrites() { return g_writes; }
void ResetFileCounters() {
  g_reads = 0;
  g_writes = 0;
}
int32_t OpenFileCount() { return g_openCount; }

void SetIoLog(FILE* stream) {
  g_logChecked = true;
  g_log = stream;
}
FILE* IoLog() { return g_log; }

}  // namespace quen::store
