/*
 * Exercises the counted far and near heaps: allocation and release, the guards against misuse, the
 * memory budget with its flushes, and the statistics and dump texts. The fixture replaces process
 * exit with a throw and the pressure hooks with counters, so fatal errors and flushes can be
 * observed inside the test program. Heap counters, flags and the last error report are
 * process-wide, so the fixture records or resets them before a test and checks for leaked blocks
 * afterwards. Tests that need a certain budget set it first, and call MeasureMemory where the
 * reserve matters.
 */
#include "runtime/errornumbers.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

struct FatalExit : std::runtime_error {
  FatalExit() : std::runtime_error("fatal") {}
};
// The exit hook must not return. Throwing keeps that promise and still lets EXPECT_THROW see the
// fatal path.
[[noreturn]] void ThrowOnFatal(int) { throw FatalExit(); }

// The counters are globals because plain functions are installed as the hooks and have no object
// to store them in.
int g_flushes = 0;
char g_flushMode = 0;
int g_polls = 0;
void CountFlush(char mode) {
  ++g_flushes;
  g_flushMode = mode;
}
void CountPoll() { ++g_polls; }

// Each test starts with no live block of its own, the system "up" (so the
// internal guard reports are recorded and ignored rather than fatal), and a
// fatal exit that throws.
class Memory_ : public ::testing::Test {
 protected:
  // The block counts are taken as a starting point instead of being assumed 0, so blocks that were
  // live before the test do not count as its leaks.
  void SetUp() override {
    savedFlags_ = g_systemFlags;
    SetProcessExit(ThrowOnFatal);
    g_memoryPressure.flush = CountFlush;
    g_memoryPressure.pollBreak = CountPoll;
    g_systemFlags = sysflag::kSystemUp;
    g_flushes = 0;
    g_flushMode = 0;
    g_polls = 0;
    ResetErrorReports();
    ClearPendingError();
    farBlocks_ = Memory().farBlocks;
    nearBlocks_ = Memory().nearBlocks;
  }
  void TearDown() override {
    // A test must release even the blocks whose release it made fail on purpose, or it ends here
    // with an error.
    EXPECT_EQ(Memory().farBlocks, farBlocks_) << "a test leaked far blocks";
    EXPECT_EQ(Memory().nearBlocks, nearBlocks_) << "a test leaked near blocks";
    // A budget of 0 goes back to QUEN_HEAP_KB or the default, so a small budget does not reach the
    // next test.
    SetMemoryBudgetKB(0);
    ResetLayerLinks();
    g_systemFlags = savedFlags_;
  }
  uint32_t savedFlags_ = 0;
  uint16_t farBlocks_ = 0, nearBlocks_ = 0;
};

std::string LastMessage() { return LastErrorReport().message; }

}  // namespace

TEST_F(Memory_, AllocationIsZeroedAndCounted) {
  MemoryCounters before = Memory();
  auto* p = static_cast<unsigned char*>(FarAlloc(100, "Test"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(Memory().farBlocks, before.farBlocks + 1);
  // A block is charged 31 bytes more than requested: 100 gives 131, and the near block of 10 below
  // gives 41. BlockSize still reports the size asked for.
  EXPECT_EQ(Memory().farBytes, before.farBytes + 131);
  EXPECT_GE(Memory().mostFarBytes, Memory().farBytes);
  EXPECT_EQ(BlockSize(p), 100);
  EXPECT_STREQ(BlockTag(p), "Test");
  auto* n = static_cast<unsigned char*>(NearAlloc(10, "Near Test"));
  EXPECT_EQ(Memory().nearBytes, before.nearBytes + 41);
  NearFree(n, "T");
  FarFree(p, "T");
  EXPECT_EQ(Memory().farBytes, before.farBytes);
  EXPECT_EQ(Memory().nearBytes, before.nearBytes);
  EXPECT_EQ(BlockSize(p), 0);  // released: no longer a block
  EXPECT_EQ(LastErrorReport().count, 0);
}

TEST_F(Memory_, ReleaseErrorsNameTheBlockAndTheCaller) {
  // Double release, far and near.
  void* p = FarAlloc(16, "Array Alloc");
  FarFree(p, "First");
  FarFree(p, "Second");
  EXPECT_EQ(LastErrorReport().number, kErrFarAlreadyFreed);
  // The message names the block by the tag from its allocation and the place by the tag of the
  // second release, so both must outlive the first release.
  EXPECT_EQ(LastMessage(), "Buffer already freed: Array Alloc at Second");
  void* n = NearAlloc(16, "Win Parse");
  NearFree(n, "First");
  NearFree(n, "Again");
  EXPECT_EQ(LastErrorReport().number, kErrNearAlreadyFreed);
  EXPECT_EQ(LastMessage(), "Buffer already freed: Win Parse at Again");

  // A pointer into the middle of a block: nothing is released.
  auto* q = static_cast<char*>(FarAlloc(32, "Moved Text"));
  uint16_t blocks = Memory().farBlocks;
  FarFree(q + 4, "Mid Caller");
  EXPECT_EQ(LastErrorReport().number, kErrBadFreeOffset);
  EXPECT_NE(LastMessage().find("Bad free offset from"), std::string::npos);
  EXPECT_NE(LastMessage().find("Mid Caller"), std::string::npos);
  // An address inside the block is refused without touching the count, and the block stays valid
  // for its proper release further down.
  EXPECT_EQ(Memory().farBlocks, blocks);
  EXPECT_TRUE(IsLiveBlock(q));

  // A far release of a near block is refused as not being a far block.
  void* m = NearAlloc(8, "Near Block");
  FarFree(m, "Wrong Heap");
  // The wrong heap gives the same number as a double far release, because the pointer is not found
  // as a live far block.
  EXPECT_EQ(LastErrorReport().number, kErrFarAlreadyFreed);
  EXPECT_TRUE(IsLiveBlock(m));
  NearFree(m, "Right Heap");
  FarFree(q, "Done");
  FarFree(nullptr, "Null");  // ignored
}

TEST_F(Memory_, OverrunIsReportedAndTheBlockIsKept) {
  struct Case {
    bool far;
    int number;
  } cases[] = {{true, 20328}, {false, 20331}};
  for (const Case& c : cases) {
    auto* p = static_cast<char*>(c.far ? FarAlloc(24, "Cache") : NearAlloc(24, "Cache"));
    MemoryCounters before = Memory();
    // The byte behind the block is saved so that it can be put back. The refused block stays live,
    // and the cleanup release would fail again without the old value.
    char saved = p[24];
    p[24] = 'X';  // one byte past the end
    if (c.far) FarFree(p, "Overrunner");
    else NearFree(p, "Overrunner");
    EXPECT_EQ(LastErrorReport().number, c.number);
    EXPECT_EQ(LastMessage(), "Buffer overrun: Cache at Overrunner");
    EXPECT_TRUE(IsLiveBlock(p));
    EXPECT_EQ(Memory().farBlocks, before.farBlocks);
    EXPECT_EQ(Memory().nearBlocks, before.nearBlocks);
    p[24] = saved;
    if (c.far) FarFree(p, "Cleanup");
    else NearFree(p, "Cleanup");
    EXPECT_FALSE(IsLiveBlock(p));
  }
}

TEST_F(Memory_, GuardErrorsAreFatalBeforeTheSystemIsUp) {
  // With kSystemUp cleared a guard error ends the process. The first release was valid, so the
  // second one throws without leaving a leak.
  g_systemFlags = 0;
  void* p = FarAlloc(8, "Early");
  FarFree(p, "A");
  EXPECT_THROW(FarFree(p, "B"), FatalExit);
  EXPECT_EQ(LastErrorReport().number, kErrFarAlreadyFreed);
}

TEST_F(Memory_, SizesAboveTheSixteenBitLimitAreRefused) {
  // The limit itself is still allowed, and one byte more is the first size refused.
  void* big = FarAlloc(kMaxBlockSize, "Largest");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(BlockSize(big), kMaxBlockSize);
  FarFree(big, "T");
  uint16_t blocks = Memory().farBlocks;
  // The bit is set here only so that the check further down can show that running out of memory
  // clears it.
  g_systemFlags |= sysflag::kInitialised;
  EXPECT_THROW(FarAlloc(kMaxBlockSize + 1, "Too Big"), FatalExit);
  EXPECT_EQ(LastErrorReport().number, kErrFarOutOfMemory);
  EXPECT_EQ(LastMessage(), "Out of Memory");
  EXPECT_FALSE(FlagOn(sysflag::kInitialised));
  EXPECT_THROW(NearAlloc(70000, "Too Big"), FatalExit);
  EXPECT_EQ(LastErrorReport().number, kErrNearOutOfMemory);
  // A refused request must not be counted, or the totals would drift away from the real blocks.
  EXPECT_EQ(Memory().farBlocks, blocks);
}

TEST_F(Memory_, StrDupCopiesAndGivesNullForEmpty) {
  // Empty and null text give no block at all, so there is nothing to release afterwards.
  EXPECT_EQ(FarStrDup("Dup", ""), nullptr);
  EXPECT_EQ(FarStrDup("Dup", nullptr), nullptr);
  EXPECT_EQ(NearStrDup("Dup", ""), nullptr);
  char* s = FarStrDup("Dup", "hello");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "hello");
  // Five letters and the closing zero byte.
  EXPECT_EQ(BlockSize(s), 6);
  char* n = NearStrDup("Dup", "x");
  EXPECT_STREQ(n, "x");
  FarFree(s, "T");
  NearFree(n, "T");
}

TEST_F(Memory_, TempBufferUsesTheCallersBufferWhileTheTextFits) {
  using TempFn = char* (*)(size_t, size_t, char*);
  using ReleaseFn = void (*)(char*, char*);
  // The far and near pairs have the same signatures, so one loop holds both to the same rules.
  struct Form {
    TempFn temp;
    ReleaseFn release;
  } forms[] = {{TempBuffer, TempRelease}, {NearTempBuffer, NearTempRelease}};
  for (const Form& f : forms) {
    char buffer[80];
    // Filled with a letter first, so that the zeros checked below can only come from the call.
    std::memset(buffer, 'x', sizeof buffer);
    // Text of 78 is the longest that uses a buffer of 80. At 79 a block is allocated, although 79
    // and a zero byte would make exactly 80.
    char* a = f.temp(78, sizeof buffer, buffer);
    EXPECT_EQ(a, buffer);
    for (char c : buffer) ASSERT_EQ(c, 0);  // cleared over its full size
    f.release(buffer, a);                    // the caller's own buffer is not released

    char* b = f.temp(79, sizeof buffer, buffer);
    EXPECT_NE(b, buffer);
    EXPECT_EQ(BlockSize(b), 80);
    EXPECT_STREQ(BlockTag(b), "TMP Buffer");
    // Release gets both pointers and frees only when they differ, so a caller can use the same
    // call in either case.
    f.release(buffer, b);
    EXPECT_FALSE(IsLiveBlock(b));
    EXPECT_EQ(LastErrorReport().count, 0);
  }
}

TEST_F(Memory_, MeasureMemorySetsReserveAndSourceMode) {
  // The reserve is a tenth of the budget, rounded down, but at least 30 KB: 299 would give 29 and
  // is raised to 30, and 65536 gives 6553.
  struct Case {
    int32_t budget;
    uint16_t reserve;
  } cases[] = {{200, 30}, {299, 30}, {1000, 100}, {65536, 6553}};
  for (const Case& c : cases) {
    // Cleared on each round so that the check at the end of the loop shows MeasureMemory setting
    // it.
    g_systemFlags &= ~sysflag::kSourceMode;
    SetMemoryBudgetKB(c.budget);
    MeasureMemory();
    EXPECT_EQ(Memory().reserveKB, c.reserve) << c.budget;
    EXPECT_EQ(Memory().startFarKB, c.budget);
    EXPECT_LE(Memory().startNearKB, 63);
    EXPECT_TRUE(FlagOn(sysflag::kSourceMode));
  }
  // 200 KB was accepted above and 139 is refused as a fatal error, so the smallest usable budget
  // lies between them.
  SetMemoryBudgetKB(139);
  EXPECT_THROW(MeasureMemory(), FatalExit);
  EXPECT_EQ(LastErrorReport().number, kErrLowMemory);
  EXPECT_EQ(LastMessage(), "Insufficent DOS Memory.  You need to clear more memory in low DOS area.");
}

TEST_F(Memory_, CheckMemoryFlushesOnlyWhenShortOrUnderPressure) {
  SetMemoryBudgetKB(300);
  MeasureMemory();  // reserve 30 KB
  CheckMemory(10);
  EXPECT_EQ(g_flushes, 0);
  // The break poll runs even when no flush is needed.
  EXPECT_EQ(g_polls, 1);
  EXPECT_FALSE(FlagOn(sysflag::kFlushed));

  // Asking for more than is free flushes, in mode "r".
  CheckMemory(301);
  EXPECT_EQ(g_flushes, 1);
  EXPECT_EQ(g_flushMode, 'r');
  EXPECT_TRUE(FlagOn(sysflag::kFlushed));

  // Fill the heap past the reserve: every check flushes.
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(FarAlloc(60000, "Fill"));
  // Five blocks of 60000 + 31 bytes take about 293 KB of the 300, which leaves less than the
  // reserve of 30. Even a request for 1 KB then flushes.
  EXPECT_LT(FreeFarKB(), 30);
  CheckMemory(1);
  EXPECT_EQ(g_flushes, 2);

  // ... except during start-up, or while flushing is forbidden.
  for (uint32_t bit : {sysflag::kStartup, sysflag::kNoFlush}) {
    g_systemFlags |= bit;
    g_flushes = 0;
    g_polls = 0;
    // 1000 KB is far beyond the budget and would flush at any other time. With either bit set,
    // neither the flush nor the poll takes place.
    CheckMemory(1000);
    EXPECT_EQ(g_flushes, 0);
    EXPECT_EQ(g_polls, 0);
    g_systemFlags &= ~bit;
  }
  for (void* b : blocks) FarFree(b, "Fill");

  // The cache-pressure bit flushes with plenty of memory, and is answered.
  g_flushes = 0;
  g_systemFlags |= sysflag::kCachePressure;
  CheckMemory(1);
  EXPECT_EQ(g_flushes, 1);
  // The check that answers the pressure bit also clears it. Otherwise every later check would
  // flush again, which the next call rules out.
  EXPECT_FALSE(FlagOn(sysflag::kCachePressure));
  CheckMemory(1);
  EXPECT_EQ(g_flushes, 1);
  EXPECT_FALSE(FlagOn(sysflag::kFlushed));  // cleared by the check that did not flush
}

TEST_F(Memory_, ANewBudgetIsANewHeapAtOnce) {
  // What is already in use is added to the budget, so the test does not need an empty heap to
  // expect exactly 500 KB free.
  int32_t used = Memory().farBytes / 1024;
  SetMemoryBudgetKB(used + 500);
  EXPECT_EQ(FreeFarKB(), 500);
  void* p = FarAlloc(60000, "Budget");
  // The block takes 60031 bytes, between 58 and 59 KB. Comparing with 55 leaves room for rounding.
  EXPECT_LT(FreeFarKB(), 500 - 55);
  EXPECT_EQ(PlatformFreeFarKB(), FreeFarKB());
  FarFree(p, "Budget");
  // 0 goes back to the setting QUEN_HEAP_KB; a value that is not a positive number is ignored.
  struct Case {
    const char* env;
    // The whole value must be a number: "12k" is not read as 12 but rejected like "abc", and the
    // default applies.
    int32_t kb;
  } cases[] = {{"2000", 2000}, {"abc", kDefaultHeapKB}, {"-5", kDefaultHeapKB}, {"12k", kDefaultHeapKB}};
  const char* old = std::getenv("QUEN_HEAP_KB");
  // Copied because setenv may make the pointer returned by getenv invalid.
  std::string saved = old ? old : "";
  for (const Case& c : cases) {
    setenv("QUEN_HEAP_KB", c.env, 1);
    SetMemoryBudgetKB(0);
    EXPECT_EQ(MemoryBudgetKB(), c.kb) << c.env;
  }
  // Put back before TearDown runs, which sets the budget to 0 and so reads this variable again.
  if (old) setenv("QUEN_HEAP_KB", saved.c_str(), 1);
  else unsetenv("QUEN_HEAP_KB");
}

TEST_F(Memory_, QuenFlushWithZeroAlwaysFlushes) {
  // With this much memory a shortage cannot be the cause of a flush, so the argument alone
  // decides. 5 does nothing, while 0 and negative values force it.
  SetMemoryBudgetKB(65536);
  MeasureMemory();
  QuenFlush(5);
  EXPECT_EQ(g_flushes, 0);
  QuenFlush(0);
  EXPECT_EQ(g_flushes, 1);
  QuenFlush(-3);
  EXPECT_EQ(g_flushes, 2);
  g_systemFlags |= sysflag::kStartup;
  QuenFlush(0);  // no flush during start-up
  EXPECT_EQ(g_flushes, 2);
}

TEST_F(Memory_, StatisticsLines) {
  // The lines below hold exact totals, so a block left over from elsewhere would change them. The
  // test stops here in that case.
  ASSERT_EQ(Memory().farBlocks, 0) << "needs an empty heap";
  ASSERT_EQ(Memory().nearBlocks, 0) << "needs an empty heap";
  SetMemoryBudgetKB(1000);
  MeasureMemory();
  void* a = FarAlloc(2017, "Stat");  // charged 2048 bytes
  void* b = FarAlloc(993, "Stat");   // charged 1024 bytes
  void* n = NearAlloc(1, "Stat");    // charged 32 bytes
  FarFree(b, "Stat");                // high-water stays at 3072
  // Stack use differs between builds and runs, so it is taken from the counter and built into the
  // expected text.
  int stack = Memory().mostStackKB;
  char lines[kStatisticsLines][kStatisticsWidth];
  ASSERT_EQ(MemoryStatisticsLines(lines, kStatisticsLines), 16);
  // Sizes in use round up and free sizes are reduced by whole KB: 32 near bytes show as 1K used
  // but take 0 from the 63K. The prediction uses the peak of 3072 bytes, not the 2048 now held, so
  // it ends at 996K, below the 998K of the last line.
  std::vector<std::string> want = {
      "Far Malloc Buffers   1 ",
      "Far Malloc Size      2K",
      "Original Far Heap    1000K",
      "Current Far Heap     " + std::to_string(1000 - stack - 2) + "K",
      "",
      "Near Malloc Buffers  1 ",
      "Near Malloc Size     1K",
      "Original Near Heap   63K",
      "Current Near Heap    " + std::to_string(63 - stack - 0) + "K",
      "",
      "Most Far Heap Used   3K",
      "Most Near Heap Used  1K",
      "Most Stack Used      " + std::to_string(stack) + "K ",
      "",
      "Predicted Core left  996K",  // 1000 - (3072 + 32 + 1023) / 1024
      "Farcoreleft Function 998K",
  };
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lines[i], want[static_cast<size_t>(i)]) << i;
  // A smaller line count limits the output, so a caller with a short array is not overrun.
  EXPECT_EQ(MemoryStatisticsLines(lines, 3), 3);
  FarFree(a, "Stat");
  NearFree(n, "Stat");
}

TEST_F(Memory_, DumpShowsTextOrBytesNewestFirst) {
  auto* text = static_cast<char*>(FarAlloc(20, "Exit Msg"));
  std::strcpy(text, "hello");
  auto* bytes = static_cast<unsigned char*>(NearAlloc(4, "Bin"));
  bytes[0] = 1;
  bytes[1] = 0xab;
  bytes[2] = 2;
  bytes[3] = 3;
  auto* mixed = static_cast<unsigned char*>(FarAlloc(30, "Mixed"));
  // The index is multiplied by 0, so all ten bytes become 0x81, and the next line changes the
  // first to 7.
  for (int i = 0; i < 10; ++i) mixed[i] = static_cast<unsigned char>(0x80 + i * 0 + 1);
  mixed[0] = 7;
  std::strcpy(reinterpret_cast<char*>(mixed + 10), "tail");
  char line[160];
  DumpLine(text, line, sizeof line);
  EXPECT_STREQ(line, "(Far)  Exit Msg            20 bytes  hello");
  DumpLine(bytes, line, sizeof line);
  EXPECT_STREQ(line, "(Near) Bin                  4 bytes  01 ab 02 03 ");
  DumpLine(mixed, line, sizeof line);
  // Ten bytes that are not text are shown in hex. The text starting at offset 10 then follows
  // after the < sign.
  EXPECT_STREQ(line, "(Far)  Mixed               30 bytes  07 81 81 81 81 81 81 81 81 81  <tail");

  // Static because a lambda without captures can use it, and such a lambda converts to a plain
  // function pointer.
  static std::vector<std::string> got;
  got.clear();
  DumpAllocations([](const char* t) { got.push_back(t); });
  // 16 statistics lines come first, then at least the three blocks made above.
  ASSERT_GE(got.size(), 16u + 3u);
  EXPECT_EQ(got[0].rfind("Far Malloc Buffers", 0), 0u);
  // The tag starts at column 7 of a dump line, after the heap name in brackets and its padding.
  EXPECT_EQ(got[16].find("Mixed"), 7u);  // newest first
  EXPECT_NE(got[17].find("Bin"), std::string::npos);
  EXPECT_NE(got[18].find("Exit Msg"), std::string::npos);

  // A key press ends the dump.
  got.clear();
  static int asked = 0;
  // A static is initialised only once per process, so this assignment makes repeated runs of the
  // test start from 0 too.
  asked = 0;
  DumpAllocations([](const char* t) { got.push_back(t); }, [] { return ++asked > 1; });
  // The key check says no at first and yes the second time, so one block line follows the 16
  // statistics lines.
  EXPECT_EQ(got.size(), 17u);
  FarFree(text, "T");
  NearFree(bytes, "T");
  FarFree(mixed, "T");
}

TEST_F(Memory_, ChainStaysWholeWhenTheDebugBitChangesDuringARun) {
  // Blocks allocated and released with the bit clear, then the bit is set (a
  // configuration re-read): the chain walk and further releases are sound.
  SetMemoryDebug(false);
  void* a = FarAlloc(8, "Chain A");
  void* b = FarAlloc(8, "Chain B");
  void* c = FarAlloc(8, "Chain C");
  // The block in the middle goes, so both neighbours have to be joined for the walk below to get
  // from C to A.
  FarFree(b, "T");
  SetMemoryDebug(true);
  static std::vector<std::string> got;
  got.clear();
  DumpAllocations([](const char* t) { got.push_back(t); });
  std::vector<std::string> tags;
  // Skips the 16 statistics lines and takes the 7 characters of the tag at column 7.
  for (size_t i = 16; i < got.size(); ++i) tags.push_back(got[i].substr(7, 7));
  ASSERT_GE(tags.size(), 2u);
  EXPECT_EQ(tags[0], "Chain C");
  EXPECT_EQ(tags[1], "Chain A");
  FarFree(a, "T");
  FarFree(c, "T");
  EXPECT_EQ(LastErrorReport().count, 0);
  // TearDown does not reset the debug setting by name, so the test switches it off itself.
  SetMemoryDebug(false);
}
