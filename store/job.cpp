// Job slots and switching.
#include "store/job.h"

#include <cstring>

#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "store/recordfile.h"

using namespace quen::runtime;

namespace quen::store {

JobFrames g_jobFrames;
JobScreens g_jobScreens;

void ReleaseJobScreenBuffer(Job* j) {
  Handle h = j->screenBuffer();
  void* p = HandleGet(h);
  HandleFree(h);
  if (p) FarFree(p, "Release Jobs");
}

namespace {
bool g_pagedOut[kJobSlots][2] = {};
}  // namespace

int SwitchJob(int slot) {
  int previous = CurrentSlot();
  if (slot < 0 || slot >= kJobSlots) return previous;
  uint16_t rememberedFile = CurrentFileNumber();
  if (Job* j = CurrentJob()) {
    g_jobFrames.save(&j->frame);
    j->escape = EscapeState();
    j->setStackLevel(static_cast<uint16_t>(StackLevel() < 0 ? 0 : StackLevel()));
    g_jobScreens.save(j);
    j->setFileNumber(CurrentFileNumber());
    rememberedFile = j->fileNumber();
  }
  SetCurrentSlot(slot);
  bool created = false;
  if (!JobInSlot(slot)) {
    SetJobInSlot(slot, static_cast<Job*>(FarAlloc(sizeof(Job), "Job")));
    if (!JobInSlot(slot)) {  // only when a test's fatal exit returns
      SetCurrentSlot(-1);
      return previous;
    }
    created = true;
  }
  Job* j = JobInSlot(slot);
  g_jobFrames.establish(&j->frame);
  SetStackLevel(j->stackLevel());
  SetEscapeState(j->escape);
  if (created) j->setFileNumber(rememberedFile);
  // The job's file becomes the record layer's current file (a number that is
  // not open is reported there).
  if (CurrentFileNumber() != j->fileNumber()) SetCurrentFileNumber(j->fileNumber());
  if (created && slot > 0) {
    SetStackLevel(1);
    g_jobFrames.pushBase();
  }
  g_jobScreens.redraw(j);
  return previous;
}

Value* JobSavedArray(const Job* job, int which) {
  if (!job || which < 0 || which > 1) return nullptr;
  int slot = job == JobInSlot(0) ? 0 : job == JobInSlot(1) ? 1 : -1;
  if (slot >= 0 && g_pagedOut[slot][which]) return nullptr;
  return static_cast<Value*>(HandleGet(job->savedWord(which)));
}

void JobSetSavedArray(Job* job, int which, Value* block) {
  if (!job || which < 0 || which > 1) return;
  int slot = job == JobInSlot(0) ? 0 : job == JobInSlot(1) ? 1 : -1;
  if (slot >= 0 && g_pagedOut[slot][which]) {
    g_pagedOut[slot][which] = false;  // the swap-file copy is simply forgotten
  } else {
    Handle old = job->savedWord(which);
    void* p = HandleGet(old);
    HandleFree(old);
    if (p && p != block) FarFree(p, "Job Array");
  }
  job->setSavedWord(which, block ? HandleNew(block) : 0);
}

bool JobsPagedOut() {
  for (auto& s : g_pagedOut)
    if (s[0] || s[1]) return true;
  return false;
}

void ReleaseJobs() {
  for (int slot = 0; slot < kJobSlots; ++slot) {
    Job* j = JobInSlot(slot);
    if (!j) continue;
    g_jobScreens.release(j);
    for (int which = 0; which < 2; ++which) {
      if (g_pagedOut[slot][which]) {
        g_pagedOut[slot][which] = false;  // it is in the swap file, which goes with the shutdown
        continue;
      }
      Handle h = j->savedWord(which);
      void* p = HandleGet(h);
      HandleFree(h);
      if (p) FarFree(p, "Release Jobs");
    }
    FarFree(j, "Release Jobs");
    SetJobInSlot(slot, nullptr);
  }
  SetCurrentSlot(-1);
  SetStackLevel(0);
  SetEscapeState(0);
  ReleaseProgramPath();
}

// Paging out writes each saved array as one record of the swap file (file 1)
// and keeps its position in place of the handle. An array that cannot be
// written (too large for one record, or the write fails) simply stays in memory.
void PageOutJobs() {
  for (int slot = 0; slot < kJobSlots; ++slot) {
    Job* j = JobInSlot(slot);
    if (!j) continue;
    int bytes = j->savedCount() * static_cast<int>(sizeof(Value));
    for (int which = 0; which < 2; ++which) {
      if (g_pagedOut[slot][which]) continue;
      Handle h = j->savedWord(which);
      void* p = HandleGet(h);
      if (!p || bytes <= 0 || bytes > kRecordBufferSize) continue;
      StoreRef ref;
      ref.file = 1;
      if (!WriteRecord(bytes, 0, p, ref) || ref.position == 0) continue;
      HandleFree(h);
      FarFree(p, "Page Out");
      j->setSavedWord(which, ref.position);
      g_pagedOut[slot][which] = true;
    }
  }
}

void PageInJobs() {
  for (int slot = 0; slot < kJobSlots; ++slot) {
    Job* j = JobInSlot(slot);
    if (!j) continue;
    int bytes = j->savedCount() * static_cast<int>(sizeof(Value));
    for (int which = 0; which < 2; ++which) {
      if (!g_pagedOut[slot][which]) continue;
      StoreRef ref;
      ref.position = j->savedWord(which);
      ref.file = 1;
      void* p = FarAlloc(static_cast<size_t>(bytes), "Page In");
      if (!p) continue;
      ReadRecord(bytes, p, ref);  // a short read leaves the rest zero (null values)
      DeleteRecord(ref);
      j->setSavedWord(which, HandleNew(p));
      g_pagedOut[slot][which] = false;
    }
  }
}

}  // namespace quen::store
