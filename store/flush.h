// The staged flush of the caches: writes every changed object back to the
// store and empties the record and string caches, keeping only what must stay
// in memory (the not-deleted set).
//   'r' normal: write back, empty the record cache, keep protected objects
//   'i' the same, but stops between the write-back stages when a key waits
//   'n' final (shutdown): write back everything, release the caches entirely
// Any other letter behaves like 'r' without re-establishing the frame.
#pragma once

namespace quen::store {

void Flush(char mode);

// Registers Flush as the flush CheckMemory asks for when memory runs short.
void InstallFlush();

// The layers that hold references into the caches take part in the flush, each
// at the stages it needs. Joining again with the same step adds nothing; a
// stage no layer joined is passed over.
enum class FlushStage {
  kGlobal,  // "Flush Global", before anything is written (windows, the global structure)
  kStack,   // "Flush Stack": what the stack frames hold (the swap file is current)
  kReload,  // after the purge, when the program goes on ('r', 'i'): take up what was kept
  kPurged,  // after the purge, in every mode: forget pointers into released records
  kRedraw,  // after the purge, when the program goes on: redraw the screen
};
void JoinFlush(FlushStage stage, void (*step)());
// "Flush Windows": each writer is asked to write one more until it answers
// false (the stage is bounded in all).
void JoinFlushWrites(bool (*writeNext)());
// Asked between the stages of an idle flush ('i'): true (a key waits) stops
// the flush there.
void JoinFlushStop(bool (*keyWaiting)());
// Forgets every participant (tests).
void LeaveFlush();

}  // namespace quen::store
