#include "runtime/handles.h"

#include <cstdint>
#include <vector>

namespace quen::runtime {

namespace {

// 24 bits of slot (16,777,214 live objects) and 8 bits of generation: the
// table holds as many objects as a program can make in memory, and a stale
// handle is caught unless its slot was reused exactly 255 times since.
constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxIndex = kIndexMask - 1;  // keeps 0xffffffff unused
constexpr uint32_t kGenMask = 0xff;

// Three parallel rows, 9 bytes and a bit a slot (the table holds a slot for
// every object a program has in memory): the object, or, in a free slot, the
// next free index; the generation (never 0, so a handle is never 0); whether
// the slot is live.
std::vector<void*> g_objects(1);            // slot 0 is never used
std::vector<uint8_t> g_generations(1, 1);
std::vector<bool> g_live_slots(1, false);
// Free slots are reused oldest first, so a slot's generation turns over as
// slowly as the number of free slots allows.
uint32_t g_freeHead = 0;
uint32_t g_freeTail = 0;
uint32_t g_live = 0;

uint32_t NextFree(uint32_t index) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_objects[index])); }
void SetNextFree(uint32_t index, uint32_t next) {
  g_objects[index] = reinterpret_cast<void*>(static_cast<uintptr_t>(next));
}

}  // namespace

Handle HandleNew(void* object) {
  uint32_t index;
  if (g_freeHead != 0) {
    index = g_freeHead;
    g_freeHead = NextFree(index);
    if (g_freeHead == 0) g_freeTail = 0;
  } else {
    if (g_objects.size() > kMaxIndex) return 0;
    index = static_cast<uint32_t>(g_objects.size());
    g_objects.push_back(nullptr);
    g_generations.push_back(1);
    g_live_slots.push_back(false);
  }
  g_objects[index] = object;
  g_live_slots[index] = true;
  ++g_live;
  return (static_cast<uint32_t>(g_generations[index]) << kIndexBits) | index;
}

// The slot of a live handle, or 0.
static uint32_t Find(Handle h) {
  uint32_t index = h & kIndexMask;
  if (index == 0 || index >= g_objects.size()) return 0;
  if (!g_live_slots[index] || g_generations[index] != ((h >> kIndexBits) & kGenMask)) return 0;
  return index;
}

void* HandleGet(Handle h) {
  uint32_t i = Find(h);
  return i ? g_objects[i] : nullptr;
}

void HandleSet(Handle h, void* object) {
  if (uint32_t i = Find(h)) g_objects[i] = object;
}

void HandleFree(Handle h) {
  uint32_t index = Find(h);
  if (!index) return;
  g_live_slots[index] = false;
  uint8_t g = static_cast<uint8_t>((g_generations[index] + 1) & kGenMask);
  g_generations[index] = g ? g : 1;
  SetNextFree(index, 0);
  if (g_freeTail) SetNextFree(g_freeTail, index);
  else g_freeHead = index;
  g_freeTail = index;
  --g_live;
}

uint32_t HandleLiveCount() { return g_live; }

void HandleReset() {
  g_objects.assign(1, nullptr);
  g_generations.assign(1, 1);
  g_live_slots.assign(1, false);
  g_freeHead = 0;
  g_freeTail = 0;
  g_live = 0;
}

}  // namespace quen::runtime
