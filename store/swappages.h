// Pages of the swap file held in memory: a read cache and a write-behind
// buffer in one, so that the records a program makes and reads back do not
// cost a system call each.
//
// The swap file belongs to this process alone (no other process reads it, and
// nothing reads it after a crash), so its units may stay in memory as long as
// wanted. The file is cut into pages of kSwapPageUnits units; at most
// kSwapPages pages are held, the least recently used one goes when another is
// needed (a changed one is written first, in one transfer). A page is read in
// one transfer when a unit of it is first needed, unless it lies wholly beyond
// what the file holds. Every read and write of units of the swap file passes
// here; the other record files go straight to the buffered file layer.
#pragma once

#include <cstdint>

namespace quen::store {

struct BufferedFile;

constexpr int kSwapPageUnits = 128;  // 8 KB: within the 10,240-byte transfer limit
constexpr int kSwapPages = 256;      // 2 MB at most, allocated as pages are first used

// Reads `bytes` bytes from unit `unit` of the swap file f into dst (zeros past
// what was ever written). False for a range at or beyond everything the file
// holds, or a failed read.
bool SwapPagesRead(BufferedFile* f, uint32_t unit, int bytes, uint8_t* dst);
// Writes `bytes` bytes at unit `unit` into the pages (the file receives them
// when their page is evicted or written back). False when a page could not be
// read or an evicted page could not be written.
bool SwapPagesWrite(BufferedFile* f, uint32_t unit, int bytes, const uint8_t* src);
// Every changed page of f goes to the file now.
bool SwapPagesWriteBack(BufferedFile* f);
// Forgets the pages (and frees them) without writing: the file is closed or gone.
void SwapPagesDrop();

// Statistics (tests, the benchmark).
struct SwapPageCounters {
  int64_t hits = 0;        // reads and writes served by a held page
  int64_t pageReads = 0;   // pages read from the file
  int64_t pageWrites = 0;  // pages written to the file
};
const SwapPageCounters& SwapPageStats();

}  // namespace quen::store
