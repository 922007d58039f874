// Records in memory: their allocation, element text and word arrays, the
// forwarding of handles of records that left memory, the lines of a text held
// in memory, making, growing, marking and releasing records.
#include "store/compound.h"

#include <cstdlib>
#include <deque>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/compoundparts.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

#if defined(__SANITIZE_ADDRESS__)
#define QUEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUEN_ASAN 1
#endif
#endif
#if defined(QUEN_ASAN)
#include <sanitizer/asan_interface.h>
#define QUEN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUEN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUEN_POISON(p, n) ((void)(p), (void)(n))
#define QUEN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace storeparts;

namespace {
constexpr uint8_t kReleasedMark = 0xff;  // the type byte of a record given back to the pool
}  // namespace

namespace storeparts {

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

// ---- The record pool ----
// Records are the most numerous blocks of a program that makes many
// structures, so they are carved out of slabs of their own (taken with malloc)
// rather than being blocks of the tagged allocator each: a record then costs
// its own bytes only, not a block header, a guard and an entry in the set of
// live blocks. A released record goes back to the free list of its size. The
// memory counters are charged per record as the allocator would charge it
// (ChargeFarBlock), so the budget and the flushes it asks for are unchanged.
// AddressSanitizer builds mark a released record as poisoned.
constexpr size_t kSlabBytes = 64 * 1024;
constexpr int kPoolClasses = 4;
// The text bytes in a structure's or array's own block: what keeps the block
// at 176 bytes with its four words (the element text of a record read from a
// file is a block of its own; a structure made in memory keeps its elements
// in its words).
constexpr int kStructureInlineText = 3;  // sizes in use: a structure's or array's block, a text line's

struct PoolClass {
  size_t size = 0;
  void* free = nullptr;  // released records, linked through their first bytes
  char* next = nullptr;  // the unused rest of the newest slab
  char* end = nullptr;
};
PoolClass g_pool[kPoolClasses];
// Never destroyed (records may outlive every destructor), so that the slabs
// stay reachable to the end.
std::vector<void*>& Slabs() {
  static std::vector<void*>* slabs = new std::vector<void*>;
  return *slabs;
}

size_t RecordBytes(int inlineSize, int inlineWords) {
  size_t bytes = offsetof(Record, inlineText) + static_cast<size_t>(inlineSize) +
                 static_cast<size_t>(inlineWords) * sizeof(Word);
  return (bytes + 7) & ~size_t{7};
}

PoolClass* ClassOf(size_t size) {
  for (PoolClass& c : g_pool) {
    if (c.size == size) return &c;
    if (c.size == 0) {
      c.size = size;
      return &c;
    }
  }
  return nullptr;
}

void* PoolTake(size_t size) {
  PoolClass* c = ClassOf(size);
  if (!c) return nullptr;
  void* p = c->free;
  if (p) {
    QUEN_UNPOISON(p, size);
    std::memcpy(&c->free, p, sizeof(void*));
  } else {
    if (c->next == nullptr || c->next + size > c->end) {
      char* slab = static_cast<char*>(std::malloc(kSlabBytes));
      if (!slab) {
        FarOutOfMemory();
        return nullptr;
      }
      Slabs().push_back(slab);
      c->next = slab;
      c->end = slab + kSlabBytes;
    }
    p = c->next;
    c->next += size;
  }
  ChargeFarBlock(size);
  return p;
}

void PoolGive(void* p, size_t size) {
  PoolClass* c = ClassOf(size);
  CreditFarBlock(size);
  std::memcpy(p, &c->free, sizeof(void*));
  c->free = p;
  QUEN_POISON(p, size);
}

// A text line's block holds the whole inline text; a structure's or an
// array's only a few bytes of it (see store/record.h).
Record* AllocRecord(const char* /*tag*/, uint8_t type) {
  bool text = (type & kTypeMask) == kText;
  int inlineSize = text ? kInlineText : kStructureInlineText;
  int inlineWords = text ? 0 : kInlineWords;
  size_t bytes = RecordBytes(inlineSize, inlineWords);
  Record* r = static_cast<Record*>(PoolTake(bytes));
  if (!r) return nullptr;
  std::memset(static_cast<void*>(r), 0, bytes);
  r->inlineSize = static_cast<uint16_t>(inlineSize);
  r->inlineWords = static_cast<uint8_t>(inlineWords);
  r->text = r->inlineText;
  r->textSize = static_cast<uint32_t>(inlineSize);
  r->handle = HandleNew(r);
  return r;
}

}  // namespace storeparts

namespace {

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

}  // namespace

namespace storeparts {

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

}  // namespace storeparts

void AgeForwards() {
  g_forwardCurrent = (g_forwardCurrent + 1) % kForwardGenerations;
  ClearGeneration(g_forwardGens[g_forwardCurrent]);
}

void DropAllForwards() {
  for (ForwardGeneration& g : g_forwardGens) ClearGeneration(g);
}

void MoveForwards(uint16_t file, uint32_t (*moved)(uint32_t, void*), void* context) {
  for (ForwardGeneration& g : g_forwardGens)
    for (size_t i = 0; i < g.cells.size(); ++i) {
      Value& c = g.cells[i];
      if (c.isNull() || c.word6() != file || c.u32() == 0) continue;
      const uint32_t at = moved(c.u32(), context);
      if (!at) {
        HandleFree(g.handles[i]);
        c = Value{};
        continue;
      }
      c.setU32(at);
      size_t bit = SeenBit(at, file);
      if (g.seen.empty()) g.seen.assign(kSeenBits / 64, 0);
      g.seen[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

namespace storeparts {

// Frees the memory of a record that is no longer in the cache. A record made
// in memory and since stored keeps its handle as a forward (unless deleted).
void FreeRecordMemory(Record* r, bool forward) {
  // The cell's type byte of a released record is never a type: a second
  // release of it is a fault of the caller, caught here rather than in the list.
  if (r->cell.typeByte() == kReleasedMark) {
    ReportError(kErrFarAlreadyFreed, "Buffer already freed:", "Record", "at", "Release Record");
    return;
  }
  FreeText(r);
  FreeWords(r);
  if (forward && r->bornNew && !IsNew(r) && r->cell.u32() != 0 && FileOf(r) != 0) Forward(r);
  else HandleFree(r->handle);
  size_t bytes = RecordBytes(r->inlineSize, r->inlineWords);
  r->cell.setTypeByte(kReleasedMark);
  PoolGive(r, bytes);
}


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
  Record* top = line->owner && line->owner != line ? line->owner.Get() : nullptr;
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

}  // namespace storeparts

void InstallCompounds() {
  // The cache has already given up the record's slot.
  g_cacheLinks.freeReleasedRecord = [](Value* cell) {
    Record* r = reinterpret_cast<Record*>(cell);
    if (IsLine(r)) UnlinkLine(r);
    else if (IsText(r)) DetachLinesOf(r);
    FreeRecordMemory(r);
    return true;
  };
}

Record* NewRecord(int wordCount, uint8_t type, const char* tag, const char* text, Record* owner) {
  if (wordCount > kMaxWords) {
    ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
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
    ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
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

void MarkChanged(Record* r) {
  if (!r) return;
  r->flags |= recflag::kChanged;
  if (IsText(r)) {
    r->flags |= recflag::kLinesChanged;
    if (Record* top = TopOf(r)) top->flags |= recflag::kChanged | recflag::kLinesChanged;
  }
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

void DiscardRecord(Record* r) {
  if (r) FreeRecordMemory(r);
}

bool IsProtectedRecord(const Record* r) {
  if (!r) return false;
  if (r->flags & recflag::kSystem) return true;
  if (r->cell.has(kLocked)) return true;
  if (r->cell.has(kMemRef) && r->cell.word6() == 0) return true;
  // Only a line has an owner other than itself (reading the link costs a
  // look-up of its handle, so it is read only for a line).
  if (IsLine(r)) {
    Record* top = r->owner;
    if (top && top != r && top->cell.has(kLocked)) return true;
  }
  return false;
}

}  // namespace quen::store
