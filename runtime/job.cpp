// The job slots and the state of the current job.
#include "runtime/job.h"

namespace quen::runtime {

namespace {
void* g_slots[kJobSlots] = {nullptr, nullptr};
int g_current = 0;
bool g_haveCurrent = false;
int g_stackLevel = 0;
uint8_t g_escape = 0;
}  // namespace

int CurrentSlot() { return g_current; }
// With no current job g_current is 0 as well, so only the flag tells that state from slot 0.
void* CurrentJobRecord() { return g_haveCurrent ? g_slots[g_current] : nullptr; }
void* JobRecordInSlot(int slot) { return slot >= 0 && slot < kJobSlots ? g_slots[slot] : nullptr; }
bool DebuggerJobExists() { return g_slots[1] != nullptr; }

void SetJobRecordInSlot(int slot, void* job) {
  if (slot >= 0 && slot < kJobSlots) g_slots[slot] = job;
}

// A slot of -1 or 2 leaves no job current: CurrentSlot then gives 0 and CurrentJobRecord null. The
// stack level and escape state are not touched here.
void SetCurrentSlot(int slot) {
  g_haveCurrent = slot >= 0 && slot < kJobSlots;
  g_current = g_haveCurrent ? slot : 0;
}

int StackLevel() { return g_stackLevel; }
void SetStackLevel(int level) { g_stackLevel = level; }
uint8_t EscapeState() { return g_escape; }
void SetEscapeState(uint8_t state) { g_escape = state; }

}  // namespace quen::runtime
