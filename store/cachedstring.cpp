// The CachedString: its block, the hash it is placed by in the string cache,
// and making the one string value of given characters.
//
// Long strings are the most numerous objects of a program that reads lines or
// fields, and most of them live only until the next line is read. So they are
// carved out of slabs of their own (taken with malloc) rather than each being
// a block of the tagged allocator: a block of the pool holds the string's
// 32-bit cache hash, its 10-byte header and its characters, rounded up to 16
// bytes, and a released one goes back to the free list of its size. The
// memory counters are charged per string as the allocator would charge the
// block (ChargeFarBlock of header + characters), so the budget and the
// flushes it asks for see the same figures. The hash is kept so that the
// string is hashed once in its life: growing, compacting and searching the
// cache read it instead of hashing the characters again.
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/record.h"
#include "store/recordfile.h"
#include "store/value.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUEN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUEN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QUEN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUEN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#endif
#ifndef QUEN_POISON
#define QUEN_POISON(p, n) ((void)(p), (void)(n))
#define QUEN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

namespace {

constexpr size_t kHeaderSize = sizeof(Value);  // the CachedString header
constexpr size_t kHashSize = 4;                // the cache hash, before the header (CachedStringHash)
constexpr size_t kGrain = 16;                  // block sizes are multiples of this
constexpr int kClasses = (kHashSize + kHeaderSize + 255 + kGrain - 1) / kGrain;  // 17
constexpr size_t kSlabBytes = 64 * 1024;
constexpr uint8_t kReleasedMark = 0xff;  // the type byte of a block given back

struct FreeList {
  void* head = nullptr;
};
FreeList g_free[kClasses];
char* g_next = nullptr;  // the unused rest of the newest slab
char* g_end = nullptr;

// Never destroyed (strings may outlive every destructor), so that the slabs
// stay reachable to the end.
std::vector<void*>& Slabs() {
  static std::vector<void*>* slabs = new std::vector<void*>;
  return *slabs;
}

int ClassOf(int length) { return static_cast<int>((kHashSize + kHeaderSize + static_cast<size_t>(length) - 1) / kGrain); }
size_t BytesOf(int cls) { return (static_cast<size_t>(cls) + 1) * kGrain; }

char* Take(int cls) {
  FreeList& f = g_free[cls];
  const size_t bytes = BytesOf(cls);
  if (void* p = f.head) {
    QUEN_UNPOISON(p, bytes);
    std::memcpy(&f.head, p, sizeof(void*));
    return static_cast<char*>(p);
  }
  if (!g_next || g_next + bytes > g_end) {
    // The rest of the slab is given to the free lists of the sizes it holds.
    while (g_next && g_next + kGrain <= g_end) {
      const int rest = static_cast<int>((g_end - g_next) / static_cast<ptrdiff_t>(kGrain)) - 1;
      const int c = rest < kClasses ? rest : kClasses - 1;
      std::memcpy(g_next, &g_free[c].head, sizeof(void*));
      g_free[c].head = g_next;
      QUEN_POISON(g_next, BytesOf(c));
      g_next += BytesOf(c);
    }
    char* slab = static_cast<char*>(std::malloc(kSlabBytes));
    if (!slab) {
      FarOutOfMemory();
      return nullptr;
    }
    Slabs().push_back(slab);
    g_next = slab;
    g_end = slab + kSlabBytes;
  }
  char* p = g_next;
  g_next += bytes;
  return p;
}

void Give(char* block, int cls) {
  FreeList& f = g_free[cls];
  std::memcpy(block, &f.head, sizeof(void*));
  f.head = block;
  QUEN_POISON(block + sizeof(void*), BytesOf(cls) - sizeof(void*));
}

char* BlockOf(const Value* header) { return reinterpret_cast<char*>(const_cast<Value*>(header)) - kHashSize; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

// All the key bytes count: eight at a time in two lanes, the last (partial)
// eight read as the final eight bytes of the key, so no byte is taken one by
// one; the lanes are mixed at the end.
uint32_t StringKeyHash(const void* key, int length) {
  constexpr uint64_t kA = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t kB = 0xC2B2AE3D27D4EB4Full;
  const uint8_t* p = static_cast<const uint8_t*>(key);
  uint64_t a = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(length) * kA);
  uint64_t b = 0x84222325cbf29ce4ull;
  if (length <= 0 || !p) return MixHash32(a);
  if (length < 8) {
    uint64_t w = 0;
    std::memcpy(&w, p, static_cast<size_t>(length));
    return MixHash32((a ^ w) * kB);
  }
  auto step = [](uint64_t h, uint64_t w, uint64_t k) {
    h = (h ^ w) * k;
    return (h << 31) | (h >> 33);
  };
  int i = 0;
  for (; i + 16 <= length; i += 16) {
    a = step(a, Load64(p + i), kA);
    b = step(b, Load64(p + i + 8), kB);
  }
  if (i + 8 <= length) {
    a = step(a, Load64(p + i), kA);
    i += 8;
  }
  if (i < length) b = step(b, Load64(p + length - 8), kB);
  return MixHash32(a ^ (b * kA));
}

Value* NewCachedStringHashed(const char* chars, int length, uint8_t type, uint32_t hash) {
  if (length < 1 || length > 255) return nullptr;
  char* block = Take(ClassOf(length));
  if (!block) return nullptr;
  ChargeFarBlock(kHeaderSize + static_cast<size_t>(length));
  std::memcpy(block, &hash, kHashSize);
  Value* header = reinterpret_cast<Value*>(block + kHashSize);
  char* text = block + kHashSize + kHeaderSize;
  if (chars) std::memcpy(text, chars, static_cast<size_t>(length - 1));
  text[length - 1] = 0;
  std::memset(header->b + 4, 0, 4);
  header->setU32(HandleNew(header));
  header->setSize(static_cast<uint8_t>(length));
  header->setTypeByte(static_cast<uint8_t>((type & kTypeMask) | kMemRef | kResident));
  if (FlagOn(sysflag::kPerFileStrings)) header->setWord6(CurrentFileNumber());
  return header;
}

Value* NewCachedString(const char* chars, int length, uint8_t type) {
  if (length < 1 || length > 255) return nullptr;
  // The key is the characters and the terminating zero, as the block holds them.
  char key[256];
  if (chars) std::memcpy(key, chars, static_cast<size_t>(length - 1));
  else std::memset(key, 0, static_cast<size_t>(length - 1));
  key[length - 1] = 0;
  return NewCachedStringHashed(key, length, type, StringKeyHash(key, length));
}

void ReleaseStringEntry(Value* entry) {
  if (!entry) return;
  if (!IsCachedStringBlock(entry)) {
    // A short resident cell: a block of the allocator.
    FarFree(entry, "Release String");
    return;
  }
  if (entry->typeByte() == kReleasedMark) return;  // given back already
  const int length = entry->size();
  HandleFree(entry->u32());
  entry->setTypeByte(kReleasedMark);
  CreditFarBlock(kHeaderSize + static_cast<size_t>(length));
  Give(BlockOf(entry), ClassOf(length));
}

Value* FindOrMakeString(const char* key, int length, uint8_t type) {
  const uint32_t hash = StringKeyHash(key, length);
  if (Value* found = CacheLookupString(key, length, type, hash)) return found;
  Value* entry = NewCachedStringHashed(key, length, type, hash);
  if (!entry) return nullptr;
  if (FlagOn(sysflag::kStartup)) LockMadeDuringStartup(entry);
  // A full cache after start-up leaves the entry valid but unshared.
  CacheInsert(kStringCacheKind, entry);
  return entry;
}

// ---- Releasing the strings nothing holds ----
// A mark phase over every place a long string can be named by its handle in
// memory (the live cells, the words of the records in the record cache), then
// a sweep of the string cache. The marks are kept in a list of their own (the
// string headers are never written), so an entry outside the cache costs
// nothing and nothing is left marked.
namespace {

struct Marks {
  std::vector<const Value*> held;  // sorted after the mark phase
};

void MarkCell(Value* v, void* context) {
  if (!v || !v->isString() || !v->has(kMemRef) || v->has(kResident)) return;
  const Value* o = static_cast<const Value*>(HandleGet(v->u32()));
  if (o && o->has(kResident) && IsCachedStringBlock(o)) static_cast<Marks*>(context)->held.push_back(o);
}

CacheVisit MarkRecord(Value* entry, void* context) {
  Record* r = reinterpret_cast<Record*>(entry);
  if (!r->words) return CacheVisit::kKeep;
  const int n = r->wordCount < r->capacity ? r->wordCount : r->capacity;
  for (int i = 0; i < n; ++i) {
    MarkCell(&r->words[i].value, context);
    MarkCell(&r->words[i].name, context);
  }
  return CacheVisit::kKeep;
}

// Every entry stays in its slot during the walk; the released ones are
// given back at once and the kept ones listed, for the table to be filled
// again (cheaper than a removal mark per released string and a compaction).
struct Sweep {
  Marks* marks;
  std::vector<Value*> kept;
  int released = 0;
};

CacheVisit SweepString(Value* entry, void* context) {
  Sweep* sw = static_cast<Sweep*>(context);
  const auto& held = sw->marks->held;
  if (!IsCachedStringBlock(entry) || entry->has(kLocked) ||
      std::binary_search(held.begin(), held.end(), static_cast<const Value*>(entry))) {
    sw->kept.push_back(entry);
    return CacheVisit::kKeep;
  }
  ReleaseStringEntry(entry);
  ++sw->released;
  return CacheVisit::kKeep;
}

}  // namespace

int ReleaseUnheldStrings() {
  if (FlagOn(sysflag::kStartup) || !CacheIsOn(kStringCacheKind)) return 0;
  Marks m;
  g_interpreterCells.visitLive(MarkCell, &m);
  CacheForEach(kRecordCacheKind, MarkRecord, &m);
  std::sort(m.held.begin(), m.held.end());
  Sweep sw{&m, {}, 0};
  sw.kept.reserve(m.held.size() + 64);
  CacheForEach(kStringCacheKind, SweepString, &sw);
  if (sw.released > 0) {
    // The table keeps its size (the strings that follow need no growing) and
    // takes the kept entries again.
    CacheClear(kStringCacheKind);
    for (Value* e : sw.kept) CacheInsert(kStringCacheKind, e);
  }
  CacheNoteFlushed();
  FlagClear(sysflag::kStringPressure);  // answered (the entries taken again counted as new)
  return sw.released;
}

}  // namespace quen::store
