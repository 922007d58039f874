// Chunked arrays in a class file: their chunks are found again through the
// file's index once the run's directory is gone and the records have left
// memory (as in a later run).
#include "lib/arrays.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/compound.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lib;

using storetest::Int;
using storetest::Str;
using storetest::TextOf;

namespace {

class ClassFileArray : public storetest::StoreEnv {};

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

}  // namespace
