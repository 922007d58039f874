// Record files: the swap file and the class files. A file is a sequence of
// 64-byte units; a record is a chain of small (1 unit) or large (16 units)
// blocks; unit 0 holds the header. Byte-exact, little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/value.h"

namespace quen::store {

struct BufferedFile;

constexpr int kUnit = 64;
constexpr int kSmallData = 59;
constexpr int kLargeData = 1019;
constexpr int kRecordBufferSize = 32767;

struct RecordFileHeader {
  uint8_t bytes[30];
};

struct RecordFile {
  char name[81];          // full path, upper case (the key for comparing names)
  char openName[4096];    // the name used to open the file on Linux
  uint16_t state;         // bit 0 open, bit 1 header loaded, bit 3 temporary, bit 4 closed by program
  BufferedFile* handle;
  RecordFile* next;
  RecordFileHeader header;
  uint16_t number;        // 1 = swap file
  bool headerDirty;
  // Ours: the full comparison key (the 81-byte name is cut for long paths) and
  // the nesting of record operations on this file.
  char key[4096];
  uint16_t opDepth;
  // The rollback journal of the transaction under way ("NAME-journal" beside
  // the file): the original bytes of every unit changed since the last commit.
  bool inTransaction;
  int journalFd;                  // -1: none (the transaction runs unprotected)
  int64_t journalEnd;             // where the next entry goes
  int64_t originalSize;           // the file's length when the transaction began
  std::vector<bool> savedUnits;   // units whose original is in the journal
  bool commitPending;             // a commit was asked for during an operation
  bool committing;
  // The consistency check made when the file is first opened.
  // Multi-user mode: the file as this process last left it (length and
  // modification time), to tell at the next operation whether another process
  // changed it meanwhile.
  int64_t seenSize;
  int64_t seenTime;
  bool changedElsewhere;          // seen so at the start of an operation, not yet taken
  bool checked;
  bool damaged;
  char damage[160];               // the first inconsistency found
};

// State bits of a RecordFile.
namespace rfstate {
constexpr uint16_t kOpen = 0x0001;
constexpr uint16_t kHeaderLoaded = 0x0002;
constexpr uint16_t kTemporary = 0x0008;
constexpr uint16_t kClosedByProgram = 0x0010;
}  // namespace rfstate

// Header fields (unit 0).
constexpr int kHeaderVersion = 21;
uint32_t HeaderGet32(const RecordFileHeader& h, int at);
void HeaderPut32(RecordFileHeader& h, int at, uint32_t v);
void InitHeader(RecordFileHeader& h);

// Block flags.
constexpr uint8_t kBlockLarge = 0x01;
constexpr uint8_t kBlockFirst = 0x02;
constexpr uint8_t kBlockLocked = 0x04;

// WriteRecord caller flags.
constexpr int kWriteCacheable = 0x01;  // single-block large record, may stay in the block cache
constexpr int kWriteLarge = 0x02;      // large blocks whatever the size
constexpr int kWriteThrough = 0x04;    // large single block, straight to the file (cache write-back)

// The list of record files; its head is the current file.
RecordFile* FindRecordFile(const StoreRef& ref);
RecordFile* FindRecordFileNumber(uint16_t number);
RecordFile* CurrentRecordFile();
// UseRecordFile: true when the file was new to the list (just entered). A file
// the program closed is opened again by using it.
bool UseRecordFile(int stackLevel, bool temporary, const char* name);
void RestoreRecordFile(int stackLevel);
void MakeCurrent();
void CloseRecordFile(const char* name, bool writeBack);
bool ReopenRecordFile(const char* name);
// Closes the file and takes its entry out of the list (a work file that has
// served its purpose, the rebuild's temporary file). When it holds the
// highest number given out, that number is given out again.
void ForgetRecordFile(const char* name);
// Whether this process has the class file to itself: in multi-user mode its
// open lock is made exclusive, which fails while another process has the file
// open (ShareRecordFile makes it shared again). Single-user mode opens every
// class file exclusively.
bool TakeRecordFileExclusive(uint16_t number);
void ShareRecordFile(uint16_t number);
void CloseAllRecordFiles(bool keepSwap);
// The swap file, entered as temporary file number 1 after closing every record
// file; sets the cache reserve to 6000. It is guarded by a lock for as long as
// it is used: when a live interpreter holds the file of that name, a unique
// name beside it ("swapXXXX.qns") is taken instead (see SwapFileName).
void OpenSwapFile(const char* name, bool keepContent);

// Records. Positions are unit numbers; a StoreRef with position 0 is new.
int ReadRecord(int count, void* destination, const StoreRef& ref);  // bytes read
bool WriteRecord(int count, int flags, const void* source, StoreRef& ref);
bool DeleteRecord(const StoreRef& ref);
bool LockRecord(const StoreRef& ref);
bool UnlockRecord(const StoreRef& ref);
bool IsRecordLocked(const StoreRef& ref);
// NextRecordHead: from ref's record (position 0: the start) to the first block of
// the next live record in unit order; destination gets up to 1019 bytes of it
// (following its chain). False at the end of the file.
bool NextRecordHead(uint8_t destination[kLargeData], StoreRef& ref);

uint32_t FileRoot(uint16_t file);
void SetFileRoot(uint16_t file, uint32_t root);
uint16_t FileVersion(uint16_t file);
uint32_t FileEnd(uint16_t file);

// The large-block cache inside the record buffer.
void SetCacheReserve(int bytes);
void WriteBackCache();
void ClearCache();
int BlockCacheSlots();
// Cache access for the index layer: the 1019 data bytes of a slot (1024 bytes
// may be addressed from the returned pointer). Null on a miss / no slot free /
// multi-user mode.
uint8_t* BlockCacheLookup(const StoreRef& ref, bool writing);
uint8_t* BlockCacheInsert(const StoreRef& ref, const uint8_t* data, bool writing);
void BlockCachePin(const uint8_t* data, bool pin);  // pointer into a slot's data
void BlockCacheDrop(const StoreRef& ref);           // forget a slot without writing it

// Commit points. A class file changes inside a transaction whose originals
// are kept in a rollback journal beside it; a commit writes every cached block
// and the header of the file, then removes the journal. A journal left by a
// process that died is rolled back when the file is next opened (or, in
// multi-user mode, when the file lock is next taken), so the file always holds
// what it held at its last commit. Single-user mode commits at every flush
// (WriteBackCache) and when the file is closed; multi-user mode at the end of
// every operation, before the file lock is given up. A commit asked for while
// an operation on the file is under way waits for its end. CommitRecordFiles
// commits every class file (its cached blocks, held blocks and header); the
// swap file, which needs no commit, is left as it is. WriteBackCache writes
// back every cached block of every file and commits the class files.
void CommitRecordFiles();
// Multi-user mode: whether another process changed a shared class file since
// this one last used it (each such file counts as seen afterwards). Records of
// it held in memory may then be stale: the caller flushes them out at a point
// where a flush is safe. (An operation that finds its file changed also asks
// the next memory check for a flush.)
bool TakeSharedChanges();
// The journal's name for a record file's Linux path.
std::string JournalPathOf(const char* path);
// Rolls a hot journal (one whose writer is gone) of the file at `path` back
// into the file; true when one was rolled back. Used at open and by tools.
bool RollBackJournal(const char* path);

// Damage. When a class file is first opened its structure is checked; a file
// that fails the check is not used: opening it reports error 105 "Cannot open
// file NAME (damaged)" (unless a caller probes it first, see ProbeRecordFile).
// ProbeRecordFile opens the file (rolling back a hot journal) and checks it
// without reporting damage: 0 sound, 1 damaged (the text in `damage`), -1 it
// cannot be opened. For a program's class file (`program`) records without
// an index root are damage too: its methods are found through the index. RecreateRecordFile empties the file on disk (removing its
// journal) and starts it again with a new header.
int ProbeRecordFile(uint16_t file, const char** damage, bool program);
bool RecreateRecordFile(uint16_t file);

// Bracket several record operations on one file as one (the file lock and the
// header's reload/write-back of multi-user mode; the header write at the end of
// a changing operation in single-user mode). False if the file cannot be used.
bool EnterRecordFile(uint16_t file);
void LeaveRecordFile(uint16_t file);
// The name the swap file got (another interpreter holding the configured one
// makes us take a unique name beside it).
const char* SwapFileName();
// Successful opens of record files (statistics).
int32_t RecordFileOpens();

// The work area (records are assembled here) and its size: a buffer of its own
// of 32,767 bytes, apart from the large-block cache.
uint8_t* RecordWorkArea();
int RecordWorkAreaSize();

// The current job's current file number (1 = swap file, 2.. class files).
uint16_t CurrentFileNumber();
void SetCurrentFileNumber(uint16_t number);

// Configuration bits this layer reads.
void SetMultiUser(bool on);
bool MultiUser();
void SetStoreDebug(bool on);
bool StoreDebug();

}  // namespace quen::store
