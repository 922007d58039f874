// Deleting a record of a class file removes the index entries that name it:
// keys by their pointer, rules by any of their cells; entries naming other
// records stay, and so do entries added after the first delete made its list.
#include "store/btree.h"

#include <gtest/gtest.h>

#include <string>

#include "store/compound.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::store;

namespace {

using storetest::Str;

class DropNamingTest : public storetest::StoreEnv {
 protected:
  uint16_t file = 0;
  void SetUp() override {
    StoreEnv::SetUp();
    UseRecordFile(0, false, (dir + "/data.qns").c_str());
    file = CurrentFileNumber();
  }
  // A structure stored in the class file: its stored cell.
  static Value Stored() {
    Record* r = NewRecord(1, kStructure, "test", "x", nullptr);
    EXPECT_TRUE(WriteCompound(r));
    Value c = r->cell;
    c.clear(kResident | kLocked);
    return c;
  }
  static void AddKey(const char* name, const Value& ptr) {
    IndexFields f;
    f.kind = kIndexKeyBit;
    f.keyName = name;
    f.pointer = &ptr;
    IndexEntryValues out{};
    ASSERT_TRUE(IndexInsert(f, &out));
  }
  static bool HasKey(const char* name) {
    IndexFields f;
    f.kind = kIndexKeyBit;
    f.keyName = name;
    IndexEntryValues out{};
    return IndexFind(kFindExact, f, 0, &out);
  }
  static void AddRule(const Value& object, const Value& value) {
    IndexFields f;
    f.kind = 1;
    f.object = &object;
    Value att = Str("att");
    f.attribute = &att;
    f.value = &value;
    IndexEntryValues out{};
    ASSERT_TRUE(IndexInsert(f, &out));
  }
  static int Entries(uint16_t file) {
    int n = 0;
    IndexWalk(
        file, [](const IndexEntry&, void* c) { return ++*static_cast<int*>(c) > 0; }, &n);
    return n;
  }
};

TEST_F(DropNamingTest, EntriesNamingADeletedRecordGoTheOthersStay) {
  Value a = Stored(), b = Stored(), c = Stored();
  AddKey("a", a);
  AddKey("a too", a);
  AddKey("b", b);
  AddRule(a, Str("plain"));  // a rule about a
  AddRule(Str("obj"), b);    // a rule whose value is b
  ASSERT_EQ(Entries(file), 5);

  Value doomed = a;
  DeleteCompound(&doomed);
  EXPECT_FALSE(HasKey("a"));
  EXPECT_FALSE(HasKey("a too"));
  EXPECT_TRUE(HasKey("b"));
  EXPECT_EQ(Entries(file), 2) << "the key and the rule about a are gone";

  // Entries added after the first delete are found too (the list follows).
  AddKey("c", c);
  AddRule(Str("obj2"), c);
  EXPECT_EQ(IndexDropNaming(file, c.u32()), 2);
  EXPECT_FALSE(HasKey("c"));
  EXPECT_EQ(IndexDropNaming(file, c.u32()), 0) << "nothing left to remove";

  doomed = b;
  DeleteCompound(&doomed);
  EXPECT_EQ(Entries(file), 0);
}

TEST_F(DropNamingTest, AFileClosedAndOpenedAgainIsWalkedAgain) {
  Value a = Stored();
  Value b = Stored();
  AddKey("b", b);
  EXPECT_EQ(IndexDropNaming(file, a.u32()), 0);  // the list is made, naming b
  const std::string path = dir + "/data.qns";
  RecordFile* rf = FindRecordFileNumber(file);
  ASSERT_NE(rf, nullptr);
  const std::string name = rf->name;
  CloseRecordFile(name.c_str(), true);
  ASSERT_TRUE(ReopenRecordFile(name.c_str()));
  SetCurrentFileNumber(file);
  AddKey("a", a);  // added while the old list may still be at hand
  EXPECT_EQ(IndexDropNaming(file, a.u32()), 1);
  EXPECT_FALSE(HasKey("a"));
  EXPECT_TRUE(HasKey("b"));
}

}  // namespace
