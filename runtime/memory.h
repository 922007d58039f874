// Tagged memory allocation: every block carries a tag naming its allocating
// site and guard bytes; running totals feed the status screen; CheckMemory
// flushes the record cache before memory runs short.
//
// There is no DOS heap: "free far memory" is measured against a heap budget of
// our own (see MemoryBudgetKB in memory.cpp).
//
// A block is valid for release only while it is live: the allocator keeps the
// set of live data pointers (this replaces the old "offset 0x0E" test) and a
// bounded record of recently released ones, so a double release, a pointer into
// the middle of a block and an overrun are reported without ever reading memory
// that has gone back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/errornumbers.h"

namespace quen::runtime {

constexpr int kMaxBlockSize = 65524;  // sizes are 16-bit

void* FarAlloc(size_t size, const char* tag);
void FarFree(void* p, const char* callerTag);
void* NearAlloc(size_t size, const char* tag);
void NearFree(void* p, const char* callerTag);
char* FarStrDup(const char* tag, const char* text);
char* NearStrDup(const char* tag, const char* text);
uint16_t BlockSize(const void* p);  // 0 for null or a pointer that is not a block
// True if p is the data pointer of a live block (far or near).
bool IsLiveBlock(const void* p);
// The tag of a live block, or null.
const char* BlockTag(const void* p);

// A layer that carves blocks of its own out of larger pieces (the store's
// records) charges the counters per block as FarAlloc and FarFree would: one
// block of `size` bytes plus the block overhead. So the budget, and the flushes
// it asks for, see the same figures; the guards and tags are that layer's
// affair. A refused piece is reported as FarAlloc reports it (fatal).
void ChargeFarBlock(size_t size);
void CreditFarBlock(size_t size);
void FarOutOfMemory();

// Work buffers: the caller's own buffer (cleared) when length + 1 < bufferSize,
// else a new "TMP Buffer" block of length + 1 bytes.
char* TempBuffer(size_t length, size_t bufferSize, char* callerBuffer);
void TempRelease(char* callerBuffer, char* p);
char* NearTempBuffer(size_t length, size_t bufferSize, char* callerBuffer);
void NearTempRelease(char* callerBuffer, char* p);

// What memory pressure calls on: the flush of the caches (the store registers
// it), the keyboard's poll for Ctrl-Break at every check, and the release of
// the long strings nothing refers to (the store's string cache asks for it
// with sysflag::kStringPressure; a check that flushes does not release them
// separately, the flush releases them). The flush and the release do nothing
// until registered; the break poll reads what the console's device has
// received (nothing on the headless device) at every 4096th check.
void PollConsoleForBreak();
struct MemoryPressure {
  void (*flush)(char mode) = [](char) {};
  void (*pollBreak)() = PollConsoleForBreak;
  void (*releaseStrings)() = [] {};
};
extern MemoryPressure g_memoryPressure;

int32_t FreeFarKB();
int32_t FreeNearKB();
// What the platform itself reports as free far memory now (the heap budget
// less everything allocated), in KB: the "Farcoreleft Function" line.
int32_t PlatformFreeFarKB();
void CheckMemory(int kbNeeded);
// Whether a flush is due now (cheap: for a check at every method call): the
// pressure bit is set, or free memory is below the reserve and an eighth of
// the budget more is in use than when the last flush ended (a program holding
// more than a flush can release does not flush at every call).
bool MemoryShort();
void MeasureMemory();
void QuenFlush(int n);  // Quen:Flush

struct MemoryCounters {
  uint16_t farBlocks;
  int32_t farBytes;      // sum of size + 31 over live far blocks
  int32_t mostFarBytes;
  uint16_t nearBlocks;
  int32_t nearBytes;
  int32_t mostNearBytes;
  int32_t startFarKB;    // wider than the old 16 bits: the heap budget may exceed 64 MB
  uint16_t startNearKB;  // at most 63
  uint16_t mostStackKB;
  uint16_t reserveKB;
};
const MemoryCounters& Memory();

// The memory reserve in KB (computed by MeasureMemory; the configuration's
// "flus" setting replaces it).
void SetMemoryReserveKB(uint16_t kb);

// The statistics lines (status screen, exit report) and the allocation dump.
constexpr int kStatisticsLines = 16;
constexpr int kStatisticsWidth = 48;
int MemoryStatisticsLines(char lines[][kStatisticsWidth], int maxLines);
// The dump: the statistics lines, then one line per live block, newest first.
// A null `line` prints to standard output. `stop`, when given, is asked before
// every block line; returning true ends the dump (a key was pressed).
void DumpAllocations(void (*line)(const char* text), bool (*stop)() = nullptr);
// The text of one dump line for a live block (exposed for the status screen and tests).
void DumpLine(const void* p, char* out, size_t outSize);

// The C stack: a program that nests calls or blocks very deeply must end with
// "Out of Memory", never overflow the process stack. StackNearlyFull is true
// when less than a safety margin of the stack is left; RaiseStackLimit lets the
// stack grow to 64 MB (or the hard limit) and is called once at start.
bool StackNearlyFull();
void RaiseStackLimit();

// The memory-debug bit (configuration "mem "/"memo"): read from the
// configuration at start-up. The allocation chain is the live blocks in the
// order of their serial numbers, so changing the bit later (a configuration
// re-read) is harmless.
void SetMemoryDebug(bool on);
bool MemoryDebug();
// The heap budget in KB (setting QUEN_HEAP_KB; tests set it small to force flushes).
constexpr int32_t kDefaultHeapKB = 65536;
void SetMemoryBudgetKB(int32_t kb);
int32_t MemoryBudgetKB();
// Release every live block (the very end of the process, after the report).
void ReleaseAllMemory();

}  // namespace quen::runtime
