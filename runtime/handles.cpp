#include "runtime/handles.h"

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

// A free slot keeps the next free index in place of its object.
struct Slot {
  void* object = nullptr;
  uint32_t nextFree = 0;
  uint8_t generation = 1;  // never 0, so a handle is never 0
  bool live = false;
};

std::vector<Slot> g_slots(1);  // slot 0 is never used
// Free slots are reused oldest first, so a slot's generation turns over as
// slowly as the number of free slots allows.
uint32_t g_freeHead = 0;
uint32_t g_freeTail = 0;
uint32_t g_live = 0;

}  // namespace

Handle HandleNew(void* object) {
  uint32_t index;
  if (g_freeHead != 0) {
    index = g_freeHead;
    g_freeHead = g_slots[index].nextFree;
    if (g_freeHead == 0) g_freeTail = 0;
  } else {
    if (g_slots.size() > kMaxIndex) return 0;
    index = static_cast<uint32_t>(g_slots.size());
    g_slots.emplace_back();
  }
  Slot& s = g_slots[index];
  s.object = object;
  s.live = true;
  ++g_live;
  return (static_cast<uint32_t>(s.generation) << kIndexBits) | index;
}

static Slot* Find(Handle h) {
  uint32_t index = h & kIndexMask;
  if (index == 0 || index >= g_slots.size()) return nullptr;
  Slot& s = g_slots[index];
  if (!s.live || s.generation != ((h >> kIndexBits) & kGenMask)) return nullptr;
  return &s;
}

void* HandleGet(Handle h) {
  Slot* s = Find(h);
  return s ? s->object : nullptr;
}

void HandleSet(Handle h, void* object) {
  if (Slot* s = Find(h)) s->object = object;
}

void HandleFree(Handle h) {
  Slot* s = Find(h);
  if (!s) return;
  s->live = false;
  s->object = nullptr;
  s->generation = static_cast<uint8_t>((s->generation + 1) & kGenMask);
  if (s->generation == 0) s->generation = 1;
  s->nextFree = 0;
  uint32_t index = h & kIndexMask;
  if (g_freeTail) g_slots[g_freeTail].nextFree = index;
  else g_freeHead = index;
  g_freeTail = index;
  --g_live;
}

uint32_t HandleLiveCount() { return g_live; }

void HandleReset() {
  g_slots.assign(1, Slot{});
  g_freeHead = 0;
  g_freeTail = 0;
  g_live = 0;
}

}  // namespace quen::runtime
