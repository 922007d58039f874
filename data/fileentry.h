// The file list: one FileEntry per distinct file name used by the File and Db
// methods. An entry opens and re-opens its BufferedFile in whatever mode a
// method needs, keeps the position across re-opens, carries the file's map and
// the state of a dBASE table, and is freed when the method that created it
// returns.
//
// Names. A program names a file any way DOS allows ("Data\Cust.Dat",
// "c:/data/cust.dat", any case, spaces inside). The entry's key is the full
// absolute upper-case path (NameKey, never cut), so every spelling of one file
// shares one entry; the entry opens the file by the Linux path resolved when it
// was created (existing components matched whatever their case, new ones kept
// as written).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/bufferedfile.h"
#include "store/value.h"

namespace quen::data {

using store::BufferedFile;
using store::Value;

// The widest record a map may describe and a read may transfer.
constexpr int kMaxRecordWidth = 10240;

// One field of a file map (one field line of the map text).
struct MapField {
  char dbname[11] = {};   // name in a dBASE header (at most 10 characters)
  char dbtype[2] = {};    // "C", "N", "D", "L", "M", another letter, or "" when not given
  uint16_t len = 0;       // width in the record, bytes
  uint16_t dec = 0;       // decimals (dBASE header only)
  std::string member;     // the structure member (lower case)
};

// One index of a dBASE table (an Ntx line of its map).
struct NtxDef {
  BufferedFile* handle = nullptr;  // the open index file, or none
  std::string file;                // the index file name as written in the map
  std::string keyExpression;       // the Exp: expression (one line)
  uint16_t keyWidth = 0;           // the Wid: width of a key
  void* state = nullptr;           // kept by the index layer; released through g_fileEntryHooks
};

// Table flags of a dBASE table.
namespace tableflag {
constexpr uint16_t kFound = 1;
constexpr uint16_t kEof = 2;
constexpr uint16_t kBof = 4;
constexpr uint16_t kSoftSeek = 8;
constexpr uint16_t kDeleted = 16;
}  // namespace tableflag

struct FileEntry {
  BufferedFile* handle = nullptr;  // the open file, or none when closed
  std::string name;                // the comparison key: absolute upper-case path
  std::string path;                // the Linux path it is opened by
  char mode[5] = {};               // the mode the handle was opened with ("" when closed)
  bool ok = true;                  // false once a read returned nothing
  uint32_t depth = 0;              // call depth that owns the entry (0: until the program stops)
  int job = 0;                     // the job that created it
  int32_t savedPosition = 0;       // position kept across a close for a mode change (0: none)
  char mapType[6] = {};            // "dlm", "sdf", "fixed", "unix", "3" (dBASE) or "" (unmapped)
  std::string mapClass;            // class of the structures reads create ("" none)
  FileEntry* next = nullptr;
  std::vector<MapField> fields;
  std::vector<NtxDef> ntx;
  uint16_t ntxOrder = 0;           // controlling index of a table (0: natural order)
  uint16_t recordWidth = 0;        // bytes per record (0: line-oriented)
  uint16_t headerLength = 0;       // bytes before the first record
  int32_t currentRecord = 0;       // current record of a table
  uint16_t tableFlags = 0;         // tableflag bits
  std::vector<uint8_t> oldRecord;  // the record as last read (dBASE)
  std::vector<uint8_t> newRecord;  // the record being built (dBASE)
  BufferedFile* memo = nullptr;    // the open memo file of a table
  bool tableOpen = false;          // the dBASE layer has read the header since the last open
  std::string pending;             // lines appended (append mode) not yet handed to the file
  // How a read lays the fields into a structure it makes, resolved once per
  // map (data/filemap.cpp): the word each field fills (1 on; fields naming
  // one member share it) and the name cell of each word (null for a name too
  // long for a cell of its own: made at each read).
  bool readPlanReady = false;
  bool readPlanUsable = false;     // no field needs the general path (memo fields)
  std::vector<uint16_t> fieldWords;
  std::vector<Value> memberNames;  // index 0: word 1
  std::vector<int> writeHints;     // per field: the word its member was last found at in a write
  std::vector<Value> writeNames;   // per field: its member's name cell when it fits a cell (else null)
};

// Appends bytes at the end of the file of an entry open in an append mode. The
// bytes are held by the entry (so that a file read and a file written in turn do
// not take the one shared buffer from each other) and reach the file at the
// latest when the entry is closed, moved, measured or locked.
void AppendToEntry(FileEntry* e, const uint8_t* bytes, size_t count);
// The same for bytes a caller appended to e->pending itself (the entry open in
// an append mode).
void PendingGrown(FileEntry* e);
// Writes what AppendToEntry holds; false when the write failed.
bool FlushEntry(FileEntry* e);

// Lifecycle hooks of the layers that keep state in an entry (the dBASE and
// index layer): called when an entry is closed (before its handles are closed
// here) and when it is freed. Registered by the table layer's installer; until
// then they do nothing.
struct FileEntryHooks {
  void (*closing)(FileEntry* e) = [](FileEntry*) {};
  void (*freeing)(FileEntry* e) = [](FileEntry*) {};
  // A method is about to use the entry's file (OpenForMethod, FlushEntry):
  // what a layer holds for it reaches the file first.
  void (*using_)(FileEntry* e) = [](FileEntry*) {};
};
extern FileEntryHooks g_fileEntryHooks;

// The cleaned form of a file name as a program wrote it: "[", "]" and 0xFF
// dropped, surrounding blanks removed, "-x-" made the drive "x:". Inner spaces
// and the full length are kept.
std::string CleanName(const char* name);
// The absolute Linux path a cleaned name is opened by (relative names resolved
// against the current directory).
std::string CleanNameOpenPath(const std::string& clean);

// The entry of a name: found by its key (case-insensitive full path) or, with
// create, made (closed, ok, depth = `depth` when >= 0 else the current call
// depth, job = the current job) and pushed at the head of the list. Null for an
// empty name, or when it does not exist and create is false.
FileEntry* FindFileEntry(const char* name, bool create, int depth = -1);
// The same without the memory of names already resolved.
FileEntry* FindFileEntryByKey(const char* name, bool create, int depth = -1);
// Forgets the names already resolved (the current directory changed).
void ForgetResolvedNames();
FileEntry* FileListHead();

// Opening for a method: reuse the handle when its mode is either mode; else
// close it (position saved) and open in the preferred then the alternative mode
// (alternative may be null); the saved position is restored as the modes
// allow. When both fail every entry is closed and the open tried once more;
// then error 123 "Can't open file" is reported and the result is false.
//
// Append modes (containing "a") write at the end of the file whatever the
// position; the read position saved before the switch is kept for the next
// reading mode.
bool OpenForMethod(FileEntry* e, const char* preferred, const char* alternative);
bool InAppendMode(const FileEntry* e);

// Closing keeps the entry and its map; with keepPosition the position is saved
// (for a mode change), else the saved position is forgotten. Sets ok.
void CloseEntry(FileEntry* e, bool keepPosition);
// Closes and frees an entry (with its map).
void FreeEntry(FileEntry* e);
// Closes every entry of every job, positions saved (the open retry).
void CloseAllEntries();
// Closes (position forgotten) every entry whose key is the name's key.
void CloseEntriesNamed(const char* name);
// Automatic closing at the return of a call at `depth` of the current job:
// every entry of the job at that depth or deeper is closed and freed (depth 0:
// every entry of the job).
void ReleaseFilesAtDepth(int depth);
// Frees every entry of every job (tests, shutdown).
void ReleaseAllFiles();

// Positioning: moves the open handle to header length + record × length when
// both are non-zero; sets ok. False only when the seek failed.
bool MoveToRecord(FileEntry* e, int32_t record, int32_t length);
// Moves the handle to the end of the file (unwritten data counted).
bool MoveToEnd(FileEntry* e);
// The file's current length (unwritten data counted) through the open handle.
int32_t EntryFileLength(FileEntry* e);

// Installs the automatic closing into the interpreter's call-level release and
// the close-by-name hook of the buffered file layer.
void InstallFileEntries();

}  // namespace quen::data
