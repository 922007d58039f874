// The staged flush of the caches: writes every changed object back to the
// store and empties the record and string caches, keeping only what must stay
// in memory (the not-deleted set).
//   'r' normal: write back, empty the record cache, keep protected objects
//   'i' the same, but stops between the write-back stages when a key waits
//   'n' final (shutdown): write back everything, release the caches entirely
// Any other letter behaves like 'r' without re-establishing the frame.
#pragma once

void Flush(char mode);

// Enters Flush in g_hooks.flushRecordCache, so that CheckMemory reaches it.
void InstallFlush();
