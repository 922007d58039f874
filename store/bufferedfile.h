// Buffered file I/O: every disk transfer of the system goes through this layer.
// Names are cleaned and made full; open files are kept in a list; one shared
// buffer of 10,240 data bytes serves as the block buffer of the record files and
// as the line buffer of text files (only one file's data is held at a time).
//
// Files are opened by their Linux path (platform/dosname.h LinuxPath); the
// upper-case absolute path (NameKey) is what names are compared by and what
// programs and the I/O log are shown.
//
// The I/O log: when the environment variable QUEN_IOLOG names a file, one line
// per transfer is appended to it ("File  Read %6d bytes at %lx in file %s",
// "File Write ..."). SetIoLog replaces the stream (tests, a diagnostic setting).
#pragma once

#include <cstdint>
#include <cstdio>

namespace quen::store {

constexpr int kFileNameSize = 81;       // shown name: 80 characters and the zero
constexpr int kSharedBufferData = 10240;
constexpr int kLineBufferUsable = 10236;
constexpr int kMaxLineLength = 32767;

// State bits of a BufferedFile.
namespace bfstate {
constexpr uint16_t kStale = 0x0001;  // the shared buffer may hold stale data for this file
}

struct BufferedFile {
  int handle;                 // POSIX file descriptor
  char name[kFileNameSize];   // full path, upper case, as shown
  char mode[10];              // the mode text given to OpenFile
  int32_t position;           // current position as this layer knows it
  int32_t size;               // file size (see OpenFile, WriteBlock, ResizeFile, ReadLine)
  uint16_t lockDepth;         // nesting of LockFile (multi-user mode)
  uint16_t state;             // bfstate bits
  bool writable;              // opened for writing (decides the kind of POSIX lock)
  BufferedFile* next;         // next open file
};

// Names. CleanFileName: up to the first space, without "[", "]" and 0xFF, the form
// "-x-" becomes "x:"; at most 80 characters, always terminated (out: 81 bytes).
void CleanFileName(const char* name, char out[kFileNameSize]);
// FullPath: drive, directory, name, extension; a missing extension becomes
// defaultExt, nameSource (optional) replaces the name by its base name (at most 8
// characters), forcedExt (optional) replaces the extension; the result is the
// absolute upper-case name (out: 81 bytes; a longer path is cut). Extensions are
// given with their dot (".qns") or without it. Returns out.
char* FullPath(const char* path, const char* nameSource, char out[kFileNameSize], const char* defaultExt,
               const char* forcedExt);
// The same name as FullPath but as the Linux path to open (case as found on disk
// or as written for new components). Returns the length written (cut at size-1).
int FullPathLinux(const char* path, const char* nameSource, char* out, int size, const char* defaultExt,
                  const char* forcedExt);

// Open files. Mode text, case-insensitive: "r" read-only; "w" or "a" write with
// create; "+" makes either read-write (keeping create) or, alone, write; other
// characters ignored. A file is never truncated; the position starts at 0.
BufferedFile* OpenFile(const char* mode, const char* name);
bool CloseFile(BufferedFile* file);

// What the file layer asks of the layers above. The window manager shows
// "File locked . . ." while a locked file is waited for (until it registers,
// nothing is shown). The File library closes its own entry of a file that is
// deleted or replaced, and tells whether one file is up to date with another
// (until it registers, no entry is closed and the files' times are compared).
bool FileNotOlder(const char* a, const char* b);  // false when b exists and a is missing or older
struct FileLinks {
  void (*showFileLocked)(bool on) = [](bool) {};
  void (*closeLibraryFile)(const char* name) = [](const char*) {};
  bool (*upToDate)(const char* a, const char* b) = FileNotOlder;
};
extern FileLinks g_fileLinks;
BufferedFile* OpenFiles();               // head of the list of open files
bool DeleteFile(const char* name);       // true if the file is gone without error
bool BackupFile(const char* name);       // rename to ".bak", replacing an older backup

// Origins of SeekFile.
constexpr int kSeekStart = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;
bool SeekFile(BufferedFile* file, int32_t position, int origin);
int32_t TellFile(BufferedFile* file);

// Blocks: at most 10,240 bytes per call (error 139 above, cut to the limit). The
// result points into the shared buffer, valid until the next call of this layer;
// bytes past the end of the file read as zero and *got (optional) says how many
// bytes came from the file. Null after a read error.
uint8_t* ReadBlock(BufferedFile* file, int count, int* got = nullptr);
bool WriteBlock(BufferedFile* file, const void* source, int count);
// DeferBlock: writes like WriteBlock at the file's position, but the bytes may
// stay in the shared buffer as unwritten data until it is needed otherwise (a
// read, another file, a seek anywhere but to their end, a lock given up,
// FlushFileData, FlushSharedBuffer, closing or resizing the file). Deferred
// blocks that follow one another in the file reach it in one transfer (one
// file write counted, one log line). A failure may thus be reported by a later
// call (error 142). The size counts the held bytes at once.
bool DeferBlock(BufferedFile* file, const void* source, int count);
// Writes the unwritten data held for this file now (true when none is held).
bool FlushFileData(BufferedFile* file);
bool HoldsUnwritten(const BufferedFile* file);

// Lines: ReadLine gives the next line (tabs expanded, trailing spaces removed) in
// a line area of this layer, valid until the next ReadLine; null at the end.
const char* ReadLine(BufferedFile* file);
// The same, giving the line's length in *length.
const char* ReadLine(BufferedFile* file, int* length);
bool WriteLine(BufferedFile* file, const char* text);
// Writes the unwritten data of the shared buffer to its file now.
bool FlushSharedBuffer();

bool ResizeFile(BufferedFile* file, int32_t size);
// Measures the size again (another process may have grown the file).
int32_t MeasureFile(BufferedFile* file);

// Locks (effective in multi-user mode only; otherwise they succeed at once). The
// file lock is byte 0, nested by lockDepth; a region lock takes the file lock
// around it. POSIX open-file-description locks: a write lock when the file is
// open for writing, else a read lock.
bool LockFile(BufferedFile* file);
bool UnlockFile(BufferedFile* file);
int LockDepth(const BufferedFile* file);
bool LockRegion(BufferedFile* file, int32_t offset, int32_t length);
bool UnlockRegion(BufferedFile* file, int32_t offset, int32_t length);
void SetFileLocking(bool multiUser);  // the multi-user bit, set by SetMultiUser
bool FileLocking();

// Statistics (status screen).
int32_t FileReads();
int32_t FileWrites();
void ResetFileCounters();
int32_t OpenFileCount();  // files open now in this layer

// The I/O log stream (null: none). Opened from QUEN_IOLOG at the first open.
void SetIoLog(FILE* stream);
FILE* IoLog();

}  // namespace quen::store
