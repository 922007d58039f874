// The string cache and the record cache: two open-addressing hash tables of the
// resident objects of the store.
//
// The string cache holds every CachedString (a 10-byte Value header followed by
// the characters and the terminating zero) and the short resident string cells;
// the record cache holds every resident Record, keyed by its own cell. A slot
// holds the address of the object's header cell (for a Record, its `cell`,
// which is the Record's first member). On the original machine a slot was the
// 16-bit segment of the object (every far block's data started at offset 0x0E);
// that is a DOS detail: here a slot holds the pointer, and since one block of
// the tagged allocator holds at most 65,524 bytes, the slot array is kept in
// blocks of at most kSlotsPerBlock slots, all tagged "Cache".
//
// Size: a table starts with the slot count it is created with (CacheSlotCount
// at start-up). Once the system is up, a table whose entries and removed marks
// fill half of its slots doubles (the entries are entered again), so that the
// probe sequences stay short however many objects are live; a record table
// above 65,536 slots starts its sequences at a 32-bit hash of the same key,
// since the 16-bit hash cannot spread over it. The string cache always starts
// at a 32-bit hash of all the string's bytes: the 16-bit string hash keeps
// only a string's last 32 bytes, and strings that end alike would share one
// probe sequence. StringHash and RecordHash themselves are unchanged. During start-up the size is fixed and
// a full sequence is fatal.
//
// Probe sequence (both caches): start at h mod n with step 8; while the step is
// below n: test the slot, then step += 2 and slot = (slot + step) mod n. An empty
// slot ends a lookup. A slot emptied by CacheRemove (outside a full purge)
// becomes a removed mark that lookups pass over and insertions take, so that the
// entries placed behind it stay reachable; CacheCompact clears the marks.
#pragma once

#include <cstdint>
#include <cstring>

#include "store/value.h"

namespace quen::store {

constexpr char kStringCacheKind = 's';
constexpr char kRecordCacheKind = 'r';
constexpr int kSlotsPerBlock = 4096;  // 4096 pointers = 32 KB per block
constexpr int kMaxCacheSlots = 16000;
constexpr int kMinCacheSlots = 4096;

// The descriptor of one cache.
struct Cache {
  int32_t slots = 0;   // number of slots n (grows once the system is up)
  uint8_t on = 0;      // 1: in use; 0: lookups miss, inserts do nothing
  Value*** table = nullptr;  // the slot blocks (kSlotsPerBlock slots each), null when not created
  int32_t hits = 0;     // successful lookups
  int32_t misses = 0;   // lookups that found nothing
  int32_t crashes = 0;  // probes that met a slot holding another key
  int32_t firsts = 0;   // hits on the first probe
};

// The two descriptors ('s' and 'r'); null for any other letter.
Cache* CacheOf(char kind);

// Slot count from free far memory: min(512 x clamp(kb / 25 - 1, 8, 32), 16000),
// the size a table starts with.
int CacheSlotCount(int32_t freeFarKB);

// Creates both caches with the given number of slots (0: from FreeFarKB()) and
// switches them on. Existing slot arrays are released first (their entries are
// not). Returns false for a slot count outside 1..16000.
bool CacheCreate(int slots = 0);
// Releases both slot arrays and switches both caches off. The entries are not
// released: the final flush does that first.
void CacheDestroy();

void CacheSwitch(char kind, bool on);
bool CacheIsOn(char kind);

// The hashes.
// String: over the L key bytes as 16-bit little-endian words, h = (h << 1) ^ w;
// for an odd L one more step with the word (previous word's high byte << 8) |
// last byte.
uint16_t StringHash(const void* key, int length);
// Record: 9*w0 + w1 + 2*w2 + w3 + (w4 & 0x1bff) over the five words of the cell.
uint16_t RecordHash(const Value* key);

// Looks up a key.
//   's': key = the L string bytes including the terminating zero, length = L,
//        type = the type nibble (compared only for L <= 8). With the per-file
//        strings option on, an entry of L > 8 matches only when its bytes 6-7
//        equal CurrentFileNumber().
//   'r': key = the 10-byte cell (length and type are ignored); equality is
//        SameValue. A released record (payload bytes 0-3 zero) never matches.
// Returns the resident object's header cell, or null. Counts hits, firsts,
// crashes and misses.
Value* CacheLookup(char kind, const void* key, int length = 0, uint8_t type = 0);

// Places the object into the first free slot of its probe sequence (a crowded
// table grows first, see above). For the
// record cache, a slot holding a released record (size above 8, payload bytes
// 0-3 zero) is taken too, after g_cacheLinks.freeReleasedRecord has freed that record.
// When the probe step passes n / 16, sysflag::kCachePressure is set. Returns
// false when the object could not be entered: during start-up
// (sysflag::kStartup without kSystemUp) that is fatal error 10200 "Cannot load
// cache"; afterwards that happens only during a walk (no growth then) or when
// memory is refused, and the object simply stays out of the cache. Does
// nothing (false) when off.
bool CacheInsert(char kind, Value* object);

// The flush (or a release of unheld strings) has ended: the count of strings
// entered since starts again, and the next release is asked for
// (sysflag::kStringPressure) once more strings than twice the entries kept
// now (at least 65,536) have been entered.
void CacheNoteFlushed();
// Releases every CachedString that nothing in memory refers to: not locked,
// not named by a live cell of the interpreter (frames, return and job cells,
// running built-ins' arguments) nor by a word of any record in the record
// cache; the strings a flush would release at this point, or fewer, without
// writing or dropping any record. Short resident cells stay (the flush
// releases them). Does nothing while a flush or the start-up is under way.
// Returns the number released.
int ReleaseUnheldStrings();

// What the record cache asks of the compound modules: freeing a released
// Record whose slot an insertion takes over (true: freed, the slot is taken).
// Registered by InstallCompounds (store/compound.h); until then nothing is
// freed and such slots are passed over like any other.
struct CacheLinks {
  bool (*freeReleasedRecord)(Value* record) = [](Value*) { return false; };
};
extern CacheLinks g_cacheLinks;

// Removes the object (found by address) from its cache. The slot is searched
// along the probe sequence of the object's current key, and, when not found
// there, over the whole table. Returns false when the object is not in it.
bool CacheRemove(char kind, const Value* object);
// A record whose own cell changed (a new record written for the first time gets
// its StoreRef): its slot under the old key is removed and it is entered under
// its current key, so that it is never reachable twice. oldKey may be null (the
// old slot is then found by address). Returns the result of the insertion.
bool CacheRekey(Value* record, const Value* oldKey);

// Visiting every entry (the flush). The visitor may return kRemove to empty the
// entry's slot; the removal never disturbs the walk. Entries inserted by the
// visitor may or may not be visited. Returns the number of entries visited.
enum class CacheVisit { kKeep, kRemove, kStop };
using CacheVisitor = CacheVisit (*)(Value* entry, void* context);
int CacheForEach(char kind, CacheVisitor visit, void* context);

// Empties every slot (entries are not released) / rebuilds the table without
// the removed marks (every entry is entered again under its current key).
void CacheClear(char kind);
void CacheCompact(char kind);

// Occupied slots (removed marks not counted), for the status screen.
int CacheOccupied(char kind);

// String entries. A CachedString is one block: a 10-byte header (payload bytes
// 0-3 = its own handle, size L, type | kMemRef | kResident, bytes 6-7 = the file
// number when strings are held per file) followed by the L characters.
// CachedStrings are blocks of a pool of their own (store/cachedstring.cpp),
// each keeping, before its header, the hash the string cache places it by.
Value* NewCachedString(const char* chars, int length, uint8_t type);  // not entered in the cache
// The same, with the StringKeyHash of the key (chars and the zero) known.
Value* NewCachedStringHashed(const char* chars, int length, uint8_t type, uint32_t hash);
inline const char* CachedStringChars(const Value* header) {
  return header ? reinterpret_cast<const char*>(header) + sizeof(Value) : nullptr;
}
// True for a CachedString (size above 8, memory reference); false for a short
// resident cell of the string cache.
inline bool IsCachedStringBlock(const Value* entry) { return entry->size() > 8 && entry->has(kMemRef); }
// The kept hash of a CachedString: the 4 bytes before its header.
inline uint32_t CachedStringHash(const Value* header) {
  uint32_t h;
  std::memcpy(&h, reinterpret_cast<const char*>(header) - 4, 4);
  return h;
}
// Releases a CachedString (its handle becomes stale) or a short resident cell.
// The caller has removed it from the cache (or is emptying the cache).
void ReleaseStringEntry(Value* entry);
// The 32-bit hash the string cache places a key by (all of its L bytes).
uint32_t StringKeyHash(const void* key, int length);
// The finishing mix of the wide hashes (every input bit moves about half of
// the output bits).
inline uint32_t MixHash32(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}
// CacheLookup('s', key, length, type) with the key's StringKeyHash known.
Value* CacheLookupString(const char* key, int length, uint8_t type, uint32_t hash);
// The one string value of the key (L - 1 characters and their zero, none of
// them zero): found in the string cache, else made and entered (locked
// during start-up). Null only when memory is refused.
Value* FindOrMakeString(const char* key, int length, uint8_t type);

// The flush counters shown by the status screen.
struct FlushCounters {
  int32_t flushes = 0;     // flushes run
  int32_t notDeleted = 0;  // records kept by the last flush
};
FlushCounters& FlushStats();
// Zeroes the four counters of both caches, the flush counters and the file
// layer's reads and writes (Quen:StatusClear).
void ResetStatistics();

}  // namespace quen::store
