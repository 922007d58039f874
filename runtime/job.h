// The two job slots: slot 0 runs the user's program, slot 1 the integrated
// debugger. This layer keeps which slot is current and, while a job is
// current, its stack level and escape state; the job records themselves
// (their cells, saved arrays and switching) are the store's (store/job.h).
#pragma once

#include <cstdint>

struct Job;

constexpr int kJobSlots = 2;

int CurrentSlot();
Job* CurrentJob();          // null before the first switch
Job* JobInSlot(int slot);   // null for an empty slot
bool DebuggerJobExists();   // slot 1 has a Job

// The record of a slot (null: the slot is empty) and the current slot (a
// negative slot: none is current). Set by the store's job switching.
void SetJobInSlot(int slot, Job* job);
void SetCurrentSlot(int slot);

// While a job is current its stack level and escape state live here; the
// switch writes them back into the Job (and reads them from the Job made current).
int StackLevel();
void SetStackLevel(int level);
uint8_t EscapeState();
void SetEscapeState(uint8_t state);
