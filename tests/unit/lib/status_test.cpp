// The status window's lines (Quen:Status): the ratios of counters near the
// 32-bit limit, a cache that is off, and the lines printed at the end of a
// run; disk sizes of Quen:Info clamped to 32 bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/builtins.h"
#include "lib/system.h"
#include "store/cache.h"
#include "tests/unit/support/store_env.h"

using namespace quen::lib;
using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Kept outside the fixture because the link lambdas in SetUp capture nothing. It outlives each
// test, so SetUp empties it.
std::vector<std::string> g_lines;

class StatusTest : public storetest::StoreEnv {
 protected:
  // Taken while the fixture is constructed, before SetUp replaces three of the links, so that
  // TearDown can put the earlier ones back.
  SystemLinks saved = g_systemLinks;

  void SetUp() override {
    StoreEnv::SetUp();
    InstallSystemBuiltins();
    g_lines.clear();
    g_systemLinks.statusOpen = [](const char*, int, int) {};
    g_systemLinks.statusLine = [](int, int, const char* text) { g_lines.emplace_back(text); };
    g_systemLinks.statusClose = [] {};
  }
  void TearDown() override {
    g_systemLinks = saved;
    StoreEnv::TearDown();
  }

  // Calls the handler through its table row with every argument null. A failed fatal check here
  // leaves only this function, and the calling test goes on.
  static void Status() {
    const BuiltinRow* row = LookupBuiltin("quen", "status");
    ASSERT_NE(row, nullptr);
    Value* args[kMaxBuiltinParams] = {};
    row->handler(args);
  }
  // Compares whole lines, so the leading blank and the padding before a number must match exactly.
  static bool Shown(const std::string& line) {
    for (const std::string& l : g_lines)
      if (l == line) return true;
    return false;
  }
};

TEST_F(StatusTest, RatiosOfLargeCountersAreComputedIn64Bits) {
  Cache* r = CacheOf(kRecordCacheKind);
  // Hits and misses add up to 2000000001, which still fits in 32 signed bits, but a hundred times
  // the hits does not. The exact ratio is just under 100 and is cut to 99, not rounded up. For the
  // hash ratio, 1500000000 of 2000000000 gives 75.
  r->hits = 2000000000;
  r->misses = 1;
  r->firsts = 1500000000;
  r->crashes = 500000000;
  Status();
  EXPECT_TRUE(Shown(" Hits:         2000000000")) << g_lines[4];
  EXPECT_TRUE(Shown(" Hit Ratio:    99%"));
  EXPECT_TRUE(Shown(" Hash Ratio:   75%"));
}

TEST_F(StatusTest, ClearedCountersShowRatiosOfZeroAndAnOffCacheOneLine) {
  const BuiltinRow* clear = LookupBuiltin("quen", "statusclear");
  ASSERT_NE(clear, nullptr);
  Value* args[kMaxBuiltinParams] = {};
  clear->handler(args);
  // The string cache is off only while the lines are made, and on again before anything is
  // checked. With the counters cleared, the record cache's ratios have nothing to divide by and
  // must still print as 0%.
  CacheSwitch(kStringCacheKind, false);
  Status();
  CacheSwitch(kStringCacheKind, true);
  EXPECT_TRUE(Shown(" Hit Ratio:    0%"));
  EXPECT_TRUE(Shown(" Hash Ratio:   0%"));
  int titles = 0, off = 0;
  for (const std::string& l : g_lines) {
    titles += l == "RECORD CACHE" || l == "STRING CACHE";
    off += l == "Cache is OFF";
  }
  EXPECT_EQ(titles, 1);  // the record cache's block only
  EXPECT_EQ(off, 1);
}

TEST_F(StatusTest, AtTheEndTheLinesGoToStandardOutputThenThePrompt) {
  testing::internal::CaptureStdout();
  StatusAtExit();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("RECORD CACHE\n Max Buffers: ", 0), 0u) << out.substr(0, 80);
  EXPECT_NE(out.find("\nMALLOC STATS\nFar Malloc Buffers"), std::string::npos);
  EXPECT_NE(out.find("\nMISC STATS\nFile Reads "), std::string::npos);
  const std::string tail = "\nPress Enter to continue . . .\n";
  // Without this check a short output would make the unsigned subtraction below wrap around, and
  // substr would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_TRUE(g_lines.empty());  // nothing went to the window
}

TEST(DiskSize, KilobytesClampedToTheLargest32BitNumber) {
  struct Case {
    uint64_t blocks, size;
    int32_t kb;
  } cases[] = {
      {0, 4096, 0},
      {1, 512, 0},                       // half a KB rounds down
      {3, 512, 1},
      {1000, 4096, 4000},
      {524287, 4096, 2097148},
      {(uint64_t{1} << 31) / 4, 4096, 2147483647},  // 2 TB: one KB more than fits
      {uint64_t{1} << 40, 4096, 2147483647},        // 4 PB
      {~uint64_t{0}, ~uint64_t{0}, 2147483647},     // a product beyond 64 bits
  };
  // The sixth case is 2^29 blocks of 4096 bytes, or 2^31 KB, one above the limit. In the last, a
  // plain 64-bit product would wrap around to 1 byte and give 0 KB, so the clamp has to take
  // effect before such a wrap.
  for (const Case& c : cases) EXPECT_EQ(DiskKB(c.blocks, c.size), c.kb) << c.blocks << " x " << c.size;
}

}  // namespace
