#include "runtime/handles.h"

#include <cstdint>
#include <vector>

namespace quen::runtime {

HandleTable g_handleTable{nullptr, 0, 0};

namespace {

// 24 bits of slot (16,777,214 live objects) and 8 bits of generation: the
// table holds as many objects as a program can make in memory, and a stale
// handle is caught unless its slot was reused exactly 255 times since.
constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxIndex = kIndexMask - 1;  // keeps 0xffffffff unused
constexpr uint32_t kGenMask = 0xff;

// One 64-bit word a slot (the table holds a slot for every object a program
// has in memory, and a lookup then reads one place): bits 56-63 the
// generation (never 0, so a handle is never 0), bit 55 set in a free slot,
// bits 0-54 the object's address (user-space addresses of the 64-bit
// machines this runs on lie far below 2^55) or, in a free slot, the next free
// index.
constexpr uint64_t kFreeBit = uint64_t{1} << 55;
constexpr uint64_t kPayloadMask = kFreeBit - 1;
constexpr int kGenShift = 56;
static_assert(sizeof(void*) == 8, "slots hold 64-bit addresses");
static_assert(kFreeBit == uint64_t{1} << 55 && kGenShift == 56 && kIndexBits == 24, "the inline HandleGet reads this layout");

std::vector<uint64_t> g_slots(1, (uint64_t{1} << kGenShift) | kFreeBit);  // slot 0 is never used
// Free slots are reused oldest first, so a slot's generation turns over as
// slowly as the number of free slots allows.
uint32_t g_freeHead = 0;
uint32_t g_freeTail = 0;
uint32_t g_live = 0;

void Publish() {
  g_handleTable.slots = g_slots.data();
  g_handleTable.size = static_cast<uint32_t>(g_slots.size());
}

uint64_t Generation(uint64_t slot) { return slot >> kGenShift; }
uint64_t Address(void* object) {
  uint64_t a = reinterpret_cast<uintptr_t>(object);
  if (a & ~kPayloadMask) __builtin_trap();  // an address beyond what a slot holds: never on these machines
  return a;
}

}  // namespace

Handle HandleNew(void* object) {
  uint32_t index;
  if (g_freeHead != 0) {
    index = g_freeHead;
    g_freeHead = static_cast<uint32_t>(g_slots[index] & kPayloadMask);
    if (g_freeHead == 0) g_freeTail = 0;
  } else {
    if (g_slots.size() > kMaxIndex) return 0;
    index = static_cast<uint32_t>(g_slots.size());
    g_slots.push_back(uint64_t{1} << kGenShift);
    Publish();
  }
  uint64_t gen = Generation(g_slots[index]);
  g_slots[index] = (gen << kGenShift) | Address(object);
  ++g_live;
  return (static_cast<uint32_t>(gen) << kIndexBits) | index;
}

// The slot of a live handle, or 0.
static uint32_t Find(Handle h) {
  uint32_t index = h & kIndexMask;
  if (index == 0 || index >= g_slots.size()) return 0;
  uint64_t slot = g_slots[index];
  if ((slot & kFreeBit) || Generation(slot) != ((h >> kIndexBits) & kGenMask)) return 0;
  return index;
}

void HandleSet(Handle h, void* object) {
  if (uint32_t i = Find(h)) {
    g_slots[i] = (Generation(g_slots[i]) << kGenShift) | Address(object);
    ++g_handleTable.released;
  }
}

void HandleFree(Handle h) {
  uint32_t index = Find(h);
  if (!index) return;
  ++g_handleTable.released;
  uint64_t g = (Generation(g_slots[index]) + 1) & kGenMask;
  if (g == 0) g = 1;
  g_slots[index] = (g << kGenShift) | kFreeBit;  // the end of the free list
  if (g_freeTail) g_slots[g_freeTail] = (g_slots[g_freeTail] & ~kPayloadMask) | index;
  else g_freeHead = index;
  g_freeTail = index;
  --g_live;
}

Handle HandleRenew(Handle h) {
  uint32_t index = Find(h);
  if (!index) return 0;
  uint64_t g = (Generation(g_slots[index]) + 1) & kGenMask;
  if (g == 0) g = 1;
  g_slots[index] = (g << kGenShift) | (g_slots[index] & kPayloadMask);
  ++g_handleTable.released;  // the old handle no longer names the object
  return (static_cast<uint32_t>(g) << kIndexBits) | index;
}

uint32_t HandleLiveCount() { return g_live; }

void HandleReset() {
  g_slots.assign(1, (uint64_t{1} << kGenShift) | kFreeBit);
  Publish();
  ++g_handleTable.released;
  g_freeHead = 0;
  g_freeTail = 0;
  g_live = 0;
}

}  // namespace quen::runtime
