// The string and record caches: sizing, the exact hashes, the probe sequence,
// the pressure bit, the counters, removal, re-keying and released-slot reuse.
#include "runtime/errornumbers.h"
#include "store/cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "runtime/errors.h"
#include "runtime/handles.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

struct FatalExit : std::runtime_error {
  FatalExit() : std::runtime_error("fatal") {}
};
[[noreturn]] void ThrowOnFatal(int) { throw FatalExit(); }

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_systemFlags = 0;
    ResetLayerLinks();
    SetProcessExit(ThrowOnFatal);
    ResetErrorReports();
    ASSERT_TRUE(CacheCreate(4096));
    ResetStatistics();
  }
  void TearDown() override {
    CacheForEach(kStringCacheKind, [](Value* e, void*) {
      ReleaseStringEntry(e);
      return CacheVisit::kRemove;
    }, nullptr);
    CacheDestroy();
    g_cacheLinks = CacheLinks{};
    g_systemFlags = 0;
    ResetLayerLinks();
    SetCurrentFileNumber(1);
  }

  // A record-cache key whose hash is `hash`: w0 = i, w1 chosen to compensate.
  static Value KeyWithHash(uint16_t hash, uint16_t i) {
    Value v = {};
    v.Put16(0, i);
    v.setWord4(0);
    v.setWord6(2);
    v.setSize(32);
    v.setTypeByte(kStructure | kResident);
    uint16_t rest = static_cast<uint16_t>(RecordHash(&v) - v.wordAt(1));
    v.Put16(2, static_cast<uint16_t>(hash - rest));
    return v;
  }
};

TEST_F(CacheTest, SlotCountFromFreeMemory) {
  struct Case {
    int32_t kb;
    int slots;
  } cases[] = {
      {0, 4096},       // clamp to 8
      {225, 4096},     // 9 - 1 = 8
      {250, 4608},     // 10 - 1 = 9
      {800, 15872},    // 31
      {825, 16000},    // 32 x 512 = 16384, held at 16000
      {100000, 16000},
  };
  for (const Case& c : cases) EXPECT_EQ(CacheSlotCount(c.kb), c.slots) << c.kb;
}

TEST_F(CacheTest, CreateRejectsBadCountsAndHoldsLargeTables) {
  EXPECT_FALSE(CacheCreate(16001));
  ASSERT_TRUE(CacheCreate(16000));  // two slot blocks of at most 8000
  EXPECT_EQ(CacheOf('s')->slots, 16000);
  EXPECT_EQ(CacheOf('r')->slots, 16000);
  EXPECT_TRUE(CacheIsOn('s'));
  EXPECT_EQ(CacheOf('x'), nullptr);
  // Slots beyond the first block work.
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 40; ++i) keys.push_back(KeyWithHash(static_cast<uint16_t>(15990), i));
  for (Value& k : keys) ASSERT_TRUE(CacheInsert('r', &k));
  for (Value& k : keys) EXPECT_EQ(CacheLookup('r', &k), &k);
}

TEST_F(CacheTest, StringHashIsOverLittleEndianWords) {
  const uint8_t ab[] = {'a', 'b', 0};  // odd: last byte 0, high byte 'b' of the previous word
  uint16_t h = 0x6261;
  h = static_cast<uint16_t>((h << 1) ^ 0x6200);
  EXPECT_EQ(StringHash(ab, 3), h);
  const uint8_t one[] = {'x'};
  EXPECT_EQ(StringHash(one, 1), 'x');  // no previous word: high byte 0
  const uint8_t even[] = {1, 2, 3, 4};
  EXPECT_EQ(StringHash(even, 4), static_cast<uint16_t>((0x0201 << 1) ^ 0x0403));
}

// Long keys: every word is folded in, the earliest ones shifted out of the
// 16 bits; compared against the plain word-by-word fold at every length.
TEST_F(CacheTest, StringHashOfLongKeysMatchesTheWordByWordFold) {
  uint8_t key[255];
  for (int i = 0; i < 255; ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
  for (int length = 1; length <= 255; ++length) {
    uint16_t h = 0;
    int whole = length / 2;
    for (int i = 0; i < whole; ++i) h = static_cast<uint16_t>((h << 1) ^ (key[2 * i] | (key[2 * i + 1] << 8)));
    if (length & 1) {
      uint16_t high = whole > 0 ? key[2 * whole - 1] : 0;
      h = static_cast<uint16_t>((h << 1) ^ (key[length - 1] | (high << 8)));
    }
    EXPECT_EQ(StringHash(key, length), h) << "length " << length;
  }
}

TEST_F(CacheTest, RecordHashWeightsTheWordsAndMasksTheType) {
  Value v = {};
  v.Put16(0, 1);
  v.Put16(2, 2);
  v.Put16(4, 3);
  v.Put16(6, 4);
  v.setSize(32);
  v.setTypeByte(kStructure | kResident | kLocked | kTemporary);  // 0xe2 & 0x1b = 0x02
  EXPECT_EQ(RecordHash(&v), 9 * 1 + 2 + 2 * 3 + 4 + 0x0220);
  v.Put16(0, 0xffff);
  EXPECT_EQ(RecordHash(&v), static_cast<uint16_t>(9 * 0xffff + 2 + 6 + 4 + 0x0220));
}

TEST_F(CacheTest, ProbeStepPastOneSixteenthSetsPressure) {
  // 4096 slots: an insertion placed at a step above 256 sets the bit. All keys
  // share one hash, so insertion i lands on probe i, whose step is 8 + 2i.
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 127; ++i) keys.push_back(KeyWithHash(1000, i));
  for (int i = 0; i < 125; ++i) ASSERT_TRUE(CacheInsert('r', &keys[static_cast<size_t>(i)]));
  EXPECT_FALSE(FlagOn(sysflag::kCachePressure)) << "step 256 does not pass n / 16";
  ASSERT_TRUE(CacheInsert('r', &keys[125]));  // step 258
  EXPECT_TRUE(FlagOn(sysflag::kCachePressure));
  EXPECT_EQ(CacheOccupied('r'), 126);
}

TEST_F(CacheTest, CountersFollowTheProbes) {
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 10; ++i) keys.push_back(KeyWithHash(777, i));
  for (Value& k : keys) ASSERT_TRUE(CacheInsert('r', &k));
  Cache* c = CacheOf('r');

  EXPECT_EQ(CacheLookup('r', &keys[0]), &keys[0]);
  EXPECT_EQ(c->hits, 1);
  EXPECT_EQ(c->firsts, 1);
  EXPECT_EQ(c->crashes, 0);

  EXPECT_EQ(CacheLookup('r', &keys[9]), &keys[9]);  // passes 9 foreign slots
  EXPECT_EQ(c->hits, 2);
  EXPECT_EQ(c->firsts, 1);
  EXPECT_EQ(c->crashes, 9);

  Value absent = KeyWithHash(777, 500);
  EXPECT_EQ(CacheLookup('r', &absent), nullptr);  // 10 foreign slots, then empty
  EXPECT_EQ(c->misses, 1);
  EXPECT_EQ(c->crashes, 19);

  // A copy of the key as a program holds it (not resident, temporary bit) is the same key.
  Value copy = keys[3];
  copy.clear(kResident);
  copy.set(kTemporary);
  EXPECT_EQ(CacheLookup('r', &copy), &keys[3]);

  ResetStatistics();
  EXPECT_EQ(c->hits, 0);
  EXPECT_EQ(c->misses, 0);
  EXPECT_EQ(c->crashes, 0);
  EXPECT_EQ(c->firsts, 0);
  EXPECT_EQ(CacheLookup('r', &keys[1]), &keys[1]);  // counting goes on
  EXPECT_EQ(c->hits, 1);
}

TEST_F(CacheTest, FullSequenceIsFatalOnlyDuringStartup) {
  // During start-up the table keeps its size: steps 8, 10, ... 62 give at most
  // 28 probes, and the key that finds no slot on them is fatal.
  ASSERT_TRUE(CacheCreate(64));
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 40; ++i) keys.push_back(KeyWithHash(5, i));
  FlagSet(sysflag::kStartup);
  size_t placed = 0;
  EXPECT_THROW(
      {
        while (placed < keys.size() && CacheInsert('r', &keys[placed])) ++placed;
      },
      FatalExit);
  EXPECT_LE(placed, 28u);
  EXPECT_EQ(CacheOf('r')->slots, 64);
  EXPECT_EQ(LastErrorReport().number, kErrCannotLoadCache);
  EXPECT_STREQ(LastErrorReport().message, "Cannot load cache");
}

TEST_F(CacheTest, FullTableGrowsOnceTheSystemIsUp) {
  // The same keys after start-up (and during a flush, which sets the start-up
  // bit too): the table grows and every key is found again.
  ASSERT_TRUE(CacheCreate(64));
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 40; ++i) keys.push_back(KeyWithHash(5, i));
  FlagSet(sysflag::kSystemUp | sysflag::kStartup);
  for (Value& k : keys) ASSERT_TRUE(CacheInsert('r', &k));
  EXPECT_EQ(LastErrorReport().count, 0);
  EXPECT_GT(CacheOf('r')->slots, 64);
  EXPECT_EQ(CacheOccupied('r'), 40);
  for (Value& k : keys) EXPECT_EQ(CacheLookup('r', &k), &k);
}

TEST_F(CacheTest, ManyLiveEntriesKeepShortProbes) {
  // 200,000 live records and as many long strings: the tables grow past the
  // 16-bit hash, every entry stays reachable and a lookup passes about one
  // foreign slot on average, as with a few entries.
  constexpr int kCount = 200000;
  std::vector<Value> keys(kCount);
  for (int i = 0; i < kCount; ++i) {
    keys[i].setU32(static_cast<uint32_t>(i + 1) * 7);
    keys[i].setWord6(1);
    keys[i].setSize(32);
    keys[i].setTypeByte(kStructure | kResident);
    ASSERT_TRUE(CacheInsert('r', &keys[i]));
  }
  std::vector<Value*> strings;
  char text[32];
  for (int i = 0; i < kCount; ++i) {
    int n = std::snprintf(text, sizeof text, "string number %d", i);
    Value* e = NewCachedString(text, n + 1, kLowerString);
    ASSERT_TRUE(CacheInsert('s', e));
    strings.push_back(e);
  }
  EXPECT_GT(CacheOf('r')->slots, 2 * kCount);
  ResetStatistics();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(CacheLookup('r', &keys[i]), &keys[i]) << i;
  for (int i = 0; i < kCount; ++i) {
    int n = std::snprintf(text, sizeof text, "string number %d", i);
    ASSERT_EQ(CacheLookup('s', text, n + 1, kLowerString), strings[i]) << i;
  }
  EXPECT_EQ(CacheOf('r')->hits, kCount);
  EXPECT_LT(CacheOf('r')->crashes, kCount);
  EXPECT_LT(CacheOf('s')->crashes, kCount);
}

TEST_F(CacheTest, OffCacheMissesAndRefuses) {
  Value k = KeyWithHash(9, 1);
  ASSERT_TRUE(CacheInsert('r', &k));
  CacheSwitch('r', false);
  EXPECT_FALSE(CacheIsOn('r'));
  EXPECT_EQ(CacheLookup('r', &k), nullptr);
  Value k2 = KeyWithHash(9, 2);
  EXPECT_FALSE(CacheInsert('r', &k2));
  CacheSwitch('r', true);
  EXPECT_EQ(CacheLookup('r', &k), &k);
  EXPECT_EQ(CacheLookup('r', &k2), nullptr);
  CacheDestroy();
  CacheSwitch('r', true);  // no slots: stays off
  EXPECT_FALSE(CacheIsOn('r'));
  EXPECT_EQ(CacheLookup('r', &k), nullptr);
}

TEST_F(CacheTest, AnObjectIsNeverEnteredTwice) {
  Value k = KeyWithHash(42, 1);
  ASSERT_TRUE(CacheInsert('r', &k));
  ASSERT_TRUE(CacheInsert('r', &k));
  EXPECT_EQ(CacheOccupied('r'), 1);
}

TEST_F(CacheTest, RemovalKeepsLaterEntriesReachable) {
  Value a = KeyWithHash(300, 1), b = KeyWithHash(300, 2), c = KeyWithHash(300, 3);
  ASSERT_TRUE(CacheInsert('r', &a));
  ASSERT_TRUE(CacheInsert('r', &b));
  ASSERT_TRUE(CacheInsert('r', &c));
  EXPECT_TRUE(CacheRemove('r', &a));
  EXPECT_FALSE(CacheRemove('r', &a));
  EXPECT_EQ(CacheLookup('r', &a), nullptr);
  EXPECT_EQ(CacheLookup('r', &b), &b);
  EXPECT_EQ(CacheLookup('r', &c), &c);
  // The freed slot is taken by the next insertion on that sequence.
  Value d = KeyWithHash(300, 4);
  ASSERT_TRUE(CacheInsert('r', &d));
  EXPECT_EQ(CacheOf('r')->firsts, 0);
  EXPECT_EQ(CacheLookup('r', &d), &d);
  EXPECT_EQ(CacheOf('r')->firsts, 1);
}

TEST_F(CacheTest, RemovedMarksDoNotPileUp) {
  // Entries come and go without a flush: the marks they leave are cleared
  // before they take over the table (a lookup of an absent key would otherwise
  // walk its whole probe sequence).
  Cache* c = CacheOf('r');
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 3000; ++i) keys.push_back(KeyWithHash(static_cast<uint16_t>(i * 7), i));
  Value keep = KeyWithHash(11, 9999);
  ASSERT_TRUE(CacheInsert('r', &keep));
  for (Value& k : keys) {
    ASSERT_TRUE(CacheInsert('r', &k));
    ASSERT_TRUE(CacheRemove('r', &k));
  }
  int nonEmpty = 0;
  for (int i = 0; i < c->slots; ++i)
    if (c->table[i / kSlotsPerBlock][i % kSlotsPerBlock]) ++nonEmpty;
  EXPECT_LE(nonEmpty, c->slots / 4 + 1);
  EXPECT_EQ(CacheOccupied('r'), 1);
  EXPECT_EQ(CacheLookup('r', &keep), &keep);
}

TEST_F(CacheTest, RekeyedRecordIsReachableOnlyUnderItsNewKey) {
  Value record = KeyWithHash(1234, 7);
  Value oldKey = record;
  ASSERT_TRUE(CacheInsert('r', &record));
  // First write: the record gets its position; the cell changes under the cache.
  record.setU32(0x00000a10);
  record.setWord6(3);
  ASSERT_TRUE(CacheRekey(&record, &oldKey));
  EXPECT_EQ(CacheLookup('r', &oldKey), nullptr);
  Value newKey = record;
  newKey.clear(kResident);
  EXPECT_EQ(CacheLookup('r', &newKey), &record);
  int seen = 0;
  CacheForEach('r', [](Value*, void* n) {
    ++*static_cast<int*>(n);
    return CacheVisit::kKeep;
  }, &seen);
  EXPECT_EQ(seen, 1) << "a flush must meet the record once, not twice";

  // Without the old key the slot is found by address.
  Value again = record;
  record.setU32(0x00000b20);
  ASSERT_TRUE(CacheRekey(&record, nullptr));
  EXPECT_EQ(CacheLookup('r', &again), nullptr);
  EXPECT_EQ(CacheOccupied('r'), 1);
}

int g_freedRecords = 0;
Value* g_lastFreed = nullptr;

TEST_F(CacheTest, ReleasedRecordSlotIsReused) {
  g_freedRecords = 0;
  g_cacheLinks.freeReleasedRecord = [](Value* r) {
    ++g_freedRecords;
    g_lastFreed = r;
    return true;
  };
  Value released = KeyWithHash(50, 1);
  Value other = KeyWithHash(50, 2);
  ASSERT_TRUE(CacheInsert('r', &released));
  ASSERT_TRUE(CacheInsert('r', &other));
  released.setU32(0);  // the release zeroed its position: never found again
  Value probe = released;
  EXPECT_EQ(CacheLookup('r', &probe), nullptr);

  Value fresh = KeyWithHash(50, 3);
  ASSERT_TRUE(CacheInsert('r', &fresh));
  EXPECT_EQ(g_freedRecords, 1);
  EXPECT_EQ(g_lastFreed, &released);
  EXPECT_EQ(CacheLookup('r', &fresh), &fresh);
  EXPECT_EQ(CacheOf('r')->firsts, 1) << "the fresh record took the first slot";
  EXPECT_EQ(CacheLookup('r', &other), &other);
  EXPECT_EQ(CacheOccupied('r'), 2);
}

TEST_F(CacheTest, ReleasedRecordStaysWithoutAFreer) {
  Value released = KeyWithHash(60, 1);
  ASSERT_TRUE(CacheInsert('r', &released));
  released.setU32(0);
  Value fresh = KeyWithHash(60, 2);
  ASSERT_TRUE(CacheInsert('r', &fresh));
  EXPECT_EQ(CacheOccupied('r'), 2);
}

TEST_F(CacheTest, ForEachRemovesAndCompacts) {
  std::vector<Value> keys;
  for (uint16_t i = 0; i < 20; ++i) keys.push_back(KeyWithHash(88, i));
  for (Value& k : keys) ASSERT_TRUE(CacheInsert('r', &k));
  // Remove the even ones (by w0), keep the odd ones.
  int visited = CacheForEach('r', [](Value* e, void*) {
    return (e->wordAt(0) % 2 == 0) ? CacheVisit::kRemove : CacheVisit::kKeep;
  }, nullptr);
  EXPECT_EQ(visited, 20);
  EXPECT_EQ(CacheOccupied('r'), 10);
  ResetStatistics();
  for (uint16_t i = 0; i < 20; ++i) {
    Value* found = CacheLookup('r', &keys[i]);
    EXPECT_EQ(found, i % 2 ? &keys[i] : nullptr) << i;
  }
  // Compacted: the odd keys moved up their sequence; the first probe now hits.
  EXPECT_EQ(CacheOf('r')->firsts, 1);
  // kStop ends the walk.
  int seen = 0;
  CacheForEach('r', [](Value*, void* n) {
    ++*static_cast<int*>(n);
    return CacheVisit::kStop;
  }, &seen);
  EXPECT_EQ(seen, 1);
  CacheClear('r');
  EXPECT_EQ(CacheOccupied('r'), 0);
}

TEST_F(CacheTest, StringEntriesMatchBySizeTypeAndBytes) {
  const char* text = "abcdefghij";  // L = 11
  Value* e = NewCachedString(text, 11, kLowerString);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size(), 11);
  EXPECT_EQ(e->typeByte(), kLowerString | kMemRef | kResident);
  EXPECT_EQ(HandleGet(e->u32()), e);
  EXPECT_STREQ(CachedStringChars(e), text);
  ASSERT_TRUE(CacheInsert('s', e));
  EXPECT_EQ(CacheLookup('s', text, 11, kLowerString), e);
  EXPECT_EQ(CacheLookup('s', text, 11, kString), e) << "the type counts only up to 8 bytes";
  EXPECT_EQ(CacheLookup('s', "abcdefghik", 11, kLowerString), nullptr);
  EXPECT_EQ(CacheLookup('s', "abcdefghi", 10, kLowerString), nullptr);

  // Short resident cells: the type nibble counts.
  Value* shortCell = TextToStringValue(nullptr, "abc");
  ASSERT_NE(shortCell, nullptr);
  EXPECT_EQ(CacheLookup('s', "abc", 4, kLowerString), shortCell);
  EXPECT_EQ(CacheLookup('s', "abc", 4, kString), nullptr);

  Handle h = e->u32();
  ASSERT_TRUE(CacheRemove('s', e));
  ReleaseStringEntry(e);
  EXPECT_EQ(HandleGet(h), nullptr) << "a released string's handle is stale";
}

TEST_F(CacheTest, PerFileStringsCompareTheFileNumber) {
  FlagSet(sysflag::kPerFileStrings);
  SetCurrentFileNumber(2);
  Value* inTwo = TextToStringValue(nullptr, "shared string");
  ASSERT_NE(inTwo, nullptr);
  EXPECT_EQ(inTwo->word6(), 2);
  EXPECT_EQ(TextToStringValue(nullptr, "shared string"), inTwo);
  SetCurrentFileNumber(3);
  Value* inThree = TextToStringValue(nullptr, "shared string");
  ASSERT_NE(inThree, nullptr);
  EXPECT_NE(inThree, inTwo);
  EXPECT_EQ(inThree->word6(), 3);
  FlagClear(sysflag::kPerFileStrings);
  // Without the option the file number is not compared: the first entry on the sequence answers.
  Value* any = TextToStringValue(nullptr, "shared string");
  EXPECT_TRUE(any == inTwo || any == inThree);
}

TEST_F(CacheTest, FlushCountersAreReset) {
  FlushStats().flushes = 3;
  FlushStats().notDeleted = 12;
  ResetStatistics();
  EXPECT_EQ(FlushStats().flushes, 0);
  EXPECT_EQ(FlushStats().notDeleted, 0);
}

}  // namespace

namespace {

// The string cache asks for a flush when many strings were made since the
// last one and they take real memory: 70,000 short strings do not (a flush
// would write out every structure for strings that take 2 MB), nor do 70,000
// of 200 characters (15 MB, within a quarter of the default budget); 100,000
// of 200 characters (21 MB) do; 30,000 of 250 characters are too few, however
// large.
TEST_F(CacheTest, ManyStringsAskForTheirReleaseNotAFlush) {
  FlagSet(sysflag::kSystemUp);
  struct Case {
    int kept;   // strings in the cache when the count starts again
    int count;  // strings entered after
    bool asked;
  };
  for (const Case& c : {Case{0, 65536, false}, Case{0, 65537, true}, Case{40000, 80000, false},
                        Case{40000, 80001, true}}) {
    SCOPED_TRACE(testing::Message() << c.count << " strings after " << c.kept);
    std::vector<Value*> made;
    std::string text(20, 'x');
    auto make = [&](int i) {
      std::snprintf(text.data(), 11, "%010d", i);
      text[10] = 'x';
      Value* s = NewCachedString(text.c_str(), 21, kLowerString);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(CacheInsert(kStringCacheKind, s));
      made.push_back(s);
    };
    for (int i = 0; i < c.kept; ++i) make(i);
    FlagClear(sysflag::kCachePressure | sysflag::kStringPressure);
    CacheNoteFlushed();
    for (int i = 0; i < c.count; ++i) make(c.kept + i);
    EXPECT_EQ(FlagOn(sysflag::kStringPressure), c.asked);
    EXPECT_FALSE(FlagOn(sysflag::kCachePressure)) << "strings never make the records be written out";
    for (Value* s : made) {
      CacheRemove(kStringCacheKind, s);
      ReleaseStringEntry(s);
    }
  }
  FlagClear(sysflag::kSystemUp | sysflag::kCachePressure | sysflag::kStringPressure);
}

}  // namespace
