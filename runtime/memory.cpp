// The tagged allocator over the C heap.
//
// Block form in memory (not a stored format): a header, the caller's data
// area, one guard byte equal to the marker.
//
//   header: marker ("q" far, "n" near, "f" released), size, tag, the
//           allocation's serial number (the order of the allocation chain)
//   data:   size bytes, zeroed on allocation; the caller gets this pointer
//   guard:  one byte after the data, the marker again
//
// Whether a pointer is a block is decided by the set of live data pointers,
// never by reading memory at the pointer: a pointer that is not live is either
// one of the recently released blocks (kept with its tag in a bounded table, so
// a double release names the block) or no block at all. Guards are read only
// on live blocks.
//
// The allocation chain is the set of live blocks ordered by their serial
// numbers (newest first): a release touches only its own block, and the dump
// always walks a correct chain whatever the memory-debug bit said when the
// blocks were allocated.
#include "runtime/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"

using namespace quen::platform;

namespace quen::runtime {

void PollConsoleForBreak() {
  // A check runs at every turn of a loop: the device is read at every 4096th
  // (as the interpreter's poll between lines), so that a long built-in that
  // checks memory still sees Ctrl-Break, at the cost of one poll in 4096.
  constexpr uint32_t kChecksPerPoll = 4096;
  static uint32_t checks = 0;
  if (++checks < kChecksPerPoll) return;
  checks = 0;
  platform::ConsoleInput(0, platform::ConsoleWait::kArrived);
}

MemoryPressure g_memoryPressure;

namespace {

constexpr uint8_t kFarMarker = 'q';
constexpr uint8_t kNearMarker = 'n';
constexpr uint8_t kFreedMarker = 'f';
constexpr int kBlockOverhead = 31;    // what the counters charge per block beyond its size
constexpr size_t kRecentFreed = 4096;  // released pointers remembered for "already freed"

struct alignas(16) BlockHeader {
  uint8_t marker;
  uint8_t unused;
  uint16_t size;
  const char* tag;
  uint64_t serial;  // allocations are numbered: the chain is the live blocks by number, newest first
  uint64_t spare;
};

BlockHeader* HeaderOf(const void* data) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(data)) -
                                        sizeof(BlockHeader));
}
char* DataOf(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

// The set of live data pointers: open addressing with linear probing and
// backward-shift deletion, so that an allocation and a release each cost a
// probe or two whatever the number of live blocks (8 bytes a slot, at most
// half of the slots in use).
class PointerSet {
 public:
  bool contains(const void* p) const {
    if (!count_) return false;
    for (size_t i = Home(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return true;
      if (!slots_[i]) return false;
    }
  }
  void insert(const void* p) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(p);
    while (slots_[i]) {
      if (slots_[i] == p) return;
      i = (i + 1) & mask_;
    }
    slots_[i] = p;
    ++count_;
  }
  void erase(const void* p) {
    if (!count_) return;
    size_t i = Home(p);
    while (slots_[i] != p) {
      if (!slots_[i]) return;
      i = (i + 1) & mask_;
    }
    // Shift the following entries of the run back over the hole.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      size_t home = Home(slots_[j]);
      bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
    --count_;
  }
  size_t size() const { return count_; }
  size_t count(const void* p) const { return contains(p) ? 1 : 0; }
  std::vector<const void*> all() const {
    std::vector<const void*> out;
    out.reserve(count_);
    for (const void* p : slots_)
      if (p) out.push_back(p);
    return out;
  }

 private:
  size_t Home(const void* p) const {
    uint64_t x = reinterpret_cast<uintptr_t>(p) >> 4;
    x *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(x >> 20) & mask_;
  }
  void Grow() {
    std::vector<const void*> old;
    old.swap(slots_);
    size_t n = old.empty() ? 1024 : old.size() * 2;
    slots_.assign(n, nullptr);
    mask_ = n - 1;
    count_ = 0;
    for (const void* p : old)
      if (p) insert(p);
  }
  std::vector<const void*> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

struct State {
  MemoryCounters counters{};
  PointerSet live;
  // The last kRecentFreed released blocks (data pointer and tag), newest at
  // `recentNext - 1`: only a release of a pointer that is not live looks here.
  struct Released {
    const void* p;
    const char* tag;
  };
  std::vector<Released> recent = std::vector<Released>(kRecentFreed, Released{nullptr, nullptr});
  size_t recentNext = 0;
  uint64_t serial = 0;  // number of the last allocation
  bool debug = false;
  int32_t budgetKB = 0;  // 0: not read yet
  uintptr_t stackBase = 0;
  uintptr_t lowestStack = 0;
  bool reserveSet = false;
  int32_t bytesAfterFlush = 0;  // far bytes when the last flush of CheckMemory ended
};

// Never destroyed, so a release from a late destructor still finds it.
State& S() {
  static State* s = new State;
  return *s;
}

int32_t ReadBudget() {
  const char* env = std::getenv("QUEN_HEAP_KB");
  if (env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // A value that is not a plain positive number is ignored (the default is used).
    if (end && *end == '\0' && v > 0) return v > 4000000 ? 4000000 : static_cast<int32_t>(v);
  }
  return kDefaultHeapKB;
}

void NoteStack() {
  State& s = S();
  if (!s.stackBase) return;
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here < s.lowestStack) {
    s.lowestStack = here - 1024;
    uintptr_t used = (s.stackBase - s.lowestStack) / 1024;
    s.counters.mostStackKB = static_cast<uint16_t>(used > 0xffff ? 0xffff : used);
  }
}

void RememberRecent(const void* p, const char* tag) {
  State& s = S();
  s.recent[s.recentNext] = State::Released{p, tag};
  s.recentNext = (s.recentNext + 1) % kRecentFreed;
}

// The tag of the most recent release of p among the remembered ones, or null.
const char* RecentTag(const void* p) {
  State& s = S();
  for (size_t k = 1; k <= kRecentFreed; ++k) {
    const State::Released& r = s.recent[(s.recentNext + kRecentFreed - k) % kRecentFreed];
    if (r.p == p) return r.tag;
  }
  return nullptr;
}

void* Allocate(size_t size, const char* tag, uint8_t marker) {
  NoteStack();
  State& s = S();
  bool far = marker == kFarMarker;
  BlockHeader* h = nullptr;
  if (size <= static_cast<size_t>(kMaxBlockSize))
    h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size + 1));
  if (!h) {
    // A size beyond the 16-bit limit is refused like an exhausted heap.
    if (far) {
      FlagClear(sysflag::kInitialised);
      ReportError(kErrFarOutOfMemory, "Out of Memory");
    } else {
      ReportError(kErrNearOutOfMemory, "Out of Memory");
    }
    return nullptr;
  }
  char* data = DataOf(h);
  int32_t charge = static_cast<int32_t>(size) + kBlockOverhead;
  if (far) {
    ++s.counters.farBlocks;
    s.counters.farBytes += charge;
    if (s.counters.farBytes > s.counters.mostFarBytes) s.counters.mostFarBytes = s.counters.farBytes;
  } else {
    ++s.counters.nearBlocks;
    s.counters.nearBytes += charge;
    if (s.counters.nearBytes > s.counters.mostNearBytes) s.counters.mostNearBytes = s.counters.nearBytes;
  }
  h->marker = marker;
  h->unused = 0;
  h->size = static_cast<uint16_t>(size);
  h->tag = tag ? tag : "";
  h->serial = ++s.serial;
  h->spare = 0;
  data[size] = static_cast<char>(marker);
  std::memset(data, 0, size);
  s.live.insert(data);
  return data;
}

void Release(void* p, const char* callerTag, uint8_t marker) {
  if (!p) return;
  State& s = S();
  bool far = marker == kFarMarker;
  const char* caller = callerTag ? callerTag : "";
  if (!s.live.count(p)) {
    if (const char* tag = RecentTag(p))
      ReportError(far ? kErrFarAlreadyFreed : kErrNearAlreadyFreed, "Buffer already freed:", tag, "at", caller);
    else
      // Not a block at all: a pointer into the middle of a block or foreign memory.
      ReportError(kErrBadFreeOffset, "Bad free offset from ", caller);
    return;
  }
  BlockHeader* h = HeaderOf(p);
  if (h->marker != marker) {
    // A live block of the other heap: its marker is not the one this release expects.
    ReportError(far ? kErrFarAlreadyFreed : kErrNearAlreadyFreed, "Buffer already freed:", h->tag, "at",
                caller);
    return;
  }
  char* data = static_cast<char*>(p);
  if (static_cast<uint8_t>(data[h->size]) != marker) {
    // The block stays allocated: a corrupted block never goes back to the heap.
    ReportError(far ? kErrFarOverrun : kErrNearOverrun, "Buffer overrun:", h->tag, "at", caller);
    return;
  }
  int32_t charge = static_cast<int32_t>(h->size) + kBlockOverhead;
  h->marker = kFreedMarker;
  if (far) {
    --s.counters.farBlocks;
    s.counters.farBytes -= charge;
  } else {
    data[h->size] = static_cast<char>(kFreedMarker);
    --s.counters.nearBlocks;
    s.counters.nearBytes -= charge;
  }
  s.live.erase(p);
  RememberRecent(p, h->tag);
  std::free(h);
}

}  // namespace

void ChargeFarBlock(size_t size) {
  State& s = S();
  ++s.counters.farBlocks;
  s.counters.farBytes += static_cast<int32_t>(size) + kBlockOverhead;
  if (s.counters.farBytes > s.counters.mostFarBytes) s.counters.mostFarBytes = s.counters.farBytes;
}

void CreditFarBlock(size_t size) {
  State& s = S();
  --s.counters.farBlocks;
  s.counters.farBytes -= static_cast<int32_t>(size) + kBlockOverhead;
}

void FarOutOfMemory() {
  FlagClear(sysflag::kInitialised);
  ReportError(kErrFarOutOfMemory, "Out of Memory");
}

namespace {

char* StrDup(const char* tag, const char* text, bool far) {
  if (!text || !*text) return nullptr;
  size_t n = std::strlen(text);
  char* p = static_cast<char*>(far ? FarAlloc(n + 1, tag) : NearAlloc(n + 1, tag));
  if (p) std::memcpy(p, text, n + 1);
  return p;
}

char* Temp(size_t length, size_t bufferSize, char* callerBuffer, bool far) {
  if (callerBuffer && length + 1 < bufferSize) {
    std::memset(callerBuffer, 0, bufferSize);
    return callerBuffer;
  }
  return static_cast<char*>(far ? FarAlloc(length + 1, "TMP Buffer") : NearAlloc(length + 1, "TMP Buffer"));
}

bool LooksLikeText(const uint8_t* d, size_t size, size_t at) {
  if (at >= size) return false;
  size_t limit = size - at;
  size_t probe = limit - 1 < 10 ? limit - 1 : 10;
  for (size_t i = 0; i < probe; ++i) {
    if (d[at + i] == 0) return i > 0 || at == 0;
    if (d[at + i] < 0x20 || d[at + i] == 0x7f) return false;
  }
  return false;
}

}  // namespace

void* FarAlloc(size_t size, const char* tag) { return Allocate(size, tag, kFarMarker); }
void FarFree(void* p, const char* callerTag) { Release(p, callerTag, kFarMarker); }
void* NearAlloc(size_t size, const char* tag) { return Allocate(size, tag, kNearMarker); }
void NearFree(void* p, const char* callerTag) { Release(p, callerTag, kNearMarker); }
char* FarStrDup(const char* tag, const char* text) { return StrDup(tag, text, true); }
char* NearStrDup(const char* tag, const char* text) { return StrDup(tag, text, false); }

uint16_t BlockSize(const void* p) {
  if (!p || !S().live.count(p)) return 0;
  return HeaderOf(p)->size;
}
bool IsLiveBlock(const void* p) { return p && S().live.count(p) != 0; }
const char* BlockTag(const void* p) { return IsLiveBlock(p) ? HeaderOf(p)->tag : nullptr; }

char* TempBuffer(size_t length, size_t bufferSize, char* callerBuffer) {
  return Temp(length, bufferSize, callerBuffer, true);
}
void TempRelease(char* callerBuffer, char* p) {
  if (p && p != callerBuffer) FarFree(p, "TBF");
}
char* NearTempBuffer(size_t length, size_t bufferSize, char* callerBuffer) {
  return Temp(length, bufferSize, callerBuffer, false);
}
void NearTempRelease(char* callerBuffer, char* p) {
  if (p && p != callerBuffer) NearFree(p, "TBF");
}

namespace {

// The start-up heaps are the budget and the 63 KB of the near heap; until
// MeasureMemory runs they are taken as they are (a test may use the allocator
// without a start-up).
State& Measured() {
  State& s = S();
  if (!s.budgetKB) {
    s.budgetKB = ReadBudget();
    s.counters.startFarKB = s.budgetKB;
    s.counters.startNearKB = 63;
  }
  return s;
}

}  // namespace

int32_t MemoryBudgetKB() { return Measured().budgetKB; }
// A new budget is a new far heap: the free figures follow it at once (the
// reserve stays as measured).
void SetMemoryBudgetKB(int32_t kb) {
  State& s = Measured();
  s.budgetKB = kb > 0 ? kb : ReadBudget();
  s.counters.startFarKB = s.budgetKB;
}

int32_t PlatformFreeFarKB() { return MemoryBudgetKB() - S().counters.farBytes / 1024; }
int32_t FreeFarKB() { return Measured().counters.startFarKB - S().counters.farBytes / 1024; }
int32_t FreeNearKB() { return Measured().counters.startNearKB - S().counters.nearBytes / 1024; }

void MeasureMemory() {
  State& s = Measured();
  FlagSet(sysflag::kSourceMode);
  s.counters.startFarKB = s.budgetKB;
  if (PlatformFreeFarKB() < 140) {
    ReportError(kErrLowMemory, "Insufficent DOS Memory.  You need to clear more memory in low DOS area.");
    return;
  }
  // The near heap stands for the 64 KB data segment: its free part, at most 63 KB.
  int32_t nearKB = 63 - s.counters.nearBytes / 1024;
  s.counters.startNearKB = static_cast<uint16_t>(nearKB < 0 ? 0 : nearKB);
  int32_t reserve = PlatformFreeFarKB() / 10;
  if (reserve < 30) reserve = 30;
  if (reserve > 0xffff) reserve = 0xffff;
  s.counters.reserveKB = static_cast<uint16_t>(reserve);
  s.stackBase = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  s.lowestStack = s.stackBase;
  s.counters.mostStackKB = 0;
  // The high-water marks count from the measurement.
  s.counters.mostFarBytes = s.counters.farBytes;
  s.counters.mostNearBytes = s.counters.nearBytes;
}

void SetMemoryReserveKB(uint16_t kb) { S().counters.reserveKB = kb; }

void CheckMemory(int kbNeeded) {
  if (FlagOn(sysflag::kStartup) || FlagOn(sysflag::kNoFlush)) return;
  g_memoryPressure.pollBreak();
  FlagClear(sysflag::kFlushed);
  State& s = Measured();
  int32_t needed = kbNeeded > s.counters.reserveKB ? kbNeeded : s.counters.reserveKB;
  // FreeFarKB, read from the state at hand.
  int32_t freeKB = s.counters.startFarKB - s.counters.farBytes / 1024;
  if (!FlagOn(sysflag::kCachePressure) && freeKB >= needed + s.counters.mostStackKB) {
    if (FlagOn(sysflag::kStringPressure)) {
      FlagClear(sysflag::kStringPressure);
      g_memoryPressure.releaseStrings();
    }
    return;
  }
  FlagClear(sysflag::kStringPressure);  // the flush releases the strings too
  // The flush answers the pressure: the bit is cleared first, so that a flush
  // that finds the caches still crowded may set it again, and a single crowded
  // insertion does not make every later check flush.
  FlagClear(sysflag::kCachePressure);
  g_memoryPressure.flush('r');
  s.bytesAfterFlush = s.counters.farBytes;
  FlagSet(sysflag::kFlushed);
}

bool MemoryShort() {
  if (FlagOn(sysflag::kStartup) || FlagOn(sysflag::kNoFlush)) return false;
  if (FlagOn(sysflag::kCachePressure)) return true;
  const State& s = S();
  if (!s.budgetKB) return false;
  int32_t freeKB = s.counters.startFarKB - s.counters.farBytes / 1024;
  if (freeKB >= s.counters.reserveKB + s.counters.mostStackKB) return false;
  // What a program holds may be more than a flush can release: then the next
  // flush waits until an eighth of the budget more is in use, rather than
  // running at every call.
  return s.counters.farBytes > s.bytesAfterFlush + s.budgetKB * 128;
}

void QuenFlush(int n) {
  if (n < 1) FlagSet(sysflag::kCachePressure);
  CheckMemory(n);
}

const MemoryCounters& Memory() { return Measured().counters; }

void SetMemoryDebug(bool on) { S().debug = on; }
bool MemoryDebug() { return S().debug; }

int MemoryStatisticsLines(char lines[][kStatisticsWidth], int maxLines) {
  const MemoryCounters& c = Measured().counters;
  long farKB = (c.farBytes + 1023L) / 1024;
  long nearKB = (c.nearBytes + 1023L) / 1024;
  char all[kStatisticsLines][kStatisticsWidth];
  int n = 0;
  auto put = [&](const char* fmt, long v) { std::snprintf(all[n++], kStatisticsWidth, fmt, v); };
  put("Far Malloc Buffers   %ld ", static_cast<long>(c.farBlocks));
  put("Far Malloc Size      %ldK", farKB);
  put("Original Far Heap    %ldK", static_cast<long>(c.startFarKB));
  put("Current Far Heap     %ldK", static_cast<long>(c.startFarKB) - c.mostStackKB - c.farBytes / 1024);
  all[n++][0] = '\0';
  put("Near Malloc Buffers  %ld ", static_cast<long>(c.nearBlocks));
  put("Near Malloc Size     %ldK", nearKB);
  put("Original Near Heap   %ldK", static_cast<long>(c.startNearKB));
  put("Current Near Heap    %ldK", static_cast<long>(c.startNearKB) - c.mostStackKB - c.nearBytes / 1024);
  all[n++][0] = '\0';
  put("Most Far Heap Used   %ldK", (c.mostFarBytes + 1023L) / 1024);
  put("Most Near Heap Used  %ldK", (c.mostNearBytes + 1023L) / 1024);
  std::snprintf(all[n++], kStatisticsWidth, "Most Stack Used      %dK ", static_cast<int>(c.mostStackKB));
  all[n++][0] = '\0';
  put("Predicted Core left  %ldK",
      static_cast<long>(c.startFarKB) - (static_cast<long>(c.mostFarBytes) + c.mostNearBytes + 1023) / 1024);
  put("Farcoreleft Function %ldK", static_cast<long>(PlatformFreeFarKB()));
  int count = n < maxLines ? n : maxLines;
  for (int i = 0; i < count; ++i) std::memcpy(lines[i], all[i], kStatisticsWidth);
  return count;
}

namespace {
// The allocation chain: the live blocks, newest first.
std::vector<const void*> Chain() {
  std::vector<const void*> blocks = S().live.all();
  std::sort(blocks.begin(), blocks.end(),
            [](const void* a, const void* b) { return HeaderOf(a)->serial > HeaderOf(b)->serial; });
  return blocks;
}
}  // namespace

// One dump line: "(Near)" or "(Far) ", the tag, the size, then the data as
// text when it looks like a string (printable bytes ended by a zero within the
// first min(size - 1, 10) bytes; at most 40 characters shown), otherwise up to
// 37 bytes as hex pairs; where the data read as text from byte 10 or byte 42
// is a string, the hex stops there and the text follows after " <" (byte 10)
// or "><" (byte 42).
void DumpLine(const void* p, char* out, size_t outSize) {
  if (!outSize) return;
  out[0] = '\0';
  if (!IsLiveBlock(p)) return;
  BlockHeader* h = HeaderOf(p);
  const uint8_t* d = static_cast<const uint8_t*>(p);
  size_t size = h->size;
  int n = std::snprintf(out, outSize, "%s %-16s %5d bytes  ", h->marker == kNearMarker ? "(Near)" : "(Far) ",
                        h->tag, static_cast<int>(size));
  if (n < 0 || static_cast<size_t>(n) >= outSize) return;
  size_t at = static_cast<size_t>(n);
  auto text = [&](size_t from) {
    for (size_t i = from; i < size && i < from + 40 && d[i] && at + 1 < outSize; ++i) out[at++] = static_cast<char>(d[i]);
    out[at] = '\0';
  };
  if (size > 1 && LooksLikeText(d, size, 0)) {
    text(0);
    return;
  }
  for (size_t i = 0; i < size && i < 37; ++i) {
    if ((i == 10 || i == 42) && LooksLikeText(d, size, i)) {
      const char* mark = i == 10 ? " <" : "><";
      for (const char* m = mark; *m && at + 1 < outSize; ++m) out[at++] = *m;
      out[at] = '\0';
      text(i);
      return;
    }
    if (at + 4 >= outSize) break;
    at += static_cast<size_t>(std::snprintf(out + at, outSize - at, "%02x ", d[i]));
  }
}

void DumpAllocations(void (*line)(const char* text), bool (*stop)()) {
  auto emit = [&](const char* t) {
    if (line) line(t);
    else std::printf("%s\n", t);
  };
  char stats[kStatisticsLines][kStatisticsWidth];
  int n = MemoryStatisticsLines(stats, kStatisticsLines);
  for (int i = 0; i < n; ++i) emit(stats[i]);
  char buf[160];
  for (const void* p : Chain()) {
    if (stop && stop()) break;
    DumpLine(p, buf, sizeof buf);
    emit(buf);
  }
  if (!line) std::fflush(stdout);
}

void ReleaseAllMemory() {
  for (const void* p : Chain()) {
    BlockHeader* h = HeaderOf(p);
    // Mend a damaged guard so that the final release is never refused.
    static_cast<char*>(const_cast<void*>(p))[h->size] = static_cast<char>(h->marker);
    Release(const_cast<void*>(p), "Shutdown", h->marker);
  }
}

// ---- the C stack ----

namespace {
constexpr uintptr_t kStackWanted = uintptr_t{64} << 20;  // what RaiseStackLimit asks for
uintptr_t g_stackTop = 0;    // highest stack address seen at the first check (near main)
uintptr_t g_stackRoom = 0;   // bytes the checks allow below it

uintptr_t StackLimitBytes() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kStackWanted;
  uintptr_t cur = static_cast<uintptr_t>(rl.rlim_cur);
  return cur < kStackWanted ? cur : kStackWanted;
}
}  // namespace

void RaiseStackLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0) return;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < kStackWanted) {
    rlim_t want = static_cast<rlim_t>(kStackWanted);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) want = rl.rlim_max;
    rl.rlim_cur = want;
    setrlimit(RLIMIT_STACK, &rl);
  }
  g_stackTop = 0;  // measured again at the next check
}

bool StackNearlyFull() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!g_stackTop) {
    uintptr_t base = S().stackBase;
    g_stackTop = base > here ? base : here;
    uintptr_t limit = StackLimitBytes();
    // A margin of an eighth (at least 512 KB) for what runs between two checks
    // and for the error report itself.
    uintptr_t margin = limit / 8 > (uintptr_t{512} << 10) ? limit / 8 : (uintptr_t{512} << 10);
    g_stackRoom = limit > margin ? limit - margin : limit / 2;
  }
  return here < g_stackTop && g_stackTop - here > g_stackRoom;
}

}  // namespace quen::runtime
