// The two jobs: slot 0 runs the user's program, slot 1 the integrated
// debugger. Each has its own stack of method calls, windows, current class
// file, escape state and saved arrays.
//
// A Job is a 134-byte record (memory only, never stored). Where a field holds
// a far pointer, it holds a 32-bit handle of the live-object table instead
// (runtime/handles.h); while the jobs are paged out, the saved-array fields hold
// the record position of the array in the swap file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/job.h"
#include "store/value.h"

namespace quen::store {

constexpr int kJobSize = 134;

struct Job {
  uint8_t screen[66];   // 0-65: the window manager's (current window handle at 0, screen state from 12,
                        //       screen buffer handle at 14-17)
  uint8_t count[2];     // 66-67: entries in each saved array
  uint8_t array1[4];    // 68-71: first saved array (handle, or swap-file position while paged out)
  uint8_t array2[4];    // 72-75: second saved array, the stack save area (same rules)
  uint8_t unused76[4];  // 76-79
  Value frame;          // 80-89: reference to the job's current stack frame
  uint8_t unused90[2];  // 90-91
  Value value92;        // 92-101: cleared at every restart (interpreter)
  Value value102;       // 102-111: cleared at every restart (interpreter)
  uint8_t level[2];     // 112-113: stack level (depth of method calls)
  uint8_t unused114[6]; // 114-119
  uint8_t escape;       // 120: escape-key state
  uint8_t unused121;    // 121
  uint8_t file[2];      // 122-123: current record file number
  Value lastStart;      // 124-133: value of the last completed start run

  static uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
  static void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  static uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  uint16_t savedCount() const { return Get16(count); }
  void setSavedCount(uint16_t n) { Put16(count, n); }
  uint32_t savedWord(int which) const { return Get32(which == 0 ? array1 : array2); }
  void setSavedWord(int which, uint32_t v) { Put32(which == 0 ? array1 : array2, v); }
  uint16_t stackLevel() const { return Get16(level); }
  void setStackLevel(uint16_t n) { Put16(level, n); }
  uint16_t fileNumber() const { return Get16(file); }
  void setFileNumber(uint16_t n) { Put16(file, n); }
  uint32_t currentWindow() const { return Get32(screen); }  // a handle
  void setCurrentWindow(uint32_t h) { Put32(screen, h); }
  uint32_t screenBuffer() const { return Get32(screen + 14); }  // a handle of a FarAlloc block
  void setScreenBuffer(uint32_t h) { Put32(screen + 14, h); }
  uint8_t byteAt(int i) const { return reinterpret_cast<const uint8_t*>(this)[i]; }
  void setByteAt(int i, uint8_t v) { reinterpret_cast<uint8_t*>(this)[i] = v; }
};
static_assert(sizeof(Job) == kJobSize, "the Job record is 134 bytes");

// The record of the current job (null before the first switch) and of a slot
// (null for an empty slot), kept by runtime/job.h.
inline Job* CurrentJob() { return static_cast<Job*>(quen::runtime::CurrentJobRecord()); }
inline Job* JobInSlot(int slot) { return static_cast<Job*>(quen::runtime::JobRecordInSlot(slot)); }
inline void SetJobInSlot(int slot, Job* job) { quen::runtime::SetJobRecordInSlot(slot, job); }
static_assert(offsetof(Job, count) == 66 && offsetof(Job, array1) == 68 && offsetof(Job, array2) == 72 &&
                  offsetof(Job, frame) == 80 && offsetof(Job, value92) == 92 && offsetof(Job, value102) == 102 &&
                  offsetof(Job, level) == 112 && offsetof(Job, escape) == 120 && offsetof(Job, file) == 122 &&
                  offsetof(Job, lastStart) == 124,
              "Job byte offsets");

// What switching jobs asks of the layers above, each registered by the layer
// that owns it. The interpreter's frames: save the current frame's header cell
// into the job, make a job's frame current, push the base frame of a new job.
// Until registered nothing is saved and no frame is made.
struct JobFrames {
  void (*save)(Value* out) = [](Value*) {};
  void (*establish)(const Value* frame) = [](const Value*) {};
  void (*pushBase)() = [] {};
};
extern JobFrames g_jobFrames;
// The window manager's screen of a job: save it when the job is left, redraw
// it when the job becomes current, release it at the end. Until registered
// nothing is drawn and the release gives back the job's screen buffer only.
void ReleaseJobScreenBuffer(Job* job);
struct JobScreens {
  void (*save)(Job* job) = [](Job*) {};
  void (*redraw)(Job* job) = [](Job*) {};
  void (*release)(Job* job) = ReleaseJobScreenBuffer;
};
extern JobScreens g_jobScreens;

// SwitchJob(slot): makes the slot current (creating its Job on first use) and
// returns the previously current slot; a slot above 1 only returns the current one.
// The slots, the current job, its stack level and escape state are kept by
// runtime/job.h.
int SwitchJob(int slot);

// The current job's current record file number lives in the record file layer
// (CurrentFileNumber) while the job is current; SwitchJob keeps it in bytes
// 122-123 of a parked job.

// The saved arrays (which = 0 or 1): count x 10-byte Values in a FarAlloc block.
// Null while paged out or when there is none.
Value* JobSavedArray(const Job* job, int which);
// Gives the job a new saved array (a FarAlloc block of count x 10 bytes, or
// null); the previous one is released. The count is shared by both arrays.
void JobSetSavedArray(Job* job, int which, Value* block);
bool JobsPagedOut();

// At shutdown: each job's screen buffer, both saved arrays and the Job itself,
// then the program-path string.
void ReleaseJobs();
// Around an external command: the saved arrays go to the swap file and back.
void PageOutJobs();
void PageInJobs();

}  // namespace quen::store
