// String values made from characters of known length, joined, and the
// CachedString pool: the one value per text, the 7/8 and 254/255 boundaries,
// the type that records capitals, the budget charged, blocks given back and
// taken again, and lookups after the cache has grown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/record.h"
#include "store/value.h"
#include "tests/unit/support/layer_links.h"
#include "tests/unit/support/store_env.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace {

class CachedStringTest : public ::testing::Test {
 protected:
  uint32_t liveHandles = 0;
  void SetUp() override {
    g_systemFlags = 0;
    ResetLayerLinks();
    ASSERT_TRUE(CacheCreate(4096));
    FlagSet(sysflag::kSystemUp);  // the cache may grow
    liveHandles = HandleLiveCount();
  }
  void TearDown() override {
    CacheForEach(kStringCacheKind, [](Value* e, void*) {
      ReleaseStringEntry(e);
      return CacheVisit::kRemove;
    }, nullptr);
    EXPECT_EQ(HandleLiveCount(), liveHandles);
    CacheDestroy();
    g_systemFlags = 0;
    ResetLayerLinks();
  }
  // The value as a program holds it (a long string's entry is copied).
  static Value Held(Value* r, Value* target) {
    Value v = {};
    if (r == target) return *target;
    CopyValue(r, &v);
    return v;
  }
  static Value OfChars(const char* chars, int n) {
    Value t = {};
    return Held(TextToStringValueN(&t, chars, n), &t);
  }
  static Value OfText(const char* text) {
    Value t = {};
    return Held(TextToStringValue(&t, text), &t);
  }
  static std::string TextOf(const Value& v) {
    const char* t = ValueToText(&v);
    return t ? t : "";
  }
};

TEST_F(CachedStringTest, KnownLengthMakesWhatTheTextConversionMakes) {
  const std::string s254(254, 'q'), s255(255, 'q');
  const char* cases[] = {"a", "abcdefg", "abcdefgh", "Abcdefgh", "mixed Case text", "0123456789",
                         "12", "-7", s254.c_str()};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Value a = OfChars(c, static_cast<int>(std::strlen(c)));
    Value b = OfText(c);
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(SameValue(&a, &b)) << "one value for one text: a long string is the same cached entry";
    EXPECT_EQ(TextOf(a), c);
  }
  // Never a number, whatever source mode says.
  FlagSet(sysflag::kSourceMode);
  Value n = OfChars("42", 2);
  FlagClear(sysflag::kSourceMode);
  EXPECT_TRUE(n.isString());
  // A zero among the characters ends the string; none or no characters is null.
  Value cut = OfChars("abc\0def", 7);
  EXPECT_EQ(TextOf(cut), "abc");
  EXPECT_TRUE(OfChars("", 0).isNull());
  EXPECT_TRUE(OfChars("\0abc", 4).isNull());
  EXPECT_EQ(TextToStringValueN(nullptr, nullptr, 5), nullptr);
  // 255 characters are a text; only the first n characters are read.
  Value t = {};
  Value* text = TextToStringValueN(&t, s255.c_str(), 255);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type(), kText);
  ReleaseValue(text);
  Value part = OfChars(s255.c_str(), 10);
  EXPECT_EQ(TextOf(part), std::string(10, 'q'));
}

TEST_F(CachedStringTest, JoinsAtTheBoundariesAndKeepsTheCapitalMark) {
  struct Case {
    const char* left;
    const char* right;
    uint8_t size;
    uint8_t type;
  } cases[] = {
      {"abc", "defg", 8, kLowerString},       // 7 characters: in the cell
      {"abcd", "efgh", 9, kLowerString},      // 8: cached
      {"", "", 0, kNull},                     // nothing: null is no string value
      {"Abcd", "efghij", 11, kString},
      {"xY", "zzzzzzzzz", 12, kString},       // a capital on the left
      {"zzzzzzzzz", "Q", 11, kString},        // on the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + "+" + c.right);
    Value l = OfText(c.left), r = OfText(c.right), out = {};
    ASSERT_TRUE(ConcatStringValues(&l, &r, &out) || (l.isNull() && r.isNull()));
    if (c.type == kNull) {
      // Null is not a string value: the caller joins nulls its own way.
      EXPECT_FALSE(ConcatStringValues(&l, &r, &out));
      continue;
    }
    EXPECT_EQ(out.size(), c.size);
    EXPECT_EQ(out.type(), c.type);
    EXPECT_EQ(TextOf(out), std::string(c.left) + c.right);
    Value same = OfText((std::string(c.left) + c.right).c_str());
    EXPECT_TRUE(SameValue(&out, &same));
    EXPECT_FALSE(out.has(kResident) || out.has(kLocked)) << "the result is a copy, never the entry itself";
  }
}

TEST_F(CachedStringTest, JoinOf255OrMoreIsLeftToTheCaller) {
  const std::string a(200, 'a'), b(54, 'b'), c(55, 'c');
  Value l = OfText(a.c_str()), r1 = OfText(b.c_str()), r2 = OfText(c.c_str()), out = {};
  ASSERT_TRUE(ConcatStringValues(&l, &r1, &out));
  EXPECT_EQ(out.size(), 255) << "254 characters are still a cached string";
  Value before = out;
  EXPECT_FALSE(ConcatStringValues(&l, &r2, &out));
  EXPECT_EQ(std::memcmp(before.b, out.b, 10), 0) << "nothing done";
  // A value that is neither a string in memory nor an integer is left to the
  // caller too.
  Value f = {};
  FloatToValue(&f, 2.5);
  EXPECT_FALSE(ConcatStringValues(&r1, &f, &out));
  Value stale = l;
  // Released the way a flush releases it: taken out of the cache as it is
  // given back (a released block is the pool's again and is not read).
  CacheForEach(kStringCacheKind, [](Value* e, void* target) {
    if (e != target) return CacheVisit::kKeep;
    ReleaseStringEntry(e);
    return CacheVisit::kRemove;
  }, HandleGet(l.u32()));
  EXPECT_FALSE(ConcatStringValues(&stale, &r1, &out)) << "a stale handle is no string";
}

TEST_F(CachedStringTest, IntegersJoinAsTheirDigits) {
  struct Case {
    const char* text;
    int32_t n;
    bool numberFirst;
    const char* want;
  } cases[] = {
      {"K", 7, false, "K7"},
      {"record number ", 123456, false, "record number 123456"},
      {"x", -42, false, "x-42"},
      {"at ", INT32_MIN, false, "at -2147483648"},
      {" items", 99, true, "99 items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Value s = OfText(c.text), n = {}, out = {};
    IntToValue(&n, c.n);
    ASSERT_TRUE(c.numberFirst ? ConcatStringValues(&n, &s, &out) : ConcatStringValues(&s, &n, &out));
    EXPECT_EQ(TextOf(out), c.want);
    Value same = OfText(c.want);
    EXPECT_TRUE(SameValue(&out, &same));
    EXPECT_EQ(out.type(), same.type());
  }
}

TEST_F(CachedStringTest, CharactersAreReadWithoutMeasuring) {
  const char* chars;
  int n;
  Value s = OfText("short");
  ASSERT_TRUE(StringCharsOf(&s, &chars, &n));
  EXPECT_EQ(std::string(chars, static_cast<size_t>(n)), "short");
  Value l = OfText("a longer string");
  ASSERT_TRUE(StringCharsOf(&l, &chars, &n));
  EXPECT_EQ(n, 15);
  EXPECT_EQ(chars, CachedStringChars(static_cast<Value*>(HandleGet(l.u32()))));
  // A short cell read from a file may end early or lack its zero.
  Value odd = {};
  std::memcpy(odd.b, "ab\0cdefg", 8);
  odd.setSize(8);
  odd.setTypeByte(kLowerString);
  ASSERT_TRUE(StringCharsOf(&odd, &chars, &n));
  EXPECT_EQ(n, 2);
  Value i = {};
  IntToValue(&i, 5);
  EXPECT_FALSE(StringCharsOf(&i, &chars, &n));
}

TEST_F(CachedStringTest, PoolChargesTheBudgetAndTakesBlocksBack) {
  std::vector<Value*> made;
  int64_t bytes = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string s = "string number " + std::to_string(i) + std::string(static_cast<size_t>(i % 200), 'x');
    Value* e = FindOrMakeString(s.c_str(), static_cast<int>(s.size()) + 1, kLowerString);
    ASSERT_NE(e, nullptr);
    made.push_back(e);
    bytes += 10 + static_cast<int64_t>(s.size()) + 1 + 31;  // header, characters, zero, block overhead
  }
  const MemoryCounters during = Memory();
  // Every string is found again after the cache grew several times.
  for (int i = 0; i < 3000; i += 7) {
    std::string s = "string number " + std::to_string(i) + std::string(static_cast<size_t>(i % 200), 'x');
    EXPECT_EQ(CacheLookup(kStringCacheKind, s.c_str(), static_cast<int>(s.size()) + 1, kLowerString), made[i]);
  }
  for (Value* e : made) {
    ASSERT_TRUE(CacheRemove(kStringCacheKind, e));
    ReleaseStringEntry(e);
  }
  const MemoryCounters after = Memory();
  EXPECT_EQ(during.farBlocks - after.farBlocks, 3000) << "one block charged per string, as the allocator would";
  EXPECT_EQ(during.farBytes - after.farBytes, bytes);
  // Released blocks are taken again, and their old handles read as null.
  Handle old = made[5]->u32();
  EXPECT_EQ(HandleGet(old), nullptr);
  Value* again = FindOrMakeString("string number 5xxxxx", 21, kLowerString);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(CachedStringChars(again), "string number 5xxxxx");
  EXPECT_NE(again->u32(), old);
}

TEST_F(CachedStringTest, KeptHashIsTheHashOfTheKey) {
  Value* e = NewCachedString("twelve chars", 13, kLowerString);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(CachedStringHash(e), StringKeyHash("twelve chars", 13));
  EXPECT_NE(StringKeyHash("twelve chars", 13), StringKeyHash("twelve charz", 13));
  // The tail of a key counts as much as its start.
  EXPECT_NE(StringKeyHash("abcdefghijk", 12), StringKeyHash("abcdefghijl", 12));
  ReleaseStringEntry(e);
}

}  // namespace

namespace {

// The release of unheld strings, in a store with a swap file and records.
class StringReleaseTest : public storetest::StoreEnv {};

Value* g_liveCell = nullptr;  // the one live cell the stand-in interpreter shows

TEST_F(StringReleaseTest, OnlyStringsNothingHoldsAreReleased) {
  using namespace storetest;
  g_interpreterCells.visitLive = [](CellVisitor visit, void* context) {
    if (g_liveCell) visit(g_liveCell, context);
  };
  Value live = Str("held by a live cell");
  g_liveCell = &live;
  Value inRecord = Str("held by a record's word");
  Value asName = Str("held as a word's name");
  Record* r = NewRecord(2, kStructure, "test", nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  r->wordCount = 2;
  CopyValue(&inRecord, &r->words[1].value);
  CopyValue(&asName, &r->words[0].name);
  Value* lockedEntry = TextToStringValue(nullptr, "locked and held by none");
  lockedEntry->set(kLocked);
  Value dead = Str("held by nothing at all");
  Value alsoDead = Str("another dead string");
  Value* shortCell = TextToStringValue(nullptr, "short");  // a resident cell: the flush's affair
  const Handle deadHandle = dead.u32();

  EXPECT_EQ(ReleaseUnheldStrings(), 2);
  EXPECT_EQ(HandleGet(deadHandle), nullptr) << "a released string's handle is stale";
  EXPECT_EQ(ValueToText(&dead), nullptr);
  EXPECT_EQ(ValueToText(&alsoDead), nullptr);
  EXPECT_EQ(TextOf(live), "held by a live cell");
  EXPECT_EQ(TextOf(r->words[1].value), "held by a record's word");
  EXPECT_EQ(TextOf(r->words[0].name), "held as a word's name");
  EXPECT_STREQ(CachedStringChars(lockedEntry), "locked and held by none");
  EXPECT_STREQ(ValueToText(shortCell), "short");
  // The kept strings are still the one value of their text.
  Value again = Str("held by a record's word");
  EXPECT_TRUE(SameValue(&again, &inRecord));
  // Made again, a released text is a new string.
  Value remade = Str("held by nothing at all");
  EXPECT_STREQ(ValueToText(&remade), "held by nothing at all");
  EXPECT_NE(remade.u32(), deadHandle);
  lockedEntry->clear(kLocked);
  g_liveCell = nullptr;
}

TEST_F(StringReleaseTest, NothingIsReleasedDuringAFlushOrTheStartUp) {
  using namespace storetest;
  Value dead = Str("a string nobody holds");
  FlagSet(sysflag::kStartup);
  EXPECT_EQ(ReleaseUnheldStrings(), 0);
  FlagClear(sysflag::kStartup);
  EXPECT_STREQ(ValueToText(&dead), "a string nobody holds");
  EXPECT_EQ(ReleaseUnheldStrings(), 1);
}

TEST_F(StringReleaseTest, TheMemoryCheckAnswersTheAskWithoutAFlush) {
  using namespace storetest;
  static int flushes = 0;
  flushes = 0;
  g_memoryPressure.flush = [](char) { ++flushes; };
  FlagClear(sysflag::kStringPressure | sysflag::kCachePressure);
  CacheNoteFlushed();
  std::vector<Value> made;
  char text[32];
  for (int i = 0; i <= 65536; ++i) {
    std::snprintf(text, sizeof text, "dead string %d", i);
    made.push_back(Str(text));
  }
  ASSERT_TRUE(FlagOn(sysflag::kStringPressure));
  Value* cell = &made[12];
  g_liveCell = cell;
  g_interpreterCells.visitLive = [](CellVisitor visit, void* context) { visit(g_liveCell, context); };
  CheckMemory(0);
  EXPECT_EQ(flushes, 0);
  EXPECT_FALSE(FlagOn(sysflag::kStringPressure));
  EXPECT_EQ(ValueToText(&made[11]), nullptr);
  EXPECT_STREQ(ValueToText(&made[12]), "dead string 12");
  EXPECT_LE(CacheOccupied(kStringCacheKind), 8) << "the dead strings are gone";
  g_liveCell = nullptr;
}

}  // namespace
