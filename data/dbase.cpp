// The built-in family of the class Db: dBASE III tables (.dbf) with memo files
// (.dbt) and NTX indexes (.ntx), read and written through the table's
// FileEntry and its map.
//
// Choices made here:
// - Files other dBASE readers take: a memo ends with two 0x1A bytes; the byte
//   0x1A follows the last record; the header is 32 x fields + 34 bytes long
//   (either common length is read by its stored length); logical fields hold
//   T or F; numbers are right-aligned with the field's decimals.
// - A memo's lines are separated by CR LF; the last line has none, so a memo
//   of one line is that line alone in other readers.
// - In single-user mode appended records, the record count and index pages
//   are held and committed together (see "single-user record I/O"); in
//   multi-user mode every change is written at once, under the table lock.
// - The table lock (byte 0) is waited for, up to kLockWaitMs: two stations
//   appending in turn never lose a record. A record lock (Db:Lock) is tried
//   once: the program decides what to do when another station holds it.
// - "found" is set by a seek whose key matches the start of the entry found;
//   with "softseek" on, a seek that finds no match stands on the next greater
//   key and returns its record. A seek makes the record found the current one.
// - Db:Pack drops the records marked deleted.
// - Errors this layer adds: 228 "Number does not fit field" (the field is
//   written as asterisks), 229 "Cannot create table" (a field the format
//   cannot hold), 230 "Index does not match its map" (key width or a damaged
//   index file).
#include "data/dbase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "data/dbf.h"
#include "data/dbfrecord.h"
#include "data/fileentry.h"
#include "data/filemap.h"
#include "data/files.h"
#include "data/ntx.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lang/texts.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "store/compound.h"
#include "store/pack.h"
#include "platform/headless.h"
#include "ui/keys.h"

#include "data/data_internal.h"

namespace quen::data {

namespace {

constexpr int kMemoBlock = 512;
constexpr int kLockWaitMs = 20000;
constexpr KeyCode kEscapeKey = 27;

// Records of a table read from the file at once: `count` records from the
// block's first (block b starts at record b x per-block + 1).
struct Block {
  std::vector<uint8_t> bytes;
  int32_t count = 0;
};

struct Table {
  std::vector<MapField> mapFields;     // the field lines of the map
  std::vector<MapField> headerFields;  // the fields as read from the header
  std::vector<int> offsets;            // byte offset of each field in a record
  int32_t count = 0;                   // record count (single-user: held here)
  int32_t diskCount = 0;               // the count the file's header holds
  std::set<int32_t> locked;            // records locked by Db:Lock
  int32_t lastRead = 0;                // the record the last-read buffer holds (0: none known)
  // Single-user mode (see "single-user record I/O"): blocks of records read,
  // kept equal to the file by every record this layer writes; appended
  // records not yet written (pendingFirst .. count); whether anything is held.
  std::unordered_map<int32_t, Block> blocks;
  std::vector<uint8_t> pending;
  int32_t pendingFirst = 0;
  bool dirty = false;
  std::chrono::steady_clock::time_point since;  // the first change held
  DbfPlan plan;              // where the fields' members sit in the structures converted
  std::vector<int> keyFields;  // per index: the field its key is (-1: an expression; -2: not known yet)
  std::vector<std::string> indexPaths;  // the paths of the index files opened
  NtxEntry found;  // the entry a lookup found (its key's storage kept from one to the next)
  // The block that held the record read last (a walk in natural order reads
  // one block's records in turn); null when blocks were dropped.
  int32_t lastBlock = -1;
  Block* lastBlockData = nullptr;
};

// The last-read buffer of the entry made to hold record n. In single-user mode
// a buffer that holds it already is taken as it is (only this layer writes the
// file, through that buffer); in multi-user mode it is read anew.
bool HoldRecord(FileEntry* e, Table& t, int32_t n);

std::unordered_map<const FileEntry*, Table> g_tables;
Value g_result;

Value* True() { return g_words.one; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameFields(const std::vector<MapField>& a, const std::vector<MapField>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].member != b[i].member || std::strcmp(a[i].dbname, b[i].dbname) != 0 || a[i].len != b[i].len ||
        a[i].dbtype[0] != b[i].dbtype[0])
      return false;
  return true;
}

// The table of an entry (the last one asked for is kept at hand: the map's
// nodes stay where they are until erased).
const FileEntry* g_lastEntry = nullptr;
Table* g_lastTable = nullptr;
Table& TableOf(FileEntry* e) {
  if (e != g_lastEntry || !g_lastTable) {
    g_lastTable = &g_tables[e];
    g_lastEntry = e;
  }
  return *g_lastTable;
}

// The fields of the map (the header's fields replace them in the entry once
// the table is open).
const std::vector<MapField>& MapFieldsOf(FileEntry* e, Table& t) {
  if (!e->tableOpen || !SameFields(e->fields, t.headerFields)) t.mapFields = e->fields;
  return t.mapFields;
}

// ---- names ----

std::string WithExtension(const std::string& path, const char* ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot)
                                                                                                 : path;
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  bool upper = false;
  for (char c : last)
    if (std::isalpha(static_cast<unsigned char>(c))) upper = std::isupper(static_cast<unsigned char>(c));
  std::string x = ext;
  if (upper) x = Upper(x);
  std::string candidate = base + x;
  struct stat st;
  if (stat(candidate.c_str(), &st) != 0) {
    std::string other = base + (upper ? Lower(ext) : Upper(ext));
    if (stat(other.c_str(), &st) == 0) return other;
  }
  return candidate;
}

std::string MemoPath(const FileEntry* e) { return WithExtension(e->path, ".dbt"); }

std::string IndexPath(const NtxDef& n) {
  std::string p = FileOpenPath(n.file.c_str());
  size_t slash = p.find_last_of('/');
  size_t dot = p.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) p = WithExtension(p, ".ntx");
  return p;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// ---- arguments ----

std::string ArgText(Value* const* args, int i) { return TextOrEmpty(ResolvedArg(args, i)); }

bool IsStructure(const Value* v) { return v && v->type() == kStructure; }

// The record a Record argument names: a structure's "qdbrec", a number, or
// the current record when missing or zero.
int32_t RecordArg(FileEntry* e, const Value* v) {
  int32_t n = 0;
  if (IsStructure(v)) n = DbfRecordNumber(TableOf(e).plan, v);
  else if (v && !v->isNull()) n = ValueToInt(v);
  return n ? n : e->currentRecord;
}

// ---- locks ----

bool LoadHeader(FileEntry* e, Table& t, bool indexes);

// Multi-user: a table another station packed is a new file under the old
// name. One held open from before is taken up anew (handle, memo, indexes).
bool Replaced(const FileEntry* e) {
  struct stat held, named;
  if (!e->handle || fstat(e->handle->handle, &held) != 0 || stat(e->path.c_str(), &named) != 0) return false;
  return held.st_ino != named.st_ino || held.st_dev != named.st_dev;
}

bool TableLock(FileEntry* e) {
  if (!FileLocking()) return true;
  auto start = std::chrono::steady_clock::now();
  bool takenUp = false;
  for (;;) {
    if (LockFile(e->handle)) {
      if (takenUp) {
        // The packed table's header and indexes are read under its lock (the
        // packing station rewrites the indexes while it holds the table).
        if (LoadHeader(e, TableOf(e), true)) return true;
        UnlockFile(e->handle);
        CloseEntry(e, false);
        return false;
      }
      if (LockDepth(e->handle) > 1 || !Replaced(e)) return true;
      UnlockFile(e->handle);
      CloseEntry(e, false);
      if (!OpenForMethod(e, "r+b", "rb")) return false;
      takenUp = true;
      continue;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kLockWaitMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
void TableUnlock(FileEntry* e) {
  if (FileLocking()) UnlockFile(e->handle);
}

// ---- header and records ----

int32_t RecordPosition(const FileEntry* e, int32_t n) {
  return static_cast<int32_t>(e->headerLength + static_cast<int64_t>(n - 1) * e->recordWidth);
}

int32_t RecordCount(FileEntry* e, Table& t) {
  if (!FileLocking()) return t.count;
  FlushFileData(e->handle);
  int got = 0;
  if (!SeekFile(e->handle, 4, kSeekStart)) return t.count;
  const uint8_t* p = ReadBlock(e->handle, 4, &got);
  if (p && got == 4) t.count = static_cast<int32_t>(dbf::Get32(p));
  return t.count;
}

// ---- single-user record I/O ----
//
// While one program owns the table (single-user mode), records are read in
// blocks and kept (up to kMaxCachedBlocks), appended records are held in
// memory, and the index pages changed are held by the index layer. A commit
// writes what is held in an order that keeps the file whole whatever moment
// a program is stopped at: the appended records (past the header's count,
// where no reader looks) and the end-of-file byte, then the index pages, then
// the record count that takes the records in. A program killed between
// commits leaves the table and its indexes as the last commit left them: no
// record the count does not take in, no counted record missing from an
// index. A commit comes at the latest kCommitMs after the first change held,
// when much is held, when the table is closed (every method's return and the
// program's end close it), when a written record changes a key, and before a
// pack. In multi-user mode every change reaches the file at once.
constexpr size_t kMaxCachedBlocks = 3200;     // 32 MB of records read
constexpr size_t kMaxPendingBytes = 4 << 20;  // appended records held
constexpr size_t kMaxHeldPages = 8192;        // index pages held, per index
constexpr int kCommitMs = 1000;

bool SingleUser() { return !FileLocking(); }

int32_t RecordsPerBlock(const FileEntry* e) { return std::max(1, kSharedBufferData / std::max<int>(1, e->recordWidth)); }

void DropBlocks(Table& t) {
  t.blocks.clear();
  t.lastBlock = -1;
  t.lastBlockData = nullptr;
}

// The record as this layer changes it: a cached block that holds it changes too.
void CacheWrite(FileEntry* e, Table& t, int32_t n, int offset, const uint8_t* bytes, int count) {
  if (t.blocks.empty() || n < 1) return;
  int32_t per = RecordsPerBlock(e);
  int32_t b = (n - 1) / per;
  Block* held = b == t.lastBlock ? t.lastBlockData : nullptr;
  if (!held) {
    auto it = t.blocks.find(b);
    if (it == t.blocks.end()) return;
    held = &it->second;
  }
  int32_t index = (n - 1) % per;
  if (index >= held->count) return;
  std::memcpy(held->bytes.data() + static_cast<size_t>(index) * e->recordWidth + offset, bytes,
              static_cast<size_t>(count));
}

bool Pending(const Table& t, int32_t n) { return t.pendingFirst && n >= t.pendingFirst && n <= t.count; }
uint8_t* PendingRecord(FileEntry* e, Table& t, int32_t n) {
  return t.pending.data() + static_cast<size_t>(n - t.pendingFirst) * e->recordWidth;
}

void Changed(Table& t) {
  if (!t.dirty) t.since = std::chrono::steady_clock::now();
  t.dirty = true;
}

// Writes the record count and the end-of-file byte after the last record.
bool WriteCount(FileEntry* e, Table& t) {
  uint8_t b[4];
  dbf::Put32(b, static_cast<uint32_t>(t.count));
  uint8_t end = 0x1A;
  bool ok = SeekFile(e->handle, RecordPosition(e, t.count + 1), kSeekStart) && WriteBlock(e->handle, &end, 1) &&
            FlushFileData(e->handle);
  ok = ok && SeekFile(e->handle, 4, kSeekStart) && WriteBlock(e->handle, b, 4) && FlushFileData(e->handle);
  if (ok) t.diskCount = t.count;
  return ok;
}

// Writes what is held: records, index pages, the count (see above).
bool Commit(FileEntry* e, Table& t) {
  if (!t.dirty || !e->handle) return true;
  bool ok = true;
  if (t.pendingFirst) {
    size_t done = 0;
    ok = SeekFile(e->handle, RecordPosition(e, t.pendingFirst), kSeekStart);
    while (ok && done < t.pending.size()) {
      int piece = static_cast<int>(std::min<size_t>(t.pending.size() - done, kSharedBufferData));
      ok = WriteBlock(e->handle, t.pending.data() + done, piece);
      done += static_cast<size_t>(piece);
    }
    if (!ok) return false;  // kept: tried again at the next commit
  }
  ok = FlushFileData(e->handle);
  for (NtxDef& n : e->ntx)
    if (n.state) ok = NtxFlush(static_cast<NtxIndex*>(n.state)) && ok;
  if (!ok) return false;
  if (t.count != t.diskCount && !WriteCount(e, t)) return false;
  t.pending.clear();
  t.pendingFirst = 0;
  t.dirty = false;
  return true;
}

// Commits when enough is held or the first change held is old enough.
void MaybeCommit(FileEntry* e, Table& t) {
  if (!t.dirty) return;
  bool now = t.pending.size() >= kMaxPendingBytes;
  for (const NtxDef& n : e->ntx)
    if (n.state && NtxHeldPages(static_cast<NtxIndex*>(n.state)) >= kMaxHeldPages) now = true;
  if (!now && std::chrono::steady_clock::now() - t.since < std::chrono::milliseconds(kCommitMs)) return;
  Commit(e, t);
}

bool ReadRecord(FileEntry* e, int32_t n, std::vector<uint8_t>& buf) {
  buf.resize(e->recordWidth);
  int got = 0;
  if (SingleUser()) {
    Table& t = TableOf(e);
    if (Pending(t, n)) {
      std::memcpy(buf.data(), PendingRecord(e, t, n), e->recordWidth);
      return true;
    }
    int32_t per = RecordsPerBlock(e);
    int32_t b = (n - 1) / per;
    Block* held = b == t.lastBlock ? t.lastBlockData : nullptr;
    if (!held) {
      auto it = t.blocks.find(b);
      if (it != t.blocks.end()) {
        held = &it->second;
        t.lastBlock = b;
        t.lastBlockData = held;
      }
    }
    if (held && (n - 1) % per < held->count) {
      std::memcpy(buf.data(), held->bytes.data() + static_cast<size_t>((n - 1) % per) * e->recordWidth,
                  e->recordWidth);
      return true;
    }
    std::fill(buf.begin(), buf.end(), ' ');
    // The block of records around it, as far as the file holds them.
    int32_t first = b * per + 1;
    int32_t onDisk = t.pendingFirst ? t.pendingFirst - 1 : t.count;
    int32_t many = std::min<int32_t>(per, onDisk - first + 1);
    if (n >= 1 && many >= 1 && SeekFile(e->handle, RecordPosition(e, first), kSeekStart)) {
      const uint8_t* p = ReadBlock(e->handle, many * e->recordWidth, &got);
      if (p && got >= e->recordWidth) {
        if (t.blocks.size() >= kMaxCachedBlocks) DropBlocks(t);
        Block& k = t.blocks[b];
        k.count = got / e->recordWidth;
        k.bytes.assign(p, p + static_cast<size_t>(k.count) * e->recordWidth);
        if ((n - 1) % per < k.count) {
          std::memcpy(buf.data(), k.bytes.data() + static_cast<size_t>((n - 1) % per) * e->recordWidth,
                      e->recordWidth);
          return true;
        }
      }
    }
    return false;
  }
  DropBlocks(TableOf(e));
  std::fill(buf.begin(), buf.end(), ' ');
  if (!SeekFile(e->handle, RecordPosition(e, n), kSeekStart)) return false;
  const uint8_t* p = ReadBlock(e->handle, e->recordWidth, &got);
  if (!p || got < e->recordWidth) return false;
  std::memcpy(buf.data(), p, e->recordWidth);
  return true;
}

bool HoldRecord(FileEntry* e, Table& t, int32_t n) {
  if (SingleUser() && n == t.lastRead && e->oldRecord.size() == e->recordWidth) return true;
  t.lastRead = 0;
  if (!ReadRecord(e, n, e->oldRecord)) return false;
  t.lastRead = n;
  return true;
}

// Writes bytes of record n at offset (a whole record or its flag byte).
bool WriteRecordBytes(FileEntry* e, int32_t n, int offset, const uint8_t* bytes, int count) {
  Table& t = TableOf(e);
  CacheWrite(e, t, n, offset, bytes, count);
  if (SingleUser()) {
    Changed(t);
    if (Pending(t, n)) {
      std::memcpy(PendingRecord(e, t, n) + offset, bytes, static_cast<size_t>(count));
      return true;
    }
  }
  return SeekFile(e->handle, RecordPosition(e, n) + offset, kSeekStart) && DeferBlock(e->handle, bytes, count);
}

bool WriteRecord(FileEntry* e, int32_t n, const std::vector<uint8_t>& buf) {
  return WriteRecordBytes(e, n, 0, buf.data(), static_cast<int>(buf.size()));
}

// A new record n = count + 1. Single-user: held until the commit; multi-user:
// the record first, then the count that takes it in (a station that reads
// the count finds the record there).
bool AppendRecord(FileEntry* e, Table& t, int32_t n, const std::vector<uint8_t>& buf) {
  if (SingleUser()) {
    if (!t.pendingFirst) {
      t.pendingFirst = n;
      t.pending.clear();
    }
    t.pending.insert(t.pending.end(), buf.begin(), buf.end());
    t.count = n;
    Changed(t);
    return true;
  }
  if (!SeekFile(e->handle, RecordPosition(e, n), kSeekStart) ||
      !DeferBlock(e->handle, buf.data(), static_cast<int>(buf.size())))
    return false;
  t.count = n;
  uint8_t end = 0x1A, b[4];
  dbf::Put32(b, static_cast<uint32_t>(n));
  bool ok = DeferBlock(e->handle, &end, 1) && SeekFile(e->handle, 4, kSeekStart) && WriteBlock(e->handle, b, 4);
  if (ok) t.diskCount = n;
  else t.count = n - 1;
  return ok;
}

void BadTable(FileEntry* e, const char* why) { ReportError(kErrNotDbase, "File", e->name.c_str(), "is not dBASE III", why); }

// ---- key expressions ----
//
// A key expression joins terms with "+": field names (the field's characters
// as stored), quoted texts, and the functions UPPER, LOWER, TRIM, RTRIM,
// LTRIM, ALLTRIM, LEFT, RIGHT, SUBSTR, STR and DTOS. Other names give nothing.

struct KeyEval {
  FileEntry* e;
  Table* t;
  const uint8_t* rec;
  const char* p;
};

void SkipBlanks(KeyEval& k) {
  while (*k.p == ' ' || *k.p == '\t') ++k.p;
}

std::string EvalSum(KeyEval& k);

std::string FieldText(KeyEval& k, const std::string& name) {
  for (size_t i = 0; i < k.e->fields.size(); ++i) {
    const MapField& f = k.e->fields[i];
    if (CompareNoCase(f.dbname, name.c_str()) == 0) {
      if (!k.rec || i >= k.t->offsets.size()) return std::string(f.len, ' ');
      return std::string(reinterpret_cast<const char*>(k.rec + k.t->offsets[i]), f.len);
    }
  }
  return {};
}

std::string Trimmed(const std::string& s, bool left, bool right) {
  size_t b = 0, n = s.size();
  if (left)
    while (b < n && s[b] == ' ') ++b;
  if (right)
    while (n > b && s[n - 1] == ' ') --n;
  return s.substr(b, n - b);
}

int Number(const std::string& s) { return std::atoi(Trimmed(s, true, true).c_str()); }

std::string CallFunction(const std::string& fn, const std::vector<std::string>& a) {
  std::string f = Upper(fn);
  std::string x = a.empty() ? std::string() : a[0];
  auto arg = [&](size_t i, int d) { return i < a.size() ? Number(a[i]) : d; };
  if (f == "UPPER") return Upper(x);
  if (f == "LOWER") return Lower(x);
  if (f == "TRIM" || f == "RTRIM") return Trimmed(x, false, true);
  if (f == "LTRIM") return Trimmed(x, true, false);
  if (f == "ALLTRIM") return Trimmed(x, true, true);
  if (f == "DTOS") return x;
  if (f == "LEFT") return x.substr(0, static_cast<size_t>(std::clamp(arg(1, 0), 0, static_cast<int>(x.size()))));
  if (f == "RIGHT") {
    int n = std::clamp(arg(1, 0), 0, static_cast<int>(x.size()));
    return x.substr(x.size() - static_cast<size_t>(n));
  }
  if (f == "SUBSTR") {
    int s = std::max(arg(1, 1), 1) - 1;
    if (s >= static_cast<int>(x.size())) return {};
    int n = std::clamp(arg(2, static_cast<int>(x.size()) - s), 0, static_cast<int>(x.size()) - s);
    return x.substr(static_cast<size_t>(s), static_cast<size_t>(n));
  }
  if (f == "STR") {
    int w = std::clamp(arg(1, 10), 1, 64), d = std::clamp(arg(2, 0), 0, 15);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%*.*f", w, d, std::atof(Trimmed(x, true, true).c_str()));
    std::string s = buf;
    if (static_cast<int>(s.size()) > w) s.assign(static_cast<size_t>(w), '*');
    return s;
  }
  return {};
}

std::string EvalTerm(KeyEval& k) {
  SkipBlanks(k);
  char c = *k.p;
  if (c == '"' || c == '\'') {
    const char* s = ++k.p;
    while (*k.p && *k.p != c) ++k.p;
    std::string r(s, static_cast<size_t>(k.p - s));
    if (*k.p) ++k.p;
    return r;
  }
  if (c == '(') {
    ++k.p;
    std::string r = EvalSum(k);
    SkipBlanks(k);
    if (*k.p == ')') ++k.p;
    return r;
  }
  if (std::isdigit(static_cast<unsigned char>(c))) {
    const char* s = k.p;
    while (std::isdigit(static_cast<unsigned char>(*k.p)) || *k.p == '.') ++k.p;
    return std::string(s, static_cast<size_t>(k.p - s));
  }
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    const char* s = k.p;
    while (std::isalnum(static_cast<unsigned char>(*k.p)) || *k.p == '_') ++k.p;
    std::string name(s, static_cast<size_t>(k.p - s));
    SkipBlanks(k);
    if (*k.p == '(') {
      ++k.p;
      std::vector<std::string> a;
      SkipBlanks(k);
      while (*k.p && *k.p != ')') {
        a.push_back(EvalSum(k));
        SkipBlanks(k);
        if (*k.p == ',') ++k.p;
        else break;
      }
      if (*k.p == ')') ++k.p;
      return CallFunction(name, a);
    }
    return FieldText(k, name);
  }
  if (c) ++k.p;  // a character this grammar does not know
  return {};
}

std::string EvalSum(KeyEval& k) {
  std::string r = EvalTerm(k);
  for (;;) {
    SkipBlanks(k);
    if (*k.p != '+') return r;
    ++k.p;
    r += EvalTerm(k);
  }
}

std::string EvalKeyText(FileEntry* e, Table& t, const std::string& expression, const uint8_t* rec) {
  KeyEval k{e, &t, rec, expression.c_str()};
  std::string r;
  int guard = 0;
  while (*k.p && guard++ < 256) {
    r += EvalSum(k);
    SkipBlanks(k);
    if (*k.p && *k.p != '+') ++k.p;
  }
  return r;
}

// The field a key expression consists of, when it is one field's name alone
// (-1 otherwise).
int SimpleKeyField(const FileEntry* e, const std::string& expression) {
  size_t b = expression.find_first_not_of(" \t");
  size_t z = expression.find_last_not_of(" \t");
  if (b == std::string::npos) return -1;
  std::string name = expression.substr(b, z - b + 1);
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return -1;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return -1;
  for (size_t i = 0; i < e->fields.size(); ++i)
    if (CompareNoCase(e->fields[i].dbname, name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

void FormKey(FileEntry* e, Table& t, const NtxDef& n, const uint8_t* rec, uint8_t* out) {
  // One field: its characters as they stand (blanks when no record).
  size_t which = static_cast<size_t>(&n - e->ntx.data());
  if (which < e->ntx.size()) {
    if (t.keyFields.size() != e->ntx.size()) t.keyFields.assign(e->ntx.size(), -2);
    int& k = t.keyFields[which];
    if (k == -2) k = SimpleKeyField(e, n.keyExpression);
    if (k >= 0 && static_cast<size_t>(k) < t.offsets.size()) {
      const MapField& f = e->fields[static_cast<size_t>(k)];
      if (rec) NtxFormKey(reinterpret_cast<const char*>(rec + t.offsets[static_cast<size_t>(k)]), f.len, n.keyWidth, out);
      else NtxFormKey(nullptr, 0, n.keyWidth, out);
      return;
    }
  }
  std::string s = EvalKeyText(e, t, n.keyExpression, rec);
  NtxFormKey(s.data(), static_cast<int>(s.size()), n.keyWidth, out);
}

NtxIndex* IndexOf(NtxDef& n) { return static_cast<NtxIndex*>(n.state); }

// ---- memo files ----

bool OpenMemo(FileEntry* e, bool report) {
  if (e->memo) return true;
  std::string p = MemoPath(e);
  if (!Exists(p)) {
    if (report) ReportError(kErrCannotFindTableFile, "Cannot find file ", p.c_str());
    return false;
  }
  e->memo = OpenFile("r+b", p.c_str());
  if (!e->memo) e->memo = OpenFile("rb", p.c_str());
  if (!e->memo && report) ReportError(kErrCannotOpenTableFile, "Cannot open file ", p.c_str());
  return e->memo != nullptr;
}

// The bytes of the memo at a block, up to (not including) its first 0x1A or
// the end of the file; false when there is none.
bool ReadMemoBytes(FileEntry* e, int32_t block, std::string& out) {
  out.clear();
  if (block <= 0) return false;
  int32_t size = MeasureFile(e->memo);
  int64_t at = static_cast<int64_t>(block) * kMemoBlock;
  if (at >= size) return false;
  while (at < size) {
    int want = static_cast<int>(std::min<int64_t>(kSharedBufferData, size - at));
    int got = 0;
    if (!SeekFile(e->memo, static_cast<int32_t>(at), kSeekStart)) return false;
    const uint8_t* p = ReadBlock(e->memo, want, &got);
    if (!p || got <= 0) break;
    const void* end = std::memchr(p, 0x1A, static_cast<size_t>(got));
    if (end) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(static_cast<const uint8_t*>(end) - p));
      return true;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(got));
    at += got;
  }
  return true;
}

bool MemoRead(FileEntry* e, const MapField& f, const char* fieldText, Value* out, int32_t* blocks) {
  (void)f;
  *blocks = 0;
  long block = std::strtol(fieldText, nullptr, 10);
  if (block <= 0 || block > INT32_MAX / kMemoBlock) return false;
  if (!OpenMemo(e, true)) return false;
  std::string bytes;
  if (!ReadMemoBytes(e, static_cast<int32_t>(block), bytes)) return false;
  *blocks = static_cast<int32_t>((bytes.size() + 1 + kMemoBlock - 1) / kMemoBlock);
  // Lines end at CR LF, CR, LF or the soft return 0x8D (with its LF).
  Record* top = nullptr;
  Record* last = nullptr;
  size_t i = 0, n = bytes.size();
  int lines = 0;
  while (i < n && lines < 65535) {
    size_t j = i;
    while (j < n && bytes[j] != '\r' && bytes[j] != '\n' && static_cast<uint8_t>(bytes[j]) != 0x8D) ++j;
    std::string line = bytes.substr(i, j - i);
    if (j < n) {
      char c = bytes[j];
      ++j;
      if ((c == '\r' || static_cast<uint8_t>(c) == 0x8D) && j < n && bytes[j] == '\n') ++j;
    }
    Record* r = NewRecord(0, kText, "Db Memo", line.empty() ? nullptr : line.c_str(), last);
    if (!r) break;
    if (!top) top = r;
    last = r;
    ++lines;
    i = j;
  }
  if (!top) top = NewRecord(0, kText, "Db Memo", nullptr, nullptr);
  if (!top) return false;
  MarkChanged(top);
  CopyValue(&top->cell, out);
  return true;
}

// The characters of a memo member: a text's lines joined by CR LF, or a
// string's characters.
std::string MemoChars(const Value* member) {
  const Value* v = member ? Deref(member) : nullptr;
  if (!v || v->isNull()) return {};
  if (Record* r = TextRecordOf(v)) {
    std::string s;
    int n = 0;
    for (Record* line = TextTop(r); line && n < 65536; line = TextNext(line), ++n) {
      if (n) s += "\r\n";
      s += LineChars(line);
    }
    // Trailing empty lines carry nothing another reader would show.
    while (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
    return s;
  }
  if (v->type() == kStructure || v->type() == kArray) return {};
  const char* t = ValueToText(v);
  return t ? std::string(t) : std::string();
}

void MemoWrite(FileEntry* e, const MapField& f, const Value* member, const Value* structure, uint8_t* field) {
  (void)structure;
  Table& t = TableOf(e);
  size_t index = static_cast<size_t>(&f - e->fields.data());
  std::string chars = MemoChars(member);
  if (chars.empty()) return;  // no memo: the field stays blank
  if (!OpenMemo(e, true)) return;
  int32_t oldBlock = 0;
  if (index < t.offsets.size() && e->oldRecord.size() >= static_cast<size_t>(t.offsets[index] + f.len)) {
    std::string old(reinterpret_cast<const char*>(e->oldRecord.data() + t.offsets[index]), f.len);
    long b = std::strtol(old.c_str(), nullptr, 10);
    if (b > 0 && b <= INT32_MAX / kMemoBlock) oldBlock = static_cast<int32_t>(b);
  }
  std::string bytes = chars;
  bytes += "\x1A\x1A";
  int32_t need = static_cast<int32_t>((bytes.size() + kMemoBlock - 1) / kMemoBlock);
  int32_t size = MeasureFile(e->memo);
  int32_t block = 0;
  std::string old;
  if (oldBlock > 0 && static_cast<int64_t>(oldBlock) * kMemoBlock < size && ReadMemoBytes(e, oldBlock, old)) {
    int32_t had = static_cast<int32_t>((old.size() + 1 + kMemoBlock - 1) / kMemoBlock);
    if (had >= need) block = oldBlock;
  }
  if (!block) {
    int got = 0;
    uint32_t next = 0;
    if (SeekFile(e->memo, 0, kSeekStart)) {
      const uint8_t* p = ReadBlock(e->memo, 4, &got);
      if (p && got == 4) next = dbf::Get32(p);
    }
    uint32_t end = static_cast<uint32_t>((size + kMemoBlock - 1) / kMemoBlock);
    if (next < 1) next = 1;
    if (next < end) next = end;
    if (next + static_cast<uint32_t>(need) > static_cast<uint32_t>(INT32_MAX / kMemoBlock)) return;
    block = static_cast<int32_t>(next);
    uint8_t nb[4];
    dbf::Put32(nb, next + static_cast<uint32_t>(need));
    if (!SeekFile(e->memo, 0, kSeekStart) || !WriteBlock(e->memo, nb, 4)) return;
    bytes.resize(static_cast<size_t>(need) * kMemoBlock, '\0');
  }
  int64_t at = static_cast<int64_t>(block) * kMemoBlock;
  for (size_t done = 0; done < bytes.size();) {
    int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, kSharedBufferData));
    if (!SeekFile(e->memo, static_cast<int32_t>(at + static_cast<int64_t>(done)), kSeekStart) ||
        !WriteBlock(e->memo, bytes.data() + done, piece))
      return;
    done += static_cast<size_t>(piece);
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%*d", f.len, block);
  if (static_cast<int>(std::strlen(digits)) == f.len) std::memcpy(field, digits, f.len);
}

// ---- opening ----

void CloseIndexes(FileEntry* e) {
  for (NtxDef& n : e->ntx) {
    if (n.state) NtxDetach(IndexOf(n));
    n.state = nullptr;
    if (n.handle) CloseFile(n.handle);
    n.handle = nullptr;
  }
}

void RememberIndexPath(Table& t, const std::string& p) {
  if (std::find(t.indexPaths.begin(), t.indexPaths.end(), p) == t.indexPaths.end()) t.indexPaths.push_back(p);
}

bool OpenIndex(FileEntry* e, NtxDef& n) {
  if (n.state) return true;
  std::string p = IndexPath(n);
  if (!Exists(p)) {
    ReportError(kErrCannotFindTableFile, "Cannot find file ", p.c_str());
    return false;
  }
  if (!n.handle) n.handle = OpenFile("r+b", p.c_str());
  if (!n.handle) {
    ReportError(kErrCannotOpenTableFile, "Cannot open file ", p.c_str());
    return false;
  }
  std::string why;
  NtxIndex* x = NtxAttach(n.handle, &why);
  if (!x) {
    ReportError(kErrIndexMapMismatch, "Index does not match its map", p.c_str(), why.c_str());
    CloseFile(n.handle);
    n.handle = nullptr;
    return false;
  }
  int width = NtxHeaderOf(x).keyWidth;
  if (n.keyWidth == 0) n.keyWidth = static_cast<uint16_t>(width);
  if (n.keyWidth != width) {
    char a[32];
    std::snprintf(a, sizeof a, "key width %d, map %d", width, n.keyWidth);
    ReportError(kErrIndexMapMismatch, "Index does not match its map", p.c_str(), a);
    NtxDetach(x);
    CloseFile(n.handle);
    n.handle = nullptr;
    return false;
  }
  if (n.keyExpression.empty()) {
    n.keyExpression = NtxExpression(x);
    TableOf(e).keyFields.clear();
  }
  // Single-user: the pages changed are held until the table's commit.
  NtxHold(x, SingleUser());
  RememberIndexPath(TableOf(e), p);
  n.state = x;
  return true;
}

// Reads the header into the entry: the fields (keeping the map's member names,
// matched by field name), header length, record width and count.
bool LoadHeader(FileEntry* e, Table& t, bool indexes) {
  const std::vector<MapField> mapFields = MapFieldsOf(e, t);
  FlushFileData(e->handle);
  int32_t size = MeasureFile(e->handle);
  int got = 0;
  if (!SeekFile(e->handle, 0, kSeekStart)) return false;
  const uint8_t* p = ReadBlock(e->handle, 32, &got);
  if (!p || got < 32) {
    BadTable(e, "(too short)");
    return false;
  }
  uint8_t head[32];
  std::memcpy(head, p, 32);
  dbf::Header h;
  std::string why;
  if (!dbf::ParsePrologue(head, &h, &why)) {
    BadTable(e, why.c_str());
    return false;
  }
  if (h.headerLength > size) {
    BadTable(e, "(header cut short)");
    return false;
  }
  std::vector<uint8_t> desc(static_cast<size_t>(h.headerLength), 0);
  std::memcpy(desc.data(), head, 32);
  if (h.headerLength > 32) {
    p = ReadBlock(e->handle, h.headerLength - 32, &got);
    if (!p || got < h.headerLength - 32) {
      BadTable(e, "(header cut short)");
      return false;
    }
    std::memcpy(desc.data() + 32, p, static_cast<size_t>(h.headerLength - 32));
  }
  std::vector<dbf::Field> fields;
  if (!dbf::ParseFields(desc.data(), h.headerLength, h.recordWidth, &fields, &why)) {
    BadTable(e, why.c_str());
    return false;
  }
  int64_t room = (static_cast<int64_t>(size) - h.headerLength) / h.recordWidth;
  if (h.count > room) {
    BadTable(e, "(fewer records than its header says)");
    return false;
  }
  e->fields.clear();
  t.offsets.clear();
  int at = 1;
  for (const dbf::Field& d : fields) {
    MapField f;
    std::snprintf(f.dbname, sizeof f.dbname, "%s", d.name.c_str());
    f.dbtype[0] = d.type;
    f.len = d.len;
    f.dec = d.dec;
    f.member = Lower(d.name);
    for (const MapField& m : mapFields)
      if (CompareNoCase(m.dbname, d.name.c_str()) == 0 && !m.member.empty()) f.member = m.member;
    e->fields.push_back(f);
    t.offsets.push_back(at);
    at += d.len;
  }
  t.headerFields = e->fields;
  t.mapFields = mapFields;
  t.keyFields.clear();
  e->headerLength = h.headerLength;
  e->recordWidth = h.recordWidth;
  t.count = t.diskCount = static_cast<int32_t>(h.count);
  t.lastRead = 0;
  DropBlocks(t);
  t.pending.clear();
  t.pendingFirst = 0;
  t.dirty = false;
  e->oldRecord.assign(e->recordWidth, ' ');
  e->newRecord.assign(e->recordWidth, ' ');
  e->tableOpen = true;
  for (NtxDef& n : e->ntx)
    if (indexes && !OpenIndex(e, n)) {
      CloseIndexes(e);
      e->tableOpen = false;
      return false;
    }
  return true;
}

// Checking (and, with open, opening) a table for a method.
FileEntry* Check(Value* const* args, const char* method, bool open) {
  // The name's characters are used at once (an error copies them first); a
  // string's are read from its cell or entry, its length known.
  const Value* v = ResolvedArg(args, 0);
  char held[256];
  const char* chars = nullptr;
  int length = 0;
  if (StringCharsOf(v, &chars, &length)) {
    std::memcpy(held, chars, static_cast<size_t>(length));
    held[length] = 0;
    chars = held;
  } else {
    chars = TextOrEmpty(v);
  }
  if (!*chars) {
    ReportError(kErrTableNotMapped, "Missing file name in ", method);
    return nullptr;
  }
  FileEntry* e = FindFileEntry(chars, true);
  if (!e) return nullptr;
  if (MapKind(e) != '3') {
    ReportError(kErrTableNotMapped, "File ", ArgText(args, 0).c_str(), " not mapped in ", method);
    return nullptr;
  }
  if (!open) return e;
  Table& t = TableOf(e);
  // A new map discards the table's state (tableOpen off): an open table's
  // fields are the header's.
  if (e->tableOpen && e->handle && e->fields.size() == t.headerFields.size()) return e;
  const std::string name = ArgText(args, 0);
  if (e->tableOpen) CloseEntry(e, false);  // re-mapped: read the header again
  if (!Exists(e->path)) {
    ReportError(kErrTableNotFound, "File ", name.c_str(), " not found. Use Db:Create to create it.");
    return nullptr;
  }
  if (access(e->path.c_str(), R_OK) != 0 || !OpenForMethod(e, "r+b", "rb")) {
    ReportError(kErrCannotOpenTable, "Cannot open ", name.c_str());
    return nullptr;
  }
  if (!LoadHeader(e, t, true)) {
    CloseEntry(e, false);
    return nullptr;
  }
  return e;
}

// ---- index maintenance ----

// True when an index changed.
bool UpdateIndexes(FileEntry* e, Table& t, int32_t n, const uint8_t* oldRec, const uint8_t* newRec) {
  uint8_t a[kNtxMaxKeyWidth], b[kNtxMaxKeyWidth];
  bool changed = false;
  for (NtxDef& x : e->ntx) {
    if (!OpenIndex(e, x)) continue;
    if (oldRec) {
      // A key of one field whose bytes stay as they were stays as it was.
      size_t which = static_cast<size_t>(&x - e->ntx.data());
      int k = which < t.keyFields.size() ? t.keyFields[which] : -2;
      if (k >= 0 && static_cast<size_t>(k) < t.offsets.size()) {
        const int at = t.offsets[static_cast<size_t>(k)];
        if (std::memcmp(oldRec + at, newRec + at, e->fields[static_cast<size_t>(k)].len) == 0) continue;
      }
    }
    FormKey(e, t, x, newRec, b);
    if (oldRec) {
      FormKey(e, t, x, oldRec, a);
      if (std::memcmp(a, b, x.keyWidth) == 0) continue;
      NtxDelete(IndexOf(x), a, static_cast<uint32_t>(n));
    }
    NtxInsert(IndexOf(x), b, static_cast<uint32_t>(n));
    changed = true;
  }
  return changed;
}

// ---- positioning ----

enum class Mode { kTop, kBottom, kRelative };

// Reads record n into the last-read buffer when it lies in 1..count; sets the
// end flags otherwise. The result is n or 0.
int32_t Land(FileEntry* e, Table& t, int32_t n) {
  if (!TableLock(e)) return 0;
  int32_t count = RecordCount(e, t);
  int32_t r = 0;
  if (n > count) e->tableFlags |= tableflag::kEof;
  if (n < 1) e->tableFlags |= tableflag::kBof;
  if (count == 0) e->tableFlags |= tableflag::kEof | tableflag::kBof;
  if (n >= 1 && n <= count && HoldRecord(e, t, n)) r = n;
  TableUnlock(e);
  e->currentRecord = r;
  return r;
}

NtxDef* Controlling(FileEntry* e, bool* bad) {
  *bad = false;
  if (e->ntxOrder == 0) return nullptr;
  if (e->ntxOrder > e->ntx.size()) {
    ReportError(kErrOrderTooHigh, "NTX Order number too high");
    *bad = true;
    return nullptr;
  }
  NtxDef& x = e->ntx[e->ntxOrder - 1];
  if (!OpenIndex(e, x)) {
    *bad = true;
    return nullptr;
  }
  return &x;
}

int32_t Position(FileEntry* e, Table& t, int32_t start, int32_t count, Mode mode) {
  e->tableFlags &= static_cast<uint16_t>(~(tableflag::kEof | tableflag::kBof));
  bool bad = false;
  NtxDef* x = Controlling(e, &bad);
  if (bad) return 0;
  int32_t target = 0;
  if (!x) {
    if (mode == Mode::kTop) target = 1;
    else if (mode == Mode::kBottom) target = RecordCount(e, t);
    else target = start + count;
    if (mode == Mode::kBottom && target == 0) e->tableFlags |= tableflag::kEof;
    return Land(e, t, target);
  }
  NtxIndex* ix = IndexOf(*x);
  NtxEntry& got = t.found;
  if (mode == Mode::kTop || mode == Mode::kBottom) {
    bool ok = mode == Mode::kTop ? NtxFirst(ix, &got) : NtxLast(ix, &got);
    if (!ok || got.record == 0) {
      e->tableFlags |= tableflag::kEof | tableflag::kBof;
      e->currentRecord = 0;
      return 0;
    }
    return Land(e, t, static_cast<int32_t>(got.record));
  }
  if (count == 0) return Land(e, t, start);
  // Walk from the start record's own key and number.
  uint8_t key[kNtxMaxKeyWidth];
  bool have = start >= 1 && start <= RecordCount(e, t) && HoldRecord(e, t, start);
  FormKey(e, t, *x, have ? e->oldRecord.data() : nullptr, key);
  uint32_t record = have ? static_cast<uint32_t>(start) : 0;
  int32_t steps = count < 0 ? -count : count;
  for (int32_t i = 0; i < steps; ++i) {
    bool ok = count > 0 ? NtxNext(ix, key, record, &got) : NtxPrev(ix, key, record, &got);
    if (!ok || got.record == 0) {
      e->tableFlags |= count > 0 ? tableflag::kEof : tableflag::kBof;
      e->currentRecord = 0;
      return 0;
    }
    record = got.record;
    size_t n = std::min<size_t>(got.key.size(), x->keyWidth);
    std::memcpy(key, got.key.data(), n);
    std::memset(key + n, ' ', x->keyWidth - n);
  }
  return Land(e, t, static_cast<int32_t>(record));
}

// Db:Skip passes over deleted records (unless the "deleted" setting is on).
int32_t PassDeleted(FileEntry* e, Table& t, int32_t r, int dir) {
  while (r && !(e->tableFlags & tableflag::kDeleted) && !e->oldRecord.empty() && e->oldRecord[0] == '*')
    r = Position(e, t, r, dir, Mode::kRelative);
  return r;
}

bool HasWord(const Value* v, const char* word) {
  if (!v || !v->isString()) return false;
  std::string s = Lower(TextOrEmpty(v));
  return s.find(word) != std::string::npos;
}

// ---- create ----

bool ValidField(MapField& f, std::string& why) {
  std::string name = Upper(f.dbname);
  if (name.empty()) {
    why = "a field without a name";
    return false;
  }
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      why = "field name " + name;
      return false;
    }
  std::string low = Lower(name);
  if (low == "qdbrec" || low.rfind("qmrn", 0) == 0) {
    why = "field name " + name + " is reserved";
    return false;
  }
  std::snprintf(f.dbname, sizeof f.dbname, "%s", name.c_str());
  char type = f.dbtype[0] ? f.dbtype[0] : 'C';
  f.dbtype[0] = type;
  switch (type) {
    case 'C':
      if (f.len < 1 || f.len > 254) {
        why = "character field " + name + " must be 1 to 254 wide";
        return false;
      }
      f.dec = 0;
      break;
    case 'N':
    case 'F':
      if (f.len < 1 || f.len > 20 || (f.dec > 0 && f.dec + 2 > f.len) || f.dec > 15) {
        why = "numeric field " + name + " has a width or decimals out of range";
        return false;
      }
      break;
    case 'D': f.len = 8; f.dec = 0; break;
    case 'L': f.len = 1; f.dec = 0; break;
    case 'M': f.len = 10; f.dec = 0; break;
    default:
      why = "field " + name + " has an unknown type";
      return false;
  }
  return true;
}

// The key width (from the expression over a blank record when the map gives
// none) and the expression must fit an index.
bool IndexSound(FileEntry* e, Table& t, NtxDef& n) {
  std::string p = IndexPath(n);
  if (n.keyExpression.size() > 255) {
    ReportError(kErrCannotCreateIndex, "Cannot create index ", p.c_str(), "(key expression longer than 255)");
    return false;
  }
  if (n.keyWidth == 0) {
    std::string blank = EvalKeyText(e, t, n.keyExpression, nullptr);
    n.keyWidth = static_cast<uint16_t>(std::min<size_t>(blank.size(), 65535));
  }
  if (n.keyWidth < 1 || n.keyWidth > kNtxMaxKeyWidth) {
    ReportError(kErrCannotCreateIndex, "Cannot create index ", p.c_str(), "(key width must be 1 to 127)");
    return false;
  }
  return true;
}

bool CreateIndex(FileEntry* e, Table& t, NtxDef& n) {
  std::string p = IndexPath(n);
  if (n.state) NtxDetach(IndexOf(n));
  n.state = nullptr;
  if (n.handle) CloseFile(n.handle);
  n.handle = nullptr;
  if (!IndexSound(e, t, n)) return false;
  // Written anew in place (cut to nothing first): another station that holds
  // the file open reads the new index.
  n.handle = Exists(p) ? OpenFile("r+b", p.c_str()) : nullptr;
  if (!n.handle) {
    unlink(p.c_str());
    n.handle = OpenFile("w+b", p.c_str());
  }
  if (!n.handle) {
    CloseAllEntries();
    n.handle = OpenFile("w+b", p.c_str());
  }
  if (!n.handle || !NtxCreate(n.handle, n.keyWidth, n.keyExpression.c_str())) {
    ReportError(kErrCannotCreateIndex, "Cannot create index ", p.c_str());
    if (n.handle) CloseFile(n.handle);
    n.handle = nullptr;
    return false;
  }
  std::string why;
  n.state = NtxAttach(n.handle, &why);
  if (n.state) NtxHold(IndexOf(n), SingleUser());
  RememberIndexPath(t, p);
  return n.state != nullptr;
}

bool CreateMemo(FileEntry* e) {
  if (e->memo) CloseFile(e->memo);
  e->memo = nullptr;
  std::string p = MemoPath(e);
  unlink(p.c_str());
  BufferedFile* m = OpenFile("w+b", p.c_str());
  if (!m) {
    ReportError(kErrCannotOpenTableFile, "Cannot open file ", p.c_str());
    return false;
  }
  uint8_t block[kMemoBlock] = {};
  dbf::Put32(block, 1);
  block[16] = 3;  // dBASE III memo file
  bool ok = WriteBlock(m, block, kMemoBlock);
  e->memo = m;
  return ok;
}

bool CreateTable(FileEntry* e) {
  Table& t = TableOf(e);
  std::vector<MapField> fields = MapFieldsOf(e, t);
  std::string why;
  std::set<std::string> names;
  if (fields.empty()) why = "no fields";
  if (fields.size() > 255) why = "more than 255 fields";
  for (MapField& f : fields) {
    if (!why.empty()) break;
    if (!ValidField(f, why)) break;
    if (!names.insert(f.dbname).second) why = std::string("field name ") + f.dbname + " given twice";
  }
  int width = 1;
  for (const MapField& f : fields) width += f.len;
  if (why.empty() && width > kMaxRecordWidth) why = "records wider than 10240";
  if (!why.empty()) {
    ReportError(kErrCannotCreateTable, "Cannot create table", e->name.c_str(), why.c_str());
    return false;
  }
  std::vector<dbf::Field> desc;
  bool memo = false;
  for (const MapField& f : fields) {
    desc.push_back({f.dbname, f.dbtype[0], static_cast<uint8_t>(f.len), static_cast<uint8_t>(f.dec)});
    memo = memo || f.dbtype[0] == 'M';
  }
  std::vector<uint8_t> header = dbf::BuildHeader(desc, memo, 0);
  header.push_back(0x1A);
  CloseEntry(e, false);
  t.mapFields = fields;
  // The map's member names stay; the entry's fields become the header's.
  e->fields = fields;
  for (NtxDef& n : e->ntx)
    if (!IndexSound(e, t, n)) return false;
  if (!CreateEntryFile(e) || !WriteBlock(e->handle, header.data(), static_cast<int>(header.size()))) return false;
  if (memo && !CreateMemo(e)) return false;
  if (!LoadHeader(e, t, false)) return false;
  bool ok = true;
  for (NtxDef& n : e->ntx) ok = CreateIndex(e, t, n) && ok;
  e->currentRecord = 0;
  e->tableFlags &= static_cast<uint16_t>(~(tableflag::kEof | tableflag::kBof | tableflag::kFound));
  return ok;
}

// ---- handlers ----

Value* DbCreate(Value* const* args) {
  FileEntry* e = Check(args, "Db:Create", false);
  return e && CreateTable(e) ? True() : nullptr;
}

Value* DbInfo(Value* const* args) {
  FileEntry* e = Check(args, "Db:Info", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* s = ResolvedArg(args, 1);
  if (IsStructure(s)) CopyValue(s, &g_result);
  else if (!NewStructure("", &g_result)) return nullptr;
  Value cell{};
  SetNamedElement(&g_result, "lastrec", IntToValue(&cell, RecordCount(e, t)));
  auto flag = [&](const char* name, uint16_t bit) {
    Value c{};
    if (e->tableFlags & bit) IntToValue(&c, bit);
    SetNamedElement(&g_result, name, &c);
  };
  flag("found", tableflag::kFound);
  flag("eof", tableflag::kEof);
  flag("bof", tableflag::kBof);
  Value d{};
  if (!e->oldRecord.empty() && e->oldRecord[0] != ' ') IntToValue(&d, 1);
  SetNamedElement(&g_result, "deleted", &d);
  return &g_result;
}

Value* DbSet(Value* const* args) {
  FileEntry* e = Check(args, "Db:Set", false);
  if (!e) return nullptr;
  std::string s = Lower(ArgText(args, 1));
  uint16_t bit = s == "deleted" ? tableflag::kDeleted : s == "softseek" ? tableflag::kSoftSeek : 0;
  if (!bit) return nullptr;
  bool was = e->tableFlags & bit;
  if (!ResolvedArg(args, 2)->isNull()) e->tableFlags |= bit;
  else e->tableFlags &= static_cast<uint16_t>(~bit);
  return was ? IntToValue(&g_result, bit) : nullptr;
}

Value* DbNtxord(Value* const* args) {
  FileEntry* e = Check(args, "Db:Ntxord", false);
  if (!e) return nullptr;
  int32_t n = ValueToInt(ResolvedArg(args, 1));
  if (n < 0 || n > static_cast<int32_t>(e->ntx.size())) {
    ReportError(kErrOrderTooHigh, "NTX Order number too high");
    return nullptr;
  }
  e->ntxOrder = static_cast<uint16_t>(n);
  return True();
}

Value* Convert(FileEntry* e, const Value* target, int32_t n) {
  Value out{};
  Value* v = DbfRecordToValue(e, TableOf(e).plan, e->oldRecord.data(), static_cast<int>(e->oldRecord.size()), target,
                              n, &out);
  if (!v) return nullptr;
  CopyValue(v, &g_result);
  return &g_result;
}

Value* DbRead(Value* const* args) {
  FileEntry* e = Check(args, "Db:Read", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* r = ResolvedArg(args, 1);
  int32_t n = RecordArg(e, r);
  e->tableFlags &= static_cast<uint16_t>(~(tableflag::kEof | tableflag::kBof));
  if (!Land(e, t, n)) return nullptr;
  return Convert(e, r, n);
}

Value* DbLock(Value* const* args) {
  FileEntry* e = Check(args, "Db:Lock", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* r = ResolvedArg(args, 1);
  int32_t n = RecordArg(e, r);
  if (n < 1 || n > RecordCount(e, t)) return nullptr;
  if (FileLocking() && !t.locked.count(n)) {
    if (!TableLock(e)) return nullptr;
    bool ok = LockRegion(e->handle, RecordPosition(e, n), e->recordWidth);
    TableUnlock(e);
    if (!ok) return nullptr;
    t.locked.insert(n);
  }
  if (!Land(e, t, n)) return nullptr;
  return Convert(e, r, n);
}

// Gives up the record lock a change needs in multi-user mode.
bool ReleaseRecord(FileEntry* e, Table& t, int32_t n) {
  if (!FileLocking()) return true;
  if (!t.locked.count(n)) return false;
  t.locked.erase(n);
  FlushFileData(e->handle);
  return UnlockRegion(e->handle, RecordPosition(e, n), e->recordWidth);
}

Value* DbUnlock(Value* const* args) {
  FileEntry* e = Check(args, "Db:Unlock", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* r = ResolvedArg(args, 1);
  int32_t n = RecordArg(e, r);
  if (!ReleaseRecord(e, t, n)) return nullptr;
  return Convert(e, r, n);
}

Value* DbWrite(Value* const* args) {
  FileEntry* e = Check(args, "Db:Write", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* r = ResolvedArg(args, 1);
  if (!IsStructure(r)) return nullptr;
  int32_t n = RecordArg(e, r);
  if (n < 1 || n > RecordCount(e, t)) return nullptr;
  if (!ReleaseRecord(e, t, n)) return nullptr;
  if (!TableLock(e)) return nullptr;
  bool ok = n <= RecordCount(e, t) && HoldRecord(e, t, n);
  if (ok) {
    DbfValueToRecord(e, t.plan, r, e->newRecord);
    ok = e->newRecord.size() == e->recordWidth && WriteRecord(e, n, e->newRecord);
    if (ok) {
      // A key changed in a record the file holds: record and index go out
      // together now (neither an index behind its records nor ahead of them
      // for longer than the writes take).
      bool keys = UpdateIndexes(e, t, n, e->oldRecord.data(), e->newRecord.data());
      e->oldRecord = e->newRecord;
      t.lastRead = n;
      e->currentRecord = n;
      if (SingleUser()) {
        if (keys && !Pending(t, n)) Commit(e, t);
        else MaybeCommit(e, t);
      }
    }
  }
  TableUnlock(e);
  if (!ok) return nullptr;
  CopyValue(r, &g_result);
  return &g_result;
}

Value* DbAppend(Value* const* args) {
  FileEntry* e = Check(args, "Db:Append", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* r = ResolvedArg(args, 1);
  if (!TableLock(e)) return nullptr;
  int32_t n = RecordCount(e, t) + 1;
  if (RecordPosition(e, n) > INT32_MAX - e->recordWidth - 1) {
    TableUnlock(e);
    return nullptr;
  }
  if (IsStructure(r)) DbfSetRecordNumber(t.plan, r, n);
  t.lastRead = 0;
  std::fill(e->oldRecord.begin(), e->oldRecord.end(), 0);
  if (IsStructure(r)) DbfValueToRecord(e, t.plan, r, e->newRecord);
  else e->newRecord.assign(e->recordWidth, ' ');
  bool ok = e->newRecord.size() == e->recordWidth && AppendRecord(e, t, n, e->newRecord);
  if (ok) UpdateIndexes(e, t, n, nullptr, e->newRecord.data());
  e->oldRecord = e->newRecord;
  if (ok) t.lastRead = n;
  e->currentRecord = n;
  TableUnlock(e);
  if (SingleUser()) MaybeCommit(e, t);
  if (!ok) return nullptr;
  if (IsStructure(r)) {
    CopyValue(r, &g_result);
    return &g_result;
  }
  return IntToValue(&g_result, n);
}

Value* Mark(Value* const* args, const char* method, uint8_t flag) {
  FileEntry* e = Check(args, method, true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  int32_t n = RecordArg(e, ResolvedArg(args, 1));
  if (n < 1 || n > RecordCount(e, t)) return nullptr;
  if (!ReleaseRecord(e, t, n)) return nullptr;
  if (!TableLock(e)) return nullptr;
  bool changed = false;
  if (HoldRecord(e, t, n)) {
    changed = e->oldRecord[0] != flag;
    e->oldRecord[0] = flag;
    if (changed) WriteRecordBytes(e, n, 0, &flag, 1);
    e->currentRecord = n;
  }
  TableUnlock(e);
  return changed ? IntToValue(&g_result, 1) : nullptr;
}

Value* DbDelete(Value* const* args) { return Mark(args, "Db:Delete", '*'); }
Value* DbRecall(Value* const* args) { return Mark(args, "Db:Recall", ' '); }

Value* DbGo(Value* const* args) {
  FileEntry* e = Check(args, "Db:Go", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* w = ResolvedArg(args, 1);
  int32_t r;
  if (HasWord(w, "top")) r = Position(e, t, 0, 0, Mode::kTop);
  else if (HasWord(w, "bottom")) r = Position(e, t, 0, 0, Mode::kBottom);
  else {
    int32_t n = RecordArg(e, w);
    e->tableFlags &= static_cast<uint16_t>(~(tableflag::kEof | tableflag::kBof));
    r = Land(e, t, n);
  }
  return r ? IntToValue(&g_result, r) : nullptr;
}

Value* DbSkip(Value* const* args) {
  FileEntry* e = Check(args, "Db:Skip", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  const Value* from = ResolvedArg(args, 1);
  int32_t count = ValueToInt(ResolvedArg(args, 2));
  if (count == 0) count = 1;
  int32_t r;
  int dir = count < 0 ? -1 : 1;
  if (HasWord(from, "top")) {
    r = Position(e, t, 0, 0, Mode::kTop);
    dir = 1;
  } else if (HasWord(from, "bottom")) {
    r = Position(e, t, 0, 0, Mode::kBottom);
    dir = -1;
  } else {
    r = Position(e, t, RecordArg(e, from), count, Mode::kRelative);
  }
  r = PassDeleted(e, t, r, dir);
  return r ? IntToValue(&g_result, r) : nullptr;
}

Value* DbSeek(Value* const* args) {
  FileEntry* e = Check(args, "Db:Seek", true);
  if (!e) return nullptr;
  Table& t = TableOf(e);
  e->tableFlags &= static_cast<uint16_t>(~(tableflag::kFound | tableflag::kEof | tableflag::kBof));
  bool bad = false;
  NtxDef* x = Controlling(e, &bad);
  if (!x) return nullptr;
  // The key's characters, cut to the key width and upper-cased, then padded:
  // an entry matches when it begins with those characters.
  const Value* k = ResolvedArg(args, 1);
  char d[9];
  const char* chars = d;
  if (k->type() == kDate && !k->isNull()) DigitsOfDayNumber(k->i32(), d);
  else chars = TextOrEmpty(k);
  const size_t length = strnlen(chars, x->keyWidth);
  uint8_t key[kNtxMaxKeyWidth];
  NtxFormKey(chars, static_cast<int>(length), x->keyWidth, key);
  NtxEntry& got = t.found;
  if (!NtxSeek(IndexOf(*x), key, &got) || got.record == 0) {
    e->tableFlags |= tableflag::kEof;
    return nullptr;
  }
  bool match = got.key.size() >= length && std::memcmp(got.key.data(), key, length) == 0;
  if (!match && !(e->tableFlags & tableflag::kSoftSeek)) {
    e->tableFlags |= tableflag::kEof;
    return nullptr;
  }
  int32_t r = Land(e, t, static_cast<int32_t>(got.record));
  if (r && match) e->tableFlags |= tableflag::kFound;
  return r ? IntToValue(&g_result, r) : nullptr;
}

// ---- pack ----

std::string TempPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const char* marks[] = {"q$", "q#", "q_"};
  for (const char* m : marks) {
    std::string t = last;
    if (t.size() >= 2 && t[1] == '.') t[0] = m[1];
    else if (t.size() >= 2) t.replace(0, 2, m);
    else t = std::string(m) + t;
    if (CompareNoCase(t.c_str(), last.c_str()) != 0) return dir + t;
  }
  return dir + "q$pack.tmp";
}

// The pack's progress: the window of a pack ("Rebuilding NAME"), each pass
// with its title, the percentage done and "DONE"; the key poll in between.
struct PackShow {
  bool show;
  int64_t total = 1;
  int shown = -1;
  explicit PackShow(bool on, const std::string& name) : show(on) {
    if (show) g_packProgress.open(("Rebuilding " + name).c_str());
  }
  ~PackShow() {
    if (show) g_packProgress.close();
  }
  void Pass(const char* title, int64_t all) {
    total = all > 0 ? all : 1;
    shown = -1;
    if (show) g_packProgress.pass(title);
    Step(0);
  }
  void Step(int64_t done) {
    int64_t p = std::clamp<int64_t>(done * 100 / total, 0, 99);
    if (p > shown) {
      shown = static_cast<int>(p);
      if (show) g_packProgress.percent(shown);
    }
  }
  void Done() {
    if (show) g_packProgress.done();
  }
  // Escape stops the pack. A headless run's key script goes on here (its
  // waits pass, its dumps are taken) as it does at a printer's lines.
  bool Escaped() {
    if (platform::HeadlessActive()) platform::HeadlessPassPoint();
    if (PollKey() != kEscapeKey) return false;
    WaitForKey();  // takes the Escape that is there
    return true;
  }
};

// Multi-user: the whole table locked, waiting (as for the table lock) while
// another station holds a lock in it.
bool LockWhole(FileEntry* e) {
  if (!FileLocking()) return true;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (LockRegion(e->handle, 0, INT32_MAX)) return true;
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kLockWaitMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
void UnlockWhole(FileEntry* e) {
  if (FileLocking() && e->handle) UnlockRegion(e->handle, 0, INT32_MAX);
}

bool RebuildIndexes(FileEntry* e, Table& t, PackShow* progress) {
  bool ok = true;
  std::vector<uint8_t> rec;
  int32_t count = RecordCount(e, t);
  int64_t all = static_cast<int64_t>(count) * static_cast<int64_t>(std::max<size_t>(1, e->ntx.size()));
  int64_t step = 0;
  for (NtxDef& n : e->ntx) {
    if (!CreateIndex(e, t, n)) {
      ok = false;
      continue;
    }
    uint8_t key[kNtxMaxKeyWidth];
    for (int32_t i = 1; i <= count; ++i, ++step) {
      if (progress && count) progress->Step(step * count / all);
      if (!ReadRecord(e, i, rec)) break;
      FormKey(e, t, n, rec.data(), key);
      NtxInsert(IndexOf(n), key, static_cast<uint32_t>(i));
    }
    ok = NtxFlush(IndexOf(n)) && ok;
  }
  return ok;
}

Value* DbPack(Value* const* args) {
  FileEntry* e = Check(args, "Db:Pack", false);
  if (!e) return nullptr;
  if (!Exists(e->path)) return CreateTable(e) ? True() : nullptr;
  if (!Check(args, "Db:Pack", true)) return nullptr;
  Table& t = TableOf(e);
  Commit(e, t);
  // In multi-user mode the table is taken whole until its indexes are
  // rebuilt: other stations wait (their table lock is waited for), and the
  // ones that held the table open take up the packed one (TableLock).
  if (!LockWhole(e)) return nullptr;
  const std::string tmp = TempPath(e->path);
  bool memo = false;
  for (const MapField& f : e->fields) memo = memo || f.dbtype[0] == 'M';
  const std::string memoPath = MemoPath(e);
  const std::string tmpMemo = memo ? WithExtension(tmp, ".dbt") : std::string();
  BufferedFile* out = nullptr;
  BufferedFile* outMemo = nullptr;
  auto giveUp = [&]() -> Value* {
    if (out) CloseFile(out);
    if (outMemo) CloseFile(outMemo);
    unlink(tmp.c_str());
    if (!tmpMemo.empty()) unlink(tmpMemo.c_str());
    UnlockWhole(e);
    return nullptr;
  };
  if (memo && !OpenMemo(e, true)) return giveUp();
  // The header as it stands (its length kept), then the live records.
  std::vector<uint8_t> header(e->headerLength);
  FlushFileData(e->handle);
  int got = 0;
  SeekFile(e->handle, 0, kSeekStart);
  const uint8_t* p = ReadBlock(e->handle, e->headerLength, &got);
  if (!p || got < e->headerLength) return giveUp();
  std::memcpy(header.data(), p, header.size());
  unlink(tmp.c_str());
  out = OpenFile("w+b", tmp.c_str());
  if (!out) return giveUp();
  bool ok = WriteBlock(out, header.data(), static_cast<int>(header.size()));
  uint32_t nextBlock = 1;
  if (ok && memo) {
    unlink(tmpMemo.c_str());
    outMemo = OpenFile("w+b", tmpMemo.c_str());
    uint8_t block[kMemoBlock] = {};
    ok = outMemo && WriteBlock(outMemo, block, kMemoBlock);
  }
  int32_t kept = 0;
  std::vector<uint8_t> rec;
  const int32_t count = RecordCount(e, t);
  PackShow progress(!ResolvedArg(args, 1)->isNull(), ArgText(args, 0));
  progress.Pass("Copying Records", count);
  for (int32_t i = 1; ok && i <= count; ++i) {
    int before = progress.shown;
    progress.Step(i - 1);
    if ((i % 64 == 1 || progress.shown != before) && progress.Escaped()) return giveUp();
    if (!ReadRecord(e, i, rec)) {
      ok = false;
      break;
    }
    if (rec[0] == '*') continue;
    for (size_t k = 0; memo && k < e->fields.size(); ++k) {
      const MapField& f = e->fields[k];
      if (f.dbtype[0] != 'M') continue;
      uint8_t* field = rec.data() + t.offsets[k];
      std::string text(reinterpret_cast<const char*>(field), f.len);
      long b = std::strtol(text.c_str(), nullptr, 10);
      std::memset(field, ' ', f.len);
      std::string bytes;
      if (b <= 0 || b > INT32_MAX / kMemoBlock || !ReadMemoBytes(e, static_cast<int32_t>(b), bytes)) continue;
      bytes += "\x1A\x1A";
      uint32_t need = static_cast<uint32_t>((bytes.size() + kMemoBlock - 1) / kMemoBlock);
      bytes.resize(static_cast<size_t>(need) * kMemoBlock, '\0');
      for (size_t done = 0; ok && done < bytes.size();) {
        int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, kSharedBufferData));
        ok = SeekFile(outMemo, static_cast<int32_t>(nextBlock * kMemoBlock + done), kSeekStart) &&
             WriteBlock(outMemo, bytes.data() + done, piece);
        done += static_cast<size_t>(piece);
      }
      char digits[16];
      std::snprintf(digits, sizeof digits, "%*u", f.len, nextBlock);
      if (static_cast<int>(std::strlen(digits)) == f.len) std::memcpy(field, digits, f.len);
      nextBlock += need;
    }
    ++kept;
    ok = ok && SeekFile(out, static_cast<int32_t>(e->headerLength + static_cast<int64_t>(kept - 1) * e->recordWidth),
                        kSeekStart) &&
         DeferBlock(out, rec.data(), e->recordWidth);
  }
  if (ok) {
    uint8_t b[4];
    dbf::Put32(b, static_cast<uint32_t>(kept));
    uint8_t end = 0x1A;
    ok = SeekFile(out, static_cast<int32_t>(e->headerLength + static_cast<int64_t>(kept) * e->recordWidth),
                  kSeekStart) &&
         DeferBlock(out, &end, 1) && SeekFile(out, 4, kSeekStart) && WriteBlock(out, b, 4);
    if (ok && outMemo) {
      dbf::Put32(b, nextBlock);
      ok = SeekFile(outMemo, 0, kSeekStart) && WriteBlock(outMemo, b, 4);
    }
  }
  BufferedFile* done = out;
  out = nullptr;
  ok = CloseFile(done) && ok;
  if (outMemo) {
    done = outMemo;
    outMemo = nullptr;
    ok = CloseFile(done) && ok;
  }
  if (!ok) return giveUp();
  progress.Done();
  // The packed table takes the table's name only now that it is whole, while
  // the old one is still locked: no station writes to the old one after the
  // copy. Closing the old one gives its lock up.
  if (rename(tmp.c_str(), e->path.c_str()) != 0) return giveUp();
  if (memo && rename(tmpMemo.c_str(), memoPath.c_str()) != 0) {
    unlink(tmpMemo.c_str());
    UnlockWhole(e);
    return nullptr;
  }
  CloseEntry(e, false);
  // Reopened, taken whole again, the indexes written anew (in place, so that
  // stations holding them open read the new ones). A missing index file is
  // made first, so that opening finds it.
  for (NtxDef& n : e->ntx) {
    std::string ip = IndexPath(n);
    if (!Exists(ip)) {
      BufferedFile* f = OpenFile("w+b", ip.c_str());
      if (f) {
        NtxCreate(f, n.keyWidth ? n.keyWidth : 1, n.keyExpression.c_str());
        CloseFile(f);
      }
    }
  }
  if (!Check(args, "Db:Pack", true)) return nullptr;
  if (!LockWhole(e)) return nullptr;
  progress.Pass("Re-indexing records", RecordCount(e, t));
  bool indexed = RebuildIndexes(e, t, &progress);
  progress.Done();
  UnlockWhole(e);
  if (!indexed) return nullptr;
  e->currentRecord = 0;
  return True();
}

// ---- entry hooks ----

void Closing(FileEntry* e) {
  auto it = g_tables.find(e);
  if (it == g_tables.end()) return;
  Table& t = it->second;
  if (e->handle) Commit(e, t);
  t.dirty = false;
  t.pending.clear();
  t.pendingFirst = 0;
  t.locked.clear();
  t.lastRead = 0;
  DropBlocks(t);
  for (NtxDef& n : e->ntx) {
    if (n.state) NtxDetach(IndexOf(n));
    n.state = nullptr;
  }
}

// Another method uses the table's file (File:Copy, File:Len, ...): what is
// held is committed first, so that it finds the table whole.
// So is a table whose index file it is.
void Using(FileEntry* e) {
  auto it = g_tables.find(e);
  if (it != g_tables.end()) {
    if (it->second.dirty && e->handle) Commit(e, it->second);
    return;
  }
  for (auto& [table, t] : g_tables) {
    if (!t.dirty || !table->handle) continue;
    for (const std::string& p : t.indexPaths)
      if (CompareNoCase(p.c_str(), e->path.c_str()) == 0) {
        Commit(const_cast<FileEntry*>(table), t);
        break;
      }
  }
}

void Freeing(FileEntry* e) {
  if (e == g_lastEntry) g_lastEntry = nullptr, g_lastTable = nullptr;
  g_tables.erase(e);
}

// clang-format off
const BuiltinRow kRows[] = {
    {"db", "append", DbAppend, 2}, {"db", "create", DbCreate, 1}, {"db", "delete", DbDelete, 2},
    {"db", "go", DbGo, 2}, {"db", "info", DbInfo, 2}, {"db", "lock", DbLock, 2},
    {"db", "ntxord", DbNtxord, 2}, {"db", "pack", DbPack, 2}, {"db", "read", DbRead, 2},
    {"db", "recall", DbRecall, 2}, {"db", "seek", DbSeek, 2}, {"db", "set", DbSet, 3},
    {"db", "skip", DbSkip, 3}, {"db", "unlock", DbUnlock, 2}, {"db", "write", DbWrite, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallDbBuiltins() {
  g_fileEntryHooks = FileEntryHooks{Closing, Freeing, Using};
  g_mapMemoHooks = MapMemoHooks{MemoRead, MemoWrite};
  EnterBuiltinTable(kRows);
}

}  // namespace quen::data
