// The built-in family of the class Arr (Arr:Pick is with the menus, Arr:Printers
// with printing), the subscript operator and the chunked form of arrays.
//
// Decisions of this file:
// - Chunks are found through a directory held in memory for the run, keyed by
//   the array's stored position (an array is written once when it becomes
//   chunked, so that its position is fixed). An array that lives in a class
//   file also enters each chunk in that file's index (kind 122: object the
//   array, attribute the chunk number, pointer the chunk), so that a later run
//   finds its chunks; the swap file ends with the run, so its arrays need none.
//   The last chunk used is remembered, so runs of accesses to one chunk need no
//   lookup at all.
// - A variable holding null, or the empty structure New gives every variable,
//   becomes a new array when it is subscripted or given to Arr:Ins/Arr:Del.
//   Subscripting anything else is error 606 "Not an array" (the result null).
// - Arr:Sort sorts in memory (stable) on the keys the sort defines: the
//   element's text, or its key method's result, cut to 21 characters and
//   folded to lower case, compared as bytes; descending is the reverse of the
//   same order; equal keys keep their input order. No index is touched.
// - Arr:Ins and Arr:Del take a position below 1 as 1; the count of Arr:Del is
//   clipped to the elements from the position on, that of Arr:Ins to what
//   keeps the length within 32 bits; a count of 0 or less changes nothing.
//   Only elements that exist are moved, so a sparse array stays sparse.
// - Arr:Dir lists through the file-name layer: names as stored, DOS-style
//   wildcards without regard to case ("*.*" also matches names without a dot,
//   the extension is what follows the last dot), dot-files hidden, regular
//   files for a listing and directories for "subdir", sizes in 64 bits, the
//   local modification time, the year as two digits.
#include "lib/arrays.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/expr.h"
#include "lang/interp.h"
#include "lib/words.h"
#include "platform/dosname.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "store/btree.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"

#include "lib/lib_internal.h"

namespace quen::lib {

namespace {

constexpr int kChunk = 16;
constexpr int kDirectoryWords = 20;
constexpr int kHighestWord = 18;
constexpr int kNegativeWord = 19;
constexpr int kMarkWord = 16;
constexpr int32_t kDirectoryMark = 122;  // in the name cell of word 16
constexpr uint8_t kChunkIndexKind = 122;
constexpr int kSortKeyLength = 21;

Value g_result;

// Chunks 0 to kDirectChunks - 1 (elements up to 16,777,215) that are in
// memory are also found directly by number: the record and its handle, valid
// while the handle still names the record.
constexpr int32_t kDirectChunks = 1 << 20;

struct DirectChunk {
  Record* record = nullptr;
  Handle handle = 0;
};

struct ChunkDirectory {
  std::map<int32_t, Value> chunks;  // chunk number -> the chunk's cell
  bool complete = false;            // every index entry of a class-file array has been read
  std::vector<DirectChunk> direct;  // chunk number -> the chunk in memory (a cache of `chunks`)
};
std::unordered_map<uint64_t, ChunkDirectory> g_directories;

struct LastChunk {
  uint64_t key = 0;
  int32_t chunk = 0;
  Record* record = nullptr;
  Handle handle = 0;
  ChunkDirectory* directory = nullptr;  // the directory of `key` (nodes of the map never move)
} g_last;

// The array record last subscripted, so that a run of subscripts of one array
// finds it without the record cache: found by the payload of the cell that
// named it, valid while its handle names it and its own payload is unchanged.
struct LastArray {
  uint64_t payload = 0;  // the payload bytes of the naming cell
  uint64_t own = 0;      // the record's own payload bytes when it was found
  Record* record = nullptr;
  Handle handle = 0;
} g_lastArray;

void ForgetLast() {
  g_last = LastChunk{};
  g_lastArray = LastArray{};
}

bool IsArrayRecord(const Record* r) { return r && r->cell.type() == kArray; }

// The array record a cell names, its words built.
Record* Rec(const Value* cell) {
  Record* r = RecordOf(cell);
  if (!IsArrayRecord(r)) return nullptr;
  if (!(r->flags & recflag::kWordsBuilt)) BuildWords(r);
  if (!r->words) return nullptr;
  return r;
}

uint64_t KeyOf(const Record* r) { return (static_cast<uint64_t>(r->cell.word6()) << 32) | r->cell.u32(); }

int32_t WordInt(const Record* r, int i) {
  const Value& v = r->words[i].value;
  return v.type() == kInteger ? v.i32() : ValueToInt(&v);
}
void SetWordInt(Record* r, int i, int32_t n) { IntToValue(&r->words[i].value, n); }

// Whether a cell is null (payload and the size and type bytes zero), without a call.
inline bool NullCell(const Value& v) {
  uint64_t payload;
  std::memcpy(&payload, v.b, 8);
  return payload == 0 && v.b[8] == 0 && v.b[9] == 0;
}

// An element number as the name cell holds it (what IntToValue makes).
inline void SetIntCell(Value* cell, int32_t n) {
  if (n == 0) {
    std::memset(cell, 0, sizeof *cell);
    return;
  }
  std::memset(cell, 0, sizeof *cell);
  std::memcpy(cell->b, &n, 4);
  cell->b[8] = 4;
  cell->b[9] = kInteger;
}

void SetNumberName(Word* w, int32_t n) {
  if (n != 0 && NullCell(w->name)) SetIntCell(&w->name, n);
}

// Gives a record count words in use (the new words empty).
bool EnsureWords(Record* r, int count) {
  if (count <= r->wordCount) return true;
  if (count > r->capacity && !GrowWords(r, count)) return false;
  for (int i = r->wordCount; i < count; ++i) std::memset(&r->words[i], 0, sizeof(Word));
  r->wordCount = static_cast<uint16_t>(count);
  return true;
}

// ---- the class-file index of chunks ----

struct UseFileNumber {
  uint16_t saved;
  explicit UseFileNumber(uint16_t f) : saved(CurrentFileNumber()) { SetCurrentFileNumber(f); }
  ~UseFileNumber() { SetCurrentFileNumber(saved); }
};

void IndexFields122(const Value* array, const Value* chunk, IndexFields* f) {
  f->kind = kChunkIndexKind;
  f->object = array;
  f->attribute = chunk;
}

// The index fields of chunk c of an array: `a` and `n` receive the array's
// cell and the chunk number the fields point at.
void ChunkIndexFields(Record* array, int32_t c, Value* a, Value* n, IndexFields* f) {
  CopyValue(&array->cell, a);
  IntToValue(n, c);
  IndexFields122(a, n, f);
}

void IndexAddChunk(Record* array, int32_t c, Value* chunkCell) {
  UseFileNumber use(array->cell.word6());
  Value a{}, n{};
  IndexFields f;
  ChunkIndexFields(array, c, &a, &n, &f);
  f.pointer = chunkCell;
  IndexEntryValues out{};
  if (IndexInsert(f, &out) && !out.pointer.isNull()) CopyValue(&out.pointer, chunkCell);
}

bool IndexFindChunk(Record* array, int32_t c, Value* chunkCell) {
  UseFileNumber use(array->cell.word6());
  Value a{}, n{};
  IndexFields f;
  ChunkIndexFields(array, c, &a, &n, &f);
  IndexEntryValues out{};
  if (!IndexFind(kFindExact, f, 2, &out) || out.pointer.isNull()) return false;
  CopyValue(&out.pointer, chunkCell);
  return true;
}

// Every chunk entry of a class-file array into its directory: the entries
// after (kind, array, no attribute) in index order, as long as kind and array
// match (the first 11 bytes of an entry), each found from the one before over
// kind, array and attribute (21 bytes).
void IndexReadAll(Record* array, ChunkDirectory& dir) {
  UseFileNumber use(array->cell.word6());
  Value a{};
  CopyValue(&array->cell, &a);
  IndexFields f;
  IndexFields122(&a, nullptr, &f);
  IndexEntry key;
  BuildIndexEntry(f, &key);
  for (int guard = 0; guard < 1 << 27; ++guard) {
    IndexEntry found;
    if (!IndexFindEntry(kFindNext, key, 21, 11, &found)) break;
    IndexEntryValues out{};
    DecodeIndexEntry(found, CurrentFileNumber(), &out);
    const int32_t c = ValueToInt(&out.attribute);
    if (!out.pointer.isNull() && c != 0 && !dir.chunks.count(c)) dir.chunks[c] = out.pointer;
    key = found;
  }
  dir.complete = true;
}

// Removes chunk entries an earlier array at the same position left behind.
void IndexDropAll(Record* array) {
  UseFileNumber use(array->cell.word6());
  Value a{};
  CopyValue(&array->cell, &a);
  for (int guard = 0; guard < 1 << 27; ++guard) {
    IndexFields f;
    IndexFields122(&a, nullptr, &f);
    if (!IndexDelete(f, 1, nullptr)) break;
  }
}

// ---- chunks ----

// The chunk record c of a chunked array (created when create is set).
Record* Chunk(Record* array, int32_t c, bool create) {
  const uint64_t key = KeyOf(array);
  if (g_last.record && g_last.key == key && g_last.chunk == c &&
      HandleGet(g_last.handle) == static_cast<void*>(g_last.record))
    return g_last.record;
  ChunkDirectory& dir = g_last.directory && g_last.key == key ? *g_last.directory : g_directories[key];
  if (c >= 0 && c < static_cast<int32_t>(dir.direct.size())) {
    const DirectChunk& d = dir.direct[static_cast<size_t>(c)];
    if (d.record && HandleGet(d.handle) == static_cast<void*>(d.record)) {
      g_last = LastChunk{key, c, d.record, d.handle, &dir};
      return d.record;
    }
  }
  const bool classFile = array->cell.word6() >= 2;
  auto it = dir.chunks.lower_bound(c);
  bool present = it != dir.chunks.end() && it->first == c;
  if (!present && classFile && !dir.complete) {
    Value cell{};
    if (IndexFindChunk(array, c, &cell)) {
      it = dir.chunks.emplace_hint(it, c, cell);
      present = true;
    }
  }
  Record* chunk = nullptr;
  if (present) {
    chunk = Rec(&it->second);
    if (chunk && !chunk->cell.has(kMemRef)) {
      CopyValue(&chunk->cell, &it->second);  // stored since: keep its position
      it->second.setSize(32);
    }
  }
  if (!chunk) {
    if (!create) return nullptr;
    chunk = NewRecord(kChunk, kArray, "Array Chunk", nullptr, nullptr);
    if (!chunk || !chunk->words) return nullptr;
    std::memset(chunk->words, 0, sizeof(Word) * kChunk);
    chunk->flags |= recflag::kWordsBuilt;
    MarkChanged(chunk);
    Value cell{};
    CopyValue(&chunk->cell, &cell);
    if (classFile) {
      IndexAddChunk(array, c, &cell);
      // The index entry stored the chunk in the array's file.
      if (Record* stored = Rec(&cell)) chunk = stored;
    }
    if (present) it->second = cell;
    else dir.chunks.emplace_hint(it, c, cell);
  }
  g_last = LastChunk{key, c, chunk, chunk->handle, &dir};
  if (c >= 0 && c < kDirectChunks) {
    if (static_cast<size_t>(c) >= dir.direct.size())
      dir.direct.resize(std::max<size_t>(static_cast<size_t>(c) + 1, std::min<size_t>(2 * dir.direct.size(), kDirectChunks)));
    dir.direct[static_cast<size_t>(c)] = DirectChunk{chunk, chunk->handle};
  }
  return chunk;
}

// Makes a plain array a directory: 20 words, elements 16 and beyond (of a
// longer row) moved into chunks, the array stored so that its position is fixed.
Record* MakeChunked(Record* r) {
  if (!r) return nullptr;
  if (IsChunkedArray(r)) return r;
  std::vector<Word> beyond;
  for (int i = kChunk; i < r->wordCount; ++i) beyond.push_back(r->words[i]);
  const int32_t highest = r->wordCount > 0 ? r->wordCount - 1 : 0;
  if (r->wordCount > kDirectoryWords) r->wordCount = kDirectoryWords;
  if (!EnsureWords(r, kDirectoryWords)) return nullptr;
  for (int i = kChunk; i < kDirectoryWords; ++i) std::memset(&r->words[i], 0, sizeof(Word));
  IntToValue(&r->words[kMarkWord].name, kDirectoryMark);
  SetWordInt(r, kHighestWord, highest);
  SetWordInt(r, kNegativeWord, 0);
  if (r->words[0].name.isNull() && g_words.quen) CopyValue(g_words.quen, &r->words[0].name);
  MarkChanged(r);
  if (r->cell.has(kMemRef)) {
    // Written as the flush would write it: a new record of no file goes to the swap file.
    UseFileNumber use(r->cell.word6() == 0 ? 1 : r->cell.word6());
    WriteCompound(r);
  }
  if (r->cell.has(kMemRef)) return nullptr;  // could not be stored
  const uint64_t key = KeyOf(r);
  g_directories.erase(key);  // a directory left by an earlier array at this position
  ForgetLast();
  if (r->cell.word6() >= 2) IndexDropAll(r);
  Value whole{};
  CopyValue(&r->cell, &whole);
  whole.setSize(32);
  for (size_t i = 0; i < beyond.size(); ++i) {
    const int32_t n = kChunk + static_cast<int32_t>(i);
    if (beyond[i].value.isNull()) continue;
    ArraySetElement(&whole, n, &beyond[i].value);
  }
  return Rec(&whole);
}

// The word of element n: record and index, or false (absent and not created).
// IsChunkedArray, inline.
inline bool ChunkedQuick(const Record* r) {
  if (!r->words || r->wordCount != kDirectoryWords) return false;
  const Value& mark = r->words[kMarkWord].name;
  return mark.type() == kInteger && mark.i32() == kDirectoryMark;
}

// MarkChanged of an array record (arrays and their chunks are never texts).
inline void ArrayChanged(Record* r) { r->flags |= recflag::kChanged; }

bool ElementWordOf(Record* r, int32_t n, bool create, Record** rec, int* index) {
  if (!r) return false;
  if (!ChunkedQuick(r)) {
    if (n >= 0 && n < r->wordCount) {
      *rec = r;
      *index = n;
      if (create) SetNumberName(&r->words[n], n);
      return true;
    }
    if (!create) return false;
    if (n >= 0 && n < kChunk) {
      if (!EnsureWords(r, n + 1)) return false;
      SetNumberName(&r->words[n], n);
      MarkChanged(r);
      *rec = r;
      *index = n;
      return true;
    }
    r = MakeChunked(r);
    if (!r) return false;
  }
  if (n >= 0 && n < kChunk) {
    *rec = r;
    *index = n;
    if (create) SetNumberName(&r->words[n], n);
    return true;
  }
  const int32_t c = n >> 4;  // floor(n / 16), also for negative n
  const int k = n & (kChunk - 1);
  // The chunk used last (a run of accesses to one chunk), else through the directory.
  Record* chunk = g_last.record;
  if (!chunk || g_last.chunk != c || g_last.key != ((static_cast<uint64_t>(r->cell.word6()) << 32) | r->cell.u32()) ||
      HandleGet(g_last.handle) != static_cast<void*>(chunk))
    chunk = Chunk(r, c, create);
  if (!chunk) return false;
  if (create) {
    Word* w = &chunk->words[k];
    if (NullCell(w->name)) {
      SetIntCell(&w->name, n);
      ArrayChanged(chunk);
      if (n < 0) {
        SetWordInt(r, kNegativeWord, WordInt(r, kNegativeWord) + 1);
        ArrayChanged(r);
      }
    }
    const Value& highest = r->words[kHighestWord].value;
    if (n > (highest.type() == kInteger ? highest.i32() : WordInt(r, kHighestWord))) {
      SetIntCell(&r->words[kHighestWord].value, n);
      ArrayChanged(r);
    }
  }
  *rec = chunk;
  *index = k;
  return true;
}

// The value a handler argument holds, with element strings made full strings
// (an element string names a place in a record that may change meanwhile).
void HeldValue(const Value* v, Value* out) {
  ClearValue(out);
  if (!v || v->isNull()) return;
  const Value* r = ResolveValue(v);
  if (r) CopyValue(r, out);
}

// HeldValue, with a value held in its own cell copied without a call.
inline void HoldQuick(const Value* v, Value* out) {
  const uint8_t t = v->b[9] & kTypeMask;
  if (v->b[8] <= 8 && !(v->b[9] & (kMemRef | kResident | kLocked)) && t != kElementString && t != kFramePointer &&
      (v->u32() != 0 || t == kFloat))
    *out = *v;
  else
    HeldValue(v, out);
}

// Stores the held value v as element n of the array record a, as SetElementOf
// does (v is already the value a handler holds: no reference, no element string).
void StoreHeld(Record* a, int32_t n, const Value* v) {
  Record* r;
  int index;
  const bool isNull = NullCell(*v);
  if (!ElementWordOf(a, n, !isNull, &r, &index)) return;
  Value& cell = r->words[index].value;
  if (SameValue(v, &cell)) return;
  CopyValue(v, &cell);
  MarkChanged(r);
}

// Stores element n of the array record a (created when missing, unless v is null).
void SetElementOf(Record* a, int32_t n, const Value* v) {
  Record* r;
  int index;
  const bool isNull = !v || v->isNull();
  if (!ElementWordOf(a, n, !isNull, &r, &index)) return;
  Value copy{};
  if (!isNull) HeldValue(v, &copy);
  if (SameValue(&copy, &r->words[index].value)) return;
  CopyValue(&copy, &r->words[index].value);
  MarkChanged(r);
}

void ReferenceTo(Record* r, int index, Value* ref) {
  *ref = r->cell;
  ref->clear(kResident | kLocked);  // what CopyValue leaves
  ref->setSize(static_cast<uint8_t>(33 + index));
}

// Whether a value is the empty structure New gives a variable.
bool IsUntouchedNew(const Value* v) {
  if (!v || v->type() != kStructure) return false;
  Record* r = RecordOf(v);
  if (!r || r->wordCount != 2) return false;
  if (!(r->flags & recflag::kWordsBuilt)) BuildWords(r);
  return r->words && r->words[1].value.isNull() && r->words[1].name.isNull();
}

bool IsReference(const Value* v) {
  return v && ((v->isCompoundType() && v->size() >= 33) || v->type() == kFramePointer);
}

// The array a handler argument holds; a reference to null (or to an untouched
// New structure) receives a new array when make is set.
bool ArrayArgument(Value* arg, bool make, Value* out) {
  const Value* v = arg ? Deref(arg) : nullptr;
  if (v && v->type() == kArray && Rec(v)) {
    CopyValue(v, out);
    out->setSize(32);
    return true;
  }
  if (!make) return false;
  if (v && !v->isNull() && !IsUntouchedNew(v)) return false;
  NewArray(out);
  if (arg && IsReference(arg)) {
    Word target{};
    target.value = *arg;
    g_reduceHooks.assign(&target, out);
  }
  return true;
}

// ---- the subscript operator ----

// Deref of a cell, with the commonest case without a call: a variable of the
// current frame holding a plain value.
inline const Value* DerefQuick(const Value* v) {
  if (DerefsToItself(v)) return v;
  if (const StackFrame* cf = g_interp ? g_interp->frame : nullptr) {
    if (v->isCompoundType() && v->has(kMemRef) && v->u32() == cf->rec.handle) {
      const int n = v->size() - 33;
      if (n < cf->top && DerefsToItself(&cf->words[n].value)) return &cf->words[n].value;
    }
  }
  return DerefFollow(v);
}

// The array record a plain array cell (size 32) names: the one found last
// time when the cell and the record are still the same, else through Rec.
inline Record* ArrayRecordQuick(const Value* v) {
  uint64_t payload;
  std::memcpy(&payload, v->b, 8);
  if (Record* r = g_lastArray.record; r && payload == g_lastArray.payload &&
                                       HandleGet(g_lastArray.handle) == static_cast<void*>(r)) {
    uint64_t own;
    std::memcpy(&own, r->cell.b, 8);
    if (own == g_lastArray.own && r->cell.type() == kArray && r->words && (r->flags & recflag::kWordsBuilt)) return r;
  }
  Record* r = Rec(v);
  if (r) {
    g_lastArray.payload = payload;
    std::memcpy(&g_lastArray.own, r->cell.b, 8);
    g_lastArray.record = r;
    g_lastArray.handle = r->handle;
  }
  return r;
}

// "A [ i ]": the reference to element i of A in out, and the element's record
// and word (record null when there is none). A variable (or element) holding
// null or an untouched New structure receives a new array first.
void SubscriptAtHook(Word* base, Word* index, Word* out, Record** record, int* word) {
  *record = nullptr;
  *word = 0;
  std::memset(out, 0, sizeof *out);
  const Value* iv = DerefQuick(&index->value);
  const int32_t n = iv->type() == kInteger ? iv->i32() : ValueToInt(iv);
  const Value* v = DerefQuick(&base->value);
  Record* rec;
  int at;
  if (v->type() == kArray && v->size() == 32) {
    if (Record* r = ArrayRecordQuick(v); r && ElementWordOf(r, n, true, &rec, &at)) {
      ReferenceTo(rec, at, &out->value);
      *record = rec;
      *word = at;
      return;
    }
  }
  Value array{};
  if (v->type() == kArray && Rec(v)) {
    CopyValue(v, &array);
    array.setSize(32);
  } else if ((v->isNull() || IsUntouchedNew(v)) && IsReference(&base->value)) {
    NewArray(&array);
    g_reduceHooks.assign(base, &array);
  } else {
    ReportError(kErrNotAnArray, "Not an array");
    return;
  }
  Record* r = Rec(&array);
  if (r && ElementWordOf(r, n, true, &rec, &at)) {
    ReferenceTo(rec, at, &out->value);
    *record = rec;
    *word = at;
  }
}

// Element n of a plain array cell: its record and word (made when missing).
bool ArrayElementHook(const Value* v, int32_t n, Record** record, int* word) {
  if (v->type() != kArray || v->size() != 32) return false;
  Record* r = ArrayRecordQuick(v);
  return r && ElementWordOf(r, n, true, record, word);
}

void SubscriptHook(Word* base, Word* index, Word* out) {
  Record* record;
  int word;
  SubscriptAtHook(base, index, out, &record, &word);
}

// ---- Arr:Ins, Arr:Del ----

struct Moved {
  int32_t n;
  Value v;
};

void Collect(int32_t n, const Value* v, void* ctx) {
  if (NullCell(*v)) return;
  Moved m{n, {}};
  HoldQuick(v, &m.v);
  static_cast<std::vector<Moved>*>(ctx)->push_back(m);
}

void SetLength(const Value* array, int32_t length) {
  Record* r = Rec(array);
  if (!r) return;
  if (IsChunkedArray(r)) {
    SetWordInt(r, kHighestWord, length);
  } else if (length + 1 < r->wordCount) {
    r->wordCount = static_cast<uint16_t>(length + 1);
  } else if (length >= kChunk) {
    if (Record* c = MakeChunked(r)) SetWordInt(c, kHighestWord, length);
  } else {
    EnsureWords(r, length + 1);
  }
  if ((r = Rec(array))) MarkChanged(r);
}

// Moves the collected elements by delta (clearing their old places first),
// doing the idle work every 16 elements.
void MoveElements(const Value* array, std::vector<Moved>& items, int64_t delta, int32_t dropBelow) {
  std::vector<Value> held;
  held.reserve(items.size());
  for (auto& m : items) held.push_back(m.v);
  PushRoot(held.empty() ? nullptr : held.data(), static_cast<int>(held.size()));
  // The array's record is found again after each idle step (which may flush).
  Value none{};
  Record* a = ArrayRecordOf(array);
  for (size_t i = 0; i < items.size(); ++i) {
    if (a) StoreHeld(a, items[i].n, &none);
    if (i % kChunk == kChunk - 1) {
      CheckMemory(0);
      a = ArrayRecordOf(array);
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const int64_t to = items[i].n + delta;
    if (items[i].n < dropBelow) continue;
    if (a) StoreHeld(a, static_cast<int32_t>(to), &held[i]);
    if (i % kChunk == kChunk - 1) {
      CheckMemory(0);
      a = ArrayRecordOf(array);
    }
  }
  PopRoot();
}

Value* InsOrDel(Value* const* args, bool insert) {
  int32_t count = ValueToInt(ResolvedArg(args, 2));
  const Value* given = args[0] ? Deref(args[0]) : nullptr;
  const bool nullArray = !given || given->isNull() || IsUntouchedNew(given);
  Value array{};
  if (nullArray) {
    if (count < 0) {
      ReportError(kErrNotAnArray, "Not an array");
      return nullptr;
    }
    ArrayArgument(args[0], true, &array);
    CopyValue(&array, &g_result);
    return &g_result;
  }
  if (!ArrayArgument(args[0], false, &array)) {
    ReportError(kErrNotAnArray, "Not an array");
    return nullptr;
  }
  CopyValue(&array, &g_result);
  if (count <= 0) return &g_result;
  int32_t position = ValueToInt(ResolvedArg(args, 1));
  if (position < 1) position = 1;
  const int32_t length = ArrayLength(&array);
  std::vector<Moved> items;
  if (insert) {
    const int64_t room = static_cast<int64_t>(INT32_MAX) - std::max(length, position - 1);
    if (count > room) count = static_cast<int32_t>(room);
    if (count <= 0) return &g_result;
    ForEachElement(&array, position, length, Collect, &items);
    const int32_t newLength = std::max(length, position - 1) + count;
    SetLength(&array, newLength);
    MoveElements(&array, items, count, INT32_MIN);
    SetLength(&array, newLength);
  } else {
    if (position > length) return &g_result;
    if (count > length - position + 1) count = length - position + 1;
    ForEachElement(&array, position, length, Collect, &items);
    MoveElements(&array, items, -static_cast<int64_t>(count), position + count);
    SetLength(&array, length - count);
  }
  if (Record* r = Rec(&array)) CopyValue(&r->cell, &g_result);
  g_result.setSize(32);
  return &g_result;
}

Value* ArrIns(Value* const* args) { return InsOrDel(args, true); }
Value* ArrDel(Value* const* args) { return InsOrDel(args, false); }

Value* ArrLen(Value* const* args) { return WordLenOf(args[0] ? Deref(args[0]) : nullptr, &g_result); }

// ---- Arr:Sort ----

// The sort key of a text: at most 21 characters, folded to lower case,
// zero-padded: compared as 21 unsigned bytes, which also puts a key before
// every longer key it begins.
void FoldKey(const char* text, unsigned char key[kSortKeyLength]) {
  int i = 0;
  for (; text && text[i] && i < kSortKeyLength; ++i) {
    const char c = text[i];
    key[i] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  for (; i < kSortKeyLength; ++i) key[i] = 0;
}

// One element to sort: its number and its value.
struct SortItem {
  int32_t n;
  Value v;
};

// The key of one element in three words, the bytes in order from the highest
// byte of the first word down (so that comparing the words compares the
// bytes), and the element's place among the items.
struct SortKey {
  uint64_t w[3];
  uint32_t item;
};

static_assert(std::endian::native == std::endian::little, "sort keys are read as little-endian words");

SortKey MakeSortKey(const char* text, uint32_t item) {
  unsigned char bytes[24] = {};
  FoldKey(text, bytes);
  SortKey k{};
  for (int i = 0; i < 3; ++i) {
    uint64_t w;
    std::memcpy(&w, bytes + 8 * i, 8);
    k.w[i] = __builtin_bswap64(w);  // the first byte highest (the machines this runs on are little-endian)
  }
  k.item = item;
  return k;
}

bool EmptyKey(const SortKey& k) { return (k.w[0] >> 56) == 0; }

void CollectAll(int32_t n, const Value* v, void* ctx) {
  SortItem item;
  item.n = n;
  HoldQuick(v, &item.v);
  static_cast<std::vector<SortItem>*>(ctx)->push_back(item);
}


// The positions 1..length that lie in chunks that do not exist, as ranges.
std::vector<std::pair<int32_t, int32_t>> MissingRanges(const Value* array, int32_t length) {
  std::vector<std::pair<int32_t, int32_t>> gaps;
  Record* r = Rec(array);
  if (!r || !IsChunkedArray(r) || length < kChunk) return gaps;
  ChunkDirectory& dir = g_directories[KeyOf(r)];
  if (r->cell.word6() >= 2 && !dir.complete) IndexReadAll(r, dir);
  int64_t next = kChunk;  // the first position not yet accounted for
  for (auto& [c, cell] : dir.chunks) {
    const int64_t lo = static_cast<int64_t>(c) * kChunk;
    if (lo + kChunk - 1 < kChunk) continue;
    if (lo > length) break;
    if (lo > next) gaps.emplace_back(static_cast<int32_t>(next), static_cast<int32_t>(lo - 1));
    next = std::max(next, lo + kChunk);
  }
  if (next <= length) gaps.emplace_back(static_cast<int32_t>(next), length);
  return gaps;
}

Value* ArrSort(Value* const* args) {
  Value array{};
  if (!ArrayArgument(args[0], false, &array)) return nullptr;
  CopyValue(&array, &g_result);
  const char* order = TextOrEmpty(ResolvedArg(args, 2));
  const bool descending = order[0] == 'd' || order[0] == 'D';
  std::string klass, method;
  if (const char* km = TextOrEmpty(ResolvedArg(args, 1)); *km) {
    std::string s = km;
    const size_t colon = s.find(':');
    if (colon == std::string::npos) method = s;
    else {
      klass = s.substr(0, colon);
      method = s.substr(colon + 1);
    }
  }
  const int32_t length = ArrayLength(&array);
  if (length < 1) return &g_result;
  std::vector<SortItem> items;
  ForEachElement(&array, 1, length, CollectAll, &items);
  std::vector<Value> held;
  held.reserve(items.size());
  for (auto& it : items) held.push_back(it.v);
  PushRoot(held.empty() ? nullptr : held.data(), static_cast<int>(held.size()));
  bool failed = false;
  std::vector<SortKey> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const auto item = static_cast<uint32_t>(i);
    if (method.empty()) {
      keys.push_back(MakeSortKey(ValueToText(&items[i].v), item));
      continue;
    }
    if (items[i].v.isNull()) {
      keys.push_back(MakeSortKey(nullptr, item));
      continue;
    }
    Value result{};
    PushValue(&held[i], nullptr);
    CallMethod(klass.c_str(), method.c_str(), 1, nullptr, &result);
    if (Unwinding()) {
      failed = true;
      break;
    }
    keys.push_back(MakeSortKey(ValueToText(Deref(&result)), item));
  }
  PopRoot();
  if (failed) return &g_result;  // a failing key method leaves the array as it was
  // Nothing from here on can flush.
  Record* a = Rec(&array);
  if (!a) return &g_result;
  // Equal keys keep their input order: the items' places break the tie (every
  // place is different, so the order is total and need not be stable).
  if (descending)
    std::sort(keys.begin(), keys.end(), [](const SortKey& x, const SortKey& y) {
      if (x.w[0] != y.w[0]) return x.w[0] > y.w[0];
      if (x.w[1] != y.w[1]) return x.w[1] > y.w[1];
      if (x.w[2] != y.w[2]) return x.w[2] > y.w[2];
      return x.item < y.item;
    });
  else
    std::sort(keys.begin(), keys.end(), [](const SortKey& x, const SortKey& y) {
      if (x.w[0] != y.w[0]) return x.w[0] < y.w[0];
      if (x.w[1] != y.w[1]) return x.w[1] < y.w[1];
      if (x.w[2] != y.w[2]) return x.w[2] < y.w[2];
      return x.item < y.item;
    });
  // The elements that do not exist (in chunks that were never made) are null,
  // with the empty key: they join the empty keys in position order.
  const auto gaps = MissingRanges(&array, length);
  std::vector<std::pair<int32_t, const Value*>> placed;  // new position -> value, in position order
  placed.reserve(items.size());
  int32_t pos = 1;
  size_t gi = 0;
  for (size_t i = 0; i < keys.size();) {
    if (!EmptyKey(keys[i]) || gaps.empty()) {
      placed.emplace_back(pos++, &items[keys[i].item].v);
      ++i;
      continue;
    }
    // The run of empty keys, merged with the missing ranges by position.
    size_t j = i;
    while (j < keys.size() && EmptyKey(keys[j])) ++j;
    std::vector<uint32_t> run;
    for (size_t k = i; k < j; ++k) run.push_back(keys[k].item);
    std::stable_sort(run.begin(), run.end(), [&](uint32_t x, uint32_t y) { return items[x].n < items[y].n; });
    for (uint32_t k : run) {
      while (gi < gaps.size() && gaps[gi].first < items[k].n) {
        pos += gaps[gi].second - gaps[gi].first + 1;
        ++gi;
      }
      placed.emplace_back(pos++, &items[k].v);
    }
    while (gi < gaps.size()) {
      pos += gaps[gi].second - gaps[gi].first + 1;
      ++gi;
    }
    i = j;
  }
  // Every position that held an element receives one (or null), in position
  // order, so that one chunk is done after the other.
  PushRoot(held.empty() ? nullptr : held.data(), static_cast<int>(held.size()));
  for (auto& [p, v] : placed) StoreHeld(a, p, v);
  PopRoot();
  return &g_result;
}

// ---- Arr:Dir ----

// The sort key of a listed name, as Arr:Sort makes it (compared as unsigned bytes).
std::string DirKey(const std::string& name) {
  unsigned char key[kSortKeyLength];
  FoldKey(name.c_str(), key);
  return std::string(reinterpret_cast<const char*>(key), kSortKeyLength);
}

bool GlobMatch(const char* p, const char* s) {
  // Without regard to case; "*" any run, "?" any one character.
  const char* star = nullptr;
  const char* retry = nullptr;
  while (*s) {
    char a = *p, b = *s;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (*p == '*') {
      star = ++p;
      retry = s;
      continue;
    }
    if (*p && (*p == '?' || a == b)) {
      ++p;
      ++s;
      continue;
    }
    if (!star) return false;
    p = star;
    s = ++retry;
  }
  while (*p == '*') ++p;
  return *p == 0;
}

// DOS-style: the name part and the extension (after the last dot) match apart.
bool DosMatch(const std::string& pattern, const std::string& name) {
  const size_t pd = pattern.rfind('.');
  const std::string pn = pd == std::string::npos ? pattern : pattern.substr(0, pd);
  const std::string pe = pd == std::string::npos ? std::string("*") : pattern.substr(pd + 1);
  const size_t nd = name.rfind('.');
  const std::string nn = nd == std::string::npos || nd == 0 ? name : name.substr(0, nd);
  const std::string ne = nd == std::string::npos || nd == 0 ? std::string() : name.substr(nd + 1);
  return GlobMatch(pn.c_str(), nn.c_str()) && GlobMatch(pe.c_str(), ne.c_str());
}

std::string UpperCopy(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

Value* ArrDir(Value* const* args) {
  char specBuf[81];
  StrCopyN(specBuf, TextOrEmpty(ResolvedArg(args, 0)), sizeof specBuf);
  std::string spec = specBuf;
  while (!spec.empty() && spec.back() == ' ') spec.pop_back();
  while (!spec.empty() && spec.front() == ' ') spec.erase(0, 1);
  const bool subdirs = UpperCopy(spec) == "SUBDIR";
  std::string dirPart, pattern;
  if (subdirs) {
    pattern = "*.*";
  } else {
    if (spec.empty()) spec = "*.*";
    size_t cut = spec.find_last_of("\\/");
    if (cut == std::string::npos && spec.size() >= 2 && spec[1] == ':') cut = 1;
    if (cut != std::string::npos) {
      dirPart = spec.substr(0, cut + 1);
      pattern = spec.substr(cut + 1);
    } else {
      pattern = spec;
    }
    if (pattern.empty()) pattern = "*.*";
    if (pattern.find('.') == std::string::npos) pattern += ".*";
  }
  // Exclusions: extensions separated by commas, without the dot, any case.
  std::vector<std::string> excluded;
  {
    std::string ex = TextOrEmpty(ResolvedArg(args, 1));
    size_t i = 0;
    while (i <= ex.size()) {
      size_t j = ex.find(',', i);
      if (j == std::string::npos) j = ex.size();
      std::string e = ex.substr(i, j - i);
      while (!e.empty() && (e.front() == ' ' || e.front() == '.')) e.erase(0, 1);
      while (!e.empty() && e.back() == ' ') e.pop_back();
      if (!e.empty()) excluded.push_back(UpperCopy(e));
      i = j + 1;
    }
  }
  const int32_t width = ValueToInt(ResolvedArg(args, 2));
  std::string linuxDir = dirPart.empty() ? std::string(".") : LinuxPath(dirPart.c_str());
  if (linuxDir.empty()) linuxDir = "/";
  struct Entry {
    std::string shown;
    std::string key;
    std::string line;
  };
  std::vector<Entry> entries;
  if (DIR* d = opendir(linuxDir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == ".") continue;
      if (name != ".." && name[0] == '.') continue;  // dot-files are hidden
      if (name == ".." && !subdirs) continue;
      struct stat st{};
      const std::string full = linuxDir + "/" + name;
      if (stat(full.c_str(), &st) != 0) continue;
      const bool isDir = S_ISDIR(st.st_mode);
      if (subdirs ? !isDir : !S_ISREG(st.st_mode)) continue;
      if (name != ".." && !DosMatch(pattern, name)) continue;
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0 && name != "..") {
        const std::string ext = UpperCopy(name.substr(dot + 1));
        if (std::find(excluded.begin(), excluded.end(), ext) != excluded.end()) continue;
      }
      Entry en;
      en.shown = isDir ? "[" + name + "]" : name;
      en.key = DirKey(en.shown);
      if (name == "..") {
        en.line = "[..]";
      } else {
        tm local{};
        time_t mt = st.st_mtime;
        localtime_r(&mt, &local);
        char buf[4096 + 64];
        std::snprintf(buf, sizeof buf, "%-14s %8lld %02d-%02d-%02d %02d:%02d:%02d", en.shown.c_str(),
                      static_cast<long long>(st.st_size), local.tm_mon + 1, local.tm_mday, local.tm_year % 100,
                      local.tm_hour, local.tm_min, local.tm_sec);
        en.line = buf;
      }
      if (width > 0 && static_cast<int32_t>(en.line.size()) > width) en.line.resize(static_cast<size_t>(width));
      entries.push_back(std::move(en));
    }
    closedir(d);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.shown < b.shown;
  });
  std::vector<std::string> lines;
  for (auto& e : entries) lines.push_back(e.line);
  if (subdirs) {
    const char current = NameDrive(".");
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (letter == current) continue;
      char var[16];
      std::snprintf(var, sizeof var, "QUEN_DRIVE_%c", letter);
      const char* root = std::getenv(var);
      struct stat st{};
      if (!root || !*root || stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      char item[8];
      std::snprintf(item, sizeof item, "[-%c-]", letter);
      lines.push_back(item);
    }
  }
  std::vector<const char*> ptrs;
  for (auto& l : lines) ptrs.push_back(l.c_str());
  return NewArrayOfTexts(ptrs.data(), static_cast<int>(ptrs.size()), &g_result);
}

// clang-format off
const BuiltinRow kRows[] = {
    {"arr", "ins", ArrIns, 3}, {"arr", "del", ArrDel, 3}, {"arr", "dir", ArrDir, 3},
    {"arr", "len", ArrLen, 1}, {"arr", "sort", ArrSort, 3},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

Value* NewArrayOfTextsHook(const char* const* items, int count, Value* out) {
  return NewArrayOfTexts(items, count, out);
}

void DropArrayPointers() { ForgetLast(); }

}  // namespace

// ---- the element layer ----

Record* NewArray(Value* out) {
  Record* r = NewRecord(1, kArray, "Array Alloc", nullptr, nullptr);
  if (!r || !r->words) {
    if (out) ClearValue(out);
    return nullptr;
  }
  std::memset(r->words, 0, sizeof(Word));
  if (g_words.quen) CopyValue(g_words.quen, &r->words[0].name);
  r->flags |= recflag::kWordsBuilt;
  MarkChanged(r);
  if (out) CopyValue(&r->cell, out);
  return r;
}

Record* ArrayRecordOf(const Value* v) {
  if (!v) return nullptr;
  const Value* d = Deref(v);
  if (d->type() != kArray) return nullptr;
  Value whole{};
  CopyValue(d, &whole);
  whole.setSize(32);
  return ArrayRecordQuick(&whole);
}

bool IsChunkedArray(const Record* r) {
  return r && r->words && r->wordCount == kDirectoryWords && r->words[kMarkWord].name.type() == kInteger &&
         r->words[kMarkWord].name.i32() == kDirectoryMark;
}

int32_t ArrayLength(const Value* array) {
  Record* r = ArrayRecordOf(array);
  if (!r) return 0;
  if (IsChunkedArray(r)) return WordInt(r, kHighestWord);
  return r->wordCount > 0 ? r->wordCount - 1 : 0;
}

bool ArrayElementReference(const Value* array, int32_t n, Value* ref) {
  ClearValue(ref);
  Record* a = ArrayRecordOf(array);
  if (!a) return false;
  Record* r;
  int index;
  if (!ElementWordOf(a, n, true, &r, &index)) return false;
  ReferenceTo(r, index, ref);
  return true;
}

void ArrayGetElement(const Value* array, int32_t n, Value* out) {
  ClearValue(out);
  Record* a = ArrayRecordOf(array);
  if (!a) return;
  Record* r;
  int index;
  if (!ElementWordOf(a, n, false, &r, &index)) return;
  HeldValue(&r->words[index].value, out);
}

const Word* ArrayElementWord(const Value* array, int32_t n) {
  Record* a = ArrayRecordOf(array);
  if (!a) return nullptr;
  Record* r;
  int index;
  if (!ElementWordOf(a, n, false, &r, &index)) return nullptr;
  return &r->words[index];
}

void ArraySetElement(const Value* array, int32_t n, const Value* v) {
  if (Record* a = ArrayRecordOf(array)) SetElementOf(a, n, v);
}

Value* NewArrayOfTexts(const char* const* items, int count, Value* out) {
  Record* r = NewArray(out);
  if (!r) return nullptr;
  Value whole{};
  CopyValue(&r->cell, &whole);
  for (int i = 0; i < count; ++i) {
    Value v{};
    Value* p = TextToStringValue(&v, items[i]);
    if (p != &v) CopyValue(p, &v);
    if (v.isNull()) {
      // An empty text still makes its element (and the length).
      Value ref{};
      ArrayElementReference(&whole, i + 1, &ref);
      continue;
    }
    ArraySetElement(&whole, i + 1, &v);
  }
  if (Record* a = ArrayRecordOf(&whole)) CopyValue(&a->cell, out);
  out->setSize(32);
  return out;
}

void ForEachElement(const Value* array, int32_t from, int32_t to, void (*visit)(int32_t, const Value*, void*),
                    void* ctx) {
  // The visitors never flush, so the records stay where they are meanwhile.
  Record* r = ArrayRecordOf(array);
  if (!r || from > to) return;
  if (!IsChunkedArray(r)) {
    const int32_t last = std::min<int32_t>(to, r->wordCount - 1);
    for (int32_t n = std::max<int32_t>(from, 0); n <= last; ++n) visit(n, &r->words[n].value, ctx);
    return;
  }
  // The negative chunks, words 0 to 15 of the directory, then the other chunks.
  std::vector<int32_t> numbers;
  {
    ChunkDirectory& dir = g_directories[KeyOf(r)];
    if (r->cell.word6() >= 2 && !dir.complete) IndexReadAll(r, dir);
    numbers.reserve(dir.chunks.size());
    for (auto& [c, cell] : dir.chunks) numbers.push_back(c);
  }
  auto visitChunk = [&](int32_t c) {
    Record* chunk = Chunk(r, c, false);
    if (!chunk) return;
    for (int k = 0; k < kChunk; ++k) {
      const int64_t n = static_cast<int64_t>(c) * kChunk + k;
      if (n >= from && n <= to) visit(static_cast<int32_t>(n), &chunk->words[k].value, ctx);
    }
  };
  for (int32_t c : numbers)
    if (c < 0 && static_cast<int64_t>(c) * kChunk + kChunk - 1 >= from) visitChunk(c);
  for (int32_t n = std::max<int32_t>(from, 0); n <= std::min<int32_t>(to, kChunk - 1); ++n)
    visit(n, &r->words[n].value, ctx);
  for (int32_t c : numbers)
    if (c > 0 && static_cast<int64_t>(c) * kChunk <= to) visitChunk(c);
}

void ForgetArrayChunks() {
  g_directories.clear();
  ForgetLast();
}

namespace {

// Every chunk of a chunked array by number (for an array of a class file, its
// index entries are read first).
std::vector<std::pair<int32_t, Value>> ChunksOf(Record* array) {
  ChunkDirectory& dir = g_directories[KeyOf(array)];
  if (array->cell.word6() >= 2 && !dir.complete) IndexReadAll(array, dir);
  return {dir.chunks.begin(), dir.chunks.end()};
}

// A copy of a chunked array owns copies of its chunks, in the copy's file
// (elements are copied as they are, as the words of the array itself are).
void ChunksCopied(Record* from, Record* to) {
  if (!to || !IsChunkedArray(from) || from->cell.has(kMemRef)) return;
  // The copy's chunks are found by its position: it takes one now (a copy
  // made in no file, in the swap file, as a chunked array always is).
  if (to->cell.has(kMemRef)) {
    if (to->cell.word6() == 0) to->cell.setWord6(1);
    if (!WriteCompound(to) || to->cell.has(kMemRef)) return;
  }
  const uint64_t key = KeyOf(to);
  g_directories.erase(key);  // whatever an earlier array at that position left
  ForgetLast();
  if (to->cell.word6() >= 2) IndexDropAll(to);
  for (const auto& entry : ChunksOf(from)) {
    Record* source = Chunk(from, entry.first, false);
    if (!source) continue;
    Word words[kChunk];
    std::memset(words, 0, sizeof words);
    const int n = std::min<int>(source->wordCount, kChunk);
    std::memcpy(words, source->words, static_cast<size_t>(n) * sizeof(Word));
    Record* target = Chunk(to, entry.first, true);
    if (!target) return;
    for (int i = 0; i < kChunk; ++i) {
      CopyValue(&words[i].value, &target->words[i].value);
      CopyValue(&words[i].name, &target->words[i].name);
    }
    MarkChanged(target);
    if (to->cell.word6() >= 2) WriteCompound(target);
  }
  ForgetLast();
}

// Deleting a chunked array deletes its chunks and their index entries.
void ChunksDeleting(Record* array) {
  if (!array || array->cell.has(kMemRef)) return;
  if (!(array->flags & recflag::kWordsBuilt)) BuildWords(array);
  if (!IsChunkedArray(array)) return;
  for (const auto& entry : ChunksOf(array)) {
    Value chunk{};
    CopyValue(&entry.second, &chunk);
    chunk.setSize(32);
    DeleteCompound(&chunk);
  }
  if (array->cell.word6() >= 2) IndexDropAll(array);
  g_directories.erase(KeyOf(array));
  ForgetLast();
}

// An array of the swap file that moved into a class file takes its chunks
// along: each moves into that file and is entered in its index, so that a
// later run finds them.
void ChunksMoved(Record* array, uint32_t oldPosition, uint16_t oldFile) {
  const uint64_t oldKey = (static_cast<uint64_t>(oldFile) << 32) | oldPosition;
  ForgetLast();
  auto it = g_directories.find(oldKey);
  if (it == g_directories.end()) return;
  ChunkDirectory dir = std::move(it->second);
  g_directories.erase(it);
  if (!array || array->cell.has(kMemRef) || array->cell.word6() < 2) return;
  const uint64_t key = KeyOf(array);
  g_directories.erase(key);  // whatever an earlier array at that position left
  IndexDropAll(array);
  ChunkDirectory moved;
  for (const auto& entry : dir.chunks) {
    Value cell{};
    CopyValue(&entry.second, &cell);
    cell.setSize(32);
    IndexAddChunk(array, entry.first, &cell);
    moved.chunks[entry.first] = cell;
  }
  moved.complete = true;
  g_directories[key] = std::move(moved);
  ForgetLast();
}

// Quen:Lock and Quen:Unlock of a chunked array write its changed chunks with
// it, so that a station that locks it next finds them in the file.
void ChunksWrite(Record* array) {
  if (!array || array->cell.has(kMemRef)) return;
  if (!(array->flags & recflag::kWordsBuilt)) BuildWords(array);
  if (!IsChunkedArray(array)) return;
  for (const auto& entry : ChunksOf(array)) {
    Record* chunk = HeldRecord(&entry.second);
    if (chunk && (chunk->flags & recflag::kChanged)) WriteCompound(chunk);
  }
}

// The lock of multi-user mode reads a chunked array's chunks again, after
// the array itself: the chunks held in memory, and the directory of a
// class-file array (another station may have added chunks to it).
void ChunksReload(Record* array) {
  if (!array || array->cell.has(kMemRef)) return;
  if (!(array->flags & recflag::kWordsBuilt)) BuildWords(array);
  if (!IsChunkedArray(array)) return;
  ForgetLast();
  if (array->cell.word6() >= 2) {
    ChunkDirectory& dir = g_directories[KeyOf(array)];
    dir.chunks.clear();
    dir.complete = false;
  }
  for (const auto& entry : ChunksOf(array))
    if (Record* chunk = HeldRecord(&entry.second)) ReloadRecord(chunk);
  ForgetLast();
}

}  // namespace

void InstallArrayBuiltins() {
  EnterBuiltinTable(kRows);
  g_arrayChunkHooks.copied = ChunksCopied;
  g_arrayChunkHooks.deleting = ChunksDeleting;
  g_arrayChunkHooks.moved = ChunksMoved;
  g_arrayChunkHooks.write = ChunksWrite;
  g_arrayChunkHooks.reload = ChunksReload;
  g_reduceHooks.subscript = SubscriptHook;
  g_reduceHooks.subscriptAt = SubscriptAtHook;
  g_reduceHooks.arrayElement = ArrayElementHook;
  g_newArrayOf = NewArrayOfTextsHook;
  JoinFlush(FlushStage::kPurged, DropArrayPointers);
}

}  // namespace quen::lib
