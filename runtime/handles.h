// The live-object table: the stand-in for far pointers inside Value cells.
//
// A resident object (a CachedString, a Record not yet written to a record file,
// a resident cell) that a cell refers to is entered here and named by a 32-bit
// handle: low 24 bits the slot index, high 8 bits the slot's generation. A
// released slot bumps its generation, so an old handle no longer matches and
// reads as null instead of touching freed memory. Handle 0 and the all-ones
// value never name an object (the cell reader treats both as null).
#pragma once

#include <cstdint>

namespace quen::runtime {

using Handle = uint32_t;

Handle HandleNew(void* object);           // enters the object, returns its handle
inline void* HandleGet(Handle h);         // the object, or null for a stale/unknown handle
void HandleSet(Handle h, void* object);   // re-point a live handle (object moved)
void HandleFree(Handle h);                // the handle becomes stale; no-op for stale handles
// The object keeps its slot under a new generation: the old handle becomes
// stale (as after HandleFree) and the new one is returned; 0 for a stale h.
// What a reused object costs instead of a free and a new entry.
Handle HandleRenew(Handle h);
uint32_t HandleLiveCount();               // number of live handles (statistics, tests)
void HandleReset();                       // forget everything (tests, final shutdown)

// The table itself, read by the inline lookup (every element access and
// every reference goes through it): one 64-bit word a slot, bits 56-63 the
// generation, bit 55 set in a free slot, bits 0-54 the object's address.
// Written only by handles.cpp.
// `released` counts the handles released, re-pointed or renewed: while it stands
// still, an object found by a handle is still the one that handle names.
struct HandleTable {
  const uint64_t* slots;
  uint32_t size;
  uint64_t released;
};
extern HandleTable g_handleTable;

__attribute__((always_inline)) inline void* HandleGet(Handle h) {
  const uint32_t index = h & 0xffffffu;
  if (index == 0 || index >= g_handleTable.size) return nullptr;
  const uint64_t slot = g_handleTable.slots[index];
  if ((slot & (uint64_t{1} << 55)) || (slot >> 56) != (h >> 24)) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(slot & ((uint64_t{1} << 55) - 1)));
}

}  // namespace quen::runtime
