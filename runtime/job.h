// The two job slots: slot 0 runs the user's program, slot 1 the integrated
// debugger. This layer keeps which slot is current and, while a job is
// current, its stack level and escape state; the job records themselves
// (their cells, saved arrays and switching) are the store's (store/job.h),
// which reads them through typed accessors: here a record is only an address.
#pragma once

#include <cstdint>

namespace quen::runtime {

constexpr int kJobSlots = 2;

int CurrentSlot();
void* CurrentJobRecord();         // null before the first switch
void* JobRecordInSlot(int slot);  // null for an empty slot
bool DebuggerJobExists();         // slot 1 has a job record

// The record of a slot (null: the slot is empty) and the current slot (a
// negative slot: none is current). Set by the store's job switching.
void SetJobRecordInSlot(int slot, void* job);
void SetCurrentSlot(int slot);

// While a job is current its stack level and escape state live here; the
// switch writes them back into the Job (and reads them from the Job made current).
int StackLevel();
void SetStackLevel(int level);
uint8_t EscapeState();
void SetEscapeState(uint8_t state);

}  // namespace quen::runtime
