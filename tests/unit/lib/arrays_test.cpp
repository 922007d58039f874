// Chunked arrays in a class file: their chunks are found again through the
// file's index once the run's directory is gone and the records have left
// memory (as in a later run).
#include "lib/arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lib;
using namespace quen::lang;
using namespace quen::store;

using storetest::Int;
using storetest::Str;
using storetest::TextOf;

namespace {

class ClassFileArray : public storetest::StoreEnv {
 protected:
  void SetUp() override {
    storetest::StoreEnv::SetUp();
    InstallArrayBuiltins();  // copies and deletes of arrays reach their chunks through it
  }
};

void Visit(int32_t n, const Value* v, void* ctx) {
  if (!v->isNull()) static_cast<std::vector<int32_t>*>(ctx)->push_back(n);
}

TEST_F(ClassFileArray, ChunksAreFoundThroughTheIndexAfterTheDirectoryIsGone) {
  ASSERT_TRUE(UseRecordFile(1, false, (dir + "/data.qns").c_str()));
  const uint16_t file = CurrentFileNumber();
  ASSERT_GE(file, 2);
  Value array{};
  Record* r = NewArray(&array);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WriteCompound(r));  // the array lives in the class file
  Value five = Int(5);
  ArraySetElement(&array, 5, &five);
  Value seven = Int(7), neg = Str("negative"), far = Str("far");
  ArraySetElement(&array, 100, &seven);
  ArraySetElement(&array, -20, &neg);
  ArraySetElement(&array, 1000000, &far);
  Record* a = ArrayRecordOf(&array);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(IsChunkedArray(a));
  Value stored{};
  CopyValue(&a->cell, &stored);
  ASSERT_EQ(stored.word6(), file);
  ASSERT_FALSE(stored.has(kMemRef));

  Flush('r');             // written, and the class file's records leave memory
  ForgetArrayChunks();    // the run's directory is gone, as in a later run

  EXPECT_EQ(ArrayLength(&stored), 1000000);
  Value out{};
  ArrayGetElement(&stored, 100, &out);
  EXPECT_EQ(ValueToInt(&out), 7);
  ArrayGetElement(&stored, -20, &out);
  EXPECT_EQ(TextOf(out), "negative");
  ArrayGetElement(&stored, 1000000, &out);
  EXPECT_EQ(TextOf(out), "far");
  ArrayGetElement(&stored, 101, &out);
  EXPECT_TRUE(out.isNull());
  ForgetArrayChunks();
  std::vector<int32_t> seen;
  ForEachElement(&stored, -100, 2000000, Visit, &seen);
  EXPECT_EQ(seen, (std::vector<int32_t>{-20, 5, 100, 1000000}));
}

TEST_F(ClassFileArray, ANewArrayAtAReusedPositionHasNoChunksOfTheOldOne) {
  ASSERT_TRUE(UseRecordFile(1, false, (dir + "/data.qns").c_str()));
  Value array{};
  Record* r = NewArray(&array);
  ASSERT_TRUE(WriteCompound(r));
  Value one = Int(1);
  ArraySetElement(&array, 40, &one);
  Record* a = ArrayRecordOf(&array);
  Value stored{};
  CopyValue(&a->cell, &stored);
  // The same record made a plain array again (as a new array stored at a
  // position given out again would be), then chunked anew.
  a->wordCount = 1;
  MarkChanged(a);
  ForgetArrayChunks();
  Value two = Int(2);
  ArraySetElement(&stored, 20, &two);
  Value out{};
  ArrayGetElement(&stored, 40, &out);
  EXPECT_TRUE(out.isNull());
  ArrayGetElement(&stored, 20, &out);
  EXPECT_EQ(ValueToInt(&out), 2);
}

// The compound records (structures and arrays) of a file, by position.
std::vector<uint32_t> ArrayRecords(uint16_t file) {
  std::vector<uint32_t> out;
  StoreRef ref{0, 0, file};
  uint8_t head[kLargeData];
  while (NextRecordHead(head, ref))
    if (head[0] == 2 && (head[4] & 0x0f) == kArray) out.push_back(ref.position);
  return out;
}

// An array with elements in four chunks besides its own words.
Record* ChunkedArray(Value* array, const char* tag) {
  Record* r = NewArray(array);
  if (!r || !WriteCompound(r)) return nullptr;
  for (int32_t n : {3, 40, 41, -5, 500, 100000}) {
    Value v = Str((std::string(tag) + " " + std::to_string(n)).c_str());
    ArraySetElement(array, n, &v);
  }
  return ArrayRecordOf(array);
}

TEST_F(ClassFileArray, DeletingAChunkedArrayDeletesItsChunks) {
  ASSERT_TRUE(UseRecordFile(1, false, (dir + "/data.qns").c_str()));
  const uint16_t file = CurrentFileNumber();
  Value keep{}, gone{};
  ASSERT_NE(ChunkedArray(&keep, "kept"), nullptr);
  size_t alone = 0;
  {
    Flush('r');
    alone = ArrayRecords(file).size();  // the array kept and its four chunks
    EXPECT_EQ(alone, 5u);
  }
  Record* g = ChunkedArray(&gone, "gone");
  ASSERT_NE(g, nullptr);
  Value stored{};
  CopyValue(&g->cell, &stored);
  Flush('r');
  ASSERT_EQ(ArrayRecords(file).size(), 2 * alone);
  DeleteCompound(&stored);
  Flush('r');
  EXPECT_EQ(ArrayRecords(file).size(), alone) << "the chunks went with their array";
  ForgetArrayChunks();
  Value out{};
  ArrayGetElement(&keep, 500, &out);
  EXPECT_EQ(TextOf(out), "kept 500");
  // A new array given the deleted one's position finds none of its chunks.
  Value fresh{};
  Record* f = NewArray(&fresh);
  ASSERT_TRUE(WriteCompound(f));
  Value one = Int(1);
  ArraySetElement(&fresh, 16, &one);
  ArrayGetElement(&fresh, 500, &out);
  EXPECT_TRUE(out.isNull());
}

TEST_F(ClassFileArray, ACopyInAClassFileOwnsItsChunks) {
  // The original lives in the swap file, whose arrays keep their chunks in
  // the run's directory only; the copy is made in a class file.
  Value original{};
  SetCurrentFileNumber(1);
  Record* o = ChunkedArray(&original, "element");
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->cell.word6(), 1);
  ASSERT_TRUE(UseRecordFile(1, false, (dir + "/data.qns").c_str()));
  const uint16_t file = CurrentFileNumber();
  Record* c = CopyCompound(file, o);
  ASSERT_NE(c, nullptr);
  Value copy{};
  CopyValue(&c->cell, &copy);
  ASSERT_EQ(copy.word6(), file);
  EXPECT_EQ(ArrayRecords(file).size(), 5u) << "the copy and copies of its four chunks, in its file";
  Value changed = Str("changed");
  ArraySetElement(&copy, 500, &changed);
  DeleteCompound(&original);
  Flush('r');
  ForgetArrayChunks();  // as in a later run: the copy's chunks are found through the class file's index
  Value out{};
  for (int32_t n : {3, 40, 41, -5, 100000}) {
    ArrayGetElement(&copy, n, &out);
    EXPECT_EQ(TextOf(out), "element " + std::to_string(n));
  }
  ArrayGetElement(&copy, 500, &out);
  EXPECT_EQ(TextOf(out), "changed");
  EXPECT_EQ(ArrayLength(&copy), 100000);
}

}  // namespace
