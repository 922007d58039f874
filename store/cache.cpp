// The string cache and the record cache (see cache.h for the layout of slots).
#include "store/cache.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/record.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

CacheLinks g_cacheLinks;

namespace {

Cache g_stringCache;
Cache g_recordCache;
FlushCounters g_flushCounters;

// The removed mark: a slot emptied while other entries may lie behind it on
// their probe sequences. Never a real entry.
Value g_removedMark = {};
Value* const kRemoved = &g_removedMark;

int g_walkDepth = 0;  // CacheForEach in progress: no compaction or growth meanwhile
int g_recordStartSlots = 0;  // the record table's size when it was created

// Records made in memory are not hashed. Such a record's cell holds the
// memory-reference bit and its own handle, so the record cache keeps it in a
// plain list and notes its place in the list (+ 1) in the record itself:
// entering, finding and removing one read one place each, however many
// records a program holds, and the list costs 8 bytes a record where a slot
// of the hash table (kept at most half full) costs 16 to 32. Only the records
// of the store are held so: an entry that its handle names. The list keeps
// the order of entering: a removed entry leaves a hole (null), closed when
// the holes outnumber the entries (never during a walk, so that a walk meets
// every entry once).
struct MemorySide {
  std::vector<Record*> list;
  int live = 0;
  int holes = 0;
};
MemorySide g_memory;

Record* AsRecord(Value* v) { return reinterpret_cast<Record*>(v); }

bool IsMemoryEntry(const Value* v) {
  return v->has(kMemRef) && v->has(kResident) && v->size() == 32 && v->isCompoundType() && v->u32() != 0 &&
         HandleGet(v->u32()) == static_cast<const void*>(v) && reinterpret_cast<const Record*>(v)->handle == v->u32();
}

// The place of the record in the list, or -1.
int MemoryPlace(const Record* r) {
  uint32_t p = r->cachePlace;
  if (p == 0 || p > g_memory.list.size() || g_memory.list[p - 1] != r) return -1;
  return static_cast<int>(p - 1);
}

// The entry a memory-reference key names, or null.
Value* MemoryFind(const Value* key) {
  if (!key->has(kMemRef) || key->u32() == 0) return nullptr;
  Value* e = static_cast<Value*>(HandleGet(key->u32()));
  if (!e || !IsMemoryEntry(e) || MemoryPlace(AsRecord(e)) < 0) return nullptr;
  return SameValue(e, key) ? e : nullptr;
}

void MemoryClose() {
  if (g_memory.holes == 0) return;
  size_t to = 0;
  for (size_t i = 0; i < g_memory.list.size(); ++i) {
    Record* r = g_memory.list[i];
    if (!r) continue;
    g_memory.list[to] = r;
    r->cachePlace = static_cast<uint32_t>(++to);
  }
  g_memory.list.resize(to);
  g_memory.holes = 0;
}

bool MemoryInsert(Value* object) {
  Record* r = AsRecord(object);
  if (MemoryPlace(r) >= 0) return true;  // never entered twice
  g_memory.list.push_back(r);
  r->cachePlace = static_cast<uint32_t>(g_memory.list.size());
  ++g_memory.live;
  return true;
}

void MemoryRemoveAt(int i) {
  Record* r = g_memory.list[static_cast<size_t>(i)];
  r->cachePlace = 0;
  --g_memory.live;
  // The list keeps the order in which its records were entered (the flush
  // writes new records in that order): a removed one leaves a hole, closed
  // when the holes outnumber the records (outside a walk).
  g_memory.list[static_cast<size_t>(i)] = nullptr;
  ++g_memory.holes;
  while (!g_memory.list.empty() && g_memory.list.back() == nullptr) {
    g_memory.list.pop_back();
    --g_memory.holes;
  }
  if (g_walkDepth == 0 && g_memory.holes > 4096 && g_memory.holes > g_memory.live) MemoryClose();
}

// Removes object from the list. An object that is not a record of the list
// is never read beyond its cell: only a cell with the marks of a record made
// in memory is taken for one.
bool MemoryRemove(const Value* object) {
  if (!object->has(kMemRef) || !object->has(kResident) || object->size() != 32 || !object->isCompoundType())
    return false;
  const Record* r = reinterpret_cast<const Record*>(object);
  int i = MemoryPlace(r);
  if (i < 0) return false;
  MemoryRemoveAt(i);
  return true;
}

void MemoryClear() {
  for (Record* r : g_memory.list)
    if (r) r->cachePlace = 0;
  g_memory.list.clear();
  g_memory.list.shrink_to_fit();
  g_memory.live = 0;
  g_memory.holes = 0;
}

// Per table: removed marks and entries now in it. Lookups of absent keys walk
// over the marks, so when a quarter of the slots are marks the table is
// compacted; when entries and marks fill half of it, it grows.
int g_removedMarks[2] = {0, 0};
int g_occupied[2] = {0, 0};
int Index(const Cache& c) { return &c == &g_recordCache ? 1 : 0; }
int& RemovedMarks(const Cache& c) { return g_removedMarks[Index(c)]; }
int& Occupied(const Cache& c) { return g_occupied[Index(c)]; }

inline Value*& SlotAt(Cache& c, int i) { return c.table[i / kSlotsPerBlock][i % kSlotsPerBlock]; }

int BlockCount(int slots) { return (slots + kSlotsPerBlock - 1) / kSlotsPerBlock; }

void FreeSlotBlocks(Value*** table, int slots) {
  if (!table) return;
  int blocks = BlockCount(slots);
  for (int i = 0; i < blocks; ++i) FarFree(table[i], "Cache");
  FarFree(table, "Cache");
}

Value*** NewSlotBlocks(int slots) {
  int blocks = BlockCount(slots);
  // The block list itself is one block: 8 bytes per 4096 slots.
  auto** table = static_cast<Value***>(FarAlloc(static_cast<size_t>(blocks) * sizeof(Value**), "Cache"));
  if (!table) return nullptr;
  for (int i = 0; i < blocks; ++i) {
    int count = slots - i * kSlotsPerBlock;
    if (count > kSlotsPerBlock) count = kSlotsPerBlock;
    table[i] = static_cast<Value**>(FarAlloc(static_cast<size_t>(count) * sizeof(Value*), "Cache"));
    if (!table[i]) {
      for (int j = 0; j < i; ++j) FarFree(table[j], "Cache");
      FarFree(table, "Cache");
      return nullptr;
    }
  }
  return table;
}

void ReleaseTable(Cache& c) {
  if (&c == &g_recordCache) MemoryClear();
  FreeSlotBlocks(c.table, c.slots);
  c.table = nullptr;
  c.slots = 0;
  c.on = 0;
  RemovedMarks(c) = 0;
  Occupied(c) = 0;
}

bool AllocateTable(Cache& c, int slots) {
  ReleaseTable(c);
  c.table = NewSlotBlocks(slots);
  if (!c.table) return false;
  c.slots = slots;
  c.on = 1;
  return true;
}

// The key of a string entry: the characters of a CachedString, or the payload
// of a short resident cell.
const void* StringKeyOf(const Value* entry) {
  return entry->size() > 8 ? static_cast<const void*>(CachedStringChars(entry))
                           : static_cast<const void*>(entry->b);
}

// A table of up to 65,536 slots starts each probe sequence at the 16-bit hash
// of the key. A grown table is larger than a 16-bit hash can spread, so there
// the start is a 32-bit hash of the same key bytes.
constexpr int kWideHashSlots = 65536;

uint32_t WideRecordHash(const Value* key) {
  uint64_t x = static_cast<uint64_t>(key->wordAt(0)) | (static_cast<uint64_t>(key->wordAt(1)) << 16) |
               (static_cast<uint64_t>(key->wordAt(2)) << 32) | (static_cast<uint64_t>(key->wordAt(3)) << 48);
  return MixHash32(x ^ (static_cast<uint64_t>(key->wordAt(4) & 0x1bffu) * 0x9E3779B97F4A7C15ull));
}

int StartSlot(char kind, const void* key, int length, int n) {
  // The 16-bit string hash keeps only the last 32 bytes of a string (each
  // earlier word is shifted out), so strings that end alike (a common tail
  // after a number, say) all start at the same slot and every lookup would
  // compare them one by one. The string cache therefore always starts at the
  // 32-bit hash of all its bytes; StringHash stays what class files index
  // their shared strings by.
  if (kind == kStringCacheKind) return static_cast<int>(StringKeyHash(key, length) % static_cast<uint32_t>(n));
  if (n <= kWideHashSlots) {
    uint16_t h = kind == kStringCacheKind ? StringHash(key, length) : RecordHash(static_cast<const Value*>(key));
    return h % n;
  }
  uint32_t h = kind == kStringCacheKind ? StringKeyHash(key, length)
                                        : WideRecordHash(static_cast<const Value*>(key));
  return static_cast<int>(h % static_cast<uint32_t>(n));
}

int StartSlotOf(char kind, const Value* object, int n) {
  // A CachedString keeps the hash it was made with: never hashed again.
  if (kind == kStringCacheKind && IsCachedStringBlock(object))
    return static_cast<int>(CachedStringHash(object) % static_cast<uint32_t>(n));
  if (kind == kStringCacheKind) return StartSlot(kind, StringKeyOf(object), object->size(), n);
  return StartSlot(kind, object, 0, n);
}

bool StringMatches(const Value* entry, const void* key, int length, uint8_t type) {
  if (entry->size() != length) return false;
  if (length <= 8) {
    if (entry->type() != (type & kTypeMask)) return false;
    return std::memcmp(entry->b, key, static_cast<size_t>(length)) == 0;
  }
  if (std::memcmp(CachedStringChars(entry), key, static_cast<size_t>(length)) != 0) return false;
  if (FlagOn(sysflag::kPerFileStrings) && entry->word6() != CurrentFileNumber()) return false;
  return true;
}

bool IsReleasedRecord(const Value* entry) { return entry->size() > 8 && entry->u32() == 0; }

// Places object on its probe sequence. Returns true when placed (or already
// there). pressure: set the cache-pressure bit when the step passes n / 16.
bool Place(Cache& c, char kind, Value* object, bool pressure) {
  int n = c.slots;
  if (n <= 0 || !c.table) return false;
  int slot = StartSlotOf(kind, object, n);
  int step = 8;
  int firstFree = -1;  // the first free slot met: taken unless the object turns up further on
  int stepAtFree = n;
  while (step < n) {
    Value*& s = SlotAt(c, slot);
    if (s == object) return true;  // never enter an object twice
    if (s == nullptr) {
      if (firstFree < 0) {
        firstFree = slot;
        stepAtFree = step;
      }
      break;
    }
    if (firstFree < 0) {
      if (s == kRemoved) {
        firstFree = slot;
        stepAtFree = step;
      } else if (kind == kRecordCacheKind && IsReleasedRecord(s)) {
        // A released record's slot is taken over: the record is freed first
        // (a record nothing frees keeps its slot).
        Value* old = s;
        s = kRemoved;
        ++RemovedMarks(c);
        --Occupied(c);
        ++g_walkDepth;  // the freer may remove other entries: no compaction under our feet
        const bool freed = g_cacheLinks.freeReleasedRecord(old);
        --g_walkDepth;
        if (freed) {
          firstFree = slot;
          stepAtFree = step;
        } else {
          s = old;
          --RemovedMarks(c);
          ++Occupied(c);
        }
      }
    }
    step += 2;
    slot += step;
    if (slot >= n) slot %= n;
  }
  // The step at which the object found its slot (n when it found none) tells
  // how crowded the cache is.
  if (pressure && stepAtFree > n / 16) FlagSet(sysflag::kCachePressure);
  if (firstFree < 0) return false;
  Value*& taken = SlotAt(c, firstFree);
  if (taken == kRemoved) --RemovedMarks(c);
  taken = object;
  ++Occupied(c);
  return true;
}

// Enters every entry of the old slot blocks into c's (new, empty) table.
void Replace(Cache& c, char kind, Value*** oldTable, int oldSlots) {
  for (int i = 0; i < oldSlots; ++i) {
    Value* s = oldTable[i / kSlotsPerBlock][i % kSlotsPerBlock];
    if (!s || s == kRemoved) continue;
    if (Place(c, kind, s, false)) continue;
    // The probe sequence does not reach every slot: an entry that finds no place
    // on it goes into any empty slot, where lookups miss it but every walk (the
    // flush) still meets it, so it is never lost.
    for (int j = 0; j < c.slots; ++j)
      if (SlotAt(c, j) == nullptr) {
        SlotAt(c, j) = s;
        ++Occupied(c);
        break;
      }
  }
}

// Doubles the table (entries are entered again under their keys). False when
// it cannot grow now (a walk is under way, or memory is refused).
bool Grow(Cache& c, char kind) {
  if (g_walkDepth > 0 || !c.table) return false;
  int n = c.slots;
  if (n > (1 << 29)) return false;
  Value*** bigger = NewSlotBlocks(2 * n);
  if (!bigger) return false;
  Value*** old = c.table;
  c.table = bigger;
  c.slots = 2 * n;
  RemovedMarks(c) = 0;
  Occupied(c) = 0;
  Replace(c, kind, old, n);
  FreeSlotBlocks(old, n);
  return true;
}

// Entries and removed marks fill more than half of the slots.
bool Crowded(const Cache& c) {
  return static_cast<int64_t>(g_occupied[Index(c)] + g_removedMarks[Index(c)]) * 2 > c.slots;
}

// Finds the slot holding object: along its probe sequence first, then anywhere.
int FindSlot(Cache& c, char kind, const Value* probeKey, const Value* object) {
  int n = c.slots;
  if (n <= 0 || !c.table) return -1;
  if (probeKey) {
    int slot = StartSlotOf(kind, probeKey, n);
    for (int step = 8; step < n;) {
      Value* s = SlotAt(c, slot);
      if (s == object) return slot;
      if (s == nullptr) break;
      step += 2;
      slot += step;
      if (slot >= n) slot %= n;
    }
  }
  for (int i = 0; i < n; ++i)
    if (SlotAt(c, i) == object) return i;
  return -1;
}

Cache* Descriptor(char kind) {
  if (kind == kStringCacheKind) return &g_stringCache;
  if (kind == kRecordCacheKind) return &g_recordCache;
  return nullptr;
}

}  // namespace

Cache* CacheOf(char kind) { return Descriptor(kind); }

int CacheSlotCount(int32_t freeFarKB) {
  int32_t k = freeFarKB / 25 - 1;
  if (k < 8) k = 8;
  if (k > 32) k = 32;
  int32_t n = 512 * k;
  return n > kMaxCacheSlots ? kMaxCacheSlots : static_cast<int>(n);
}

bool CacheCreate(int slots) {
  if (slots == 0) slots = CacheSlotCount(FreeFarKB());
  if (slots < 1 || slots > kMaxCacheSlots) return false;
  g_recordStartSlots = slots;
  return AllocateTable(g_stringCache, slots) && AllocateTable(g_recordCache, slots);
}

void CacheDestroy() {
  ReleaseTable(g_stringCache);
  ReleaseTable(g_recordCache);
}

void CacheSwitch(char kind, bool on) {
  Cache* c = Descriptor(kind);
  if (!c) return;
  c->on = (on && c->slots > 0 && c->table) ? 1 : 0;
}

bool CacheIsOn(char kind) {
  Cache* c = Descriptor(kind);
  return c && c->on;
}

uint16_t StringHash(const void* key, int length) {
  const uint8_t* p = static_cast<const uint8_t*>(key);
  uint16_t h = 0;
  if (!p || length <= 0) return 0;
  int whole = length / 2;
  // Each word is shifted one place further per later word, so a word
  // followed by sixteen or more others has left the 16-bit hash entirely:
  // only the last sixteen words are combined.
  // Four words at a time: the shifts of the four steps taken at once.
  int i = whole > 16 ? whole - 16 : 0;
  uint32_t acc = 0;
  for (; i + 4 <= whole; i += 4) {
    uint64_t x;
    std::memcpy(&x, p + 2 * i, sizeof x);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    acc = (acc << 4) ^ (static_cast<uint32_t>(x & 0xffff) << 3) ^ (static_cast<uint32_t>((x >> 16) & 0xffff) << 2) ^
          (static_cast<uint32_t>((x >> 32) & 0xffff) << 1) ^ static_cast<uint32_t>(x >> 48);
  }
  for (; i < whole; ++i) acc = (acc << 1) ^ static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
  h = static_cast<uint16_t>(acc);
  if (length & 1) {
    uint16_t high = whole > 0 ? p[2 * whole - 1] : 0;  // high byte of the previous word
    uint16_t w = static_cast<uint16_t>(p[length - 1] | (high << 8));
    h = static_cast<uint16_t>((h << 1) ^ w);
  }
  return h;
}

uint16_t RecordHash(const Value* key) {
  if (!key) return 0;
  uint32_t h = 9u * key->wordAt(0) + key->wordAt(1) + 2u * key->wordAt(2) + key->wordAt(3) +
               (key->wordAt(4) & 0x1bffu);
  return static_cast<uint16_t>(h);
}

namespace {
// Walks a key's probe sequence from its first slot: the entry that matches,
// or null at the first empty slot or once the steps have passed the table's
// size (hits, first-slot hits, collisions and misses counted).
template <class Match>
Value* Probe(Cache* c, int slot, Match matches) {
  const int n = c->slots;
  bool first = true;
  for (int step = 8; step < n;) {
    Value* s = SlotAt(*c, slot);
    if (s == nullptr) break;
    if (s != kRemoved) {
      if (matches(s)) {
        ++c->hits;
        if (first) ++c->firsts;
        return s;
      }
      ++c->crashes;
    }
    first = false;
    step += 2;
    slot += step;
    if (slot >= n) slot %= n;
  }
  ++c->misses;
  return nullptr;
}
}  // namespace

Value* CacheLookupString(const char* key, int length, uint8_t type, uint32_t hash) {
  Cache* c = &g_stringCache;
  if (!c->on || !c->table || !key) return nullptr;
  if (length <= 0 || length > 255) {
    ++c->misses;
    return nullptr;
  }
  const int slot = static_cast<int>(hash % static_cast<uint32_t>(c->slots));
  return Probe(c, slot, [&](const Value* s) {
    // A CachedString's kept hash is compared before its characters.
    return (!IsCachedStringBlock(s) || CachedStringHash(s) == hash) && StringMatches(s, key, length, type);
  });
}

Value* CacheLookup(char kind, const void* key, int length, uint8_t type) {
  if (kind == kStringCacheKind) {
    if (!key) return nullptr;
    return CacheLookupString(static_cast<const char*>(key), length, type, StringKeyHash(key, length));
  }
  Cache* c = Descriptor(kind);
  if (!c || !c->on || !c->table || !key) return nullptr;
  const Value* cell = static_cast<const Value*>(key);
  if (kind == kRecordCacheKind && cell->has(kMemRef)) {
    if (Value* e = MemoryFind(cell)) {
      ++c->hits;
      ++c->firsts;
      return e;
    }
  }
  return Probe(c, StartSlot(kind, key, length, c->slots),
               [cell](const Value* s) { return !IsReleasedRecord(s) && s->u32() != 0 && SameValue(s, cell); });
}

// Strings are not freed one by one: the release of unheld strings
// (ReleaseUnheldStrings, store/cachedstring.cpp) and the flush free the ones
// nothing in memory refers to. So that a program that makes many short-lived
// strings does not keep them all until memory runs short (dead strings must
// not pile up, whatever the heap budget), the cache asks for that release
// (sysflag::kStringPressure, answered by the next memory check) once more
// strings have been entered since the last release or flush than twice the
// objects kept then (at least 65,536): a release costs about what it visits,
// so it stays a constant cost per string, and no structure is written out or
// read back for it.
namespace {
int64_t g_stringsSinceFlush = 0;
int64_t g_stringsBeforeFlush = 65536;

void CountNewString() {
  if (++g_stringsSinceFlush > g_stringsBeforeFlush && FlagOn(sysflag::kSystemUp)) {
    g_memoryPressure.releaseStrings = [] { ReleaseUnheldStrings(); };
    FlagSet(sysflag::kStringPressure);
  }
}
}  // namespace

void CacheNoteFlushed() {
  g_stringsSinceFlush = 0;
  int64_t kept = static_cast<int64_t>(Occupied(g_stringCache)) + Occupied(g_recordCache) + g_memory.live;
  g_stringsBeforeFlush = std::max<int64_t>(65536, 2 * kept);
}

bool CacheInsert(char kind, Value* object) {
  Cache* c = Descriptor(kind);
  if (!c || !c->on || !object) return false;
  if (kind == kStringCacheKind) CountNewString();
  if (kind == kRecordCacheKind && IsMemoryEntry(object)) return MemoryInsert(object);
  // While the system starts, the table keeps the size it was given and a full
  // probe sequence is fatal. Afterwards a table that fills up grows, so that
  // an insertion and a lookup cost a few probes however many entries are live.
  bool starting = FlagOn(sysflag::kStartup) && !FlagOn(sysflag::kSystemUp);
  if (!starting && Crowded(*c)) Grow(*c, kind);
  if (Place(*c, kind, object, true)) return true;
  if (!starting && Grow(*c, kind) && Place(*c, kind, object, true)) return true;
  // Fatal only while the system starts; afterwards an object that cannot be
  // entered (a walk is under way, or memory is refused) simply stays out of
  // the cache.
  if (starting) ReportError(kErrCannotLoadCache, "Cannot load cache");
  return false;
}

bool CacheRemove(char kind, const Value* object) {
  Cache* c = Descriptor(kind);
  if (!c || !object) return false;
  if (kind == kRecordCacheKind && MemoryRemove(object)) return true;
  int slot = FindSlot(*c, kind, object, object);
  if (slot < 0) return false;
  SlotAt(*c, slot) = kRemoved;
  --Occupied(*c);
  if (++RemovedMarks(*c) > c->slots / 4) CacheCompact(kind);
  return true;
}

bool CacheRekey(Value* record, const Value* oldKey) {
  Cache* c = Descriptor(kRecordCacheKind);
  if (!c || !record) return false;
  if (MemoryRemove(record)) return CacheInsert(kRecordCacheKind, record);
  int slot = FindSlot(*c, kRecordCacheKind, oldKey, record);
  if (slot >= 0) {
    SlotAt(*c, slot) = kRemoved;
    ++RemovedMarks(*c);
    --Occupied(*c);
  }
  return CacheInsert(kRecordCacheKind, record);
}

int CacheForEach(char kind, CacheVisitor visit, void* context) {
  Cache* c = Descriptor(kind);
  if (!c || !c->table || !visit) return 0;
  int visited = 0;
  bool removed = false;
  bool stopped = false;
  ++g_walkDepth;
  int n = c->slots;
  for (int i = 0; i < n; ++i) {
    Value* s = SlotAt(*c, i);
    if (s == nullptr || s == kRemoved) continue;
    ++visited;
    CacheVisit r = visit(s, context);
    if (r == CacheVisit::kRemove) {
      // The visitor may have emptied the table meanwhile (CacheClear): only a
      // slot that still holds this entry is marked.
      if (c->table && i < c->slots && SlotAt(*c, i) == s) {
        SlotAt(*c, i) = kRemoved;
        ++RemovedMarks(*c);
        --Occupied(*c);
        removed = true;
      }
    } else if (r == CacheVisit::kStop) {
      stopped = true;
      break;
    }
    if (!c->table) break;  // the visitor destroyed the cache
    n = c->slots;
  }
  // Then the records made in memory (entries appended meanwhile are met too).
  if (kind == kRecordCacheKind && !stopped && c->table) {
    for (size_t i = 0; i < g_memory.list.size(); ++i) {
      Record* e = g_memory.list[i];
      if (!e) continue;
      ++visited;
      CacheVisit r = visit(&e->cell, context);
      if (r == CacheVisit::kRemove) {
        if (i < g_memory.list.size() && g_memory.list[i] == e) MemoryRemoveAt(static_cast<int>(i));
      } else if (r == CacheVisit::kStop) {
        break;
      }
      if (!c->table) break;
    }
  }
  --g_walkDepth;
  if (g_walkDepth == 0) MemoryClose();
  if (g_walkDepth == 0 && c->table && (removed || RemovedMarks(*c) > c->slots / 4)) CacheCompact(kind);
  return visited;
}

void CacheClear(char kind) {
  Cache* c = Descriptor(kind);
  if (!c || !c->table) return;
  // The record table, emptied (by the flush), shrinks when it is more than
  // twice the size its entries of now need (the size it was created with, or
  // doubled until they fill at most half of it): every walk of it costs its
  // slots, and a table grown for the records of an earlier round would make
  // every later flush pay for them. A table its entries still fill keeps its
  // size, so a program that reads as many records again does not grow it
  // again at every round.
  if (kind == kRecordCacheKind && g_walkDepth == 0 && g_recordStartSlots > 0 && FlagOn(sysflag::kSystemUp)) {
    int64_t target = g_recordStartSlots;
    while (target < 2 * static_cast<int64_t>(Occupied(*c))) target *= 2;
    if (c->slots > 2 * target) {
      if (Value*** fresh = NewSlotBlocks(static_cast<int>(target))) {
        FreeSlotBlocks(c->table, c->slots);
        c->table = fresh;
        c->slots = static_cast<int>(target);
      }
    }
  }
  for (int i = 0; i < c->slots; ++i) SlotAt(*c, i) = nullptr;
  RemovedMarks(*c) = 0;
  Occupied(*c) = 0;
  if (kind == kRecordCacheKind) {
    if (g_walkDepth > 0) {
      for (Record*& e : g_memory.list)
        if (e) {
          e->cachePlace = 0;
          e = nullptr;
          ++g_memory.holes;
        }
      g_memory.live = 0;
    } else {
      MemoryClear();
    }
  }
}

void CacheCompact(char kind) {
  Cache* c = Descriptor(kind);
  if (!c || !c->table || g_walkDepth > 0) return;
  if (RemovedMarks(*c) == 0) return;
  if (Occupied(*c) == 0) {
    for (int i = 0; i < c->slots; ++i) SlotAt(*c, i) = nullptr;
    RemovedMarks(*c) = 0;
    return;
  }
  // The entries are entered again into fresh slot blocks of the same size
  // (never one block of all the live entries: there may be more than a block
  // can hold).
  Value*** fresh = NewSlotBlocks(c->slots);
  if (!fresh) return;
  for (int i = 0; i < c->slots; ++i) fresh[i / kSlotsPerBlock][i % kSlotsPerBlock] = nullptr;
  Value*** old = c->table;
  c->table = fresh;
  RemovedMarks(*c) = 0;
  Occupied(*c) = 0;
  Replace(*c, kind, old, c->slots);
  FreeSlotBlocks(old, c->slots);
}

int CacheOccupied(char kind) {
  Cache* c = Descriptor(kind);
  if (!c || !c->table) return 0;
  return Occupied(*c) + (kind == kRecordCacheKind ? g_memory.live : 0);
}

FlushCounters& FlushStats() { return g_flushCounters; }

void ResetStatistics() {
  for (Cache* c : {&g_stringCache, &g_recordCache}) {
    c->hits = 0;
    c->misses = 0;
    c->crashes = 0;
    c->firsts = 0;
  }
  g_flushCounters = FlushCounters{};
  ResetFileCounters();
}

}  // namespace quen::store
