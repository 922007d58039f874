// Tagged memory allocation: every block carries a tag naming its allocating
// site and guard bytes; running totals feed the status screen; CheckMemory
// flushes the record cache before memory runs short.
//
// There is no DOS heap: "free far memory" is measured against a heap budget of
// our own (see MemoryBudgetKB in memory.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMaxBlockSize = 65524;  // sizes are 16-bit

void* FarAlloc(size_t size, const char* tag);
void FarFree(void* p, const char* callerTag);
void* NearAlloc(size_t size, const char* tag);
void NearFree(void* p, const char* callerTag);
char* FarStrDup(const char* tag, const char* text);
char* NearStrDup(const char* tag, const char* text);
uint16_t BlockSize(const void* p);  // 0 for null or a pointer that is not a block

// Work buffers: the caller's own buffer (cleared) when length + 1 < bufferSize,
// else a new "TMP Buffer" block of length + 1 bytes.
char* TempBuffer(size_t length, size_t bufferSize, char* callerBuffer);
void TempRelease(char* callerBuffer, char* p);
char* NearTempBuffer(size_t length, size_t bufferSize, char* callerBuffer);
void NearTempRelease(char* callerBuffer, char* p);

int32_t FreeFarKB();
int32_t FreeNearKB();
void CheckMemory(int kbNeeded);
void MeasureMemory();
void QuenFlush(int n);  // Quen:Flush

struct MemoryCounters {
  uint16_t farBlocks;
  int32_t farBytes;
  int32_t mostFarBytes;
  uint16_t nearBlocks;
  int32_t nearBytes;
  int32_t mostNearBytes;
  uint16_t startFarKB;
  uint16_t startNearKB;
  uint16_t mostStackKB;
  uint16_t reserveKB;
};
const MemoryCounters& Memory();

// The statistics lines (status screen, exit report) and the allocation dump.
int MemoryStatisticsLines(char lines[][48], int maxLines);
void DumpAllocations(void (*line)(const char* text));

// The memory-debug bit: read once from the configuration at start-up.
void SetMemoryDebug(bool on);
bool MemoryDebug();
// The heap budget in KB (setting QUEN_HEAP_KB; tests set it small to force flushes).
void SetMemoryBudgetKB(int32_t kb);
int32_t MemoryBudgetKB();
