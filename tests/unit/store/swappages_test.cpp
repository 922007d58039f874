// The swap file's pages: what is written reads back through evictions and
// write-backs, a partial write keeps the rest of the file's page, the file
// receives whole units, and reading a run of units costs a transfer per page.
#include "store/swappages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/recordfile.h"
#include "tests/unit/support/file_bytes.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace {

constexpr int kPageBytes = kSwapPageUnits * kUnit;

class SwapPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-sp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FlagSet(sysflag::kSystemUp);
    ClearPendingError();
    ResetErrorReports();
  }
  void TearDown() override {
    SwapPagesDrop();
    if (f_) CloseFile(f_);
    ClearPendingError();
    FlagClear(sysflag::kSystemUp);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Path() const { return dir_ + "/swap.qns"; }
  void Open() {
    f_ = OpenFile("w+b", Path().c_str());
    ASSERT_NE(f_, nullptr);
  }
  // One unit's bytes, different for every unit and every round.
  static std::vector<uint8_t> UnitBytes(uint32_t unit, int round) {
    std::vector<uint8_t> u(kUnit);
    for (int i = 0; i < kUnit; ++i) u[static_cast<size_t>(i)] = static_cast<uint8_t>(unit * 7 + i + round * 31);
    return u;
  }
  std::string dir_;
  BufferedFile* f_ = nullptr;
};

TEST_F(SwapPagesTest, WhatIsWrittenReadsBackThroughEvictionsAndReachesTheFile) {
  Open();
  // Far more pages than are held: one unit in each, at a different place.
  const uint32_t pages = static_cast<uint32_t>(kSwapPages) * 3;
  for (int round = 0; round < 2; ++round) {
    for (uint32_t p = 0; p < pages; ++p) {
      uint32_t unit = p * kSwapPageUnits + p % kSwapPageUnits;
      std::vector<uint8_t> u = UnitBytes(unit, round);
      ASSERT_TRUE(SwapPagesWrite(f_, unit, kUnit, u.data()));
    }
  }
  EXPECT_GT(SwapPageStats().pageWrites, 0) << "pages were given up on the way";
  for (uint32_t p = 0; p < pages; ++p) {
    uint32_t unit = p * kSwapPageUnits + p % kSwapPageUnits;
    std::vector<uint8_t> got(kUnit);
    ASSERT_TRUE(SwapPagesRead(f_, unit, kUnit, got.data()));
    EXPECT_EQ(got, UnitBytes(unit, 1)) << "unit " << unit;
  }
  ASSERT_TRUE(SwapPagesWriteBack(f_));
  std::string raw = filetest::ReadBytes(Path());
  uint32_t last = (pages - 1) * kSwapPageUnits + (pages - 1) % kSwapPageUnits;
  ASSERT_EQ(raw.size(), (last + 1) * static_cast<size_t>(kUnit)) << "the file ends with its last unit";
  for (uint32_t p = 0; p < pages; ++p) {
    uint32_t unit = p * kSwapPageUnits + p % kSwapPageUnits;
    std::vector<uint8_t> want = UnitBytes(unit, 1);
    EXPECT_EQ(raw.substr(unit * kUnit, kUnit), std::string(want.begin(), want.end())) << "unit " << unit;
  }
}

TEST_F(SwapPagesTest, APartialWriteKeepsTheRestOfTheFilesPage) {
  std::string original(static_cast<size_t>(kPageBytes) * 2, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>('a' + i % 26);
  filetest::WriteBytes(Path(), original);
  f_ = OpenFile("r+b", Path().c_str());
  ASSERT_NE(f_, nullptr);
  std::vector<uint8_t> u = UnitBytes(3, 0);
  ASSERT_TRUE(SwapPagesWrite(f_, kSwapPageUnits + 3, 10, u.data()));  // 10 bytes inside the second page
  ASSERT_TRUE(SwapPagesWriteBack(f_));
  std::string raw = filetest::ReadBytes(Path());
  std::string want = original;
  want.replace(static_cast<size_t>(kPageBytes) + 3 * kUnit, 10, std::string(u.begin(), u.begin() + 10));
  EXPECT_EQ(raw, want);
}

TEST_F(SwapPagesTest, ReadsBeyondWhatWasWrittenFailAndGapsReadAsZeros) {
  Open();
  std::vector<uint8_t> u = UnitBytes(5, 0), got(kUnit, 0xee);
  EXPECT_FALSE(SwapPagesRead(f_, 0, kUnit, got.data())) << "an empty file holds nothing";
  ASSERT_TRUE(SwapPagesWrite(f_, 5, kUnit, u.data()));
  ASSERT_TRUE(SwapPagesRead(f_, 2, kUnit, got.data()));
  EXPECT_EQ(got, std::vector<uint8_t>(kUnit, 0)) << "a unit never written reads as zeros";
  EXPECT_FALSE(SwapPagesRead(f_, 6, kUnit, got.data())) << "beyond the last unit written";
  // Written past a page that is not held: the file grows over the gap.
  ASSERT_TRUE(SwapPagesWrite(f_, 10 * kSwapPageUnits, kUnit, u.data()));
  ASSERT_TRUE(SwapPagesWriteBack(f_));
  SwapPagesDrop();
  ASSERT_TRUE(SwapPagesRead(f_, 10 * kSwapPageUnits, kUnit, got.data()));
  EXPECT_EQ(got, u);
  ASSERT_TRUE(SwapPagesRead(f_, 5, kUnit, got.data()));
  EXPECT_EQ(got, u);
}

TEST_F(SwapPagesTest, ARunOfUnitsCostsOneTransferPerPage) {
  Open();
  const uint32_t units = 40 * kSwapPageUnits;
  std::vector<uint8_t> all(static_cast<size_t>(units) * kUnit);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 13);
  // Written a record at a time, as the store writes them (4 units each).
  for (uint32_t u = 0; u < units; u += 4) ASSERT_TRUE(SwapPagesWrite(f_, u, 4 * kUnit, &all[u * kUnit]));
  ASSERT_TRUE(SwapPagesWriteBack(f_));
  SwapPagesDrop();
  int64_t before = SwapPageStats().pageReads;
  // Read back from the end to the start, as a list made by prepending is walked.
  std::vector<uint8_t> got(4 * kUnit);
  for (uint32_t u = units; u >= 4; u -= 4) {
    ASSERT_TRUE(SwapPagesRead(f_, u - 4, 4 * kUnit, got.data()));
    ASSERT_EQ(0, std::memcmp(got.data(), &all[(u - 4) * kUnit], got.size())) << "unit " << u - 4;
  }
  EXPECT_EQ(SwapPageStats().pageReads - before, 40);
}

}  // namespace
