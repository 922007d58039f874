// Stored structures, arrays and texts.
//
// In memory a compound is a Record (store/record.h) held in the record cache;
// on disk it is one stored record of a record file. A structure or an array
// keeps its elements in its element text (elements separated by the byte 0x01)
// and, once needed, in its words; a text keeps one Record per line, the top
// heading the text, and is stored as one record holding all its lines.
//
// Stored formats (little-endian, byte-exact):
//   string record:   1, 34, total length (16), type byte (bits 0-5), size, 0, 0,
//                    then the characters and a zero.
//   compound record: 2, 34, total length (16), type byte (bits 0-5), size 32,
//                    0, 0, lines in this record (16, texts), 0 x4, bytes 22-25
//                    of the Record, bytes 10-25 of the Record, then the element
//                    text (or the lines separated by CR) and a zero.
//   A text too long for one record is stored in the continued-lines form
//   (byte 1 = 35, see WriteTextTop).
#include "store/compound.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/recordfile.h"

namespace {

constexpr char kSep = '\x01';
constexpr char kLineSep = '\r';
constexpr int kHeaderSize = 34;
constexpr int kStringHeaderSize = 8;
// A stored record is assembled in (and read into) a work area of this size;
// the 16-bit total length of the header can never wrap below it.
constexpr int kRecordLimit = kRecordBufferSize;
constexpr int kMaxFollow = 32;     // pointer chains followed at most
constexpr int kMaxWriteDepth = 48;  // nested new compounds written in one go
constexpr int kMaxLines = 65535;   // lines of one stored text (16-bit count)

// The record cache holds every resident Record under its own cell.
Record* RecordCacheFind(const Value* key) {
  Value* e = CacheLookup(kRecordCacheKind, key);
  return e ? reinterpret_cast<Record*>(e) : nullptr;
}
void RecordCacheInsert(Record* r) { CacheInsert(kRecordCacheKind, &r->cell); }
void RecordCacheRemove(Record* r) { CacheRemove(kRecordCacheKind, &r->cell); }

bool SharedStringFind(uint16_t file, uint16_t hash, const char* chars, int len, uint8_t type, StoreRef* ref);
void SharedStringAdd(uint16_t file, uint16_t hash, const StoreRef& ref);

int g_writeDepth = 0;
uint8_t g_readBuffer[kRecordLimit + 1];
int g_readDepth = 0;
Value g_scratchCell;

bool IsNew(const Record* r) { return r->cell.has(kMemRef); }
uint16_t FileOf(const Record* r) { return r->cell.word6(); }
bool IsText(const Record* r) { return r->cell.type() == kText; }
bool IsLine(const Record* r) { return IsText(r) && r->cell.word4() != 0; }

int TextLength(const Record* r) {
  if (!r->text) return 0;
  const void* z = std::memchr(r->text, 0, r->textSize);
  return z ? static_cast<int>(static_cast<const char*>(z) - r->text) : static_cast<int>(r->textSize);
}

int CountIndent(const char* s, int len) {
  int n = 0;
  while (n < len && s[n] == ' ') ++n;
  return n;
}

void FreeText(Record* r) {
  if (r->text && r->text != r->inlineText) FarFree(r->text, "Element Text");
  r->text = r->inlineText;
  r->textSize = r->inlineSize;
  r->inlineText[0] = 0;
}

// Makes room for needed bytes (the terminating zero included), keeping the
// characters; a text that outgrows its buffer gets needed + 100 bytes.
bool EnsureTextSize(Record* r, int needed) {
  if (needed <= static_cast<int>(r->textSize) && r->text) return true;
  int size = needed + 100;
  if (size > kMaxBlockSize) size = needed;
  if (size > kMaxBlockSize) return false;
  char* t = static_cast<char*>(FarAlloc(static_cast<size_t>(size), "Element Text"));
  if (!t) return false;
  int len = TextLength(r);
  if (len) std::memcpy(t, r->text, static_cast<size_t>(len));
  t[len] = 0;
  if (r->text && r->text != r->inlineText) FarFree(r->text, "Element Text");
  r->text = t;
  r->textSize = static_cast<uint32_t>(size);
  return true;
}

bool SetText(Record* r, const char* s, int len) {
  if (len < 0) len = 0;
  if (len + 1 > static_cast<int>(r->textSize) || !r->text) {
    FreeText(r);
    if (len + 1 > static_cast<int>(r->inlineSize)) {
      char* t = static_cast<char*>(FarAlloc(static_cast<size_t>(len + 1), "Element Text"));
      if (!t) return false;
      r->text = t;
      r->textSize = static_cast<uint32_t>(len + 1);
    }
  }
  if (len) std::memmove(r->text, s, static_cast<size_t>(len));
  r->text[len] = 0;
  r->indent = static_cast<uint16_t>(CountIndent(r->text, len));
  return true;
}

// The words in the record's own block (structures and arrays), or null.
Word* InlineWords(Record* r) {
  return r->inlineWords ? reinterpret_cast<Word*>(r->inlineText + r->inlineSize) : nullptr;
}

void FreeWords(Record* r) {
  if (r->words && r->words != InlineWords(r)) FarFree(r->words, "Words");
  r->words = nullptr;
  r->capacity = 0;
  r->wordCount = 0;
}

bool AllocWords(Record* r, int capacity) {
  if (capacity <= 0) return true;
  if (capacity <= r->inlineWords) {
    r->words = InlineWords(r);
    r->capacity = r->inlineWords;
    return true;
  }
  r->words = static_cast<Word*>(FarAlloc(static_cast<size_t>(capacity) * sizeof(Word), "Words"));
  if (!r->words) return false;
  r->capacity = static_cast<uint16_t>(capacity);
  return true;
}

// A text line's block holds the whole inline text; a structure's or an
// array's only a few bytes of it (see store/record.h).
Record* AllocRecord(const char* tag, uint8_t type) {
  bool text = (type & kTypeMask) == kText;
  int inlineSize = text ? kInlineText : kSmallInline;
  int inlineWords = text ? 0 : kInlineWords;
  size_t bytes = offsetof(Record, inlineText) + static_cast<size_t>(inlineSize) +
                 static_cast<size_t>(inlineWords) * sizeof(Word);
  Record* r = static_cast<Record*>(FarAlloc(bytes, tag ? tag : "Record"));
  if (!r) return nullptr;
  std::memset(static_cast<void*>(r), 0, bytes);
  r->inlineSize = static_cast<uint16_t>(inlineSize);
  r->inlineWords = static_cast<uint8_t>(inlineWords);
  r->text = r->inlineText;
  r->textSize = static_cast<uint32_t>(inlineSize);
  r->handle = HandleNew(r);
  return r;
}

// ---- Forwarding of handles ----
// A record made in memory is named by its handle until it is first written,
// and copies of that memory reference may be held anywhere. The flush gives
// every cell it can see (the frames, the return and job cells, the kept
// records) the stored reference of a record it releases; for a copy held
// elsewhere meanwhile (a running built-in's own variables), the released
// record's handle is kept a little longer and re-pointed at a forwarding cell
// holding its StoreRef (not resident), so that it reaches the record again
// through the store instead of reading as null. Forwards made during one
// flush are dropped at the start of the next but one: by then every holder
// has been given the stored reference or has ended. Deleting the stored
// record drops its forwards at once (their handles become stale).
struct ForwardGeneration {
  std::deque<Value> cells;           // stable addresses
  std::vector<Handle> handles;       // parallel to cells
  std::vector<uint64_t> seen;        // a bit per hashed (file, position): a delete looks only where set
};
constexpr int kForwardGenerations = 3;
constexpr size_t kSeenBits = size_t{1} << 18;
ForwardGeneration g_forwardGens[kForwardGenerations];
int g_forwardCurrent = 0;

size_t SeenBit(uint32_t position, uint16_t file) {
  uint64_t x = ((static_cast<uint64_t>(file) << 32) | position) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(x >> 40) & (kSeenBits - 1);
}

void ClearGeneration(ForwardGeneration& g) {
  for (Handle h : g.handles) HandleFree(h);
  g.cells.clear();
  g.handles.clear();
  g.seen.clear();
}

void Forward(Record* r) {
  ForwardGeneration& g = g_forwardGens[g_forwardCurrent];
  g.cells.emplace_back(r->cell);
  Value& cell = g.cells.back();
  cell.clear(kResident | kLocked | kMemRef);
  HandleSet(r->handle, &cell);
  g.handles.push_back(r->handle);
  if (g.seen.empty()) g.seen.assign(kSeenBits / 64, 0);
  size_t bit = SeenBit(r->cell.u32(), FileOf(r));
  g.seen[bit / 64] |= uint64_t{1} << (bit % 64);
}

// The stored record at (position, file) is gone: its forwards read as null.
void DropForwards(uint32_t position, uint16_t file) {
  size_t bit = SeenBit(position, file);
  for (ForwardGeneration& g : g_forwardGens) {
    if (g.seen.empty() || !(g.seen[bit / 64] & (uint64_t{1} << (bit % 64)))) continue;
    for (size_t i = 0; i < g.cells.size(); ++i) {
      Value& c = g.cells[i];
      if (c.u32() == position && c.word6() == file && !c.isNull()) {
        HandleFree(g.handles[i]);
        c = Value{};
      }
    }
  }
}

}  // namespace

void AgeForwards() {
  g_forwardCurrent = (g_forwardCurrent + 1) % kForwardGenerations;
  ClearGeneration(g_forwardGens[g_forwardCurrent]);
}

void DropAllForwards() {
  for (ForwardGeneration& g : g_forwardGens) ClearGeneration(g);
}

namespace {

// Frees the memory of a record that is no longer in the cache. A record made
// in memory and since stored keeps its handle as a forward (unless deleted).
void FreeRecordMemory(Record* r, bool forward = true) {
  FreeText(r);
  FreeWords(r);
  if (forward && r->bornNew && !IsNew(r) && r->cell.u32() != 0 && FileOf(r) != 0) Forward(r);
  else HandleFree(r->handle);
  FarFree(r, "Release Record");
}

// The cache key of a stored record: the StoreRef cell with size 32.
Value StoreKey(uint32_t position, uint16_t word, uint16_t file, uint8_t type) {
  Value k{};
  SetRef(k, StoreRef{position, word, file});
  k.setSize(32);
  k.setTypeByte(type & kTypeMask);
  return k;
}

Record* ReadStored(const Value* cell, uint8_t wantType);

// The top of a line: its owner link, else line 0 of the same stored record
// (read from the store when it is not held).
Record* TopOf(Record* r) {
  if (!r || !IsText(r) || r->cell.word4() == 0) return r;
  if (r->owner && r->owner != r) return r->owner;
  if (IsNew(r)) return nullptr;
  Value key = StoreKey(r->cell.u32(), 0, FileOf(r), kText);
  Record* top = RecordCacheFind(&key);
  if (!top) top = ReadStored(&key, kText);
  if (top && r->owner == nullptr) r->owner = top;
  return top;
}

// The line before line within the chain of a text held in memory, and the
// record whose next-line link is line (bounded walks).
void UnlinkLine(Record* line) {
  Record* top = line->owner && line->owner != line ? line->owner : nullptr;
  if (top) {
    Record* p = top;
    for (uint32_t i = 0; p && i <= top->lineCount + 1 && i < 1000000; ++i) {
      if (p->nextLine == line) {
        p->nextLine = line->nextLine;
        break;
      }
      p = p->nextLine;
    }
  }
  if (!IsNew(line) && line->cell.word4() > 0) {
    uint16_t n = static_cast<uint16_t>(line->cell.word4() - 1);
    Value key = StoreKey(line->cell.u32(), n, FileOf(line), kText);
    Record* before = RecordCacheFind(&key);
    if (before && before->nextLine == line) before->nextLine = line->nextLine;
  }
  line->nextLine = nullptr;
  line->owner = nullptr;
}

void ReleaseRecord(Record* r);

// Releasing a top: the lines of a text held in memory go with it (they cannot
// be reached any more); the lines of a stored text stay in the cache and lose
// their link to the top.
void DetachLinesOf(Record* top) {
  if (IsNew(top)) {
    Record* p = top->nextLine;
    top->nextLine = nullptr;
    for (uint32_t i = 0; p && i < 1000000; ++i) {
      Record* next = p->nextLine;
      p->nextLine = nullptr;
      p->owner = nullptr;
      RecordCacheRemove(p);
      FreeRecordMemory(p);
      p = next;
    }
    return;
  }
  uint32_t count = std::min<uint32_t>(top->lineCount, kMaxLines);
  for (uint32_t n = 1; n <= count; ++n) {
    Value key = StoreKey(top->cell.u32(), static_cast<uint16_t>(n), FileOf(top), kText);
    if (Record* line = RecordCacheFind(&key)) {
      if (line->owner == top) line->owner = nullptr;
      line->nextLine = nullptr;
    }
  }
  for (Record* p = top->nextLine; p;) {
    Record* next = p->nextLine;
    p->nextLine = nullptr;
    if (p->owner == top) p->owner = nullptr;
    p = next;
  }
  top->nextLine = nullptr;
}

void ReleaseRecord(Record* r) {
  if (!r) return;
  if (IsLine(r)) UnlinkLine(r);
  else if (IsText(r)) DetachLinesOf(r);
  RecordCacheRemove(r);
  FreeRecordMemory(r);
}

// ---- Element text ----

// Finds element k: [start, end) within text of length len. Elements beyond the
// text are empty (false).
bool FindElement(const char* text, int len, int k, int* start, int* end) {
  int pos = 0;
  for (int i = 0; i < k; ++i) {
    const void* s = pos < len ? std::memchr(text + pos, kSep, static_cast<size_t>(len - pos)) : nullptr;
    if (!s) return false;
    pos = static_cast<int>(static_cast<const char*>(s) - text) + 1;
  }
  const void* e = pos < len ? std::memchr(text + pos, kSep, static_cast<size_t>(len - pos)) : nullptr;
  *start = pos;
  *end = e ? static_cast<int>(static_cast<const char*>(e) - text) : len;
  return true;
}

// A cell parsed from the cell form carries a StoreRef when it names a record:
// a compound, an element string reference or a stored long string.
bool CarriesStoreRef(const Value& v) {
  if (v.has(kMemRef)) return false;
  uint8_t t = v.type();
  if (t == kStructure || t == kArray || t == kText || t == kElementString) return true;
  if ((t == kString || t == kLowerString) && v.size() > 8) return true;
  return false;
}

Value* MakeString(Value* target, const char* s, int len, char* buffer, int bufferSize) {
  // A string of at most 7 characters without a zero is its own cell (what
  // TextToStringValue makes of it: type 1 with a capital letter, else 5).
  if (len > 0 && len <= 7 && !std::memchr(s, 0, static_cast<size_t>(len))) {
    bool capitals = false;
    for (int i = 0; i < len; ++i) capitals = capitals || (s[i] >= 'A' && s[i] <= 'Z');
    Value cell{};
    std::memcpy(cell.b, s, static_cast<size_t>(len));
    cell.setSize(static_cast<uint8_t>(len + 1));
    cell.setTypeByte(capitals ? kString : kLowerString);
    *target = cell;
    return target;
  }
  char local[64];
  char* work = buffer && bufferSize > len ? buffer : (len < static_cast<int>(sizeof local) ? local : nullptr);
  std::string big;
  if (!work) {
    big.assign(s, static_cast<size_t>(len));
    Value* v = TextToStringValue(target, big.c_str());
    if (v != target) CopyValue(v, target);
    return target;
  }
  std::memmove(work, s, static_cast<size_t>(len));
  work[len] = 0;
  Value* v = TextToStringValue(target, work);
  if (v != target) CopyValue(v, target);
  return target;
}

// Element k of the record's element text (never its words).
Value* DecodeElement(Record* r, int k, const char* p, int n, Value* target, char* buffer, int bufferSize,
                     bool fullString);

Value* ElementFromText(Record* r, int k, Value* target, char* buffer, int bufferSize, bool fullString) {
  ClearValue(target);
  int len = TextLength(r);
  int s, e;
  if (k < 0 || !FindElement(r->text, len, k, &s, &e) || e == s) return target;
  return DecodeElement(r, k, r->text + s, e - s, target, buffer, bufferSize, fullString);
}

// Element k of r, whose characters are p[0, n) (n > 0); target is clear.
Value* DecodeElement(Record* r, int k, const char* p, int n, Value* target, char* buffer, int bufferSize,
                     bool fullString) {
  if (p[0] == '(' && n == kCellTextLength) {
    char cell[kCellTextLength + 1];
    std::memcpy(cell, p, kCellTextLength);
    cell[kCellTextLength] = 0;
    Value v{};
    if (TextToCell(cell, &v)) {
      // Only a cell that names a record takes the owner's file number; a number,
      // a date or a short string keeps its payload as written.
      if (FileOf(r) >= 2 && CarriesStoreRef(v)) v.setWord6(FileOf(r));
      v.clear(kResident | kLocked | kMemRef);
      // A stored long string (a string beginning with a bracket, or holding
      // the separator) is loaded at once: no other layer sees its stored cell.
      if (v.isString() && v.size() > 8) {
        if (Value* s2 = ReadStoredString(&v)) CopyValue(s2, target);
        return target;
      }
      CopyValue(&v, target);
      return target;
    }
  }
  if (n <= 7 || fullString || IsNew(r) || r->cell.u32() == 0)
    return MakeString(target, p, n, buffer, bufferSize);
  // A longer string stays a reference to this element until it is used.
  target->setU32(r->cell.u32());
  target->setWord4(static_cast<uint16_t>(k));
  target->setWord6(FileOf(r));
  target->setSize(static_cast<uint8_t>(std::min(n + 1, 255)));
  target->setTypeByte(kElementString);
  return target;
}

bool WriteRecordTo(Record* r, uint16_t file);
bool AllocatePosition(Record* r, uint16_t file);

}  // namespace
StructureIndexHooks g_structureIndexHooks;
namespace {

// The text of one element for the value v; false when the value cannot be
// written (a record that could not be stored).
bool EncodeElement(Value* v, std::string& out, uint16_t file) {
  if (!v || v->isNull()) return true;
  uint8_t t = v->type();
  if (v->has(kMemRef) && !v->isString() && !v->isCompoundType()) {
    // A reference to a resident cell: its handle means nothing in a file, so
    // the value it names is stored.
    const Value* target = ResolveValue(v);
    Value copy{};
    if (target && target != v) CopyValue(target, &copy);
    copy.clear(kResident | kLocked);
    if (copy.has(kMemRef) && !copy.isString() && !copy.isCompoundType()) return true;  // reads as null
    return EncodeElement(&copy, out, file);
  }
  if (t == kElementString) {
    // Never store a reference to an element: the element it names may be the
    // one being rewritten. Store the characters.
    Value full{};
    if (!ResolveElementString(v, &full)) return true;
    CopyValue(&full, v);
    t = v->type();
    if (v->isNull()) return true;
  }
  if (t == kString || t == kLowerString) {
    const char* s = ValueToText(v);
    int n = StrLen(s);
    bool plain = n > 0 && s[0] != '(' && std::memchr(s, kSep, static_cast<size_t>(n)) == nullptr;
    if (plain) {
      out.append(s, static_cast<size_t>(n));
      return true;
    }
    Value cell{};
    if (v->size() <= 8 && !v->has(kMemRef)) {
      CopyValue(v, &cell);
    } else {
      if (!StoreString(v, file, &cell)) return false;
    }
    char text[kCellTextLength + 1];
    CellToText(&cell, text);
    out.append(text, kCellTextLength);
    return true;
  }
  if ((t == kStructure || t == kArray || t == kText) && v->has(kMemRef)) {
    Record* child = RecordOf(v);
    if (!child) return true;  // a stale reference reads as null
    if (IsNew(child)) {
      uint16_t childFile = FileOf(child) ? FileOf(child) : file;
      if (child->writing) {
        // A record whose elements are being written refers back to it: it
        // takes its position now and is written whole when its turn comes.
        if (!AllocatePosition(child, childFile)) return false;
      } else if (!WriteRecordTo(child, childFile) && IsNew(child)) {
        return false;
      }
    }
    // The cell now names the stored record: its payload, the cell's own size
    // (an element reference keeps 33 + n) and type, the temporary bit.
    uint8_t size = v->size();
    uint8_t typeByte = static_cast<uint8_t>(v->type() | (child->cell.typeByte() & kTemporary));
    CopyPayload(&child->cell, v);
    v->setSize(size);
    v->setTypeByte(typeByte);
  }
  char text[kCellTextLength + 1];
  Value c{};
  CopyValue(v, &c);
  c.clear(kResident | kLocked);
  CellToText(&c, text);
  out.append(text, kCellTextLength);
  return true;
}

// ---- Stored record form ----

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

void PutRecordFields(uint8_t* h, const Record* r) {
  Put16(h + 18, r->wordCount);
  Put16(h + 20, r->lineCounter);
  Put16(h + 22, r->capacity);
  Put16(h + 24, r->flags);
  Put16(h + 26, r->storedLines);
  Put16(h + 28, r->indent);
  Put32(h + 30, r->lineCount);
  Put32(h + 14, r->lineCount);
}

// Assembles header and text; refuses a record beyond the limit.
bool BuildStored(const Record* r, const std::string& text, uint16_t lines, std::vector<uint8_t>& out,
                 uint8_t form = 34) {
  size_t total = kHeaderSize + text.size() + 1;
  if (total > static_cast<size_t>(kRecordLimit)) {
    char n[24], lim[16];
    std::snprintf(n, sizeof n, "%zu", total);
    std::snprintf(lim, sizeof lim, "%d", kRecordLimit);
    ReportError(141, "Record size", n, "is too long, limit", lim);
    return false;
  }
  out.assign(total, 0);
  uint8_t* h = out.data();
  h[0] = 2;
  h[1] = form;
  Put16(h + 2, static_cast<uint16_t>(total));
  h[4] = static_cast<uint8_t>(r->cell.typeByte() & 0x3f);
  h[5] = 32;
  if (IsText(r)) Put16(h + 8, lines);
  PutRecordFields(h, r);
  if (!text.empty()) std::memcpy(h + kHeaderSize, text.data(), text.size());
  return true;
}

// A record just written for the first time takes its StoreRef: the cell loses
// the memory-reference bit and the record is re-keyed in the cache.
void TakePosition(Record* r, const StoreRef& ref, uint16_t file) {
  RecordCacheRemove(r);
  r->cell.setU32(ref.position);
  r->cell.setWord6(ref.file ? ref.file : file);
  r->cell.clear(kMemRef);
  if (r->cell.word6() == 1) r->cell.set(kTemporary);
  RecordCacheInsert(r);
}

// A new record gets its position by writing an empty record.
bool AllocatePosition(Record* r, uint16_t file) {
  uint8_t empty[10] = {};
  StoreRef ref{0, 0, file};
  if (!WriteRecord(sizeof empty, 0, empty, ref) || ref.position == 0) return false;
  TakePosition(r, ref, file);
  return true;
}

// Re-keys the lines of a text whose top has just received its position.
void RekeyLines(Record* top) {
  uint32_t n = 1;
  for (Record* p = top->nextLine; p && n < 1000000; p = p->nextLine, ++n) {
    if (!IsNew(p) && p->cell.u32() == top->cell.u32() && FileOf(p) == FileOf(top)) continue;
    RecordCacheRemove(p);
    p->cell.setU32(top->cell.u32());
    p->cell.setWord6(FileOf(top));
    p->cell.clear(kMemRef);
    if (top->cell.has(kTemporary)) p->cell.set(kTemporary);
    RecordCacheInsert(p);
  }
}

// Reads a whole stored record (position, file) into buf; bytes read.
int ReadWhole(uint32_t position, uint16_t file, uint8_t* buf, int size) {
  StoreRef ref{position, 0, file};
  return ReadRecord(size, buf, ref);
}

// The lines of a stored text as read from its record: [start, end) each.
void SplitLines(const uint8_t* text, int len, int count, std::vector<std::pair<int, int>>& lines) {
  lines.clear();
  int pos = 0;
  for (int i = 0; i < count; ++i) {
    if (i == count - 1) {
      lines.emplace_back(pos, len);
      break;
    }
    const void* cr = pos < len ? std::memchr(text + pos, kLineSep, static_cast<size_t>(len - pos)) : nullptr;
    int e = cr ? static_cast<int>(static_cast<const uint8_t*>(cr) - text) : len;
    lines.emplace_back(pos, e);
    pos = cr ? e + 1 : len;
  }
}

// ---- Long texts: the continued-lines form ----
// A text too long for one record keeps its first lines in the top's record
// (byte 1 = 35) and the rest in continuation records of the same format (byte
// 1 = 35 while more follow, 34 in the last). Continuation k (from 1) is found
// through the file's index: an entry of the kind kTextChunkKind whose object is
// the top's position and whose attribute is k, both integers in key form, and
// whose pointer names the continuation record.
constexpr uint8_t kTextChunkKind = 0x7e;
constexpr int kChunkKeyLength = 21;  // kind, object, attribute
constexpr int kMaxChunks = 4096;

void PutKeyInt(uint8_t* at, uint32_t n) {
  std::memset(at, 0, 10);
  at[0] = static_cast<uint8_t>(n >> 24);
  at[1] = static_cast<uint8_t>(n >> 16);
  at[2] = static_cast<uint8_t>(n >> 8);
  at[3] = static_cast<uint8_t>(n);
  at[8] = 4;
  at[9] = kInteger;
}

void ChunkEntry(uint32_t top, int chunk, uint32_t position, IndexEntry* e) {
  std::memset(e->b, 0, sizeof e->b);
  e->b[0] = kTextChunkKind;
  PutKeyInt(e->b + 1, top);
  PutKeyInt(e->b + 11, static_cast<uint32_t>(chunk));
  if (position) {
    Value p{};
    SetRef(p, StoreRef{position, 0, 0});
    p.setSize(32);
    p.setTypeByte(kText);
    std::memcpy(e->b + 32, p.b, 10);
  }
}

// The file's index is the current file's: each call switches for its duration.
struct UseFile {
  uint16_t saved;
  explicit UseFile(uint16_t file) : saved(CurrentFileNumber()) { SetCurrentFileNumber(file); }
  ~UseFile() { SetCurrentFileNumber(saved); }
};

uint32_t FindChunk(uint16_t file, uint32_t top, int chunk) {
  UseFile use(file);
  IndexEntry key, found;
  ChunkEntry(top, chunk, 0, &key);
  if (!IndexFindEntry(kFindExact, key, kChunkKeyLength, 0, &found)) return 0;
  Value p{};
  std::memcpy(p.b, found.b + 32, 10);
  return p.u32();
}

void SetChunk(uint16_t file, uint32_t top, int chunk, uint32_t position) {
  UseFile use(file);
  IndexEntry e, other;
  ChunkEntry(top, chunk, 0, &e);
  IndexDeleteEntry(e, kChunkKeyLength, &other);
  ChunkEntry(top, chunk, position, &e);
  IndexInsertEntry(e, kChunkKeyLength, &other);
}

// Deletes the continuation records from chunk `from` on (and their entries).
void DropChunks(uint16_t file, uint32_t top, int from) {
  for (int k = from; k < kMaxChunks; ++k) {
    uint32_t pos = FindChunk(file, top, k);
    if (!pos) return;
    DeleteRecord(StoreRef{pos, 0, file});
    UseFile use(file);
    IndexEntry e, removed;
    ChunkEntry(top, k, 0, &e);
    IndexDeleteEntry(e, kChunkKeyLength, &removed);
  }
}

// The text of a stored record that starts at buf: to its zero, within its length.
int RecordText(const uint8_t* buf, int got, const uint8_t** text) {
  int total = std::min<int>(Get16(buf + 2), got);
  int tl = std::max(0, total - kHeaderSize);
  *text = buf + kHeaderSize;
  const void* z = tl > 0 ? std::memchr(*text, 0, static_cast<size_t>(tl)) : nullptr;
  if (z) tl = static_cast<int>(static_cast<const uint8_t*>(z) - *text);
  return tl;
}

// All lines of a stored text, the top's record given in buf: joined by CR into
// joined, their number in count.
void StoredTextLines(const uint8_t* buf, int got, uint32_t position, uint16_t file, std::string& joined,
                     int& count) {
  const uint8_t* text;
  int tl = RecordText(buf, got, &text);
  joined.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(tl));
  count = std::max<int>(1, Get16(buf + 8));
  bool more = buf[1] == 35;
  std::vector<uint8_t> chunk;
  for (int k = 1; more && k < kMaxChunks; ++k) {
    uint32_t pos = FindChunk(file, position, k);
    if (!pos) break;
    chunk.assign(kRecordLimit + 1, 0);
    int n = ReadWhole(pos, file, chunk.data(), kRecordLimit);
    if (n < kHeaderSize || chunk[0] != 2 || (chunk[1] != 34 && chunk[1] != 35)) break;
    const uint8_t* ct;
    int cl = RecordText(chunk.data(), n, &ct);
    joined.push_back(kLineSep);
    joined.append(reinterpret_cast<const char*>(ct), static_cast<size_t>(cl));
    count += std::max<int>(1, Get16(&chunk[8]));
    more = chunk[1] == 35;
  }
}

bool WriteTextTop(Record* top, uint16_t file) {
  if (IsNew(top) && !AllocatePosition(top, file)) return false;
  if (IsNew(top)) return false;
  RekeyLines(top);
  uint32_t count = std::min<uint32_t>(top->lineCount, kMaxLines - 1);
  std::vector<std::string> lines;
  lines.reserve(count + 1);
  lines.emplace_back(top->text ? top->text : "", static_cast<size_t>(TextLength(top)));
  std::string old;
  std::vector<std::pair<int, int>> oldLines;
  bool oldRead = false;
  uint32_t chainPos = 0;
  Record* chain = top->nextLine;
  for (uint32_t n = 1; n <= count; ++n) {
    Value key = StoreKey(top->cell.u32(), static_cast<uint16_t>(n), FileOf(top), kText);
    Record* line = RecordCacheFind(&key);
    if (!line) {
      // A line held only in the chain (not entered in the cache).
      while (chain && chainPos + 1 < n) {
        chain = chain->nextLine;
        ++chainPos;
      }
      if (chain && chain->cell.word4() == n) line = chain;
    }
    if (line) {
      line->flags &= static_cast<uint16_t>(~(recflag::kChanged | recflag::kLinesChanged));
      lines.emplace_back(line->text ? line->text : "", static_cast<size_t>(TextLength(line)));
      continue;
    }
    if (!oldRead) {
      // A line not held in memory keeps its stored characters.
      oldRead = true;
      std::vector<uint8_t> buf(kRecordLimit + 1, 0);
      int got = ReadWhole(top->cell.u32(), FileOf(top), buf.data(), kRecordLimit);
      if (got >= kHeaderSize && buf[0] == 2 && (buf[1] == 34 || buf[1] == 35)) {
        int oldCount = 0;
        StoredTextLines(buf.data(), got, top->cell.u32(), FileOf(top), old, oldCount);
        SplitLines(reinterpret_cast<const uint8_t*>(old.data()), static_cast<int>(old.size()), oldCount, oldLines);
      }
    }
    if (n < oldLines.size()) {
      auto [s, e] = oldLines[n];
      lines.emplace_back(old.data() + s, static_cast<size_t>(e - s));
    } else {
      lines.emplace_back();
    }
  }
  // Lines go into records of at most the record limit, whole lines each.
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t i = 0; i < lines.size();) {
    size_t bytes = 0, j = i;
    while (j < lines.size()) {
      size_t add = lines[j].size() + (j > i ? 1 : 0);
      if (kHeaderSize + bytes + add + 1 > static_cast<size_t>(kRecordLimit)) break;
      bytes += add;
      ++j;
    }
    if (j == i) {
      // One line longer than a record can hold: refused, the text stays in memory.
      std::string one = lines[i];
      std::vector<uint8_t> rec;
      BuildStored(top, one, 1, rec);
      top->flags |= recflag::kChanged;
      return false;
    }
    chunks.emplace_back(i, j);
    i = j;
  }
  top->flags &= static_cast<uint16_t>(~(recflag::kChanged | recflag::kLinesChanged));
  uint16_t topFile = FileOf(top);
  uint32_t topPos = top->cell.u32();
  for (size_t k = 0; k < chunks.size(); ++k) {
    std::string text;
    for (size_t i = chunks[k].first; i < chunks[k].second; ++i) {
      if (i > chunks[k].first) text.push_back(kLineSep);
      text += lines[i];
    }
    std::vector<uint8_t> rec;
    uint8_t form = k + 1 < chunks.size() ? 35 : 34;
    if (!BuildStored(top, text, static_cast<uint16_t>(chunks[k].second - chunks[k].first), rec, form)) {
      top->flags |= recflag::kChanged;
      return false;
    }
    StoreRef ref{k == 0 ? topPos : FindChunk(topFile, topPos, static_cast<int>(k)), 0, topFile};
    bool isNew = ref.position == 0;
    if (!WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref)) {
      top->flags |= recflag::kChanged;
      return false;
    }
    if (k > 0 && isNew) SetChunk(topFile, topPos, static_cast<int>(k), ref.position);
  }
  DropChunks(topFile, topPos, static_cast<int>(chunks.size()));
  top->storedLines = static_cast<uint16_t>(count);
  return true;
}

bool WriteStructure(Record* r, uint16_t file) {
  // The elements are written first (a new compound in them gets its position
  // on the way), then the record itself in one write: a new record takes its
  // position from that write. Only a record that one of its elements refers
  // back to takes its position earlier (see EncodeElement) and is rewritten.
  r->flags &= static_cast<uint16_t>(~recflag::kChanged);
  std::string text;
  if (r->flags & recflag::kWordsBuilt) {
    r->writing = 1;
    for (int i = 0; i < r->wordCount; ++i) {
      if (i) text.push_back(kSep);
      if (!EncodeElement(&r->words[i].value, text, FileOf(r) ? FileOf(r) : file)) {
        r->writing = 0;
        r->flags |= recflag::kChanged;
        return false;
      }
      text.push_back(kSep);
      if (!EncodeElement(&r->words[i].name, text, FileOf(r) ? FileOf(r) : file)) {
        r->writing = 0;
        r->flags |= recflag::kChanged;
        return false;
      }
    }
    r->writing = 0;
    // Trailing empty elements carry nothing.
    while (!text.empty() && text.back() == kSep) text.pop_back();
    // The words hold the elements while the record is in memory: no copy of
    // the element text is kept beside them.
    FreeText(r);
  } else {
    text.assign(r->text ? r->text : "", static_cast<size_t>(TextLength(r)));
  }
  std::vector<uint8_t> rec;
  if (!BuildStored(r, text, 0, rec)) {
    r->flags |= recflag::kChanged;
    return false;
  }
  const bool indexed = r->cell.type() == kStructure && (FileOf(r) ? FileOf(r) : file) >= 2;
  if (IsNew(r)) {
    StoreRef ref{0, 0, file};
    if (!WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref) || ref.position == 0) {
      r->flags |= recflag::kChanged;
      return false;
    }
    TakePosition(r, ref, file);
    if (indexed) g_structureIndexHooks.stored(r);
    return true;
  }
  StoreRef ref{r->cell.u32(), 0, FileOf(r)};
  if (indexed) g_structureIndexHooks.replacing(ref.position, ref.file);
  if (!WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref)) {
    r->flags |= recflag::kChanged;
    return false;
  }
  if (indexed) g_structureIndexHooks.stored(r);
  return true;
}

// Writes r into file (the file it belongs to; a new record takes the given one).
bool WriteRecordTo(Record* r, uint16_t file) {
  if (!r) return false;
  if (!IsNew(r) && FileOf(r) == 0) return false;
  if (!IsNew(r) && !(r->flags & recflag::kChanged)) return true;
  if (g_writeDepth >= kMaxWriteDepth) {
    // Deeply nested new compounds: give this one its position now; its
    // elements are written by a later write or the next flush.
    if (IsNew(r)) {
      if (IsLine(r)) r = TopOf(r);
      if (!r) return false;
      bool ok = AllocatePosition(r, FileOf(r) ? FileOf(r) : file);
      if (ok && IsText(r)) RekeyLines(r);
      r->flags |= recflag::kChanged;
      return ok;
    }
    return true;
  }
  uint16_t target = FileOf(r) ? FileOf(r) : file;
  if (target == 0) target = CurrentFileNumber() ? CurrentFileNumber() : 1;
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(target);
  ++g_writeDepth;
  bool ok;
  if (IsText(r)) {
    Record* top = r;
    if (IsLine(r)) {
      r->flags &= static_cast<uint16_t>(~recflag::kChanged);
      top = TopOf(r);
    }
    ok = top ? WriteTextTop(top, target) : false;
  } else {
    ok = WriteStructure(r, target);
  }
  --g_writeDepth;
  SetCurrentFileNumber(saved);
  return ok;
}

// Builds the Records of a stored record just read; returns the one the key asks for.
Record* BuildFromStored(const uint8_t* buf, int got, const Value* cell, uint8_t wantType) {
  uint32_t position = cell->u32();
  uint16_t file = cell->word6();
  uint16_t lineNo = wantType == kText ? cell->word4() : 0;
  int total = std::min<int>(Get16(buf + 2), got);
  if (total < kHeaderSize) total = std::min(got, kHeaderSize);
  int tl = std::max(0, total - kHeaderSize);
  const uint8_t* text = buf + kHeaderSize;
  const void* z = tl > 0 ? std::memchr(text, 0, static_cast<size_t>(tl)) : nullptr;
  if (z) tl = static_cast<int>(static_cast<const uint8_t*>(z) - text);
  uint8_t storedType = buf[4];
  uint16_t wordCount = Get16(buf + 18);
  uint16_t capacity = Get16(buf + 22);
  uint16_t flags = Get16(buf + 24);
  uint32_t lineCount = Get32(buf + 30);
  uint8_t cellFlags = static_cast<uint8_t>(kResident | (storedType & kTemporary));
  if (file == 1) cellFlags |= kTemporary;

  if ((storedType & kTypeMask) != kText) {
    if (wordCount > kMaxWords) wordCount = kMaxWords;
    if (capacity > kMaxWords) capacity = kMaxWords;
    if (capacity < wordCount) capacity = wordCount;
    Record* r = AllocRecord("Read Record", storedType);
    if (!r) return nullptr;
    SetRef(r->cell, StoreRef{position, 0, file});
    r->cell.setSize(32);
    r->cell.setTypeByte(static_cast<uint8_t>((storedType & kTypeMask) | cellFlags));
    r->owner = r;
    r->flags = static_cast<uint16_t>(flags & ~(recflag::kChanged | recflag::kLinesChanged | recflag::kWordsBuilt));
    r->lineCounter = Get16(buf + 20);
    r->storedLines = Get16(buf + 26);
    r->lineCount = lineCount;
    if (!AllocWords(r, capacity) || !SetText(r, reinterpret_cast<const char*>(text), tl)) {
      FreeRecordMemory(r);
      return nullptr;
    }
    r->wordCount = wordCount;
    r->indent = Get16(buf + 28);
    RecordCacheInsert(r);
    return r;
  }

  std::string joined;
  int stored = 0;
  StoredTextLines(buf, got, position, file, joined, stored);
  text = reinterpret_cast<const uint8_t*>(joined.data());
  std::vector<std::pair<int, int>> lines;
  SplitLines(text, static_cast<int>(joined.size()), stored, lines);
  if (lineNo >= lines.size()) {
    char n[16];
    std::snprintf(n, sizeof n, "%u", static_cast<unsigned>(lineNo) + 1);
    ReportError(403, "Cannot read line", n, "of text");
    return nullptr;
  }
  Value topKey = StoreKey(position, 0, file, kText);
  Record* top = RecordCacheFind(&topKey);
  Record* wanted = nullptr;
  for (size_t n = 0; n < lines.size(); ++n) {
    Value key = StoreKey(position, static_cast<uint16_t>(n), file, kText);
    Record* existing = n == 0 ? top : RecordCacheFind(&key);
    if (existing) {
      if (n == lineNo) wanted = existing;
      continue;
    }
    Record* r = AllocRecord("Read Line", kText);
    if (!r) return wanted;
    SetRef(r->cell, StoreRef{position, static_cast<uint16_t>(n), file});
    r->cell.setSize(32);
    r->cell.setTypeByte(static_cast<uint8_t>(kText | cellFlags));
    auto [s, e] = lines[n];
    if (!SetText(r, reinterpret_cast<const char*>(text + s), e - s)) {
      FreeRecordMemory(r);
      return wanted;
    }
    if (n == 0) {
      r->flags = static_cast<uint16_t>((flags | recflag::kTextTop) &
                                       ~(recflag::kChanged | recflag::kLinesChanged | recflag::kWordsBuilt));
      r->lineCount = std::min<uint32_t>(lineCount, static_cast<uint32_t>(lines.size() - 1));
      r->storedLines = static_cast<uint16_t>(lines.size() - 1);
      r->owner = r;
      top = r;
    } else {
      r->flags = static_cast<uint16_t>(flags & recflag::kSystem);
      r->owner = top;
    }
    RecordCacheInsert(r);
    if (n == lineNo) wanted = r;
  }
  // Lines already held keep their characters; make sure they know their top.
  if (top) {
    for (size_t n = 1; n < lines.size(); ++n) {
      Value key = StoreKey(position, static_cast<uint16_t>(n), file, kText);
      if (Record* l = RecordCacheFind(&key))
        if (!l->owner) l->owner = top;
    }
  }
  return wanted;
}

// Reads the record a cell names; wantType 0 accepts a structure or an array.
Record* ReadStored(const Value* cell, uint8_t wantType) {
  if (cell->u32() == 0) return nullptr;
  uint8_t* buf = g_readBuffer;
  std::vector<uint8_t> local;
  if (g_readDepth > 0) {
    local.assign(kRecordLimit + 1, 0);
    buf = local.data();
  }
  ++g_readDepth;
  int got = ReadWhole(cell->u32(), cell->word6(), buf, kRecordLimit);
  Record* r = nullptr;
  bool ok = got >= kHeaderSize && buf[0] == 2 && (buf[1] == 34 || buf[1] == 35);
  uint8_t storedType = ok ? static_cast<uint8_t>(buf[4] & kTypeMask) : 0;
  if (ok) {
    if (wantType == 0) ok = storedType == kStructure || storedType == kArray;
    else ok = storedType == wantType;
  }
  if (ok) {
    r = BuildFromStored(buf, got, cell, storedType);
  } else if (StoreDebug() && (got < 2 || buf[1] != 35)) {
    ReportError(405, "Bad record");
  }
  if (!ok) {
    Value key = *cell;
    key.setSize(32);
    if (Record* stale = RecordCacheFind(&key)) ReleaseRecord(stale);
  }
  --g_readDepth;
  return r;
}

}  // namespace

// ---- Reaching records ----

Record* RecordOf(const Value* v) {
  Value c{};
  for (int i = 0; v && i < kMaxFollow; ++i) {
    CopyValue(v, &c);
    uint8_t t = c.type();
    if (t == kFramePointer) {
      v = g_interpreterCells.frameValue(c.Get16(0), c.Get16(2));
      continue;
    }
    // A reference to a variable, a parameter or an element (size 33 + n)
    // names the record of the value it holds, never the frame or structure
    // that holds it: a handler given a variable sees the variable's value.
    if (c.isCompoundType() && c.size() >= 33) {
      Word* w = ResolveWord(0, &c);
      if (!w || &w->value == v) return nullptr;
      v = &w->value;
      continue;
    }
    if (c.has(kMemRef)) {
      Handle h = c.u32();
      if (h == 0 || h == 0xffffffffu) return nullptr;
      Value* target = static_cast<Value*>(HandleGet(h));
      if (!target) return nullptr;
      if (target->has(kResident) && target->isCompoundType() && target->size() == 32) {
        // The handle names the Record itself (its own cell is its first member).
        Record* r = reinterpret_cast<Record*>(target);
        if (r->handle == h) return r;
      }
      if (target == v) return nullptr;
      v = target;
      continue;
    }
    if (t == kElementString) {
      Value key = StoreKey(c.u32(), 0, c.word6(), kStructure);
      if (Record* r = RecordCacheFind(&key)) return r;
      key.setTypeByte(kArray);
      if (Record* r = RecordCacheFind(&key)) return r;
      return ReadStored(&key, 0);
    }
    if (t != kStructure && t != kArray && t != kText) return nullptr;
    if (c.u32() == 0) return nullptr;
    Value key = StoreKey(c.u32(), t == kText ? c.word4() : 0, c.word6(), t);
    if (Record* r = RecordCacheFind(&key)) return r;
    return ReadStored(&key, t == kText ? kText : 0);
  }
  return nullptr;
}

Record* NewRecord(int wordCount, uint8_t type, const char* tag, const char* text, Record* owner) {
  if (wordCount > kMaxWords) {
    ReportError(334, "Cannot exceed", "256", "elements in structure or line");
    wordCount = kMaxWords;
  }
  if (wordCount < 0) wordCount = 0;
  type &= kTypeMask;
  if (type != kStructure && type != kArray && type != kText) type = kStructure;
  Record* r = AllocRecord(tag, type);
  if (!r) return nullptr;
  r->bornNew = 1;
  if (!AllocWords(r, wordCount)) {
    FreeRecordMemory(r);
    return nullptr;
  }
  r->wordCount = static_cast<uint16_t>(wordCount);
  if (text && !SetText(r, text, StrLen(text))) {
    FreeRecordMemory(r);
    return nullptr;
  }
  r->cell.setSize(32);
  // Only a line of a text has an owner; any other record heads itself.
  Record* top = owner && type == kText && IsText(owner) ? TopOf(owner) : nullptr;
  if (!owner || !top) {
    r->flags = recflag::kTextTop;
    r->owner = r;
    r->cell.setU32(r->handle);
    r->cell.setTypeByte(static_cast<uint8_t>(type | kMemRef | kResident));
  } else {
    uint32_t lineNo = static_cast<uint32_t>(owner->cell.word4()) + 1;
    if (lineNo > kMaxLines - 1) lineNo = kMaxLines - 1;
    r->flags = static_cast<uint16_t>(owner->flags & ~(recflag::kTextTop | recflag::kWordsBuilt));
    r->owner = top;
    r->cell.setWord4(static_cast<uint16_t>(lineNo));
    r->cell.setWord6(FileOf(top));
    if (IsNew(top)) {
      r->cell.setU32(r->handle);
      r->cell.setTypeByte(static_cast<uint8_t>(type | kMemRef | kResident));
    } else {
      r->cell.setU32(top->cell.u32());
      r->cell.setTypeByte(static_cast<uint8_t>(type | kResident | (top->cell.typeByte() & kTemporary)));
    }
    r->nextLine = owner->nextLine;
    owner->nextLine = r;
    if (top->lineCount < lineNo) top->lineCount = lineNo;
    if (text) {
      r->flags |= recflag::kChanged | recflag::kLinesChanged;
      top->flags |= recflag::kChanged | recflag::kLinesChanged;
    }
  }
  if (text && !owner) r->flags |= recflag::kChanged;
  RecordCacheInsert(r);
  return r;
}

bool GrowWords(Record* r, int count) {
  if (!r) return false;
  if (count > kMaxWords) {
    ReportError(334, "Cannot exceed", "256", "elements in structure or line");
    return false;
  }
  if (count <= r->capacity) return true;
  if (!r->words && count <= r->inlineWords) return AllocWords(r, count);
  // Elements are added one at a time: the array doubles (up to the limit), so
  // a structure that grows to n elements is copied about twice, not n times.
  if (r->capacity >= 2 && count < 2 * r->capacity) count = std::min(2 * static_cast<int>(r->capacity), kMaxWords);
  Word* w = static_cast<Word*>(FarAlloc(static_cast<size_t>(count) * sizeof(Word), "Words"));
  if (!w) return false;
  if (r->words && r->wordCount) std::memcpy(w, r->words, static_cast<size_t>(r->wordCount) * sizeof(Word));
  if (r->words && r->words != InlineWords(r)) FarFree(r->words, "Words");
  r->words = w;
  r->capacity = static_cast<uint16_t>(count);
  return true;
}

void BuildWords(Record* r) {
  if (!r || (r->flags & recflag::kWordsBuilt) || IsText(r)) return;
  int len = TextLength(r);
  int elements = len > 0 ? 1 : 0;
  for (const char* q = r->text; len > 0;) {
    const void* sep = std::memchr(q, kSep, static_cast<size_t>(r->text + len - q));
    if (!sep) break;
    ++elements;
    q = static_cast<const char*>(sep) + 1;
  }
  int needed = std::min((elements + 1) / 2, kMaxWords);
  if (needed < r->wordCount) needed = r->wordCount;
  if (needed > r->capacity && !GrowWords(r, needed)) return;
  // Words beyond the stored count are empty until set.
  for (int i = r->wordCount; i < r->capacity; ++i) std::memset(&r->words[i], 0, sizeof(Word));
  r->wordCount = static_cast<uint16_t>(needed);
  // One pass over the element text: element k is the k-th piece between
  // separators (elements past the text stay empty).
  for (int i = 0; i < needed; ++i) {
    ClearValue(&r->words[i].value);
    ClearValue(&r->words[i].name);
  }
  const char* t = r->text;
  int pos = 0;
  for (int k = 0; k < 2 * needed && pos <= len; ++k) {
    const void* sep = pos < len ? std::memchr(t + pos, kSep, static_cast<size_t>(len - pos)) : nullptr;
    int end = sep ? static_cast<int>(static_cast<const char*>(sep) - t) : len;
    if (end > pos) {
      Value* target = k % 2 == 0 ? &r->words[k / 2].value : &r->words[k / 2].name;
      DecodeElement(r, k, t + pos, end - pos, target, nullptr, 0, false);
    }
    if (!sep) break;
    pos = end + 1;
  }
  r->flags |= recflag::kWordsBuilt;
}

Value* GetElement(Record* r, int k, Value* target, char* textBuffer, int bufferSize, bool fullString) {
  if (!target) target = &g_scratchCell;
  ClearValue(target);
  if (!r || k < 0) return target;
  if ((r->flags & recflag::kWordsBuilt) && k / 2 < r->wordCount) {
    const Value& w = (k % 2 == 0) ? r->words[k / 2].value : r->words[k / 2].name;
    if (w.type() != kElementString) {
      CopyValue(&w, target);
      return target;
    }
    if (!fullString) {
      CopyValue(&w, target);
      return target;
    }
  }
  return ElementFromText(r, k, target, textBuffer, bufferSize, fullString);
}

void SetElement(Record* r, int k, const Value* v) {
  if (!r || k < 0 || IsText(r)) return;
  if (k / 2 >= kMaxWords) {
    ReportError(334, "Cannot exceed", "256", "elements in structure or line");
    return;
  }
  Value copy{};
  CopyValue(v, &copy);
  if (r->flags & recflag::kWordsBuilt) {
    // The words are the elements (the element text is built from them when
    // the record is written).
    int w = k / 2;
    if (w >= r->capacity && !GrowWords(r, w + 1)) return;
    for (int i = r->wordCount; i <= w; ++i) std::memset(&r->words[i], 0, sizeof(Word));
    if (w >= r->wordCount) r->wordCount = static_cast<uint16_t>(w + 1);
    CopyValue(&copy, k % 2 == 0 ? &r->words[w].value : &r->words[w].name);
    MarkChanged(r);
    return;
  }
  std::string enc;
  uint16_t file = FileOf(r) ? FileOf(r) : (CurrentFileNumber() ? CurrentFileNumber() : 1);
  if (!EncodeElement(&copy, enc, file)) return;
  int len = TextLength(r);
  int s, e;
  std::string text(r->text ? r->text : "", static_cast<size_t>(len));
  if (FindElement(text.data(), len, k, &s, &e)) {
    text.replace(static_cast<size_t>(s), static_cast<size_t>(e - s), enc);
  } else {
    // Pad with empty elements up to k.
    int have = len > 0 ? 1 : 0;
    for (int i = 0; i < len; ++i)
      if (text[static_cast<size_t>(i)] == kSep) ++have;
    if (len == 0 && k > 0) have = 1;
    for (int i = have; i <= k; ++i)
      if (i > 0) text.push_back(kSep);
    text += enc;
  }
  if (static_cast<int>(text.size()) + kHeaderSize + 1 > kRecordLimit) {
    char n[24], lim[16];
    std::snprintf(n, sizeof n, "%zu", text.size() + kHeaderSize + 1);
    std::snprintf(lim, sizeof lim, "%d", kRecordLimit);
    ReportError(141, "Record size", n, "is too long, limit", lim);
    return;
  }
  if (!EnsureTextSize(r, static_cast<int>(text.size()) + 1)) return;
  std::memcpy(r->text, text.data(), text.size());
  r->text[text.size()] = 0;
  if (k / 2 >= r->wordCount) {
    if (k / 2 >= r->capacity) GrowWords(r, k / 2 + 1);
    if (k / 2 < r->capacity) {
      for (int i = r->wordCount; i <= k / 2; ++i) std::memset(&r->words[i], 0, sizeof(Word));
      r->wordCount = static_cast<uint16_t>(k / 2 + 1);
    }
  }
  MarkChanged(r);
}

Word* ResolveWord(int mode, const Value* v) {
  if (!v) return nullptr;
  Value c{};
  const Value* p = v;
  // Follow pointer values to the element reference.
  for (int i = 0; p && i < kMaxFollow; ++i) {
    CopyValue(p, &c);
    if (c.type() == kFramePointer) {
      p = g_interpreterCells.frameValue(c.Get16(0), c.Get16(2));
      continue;
    }
    if (c.has(kMemRef) && c.size() >= 33) break;
    if (c.has(kMemRef)) {
      Value* t = static_cast<Value*>(HandleGet(c.u32()));
      if (!t || t == p || (t->has(kResident) && t->size() == 32)) break;
      p = t;
      continue;
    }
    break;
  }
  if (!c.isCompoundType() || c.size() < 33) return nullptr;
  int n = c.size() - 33;
  Value whole = c;
  whole.setSize(32);
  Record* r = RecordOf(&whole);
  if (!r) return nullptr;
  BuildWords(r);
  if (n >= r->wordCount || !r->words) {
    ReportError(717, "Bad word data");
    return nullptr;
  }
  if (mode & 4) MarkChanged(r);
  return &r->words[n];
}

void AssignElement(Value* target, const Value* v) {
  if (!target) return;
  Value c{};
  CopyValue(target, &c);
  if (c.type() == kFramePointer) {
    Value* t = g_interpreterCells.frameValue(c.Get16(0), c.Get16(2));
    if (t && t != target) AssignElement(t, v);
    return;
  }
  if (c.isCompoundType() && c.size() >= 33) {
    Word* w = ResolveWord(4, &c);
    if (!w) return;
    // The element takes a copy; the old compound stays owned by the record
    // cache (it is released by the flush once nothing keeps it).
    CopyValue(v, &w->value);
    return;
  }
  if (c.has(kMemRef) && !c.isCompoundType() && !c.isString()) {
    Value* t = static_cast<Value*>(HandleGet(c.u32()));
    if (t && t != target && !t->has(kResident)) {
      CopyValue(v, t);
      return;
    }
  }
  CopyValue(v, target);
}

void MarkChanged(Record* r) {
  if (!r) return;
  r->flags |= recflag::kChanged;
  if (IsText(r)) {
    r->flags |= recflag::kLinesChanged;
    if (Record* top = TopOf(r)) top->flags |= recflag::kChanged | recflag::kLinesChanged;
  }
}

bool WriteCompound(Record* r) {
  if (!r) return false;
  if (!IsNew(r) && FileOf(r) == 0) return false;
  return WriteRecordTo(r, FileOf(r) ? FileOf(r) : CurrentFileNumber());
}

bool WriteCompoundValue(Value* v) {
  if (!v) return false;
  if (v->type() == kFramePointer) {
    ReportError(401, "Attempt to write stack");
    return false;
  }
  if (v->isString() && v->has(kMemRef)) {
    Value cell{};
    uint16_t file = CurrentFileNumber() ? CurrentFileNumber() : 1;
    if (!StoreString(v, file, &cell)) return false;
    uint8_t flags = static_cast<uint8_t>(v->typeByte() & (kLocked));
    CopyValue(&cell, v);
    v->set(flags);
    return true;
  }
  Record* r = nullptr;
  if (v->isCompoundType() && !v->has(kMemRef) && v->u32()) {
    // A stored record that is not in memory has nothing to write.
    Value key = StoreKey(v->u32(), v->type() == kText ? v->word4() : 0, v->word6(), v->type());
    r = RecordCacheFind(&key);
    if (!r) return true;
  } else {
    r = RecordOf(v);
  }
  if (!r) return false;
  bool ok = WriteCompound(r);
  if (ok && v->has(kMemRef) && !v->has(kResident)) {
    uint8_t size = v->size();
    uint8_t t = v->type();
    CopyPayload(&r->cell, v);
    v->setSize(size);
    v->setTypeByte(static_cast<uint8_t>(t | (r->cell.typeByte() & kTemporary)));
  }
  return ok;
}

Record* ReadCompound(const Value* cell) {
  if (!cell) return nullptr;
  uint8_t t = cell->type();
  if (t != kStructure && t != kArray && t != kText) return nullptr;
  if (cell->has(kMemRef)) return RecordOf(cell);
  Value key = StoreKey(cell->u32(), t == kText ? cell->word4() : 0, cell->word6(), t);
  if (Record* r = RecordCacheFind(&key)) return r;
  // The record cache does not tell a structure from an array (bit 2 of the
  // type is not part of the key), so neither does the reader.
  return ReadStored(&key, t == kText ? kText : 0);
}

Record* CopyCompound(uint16_t fileNumber, Record* r) {
  if (!r) return nullptr;
  Record* src = r;
  if (IsText(r)) {
    src = TopOf(r);
    if (!src) {
      ReportError(406, "Bad flag in newcopy");
      return nullptr;
    }
  }
  BuildWords(src);
  Record* copy = NewRecord(src->wordCount, src->cell.type(), "Copy Record", nullptr, nullptr);
  if (!copy) return nullptr;
  if (src->wordCount && src->words)
    std::memcpy(copy->words, src->words, static_cast<size_t>(src->wordCount) * sizeof(Word));
  SetText(copy, src->text ? src->text : "", TextLength(src));
  copy->flags = static_cast<uint16_t>((src->flags & (recflag::kWordsBuilt | recflag::kTextTop)) |
                                      recflag::kChanged);
  copy->cell.setWord6(fileNumber);
  if (IsText(src)) {
    Record* last = copy;
    for (uint32_t n = 1; n <= src->lineCount && n < kMaxLines; ++n) {
      Value key = src->cell;
      key.setWord4(static_cast<uint16_t>(n));
      key.clear(kResident | kLocked);
      Record* line = nullptr;
      if (IsNew(src)) {
        Record* p = src->nextLine;
        for (uint32_t i = 1; p && i < n; ++i) p = p->nextLine;
        line = p;
      } else {
        line = RecordOf(&key);
      }
      std::string chars = line ? std::string(line->text ? line->text : "", static_cast<size_t>(TextLength(line)))
                               : std::string();
      Record* nl = NewRecord(0, kText, "Copy Line", chars.c_str(), last);
      if (!nl) break;
      last = nl;
    }
  }
  if (fileNumber) WriteRecordTo(copy, fileNumber);
  return copy;
}

void DeleteCompound(Value* v) {
  if (!v) return;
  Record* r = nullptr;
  Value c{};
  CopyValue(v, &c);
  if (c.isCompoundType() || c.type() == kFramePointer) {
    c.setSize(32);
    r = RecordOf(&c);
  }
  if (r) {
    Record* top = IsLine(r) ? TopOf(r) : r;
    if (top) r = top;
    bool stored = !IsNew(r) && r->cell.u32() && FileOf(r);
    if (stored && r->cell.type() == kStructure && FileOf(r) >= 2)
      g_structureIndexHooks.replacing(r->cell.u32(), FileOf(r));
    if (stored) {
      if (IsText(r)) DropChunks(FileOf(r), r->cell.u32(), 1);
      DeleteRecord(StoreRef{r->cell.u32(), 0, FileOf(r)});
      DropForwards(r->cell.u32(), FileOf(r));
    }
    if (IsText(r) && !IsNew(r)) {
      // Every line of the stored text goes with it.
      uint32_t count = std::min<uint32_t>(r->lineCount, kMaxLines);
      for (uint32_t n = 1; n <= count; ++n) {
        Value key = StoreKey(r->cell.u32(), static_cast<uint16_t>(n), FileOf(r), kText);
        if (Record* line = RecordCacheFind(&key)) {
          line->owner = nullptr;
          line->nextLine = nullptr;
          RecordCacheRemove(line);
          FreeRecordMemory(line, false);
        }
      }
      r->nextLine = nullptr;
    }
    if (IsLine(r)) UnlinkLine(r);
    else if (IsText(r)) DetachLinesOf(r);
    RecordCacheRemove(r);
    FreeRecordMemory(r, false);
  } else if (c.isCompoundType() && !c.has(kMemRef) && c.u32()) {
    if (c.type() == kStructure && c.word6() >= 2) g_structureIndexHooks.replacing(c.u32(), c.word6());
    DeleteRecord(StoreRef{c.u32(), 0, c.word6()});
    DropForwards(c.u32(), c.word6());
  }
  if (!v->has(kResident)) ClearValue(v);
}

bool LockCompound(Value* v) {
  Record* r = RecordOf(v);
  if (!r) return false;
  if (IsLine(r)) r = TopOf(r);
  if (!r) return false;
  if (IsNew(r) && !WriteCompound(r)) return false;
  // The lock is taken before anything is written, so that an update made by
  // another station in between is not overwritten.
  StoreRef ref{r->cell.u32(), 0, FileOf(r)};
  if (!LockRecord(ref)) return false;
  if (MultiUser() && !IsText(r)) {
    std::vector<uint8_t> buf(kRecordLimit + 1, 0);
    int got = ReadWhole(ref.position, ref.file, buf.data(), kRecordLimit);
    if (got >= kHeaderSize && buf[0] == 2 && (buf[1] == 34 || buf[1] == 35)) {
      int total = std::min<int>(Get16(&buf[2]), got);
      int tl = std::max(0, total - kHeaderSize);
      const void* z = tl ? std::memchr(buf.data() + kHeaderSize, 0, static_cast<size_t>(tl)) : nullptr;
      if (z) tl = static_cast<int>(static_cast<const uint8_t*>(z) - (buf.data() + kHeaderSize));
      SetText(r, reinterpret_cast<const char*>(buf.data() + kHeaderSize), tl);
      uint16_t wc = std::min<uint16_t>(Get16(&buf[18]), kMaxWords);
      if (wc > r->capacity) GrowWords(r, wc);
      if (r->words) std::memset(r->words, 0, static_cast<size_t>(r->capacity) * sizeof(Word));
      r->wordCount = std::min<uint16_t>(wc, r->capacity);
      r->flags &= static_cast<uint16_t>(~(recflag::kWordsBuilt | recflag::kChanged));
    }
  } else {
    WriteCompound(r);
  }
  r->cell.set(kLocked);
  return true;
}

bool UnlockCompound(Value* v) {
  Record* r = RecordOf(v);
  if (!r) return false;
  if (IsLine(r)) r = TopOf(r);
  if (!r) return false;
  WriteCompound(r);
  r->cell.clear(kLocked);
  if (IsNew(r)) return false;
  return UnlockRecord(StoreRef{r->cell.u32(), 0, FileOf(r)});
}

void ReleaseValue(Value* v) {
  if (!v) return;
  if (v->isString()) {
    v->clear(kLocked);
    return;
  }
  if (!v->isCompoundType()) {
    v->clear(kLocked);
    return;
  }
  Record* r = nullptr;
  if (v->has(kResident) && v->size() == 32) {
    r = reinterpret_cast<Record*>(v);
    if (HandleGet(r->handle) != r) return;
  } else if (v->has(kMemRef)) {
    // Only a record held in memory is released (a forward names one that is not).
    Value* t = static_cast<Value*>(HandleGet(v->u32()));
    if (t && t->has(kResident) && t->isCompoundType() && t->size() == 32 &&
        reinterpret_cast<Record*>(t)->handle == v->u32())
      r = reinterpret_cast<Record*>(t);
  } else if (v->u32()) {
    Value key = StoreKey(v->u32(), v->type() == kText ? v->word4() : 0, v->word6(), v->type());
    r = RecordCacheFind(&key);
  }
  if (!r) return;
  r->cell.clear(kLocked);
  ReleaseRecord(r);
}

Record* NewTextFromString(const char* text, int length) {
  if (length < 0) length = 0;
  std::string s(text ? text : "", text ? static_cast<size_t>(std::min(length, StrLen(text))) : 0);
  Record* r = NewRecord(0, kText, "Text String", nullptr, nullptr);
  if (!r) return nullptr;
  if (!SetText(r, s.c_str(), static_cast<int>(s.size()))) {
    ReleaseRecord(r);
    return nullptr;
  }
  // Written to the swap file at once when it fits one record; a longer one
  // stays in memory (new records are kept by every flush) rather than lose
  // characters.
  if (static_cast<int>(s.size()) + kHeaderSize + 1 <= kRecordLimit) {
    r->flags |= recflag::kChanged;
    WriteRecordTo(r, 1);
  }
  return r;
}

// ---- Strings in record files ----

Value* ResolveElementString(const Value* v, Value* target) {
  if (!target) target = &g_scratchCell;
  ClearValue(target);
  if (!v || v->type() != kElementString) return target;
  Record* r = RecordOf(v);
  if (!r) return target;
  // The words, once built, are the elements (the text may be gone).
  int k = v->word4();
  if ((r->flags & recflag::kWordsBuilt) && k / 2 < r->wordCount) {
    const Value& w = (k % 2 == 0) ? r->words[k / 2].value : r->words[k / 2].name;
    if (w.type() != kElementString) {
      CopyValue(&w, target);
      return target;
    }
  }
  return ElementFromText(r, k, target, nullptr, 0, true);
}

Value* ReadStoredString(const Value* cell) {
  if (!cell || cell->u32() == 0 || !cell->isString()) return nullptr;
  int want = kStringHeaderSize + cell->size();
  std::vector<uint8_t> buf(static_cast<size_t>(want) + 1, 0);
  int got = ReadWhole(cell->u32(), cell->word6(), buf.data(), want);
  if (got < kStringHeaderSize + 1 || buf[0] != 1 || buf[1] != 34) {
    if (StoreDebug()) ReportError(405, "Bad record");
    return nullptr;
  }
  int size = std::min<int>(buf[5], got - kStringHeaderSize);
  buf[static_cast<size_t>(kStringHeaderSize + std::max(0, size - 1))] = 0;
  return TextToStringValue(nullptr, reinterpret_cast<const char*>(buf.data() + kStringHeaderSize));
}

namespace {

bool WriteStringRecord(const char* s, int len, uint8_t typeByte, uint16_t file, StoreRef& ref) {
  int size = len + 1;
  std::vector<uint8_t> rec(static_cast<size_t>(kStringHeaderSize + size), 0);
  rec[0] = 1;
  rec[1] = 34;
  Put16(&rec[2], static_cast<uint16_t>(kStringHeaderSize + size));
  rec[4] = static_cast<uint8_t>(typeByte & 0x3f);
  rec[5] = static_cast<uint8_t>(size);
  std::memcpy(&rec[kStringHeaderSize], s, static_cast<size_t>(len));
  ref = StoreRef{0, 0, file};
  return WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref);
}

}  // namespace

bool StoreString(const Value* s, uint16_t file, Value* out) {
  if (!s || !out) return false;
  const char* chars = ValueToText(s);
  int len = StrLen(chars);
  if (len <= 0) {
    ClearValue(out);
    return true;
  }
  if (len > 254) len = 254;
  const Value* header = ResolveValue(s);
  uint8_t typeByte = header ? header->typeByte() : static_cast<uint8_t>(s->type() | kMemRef);
  if (file == 0) file = 1;
  uint8_t type = static_cast<uint8_t>(typeByte & kTypeMask);
  if (type != kString && type != kLowerString) type = kLowerString;
  StoreRef ref{};
  if (file >= 2) {
    uint16_t hash = StringHash(chars, len + 1);
    if (SharedStringFind(file, hash, chars, len, type, &ref)) {
      ClearValue(out);
      SetRef(*out, ref);
      out->setSize(static_cast<uint8_t>(len + 1));
      out->setTypeByte(type);
      return true;
    }
    if (!WriteStringRecord(chars, len, typeByte, file, ref)) return false;
    SharedStringAdd(file, hash, ref);
  } else {
    if (!WriteStringRecord(chars, len, typeByte, file, ref)) return false;
  }
  ClearValue(out);
  SetRef(*out, ref);
  out->setSize(static_cast<uint8_t>(len + 1));
  out->setTypeByte(static_cast<uint8_t>(type | (ref.file == 1 ? kTemporary : 0)));
  return true;
}

namespace {
// Strings of class files are shared through the file's index: an entry of the
// kind kStringHashKind whose object is the string's hash as an integer (in key
// form, most significant byte first) and whose pointer is the string record.
// Entries are inserted over the full 42 bytes, so strings of equal hash each
// have their own entry; a lookup walks the entries of that hash.
constexpr uint8_t kStringHashKind = 0x7f;
constexpr int kMaxHashWalk = 256;

void HashEntry(uint16_t hash, const StoreRef* ref, IndexEntry* e) {
  std::memset(e->b, 0, sizeof e->b);
  e->b[0] = kStringHashKind;
  e->b[1] = 0;  // the integer's payload, most significant byte first
  e->b[2] = 0;
  e->b[3] = static_cast<uint8_t>(hash >> 8);
  e->b[4] = static_cast<uint8_t>(hash);
  e->b[9] = 4;
  e->b[10] = kInteger;
  if (ref) {
    Value p{};
    SetRef(p, StoreRef{ref->position, 0, 0});
    std::memcpy(e->b + 32, p.b, 10);
  }
}

bool StoredStringEquals(const StoreRef& ref, const char* chars, int len, uint8_t type) {
  std::vector<uint8_t> buf(static_cast<size_t>(kStringHeaderSize + len + 2), 0);
  int got = ReadWhole(ref.position, ref.file, buf.data(), static_cast<int>(buf.size()));
  if (got < kStringHeaderSize + len + 1 || buf[0] != 1 || buf[1] != 34) return false;
  if (buf[5] != len + 1 || (buf[4] & kTypeMask) != type) return false;
  return std::memcmp(buf.data() + kStringHeaderSize, chars, static_cast<size_t>(len)) == 0 &&
         buf[static_cast<size_t>(kStringHeaderSize + len)] == 0;
}

bool SharedStringFind(uint16_t file, uint16_t hash, const char* chars, int len, uint8_t type, StoreRef* ref) {
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(file);
  IndexEntry key, found;
  HashEntry(hash, nullptr, &key);
  bool hit = false;
  for (int i = 0; i < kMaxHashWalk && IndexFindEntry(kFindNext, key, kIndexFullKey, 11, &found); ++i) {
    Value p{};
    std::memcpy(p.b, found.b + 32, 10);
    StoreRef candidate{p.u32(), 0, file};
    if (candidate.position && StoredStringEquals(candidate, chars, len, type)) {
      *ref = candidate;
      hit = true;
      break;
    }
    key = found;
  }
  SetCurrentFileNumber(saved);
  return hit;
}

void SharedStringAdd(uint16_t file, uint16_t hash, const StoreRef& ref) {
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(file);
  IndexEntry e, existing;
  HashEntry(hash, &ref, &e);
  IndexInsertEntry(e, kIndexFullKey, &existing);
  SetCurrentFileNumber(saved);
}
}  // namespace

void DiscardRecord(Record* r) {
  if (r) FreeRecordMemory(r);
}

// ---- Structures of ended methods ----

namespace {

struct Born {
  Handle record;
  Handle frame;
};
std::vector<Born> g_born;            // made by New in frames still running, oldest first
std::vector<Handle> g_leftBehind;    // made in frames that have ended
size_t g_collectAt = 4096;

constexpr uint8_t kBornLive = 1;     // its frame runs
constexpr uint8_t kBornLeft = 2;     // its frame ended: a candidate
constexpr uint8_t kBornReached = 3;  // a candidate found referenced by the collector

// The Record a handle names, when it is one held in memory.
Record* RecordOfHandle(Handle h) {
  Value* t = static_cast<Value*>(HandleGet(h));
  if (!t || !t->has(kResident) || !t->isCompoundType() || t->size() != 32) return nullptr;
  Record* r = reinterpret_cast<Record*>(t);
  return r->handle == h ? r : nullptr;
}

Record* CandidateOf(const Value* v) {
  if (!v || !v->has(kMemRef) || !v->isCompoundType()) return nullptr;
  Record* r = RecordOfHandle(v->u32());
  return r && r->frameBorn == kBornLeft ? r : nullptr;
}

struct Marker {
  std::vector<Record*> work;
};

void MarkCell(Value* v, void* context) {
  if (Record* r = CandidateOf(v)) {
    r->frameBorn = kBornReached;
    static_cast<Marker*>(context)->work.push_back(r);
  }
}

void MarkWordsOf(Record* r, Marker& m) {
  if (!r->words) return;
  int n = std::min<int>(r->wordCount, r->capacity);
  for (int i = 0; i < n; ++i) {
    MarkCell(&r->words[i].value, &m);
    MarkCell(&r->words[i].name, &m);
  }
}

CacheVisit MarkFromRecord(Value* entry, void* context) {
  Record* r = reinterpret_cast<Record*>(entry);
  if (r->frameBorn != kBornLeft && r->frameBorn != kBornReached) MarkWordsOf(r, *static_cast<Marker*>(context));
  return CacheVisit::kKeep;
}

}  // namespace

void GiveStoredReference(Value* v) {
  if (!v || !v->has(kMemRef) || !v->isCompoundType() || v->has(kResident)) return;
  Record* t = RecordOfHandle(v->u32());
  if (!t || !t->releasing || IsNew(t) || t->cell.u32() == 0) return;
  uint8_t size = v->size();
  uint8_t type = static_cast<uint8_t>(v->type() | (t->cell.typeByte() & kTemporary));
  CopyPayload(&t->cell, v);
  v->setSize(size);
  v->setTypeByte(type);
}

void MarkFrameBorn(Record* r, Handle frame) {
  if (!r || !IsNew(r)) return;
  r->frameBorn = kBornLive;
  r->bornIn = frame;
  g_born.push_back(Born{r->handle, frame});
}

void FrameEnded(Handle frame) {
  while (!g_born.empty() && g_born.back().frame == frame) {
    Handle h = g_born.back().record;
    g_born.pop_back();
    Record* r = RecordOfHandle(h);
    if (!r || r->frameBorn != kBornLive || r->bornIn != frame || !IsNew(r)) continue;
    r->frameBorn = kBornLeft;
    g_leftBehind.push_back(h);
  }
}

void EscapeValue(const Value* v) {
  if (!v || !v->has(kMemRef) || !v->isCompoundType()) return;
  if (Record* r = RecordOfHandle(v->u32())) r->frameBorn = 0;
}

int CollectLeftBehind() {
  std::vector<Record*> candidates;
  candidates.reserve(g_leftBehind.size());
  for (Handle h : g_leftBehind) {
    Record* r = RecordOfHandle(h);
    if (!r || r->frameBorn != kBornLeft) continue;
    if (!IsNew(r)) {
      r->frameBorn = 0;  // written to a file meanwhile: an ordinary record
      continue;
    }
    candidates.push_back(r);
  }
  g_leftBehind.clear();
  int freed = 0;
  if (!candidates.empty()) {
    Marker m;
    g_interpreterCells.visitLive(MarkCell, &m);
    CacheForEach(kRecordCacheKind, MarkFromRecord, &m);
    while (!m.work.empty()) {
      Record* r = m.work.back();
      m.work.pop_back();
      MarkWordsOf(r, m);
    }
    for (Record* r : candidates) {
      if (r->frameBorn == kBornReached) {
        r->frameBorn = 0;  // referenced: it stays, as any other record
        continue;
      }
      RecordCacheRemove(r);
      FreeRecordMemory(r, false);
      ++freed;
    }
  }
  size_t occupied = static_cast<size_t>(CacheOccupied(kRecordCacheKind));
  g_collectAt = std::max<size_t>(4096, occupied);
  return freed;
}

void CollectIfDue() {
  if (g_leftBehind.size() >= g_collectAt && !FlagOn(sysflag::kStartup)) CollectLeftBehind();
}

int LeftBehindCount() { return static_cast<int>(g_leftBehind.size()); }

bool IsProtectedRecord(const Record* r) {
  if (!r) return false;
  if (r->flags & recflag::kSystem) return true;
  if (r->cell.has(kLocked)) return true;
  if (r->cell.has(kMemRef) && r->cell.word6() == 0) return true;
  if (r->owner && r->owner != r && r->owner->cell.has(kLocked)) return true;
  return false;
}
