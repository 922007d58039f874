#include "runtime/handles.h"

#include <vector>

namespace {

constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxIndex = kIndexMask - 1;  // keeps 0xffffffff unused
constexpr uint32_t kGenMask = 0xfff;

struct Slot {
  void* object = nullptr;
  uint16_t generation = 1;  // never 0, so a handle is never 0
  bool live = false;
  uint32_t nextFree = 0;
};

std::vector<Slot> g_slots(1);  // slot 0 is never used
uint32_t g_freeHead = 0;
uint32_t g_live = 0;

}  // namespace

Handle HandleNew(void* object) {
  uint32_t index;
  if (g_freeHead != 0) {
    index = g_freeHead;
    g_freeHead = g_slots[index].nextFree;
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
  s->generation = static_cast<uint16_t>((s->generation + 1) & kGenMask);
  if (s->generation == 0) s->generation = 1;
  s->nextFree = g_freeHead;
  g_freeHead = h & kIndexMask;
  --g_live;
}

uint32_t HandleLiveCount() { return g_live; }

void HandleReset() {
  g_slots.assign(1, Slot{});
  g_freeHead = 0;
  g_live = 0;
}
