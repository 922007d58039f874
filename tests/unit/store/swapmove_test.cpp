// Records of the swap file that are written into a class file move there:
// whole (a text with lines no longer in memory, structures that hold each
// other), with their lock, and cells naming the old place reach the new one.
#include "store/compound.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/errors.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::runtime;
using namespace quen::store;

namespace {

using storetest::Str;
using storetest::TextOf;

class SwapMoveTest : public storetest::StoreEnv {
 protected:
  uint16_t OpenClassFile(const char* name) {
    UseRecordFile(0, false, (dir + "/" + name).c_str());
    return CurrentFileNumber();
  }
  // The stored cell of a record (what a variable holds once it is written).
  static Value StoredCell(const Record* r) {
    Value c = r->cell;
    c.clear(kResident | kLocked);
    return c;
  }
  // A structure of words built with one value, written to the swap file and
  // out of memory: its stored cell.
  Value SwappedStructure(const Value& value) {
    Record* r = NewRecord(1, kStructure, "test", nullptr, nullptr);
    r->flags |= recflag::kWordsBuilt;
    CopyValue(&value, &r->words[0].value);
    MarkChanged(r);
    EXPECT_TRUE(WriteCompound(r));
    EXPECT_EQ(r->cell.word6(), 1);
    return StoredCell(r);
  }
  // The first bytes of a stored record.
  static std::string Head(const Value& cell, int n) {
    std::string b(static_cast<size_t>(n), '\0');
    int got = ReadRecord(n, b.data(), StoreRef{cell.u32(), 0, cell.word6()});
    b.resize(static_cast<size_t>(got > 0 ? got : 0));
    return b;
  }
};

TEST_F(SwapMoveTest, ATextMovesWithEveryLineAndTheOldPlaceLeadsToIt) {
  Record* top = NewRecord(0, kText, "test", "first", nullptr);
  Record* l1 = NewRecord(0, kText, "test", "second", top);
  NewRecord(0, kText, "test", "third", l1);
  ASSERT_TRUE(WriteCompound(top));
  const Value oldTop = StoredCell(top);
  Value oldLine2 = oldTop;
  oldLine2.setWord4(2);
  ASSERT_EQ(oldTop.word6(), 1);
  Flush('r');  // no line of it is in memory now

  const uint16_t file = OpenClassFile("data.qns");
  Value v = oldTop;
  ASSERT_TRUE(WriteCompoundValue(&v));
  EXPECT_EQ(v.word6(), file) << "the cell names the record in the class file";
  EXPECT_FALSE(v.has(kTemporary));
  Flush('r');

  for (const Value& cell : {v, oldTop}) {
    Value line2 = cell;
    line2.setWord4(2);
    Record* r = ReadCompound(&line2);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "third");
    EXPECT_EQ(r->cell.word6(), file);
  }
  Record* moved = ReadCompound(&oldLine2);
  ASSERT_NE(moved, nullptr);
  Record* t = ReadCompound(&v);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->text, "first");
  EXPECT_EQ(t->lineCount, 2u);
  // The old place holds an empty record: no stored text any more.
  const std::string head = Head(oldTop, 2);
  EXPECT_TRUE(head.empty() || head[0] != 2);
}

TEST_F(SwapMoveTest, StructuresThatHoldEachOtherMoveTogether) {
  Value a = SwappedStructure(Str("a"));
  Value b = SwappedStructure(a);
  // a holds b: its element is set after b has its place.
  Record* ra = RecordOf(&a);
  ASSERT_NE(ra, nullptr);
  BuildWords(ra);
  CopyValue(&b, &ra->words[0].name);
  MarkChanged(ra);
  ASSERT_TRUE(WriteCompound(ra));
  Flush('r');

  const uint16_t file = OpenClassFile("data.qns");
  Value va = a;
  ASSERT_TRUE(WriteCompoundValue(&va));
  ASSERT_EQ(va.word6(), file);
  Flush('r');
  // Read from the class file: a's element names b there, and b's names a.
  Record* na = ReadCompound(&va);
  ASSERT_NE(na, nullptr);
  BuildWords(na);
  EXPECT_EQ(TextOf(na->words[0].value), "a");
  Value nb = na->words[0].name;
  ASSERT_EQ(nb.type(), kStructure);
  EXPECT_EQ(nb.word6(), file);
  Record* rb = ReadCompound(&nb);
  ASSERT_NE(rb, nullptr);
  BuildWords(rb);
  EXPECT_EQ(rb->words[0].value.word6(), file);
  EXPECT_EQ(rb->words[0].value.u32(), va.u32());
  // The old place of b leads to the same record.
  EXPECT_EQ(RecordOf(&b), rb);
}

TEST_F(SwapMoveTest, TheLockMovesAlongAndADeleteForgetsTheMove) {
  Value s = SwappedStructure(Str("locked"));
  ASSERT_TRUE(LockRecord(StoreRef{s.u32(), 0, 1}));
  const uint16_t file = OpenClassFile("data.qns");
  Value v = s;
  ASSERT_TRUE(WriteCompoundValue(&v));
  ASSERT_EQ(v.word6(), file);
  EXPECT_TRUE(IsRecordLocked(StoreRef{v.u32(), 0, file})) << "the lock moved with the record";

  Value doomed = v;
  DeleteCompound(&doomed);
  Flush('r');
  ResetErrorReports();
  Value old = s;
  EXPECT_EQ(RecordOf(&old), nullptr) << "the old place of a deleted record reads as null";
}

TEST_F(SwapMoveTest, NothingMovesIntoTheSwapFileOrOutOfAClassFile) {
  Value s = SwappedStructure(Str("stays"));
  Value v = s;
  ASSERT_TRUE(WriteCompoundValue(&v)) << "the swap file is current: written where it is";
  EXPECT_EQ(v.word6(), 1);
  EXPECT_EQ(v.u32(), s.u32());
  const uint16_t a = OpenClassFile("a.qns");
  Record* r = NewRecord(1, kStructure, "test", "x", nullptr);
  ASSERT_TRUE(WriteCompound(r));
  Value inA = StoredCell(r);
  ASSERT_EQ(inA.word6(), a);
  const uint16_t b = OpenClassFile("b.qns");
  ASSERT_NE(a, b);
  Value w = inA;
  ASSERT_TRUE(WriteCompoundValue(&w));
  EXPECT_EQ(w.word6(), a) << "a record of a class file stays in it";
  EXPECT_EQ(w.u32(), inA.u32());
}

}  // namespace
