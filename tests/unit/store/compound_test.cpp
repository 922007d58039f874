// Stored structures, arrays and texts: element text, stored forms, round trips
// through real record files.
#include "runtime/errornumbers.h"
#include "store/compound.h"

#include <gtest/gtest.h>

#include "tests/unit/support/store_env.h"
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

using storetest::Int;
using storetest::Str;
using storetest::TextOf;

// Fixture shared by these tests. With no class file opened, records are written to file 1, the
// swap file; after OpenClassFile, WriteCompound puts new records into that file instead. Tests
// save copies of a record's cell before Flush('r'), because the flush may release the Record and
// leave its pointer unusable.
class CompoundTest : public storetest::StoreEnv {
 protected:
  // Makes the file the current one, which is what directs later first writes to it. The returned
  // number is what word6() of those records' cells then holds, and it is 2 or more because 1 is
  // the swap file.
  uint16_t OpenClassFile(const char* name) {
    UseRecordFile(0, false, (dir + "/" + name).c_str());
    return CurrentFileNumber();
  }
  // Sets word i of a structure whose words are built.
  static void SetWord(Record* r, int i, const Value& value, const Value& name) {
    // Only the two cells are filled in. The caller sets recflag::kWordsBuilt itself and must keep
    // i inside the record's word capacity.
    CopyValue(&value, &r->words[i].value);
    CopyValue(&name, &r->words[i].name);
  }
  // The stored bytes of a record.
  static std::string Stored(const Value& cell, int n = 2000) {
    // n caps how much is read, so a small n is enough to look at a header. A read result of zero
    // or less becomes an empty string, so callers assert the size before indexing into the bytes.
    std::string buf(static_cast<size_t>(n), '\0');
    int got = ReadRecord(n, buf.data(), StoreRef{cell.u32(), 0, cell.word6()});
    buf.resize(static_cast<size_t>(got > 0 ? got : 0));
    return buf;
  }
};

// Element 2*i is the value of word i and element 2*i+1 is its name, so elements 0 to 3 here are
// the same content as words (1, "a") and ("hello", "b") further down.
TEST_F(CompoundTest, ElementTextOfTheExample) {
  Record* r = NewRecord(2, kStructure, "test", nullptr, nullptr);
  Value one = Int(1), a = Str("a"), hello = Str("hello"), b = Str("b");
  SetElement(r, 0, &one);
  SetElement(r, 1, &a);
  SetElement(r, 2, &hello);
  SetElement(r, 3, &b);
  // The integer takes the 22-character cell form and the strings stand as they are, with \x01
  // between elements. The literal is split before "a" and "b" because both are hex digits: "\x01a"
  // would be read as the single character 0x1a.
  std::string expect = std::string("(0000000100000000040c)") + "\x01" "a\x01hello\x01" "b";
  EXPECT_EQ(std::string(r->text), expect);

  // The same words written from the word array give the same stored text,
  // behind the 34-byte header.
  Record* w = NewRecord(2, kStructure, "test", nullptr, nullptr);
  // Set by hand so that the write takes the elements from the word array, not from the record's
  // text, which is still empty.
  w->flags |= recflag::kWordsBuilt;
  SetWord(w, 0, one, a);
  SetWord(w, 1, hello, b);
  ASSERT_TRUE(WriteCompound(w));
  // The first write turns the cell from a memory reference into a store reference. kTemporary goes
  // with the swap file; a record written to a class file does not have it.
  EXPECT_FALSE(w->cell.has(kMemRef));
  EXPECT_TRUE(w->cell.has(kTemporary));
  EXPECT_EQ(w->cell.word6(), 1);
  std::string bytes = Stored(w->cell);
  ASSERT_GE(bytes.size(), 34 + expect.size() + 1);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[1], 34);
  // Bytes 2 and 3 hold the whole record length, low byte first: 34 for the header, 32 characters
  // of element text and the closing zero make 67.
  EXPECT_EQ(h[2] | (h[3] << 8), static_cast<int>(34 + expect.size() + 1));
  EXPECT_EQ(h[4] & 0x0f, kStructure);
  EXPECT_EQ(h[5], 32);
  EXPECT_EQ(h[18] | (h[19] << 8), 2);  // word count
  EXPECT_EQ(bytes.substr(34, expect.size()), expect);
  EXPECT_EQ(h[34 + expect.size()], 0);
}

// Element text is split at \x01, and a leading "(" announces the cell form, so strings containing
// either must be wrapped on storing. The second case is exactly the stored form of the integer 1;
// written as it is, it would come back as a number instead of a string.
TEST_F(CompoundTest, ElementsThatWouldBeMisreadAreStoredInCellForm) {
  Record* r = NewRecord(2, kStructure, "test", nullptr, nullptr);
  struct Case {
    const char* text;
  } cases[] = {{"(abc"}, {"(00000001000000000" "40c)"}, {"a\x01" "b"}, {"(a longer string than seven"}};
  int k = 0;
  for (const Case& c : cases) {
    Value v = Str(c.text);
    SetElement(r, k, &v);
    Value back{};
    GetElement(r, k, &back, nullptr, 0, true);
    EXPECT_EQ(TextOf(back), c.text) << "element " << k;
    ++k;
  }
  // Exactly four elements: no separator came from inside an element.
  int seps = 0;
  // Four elements need three separators. Had the \x01 inside the third string been copied
  // unchanged, the count would be 4 and the later elements would have moved up by one.
  for (const char* p = r->text; *p; ++p) seps += *p == '\x01';
  EXPECT_EQ(seps, 3);
  EXPECT_EQ(r->text[0], '(');
}

// Element k lies behind k separators, so a gap is filled with empty elements. Setting element 5 of
// an empty record gives five separators and then "x"; with "a" and "b" already there, four more
// follow "b" and elements 2 to 4 are empty. Element 5 is also the name of word 2, which lies
// beyond the two words the record was made with.
TEST_F(CompoundTest, SettingBeyondTheLastElementPads) {
  Record* r = NewRecord(2, kStructure, "test", nullptr, nullptr);
  Value x = Str("x");
  SetElement(r, 5, &x);
  EXPECT_EQ(std::string(r->text), "\x01\x01\x01\x01\x01x");
  Record* s = NewRecord(2, kStructure, "test", "a\x01" "b", nullptr);
  SetElement(s, 5, &x);
  EXPECT_EQ(std::string(s->text), "a\x01" "b\x01\x01\x01\x01x");
  Value e{};
  GetElement(s, 3, &e, nullptr, 0, false);
  EXPECT_TRUE(e.isNull());
  GetElement(s, 1, &e, nullptr, 0, false);
  EXPECT_EQ(TextOf(e), "b");
  // A long element text moves out of the record and keeps growing.
  Record* big = NewRecord(2, kStructure, "test", nullptr, nullptr);
  std::string chars(200, 'q');
  Value longValue = Str(chars.c_str());
  for (int i = 0; i < 10; ++i) SetElement(big, i, &longValue);
  // The text pointer changes when the text outgrows the record's inline block, here with ten
  // strings of 200 characters and nine separators, 2009 in all. A pointer taken from text before a
  // SetElement must not be used after it.
  EXPECT_NE(big->text, big->inlineText);
  GetElement(big, 9, &e, nullptr, 0, true);
  EXPECT_EQ(TextOf(e), chars);
}

// GrowWords raises the capacity and leaves wordCount alone, so the record still has 10 words after
// growing to 256. A refused growth changes neither.
TEST_F(CompoundTest, MoreThan256WordsIsRefused) {
  Record* r = NewRecord(10, kStructure, "test", nullptr, nullptr);
  EXPECT_TRUE(GrowWords(r, 256));
  EXPECT_EQ(r->capacity, 256);
  // Cleared so that the report examined next can only come from the call that follows.
  ClearPendingError();
  ResetErrorReports();
  EXPECT_FALSE(GrowWords(r, 257));
  EXPECT_EQ(LastErrorReport().number, kErrTooManyElements);
  EXPECT_STREQ(LastErrorReport().message, "Cannot exceed 256 elements in structure or line");
  EXPECT_EQ(r->capacity, 256);
  EXPECT_EQ(r->wordCount, 10);
  ClearPendingError();
  ResetErrorReports();
  Value x = Str("x");
  // Element 512 is the value of word 256, which would be the 257th word, so SetElement runs into
  // the same limit as GrowWords.
  SetElement(r, 2 * 256, &x);
  EXPECT_EQ(LastErrorReport().number, kErrTooManyElements);
}

// Covers the ways an element can come back: plain integer, float, long string by reference,
// bracketed string from its cell form, and a reference to another structure that had not been
// stored when its owner was written.
TEST_F(CompoundTest, StructureRoundTripThroughTheSwapFile) {
  Record* child = NewRecord(1, kArray, "child", nullptr, nullptr);
  child->flags |= recflag::kWordsBuilt;
  Value seven = Int(7);
  CopyValue(&seven, &child->words[0].value);

  Record* r = NewRecord(5, kStructure, "test", nullptr, nullptr);
  r->flags |= recflag::kWordsBuilt;
  Value f{};
  FloatToValue(&f, 2.5);
  Value longStr = Str("a string longer than seven");
  Value paren = Str("(bracketed and long enough");
  Value childCell = child->cell;
  // kResident belongs to the cell inside the Record itself. A raw copy used as a reference or as a
  // lookup key has it cleared, here and in the tests below.
  childCell.clear(kResident);
  SetWord(r, 0, Int(-42), Str("n"));
  SetWord(r, 1, f, Str("f"));
  SetWord(r, 2, longStr, Str("s"));
  SetWord(r, 3, paren, Str("p"));
  SetWord(r, 4, childCell, Str("child"));
  ASSERT_TRUE(WriteCompound(r));
  ASSERT_FALSE(child->cell.has(kMemRef)) << "the new child was stored with its owner";
  // Taken after the write, since that is when the cell receives its store reference, and before
  // the flush, after which r must not be touched.
  Value cell = r->cell;
  cell.clear(kResident);

  Flush('r');
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &cell), nullptr) << "released by the flush";
  Record* back = ReadCompound(&cell);
  ASSERT_NE(back, nullptr);
  BuildWords(back);
  ASSERT_EQ(back->wordCount, 5);
  EXPECT_EQ(ValueToInt(&back->words[0].value), -42);
  EXPECT_EQ(ValueToFloat(&back->words[1].value), 2.5);
  EXPECT_EQ(back->words[2].value.type(), kElementString) << "a long string stays a reference";
  Value full{};
  // BuildWords does not copy a long string into its word; the cell has to be resolved to get the
  // characters. The bracketed string in word 3 was stored in cell form and is readable directly.
  ResolveElementString(&back->words[2].value, &full);
  EXPECT_EQ(TextOf(full), "a string longer than seven");
  EXPECT_EQ(TextOf(back->words[3].value), "(bracketed and long enough");
  EXPECT_EQ(TextOf(back->words[4].name), "child");
  // The name was stored next to a reference to the child, so following the value has to lead to
  // the array with its 7, now under a store reference and no longer under the memory handle it
  // had.
  Record* c2 = RecordOf(&back->words[4].value);
  ASSERT_NE(c2, nullptr);
  BuildWords(c2);
  EXPECT_EQ(c2->cell.type(), kArray);
  EXPECT_EQ(ValueToInt(&c2->words[0].value), 7);
  // Loading twice yields the same Record.
  EXPECT_EQ(ReadCompound(&cell), back);
}

// In a store reference bytes 6 and 7 are the file number, but in other cells they are data.
// Filling in the file for every cell would damage the float, the date or the short string, so each
// kind is placed in one record and compared after a reload.
TEST_F(CompoundTest, ClassFileCellsKeepTheirPayloadsOnlyStoreRefsTakeTheFile) {
  uint16_t file = OpenClassFile("data.qns");
  ASSERT_GE(file, 2);
  Record* sub = NewRecord(1, kStructure, "sub", nullptr, nullptr);
  sub->flags |= recflag::kWordsBuilt;
  SetWord(sub, 0, Int(99), Str("x"));
  Record* r = NewRecord(4, kArray, "test", nullptr, nullptr);
  r->flags |= recflag::kWordsBuilt;
  Value f{};
  FloatToValue(&f, 2.5);  // bytes 6-7 of the double are 0x4004
  Value d{};
  IntToValue(&d, 0x00030002);
  d.setTypeByte(kDate);
  Value subCell = sub->cell;
  subCell.clear(kResident);
  SetWord(r, 0, f, Str("(abcdef"));  // bytes 6-7 of a short string are characters
  // A structure reference may stand as the name of a word as well as its value, and the stored
  // child has to be found through either.
  SetWord(r, 1, d, subCell);
  ASSERT_TRUE(WriteCompound(r));
  EXPECT_EQ(r->cell.word6(), file);
  EXPECT_FALSE(r->cell.has(kTemporary));
  Value cell = r->cell;
  cell.clear(kResident);
  Flush('r');

  Record* back = ReadCompound(&cell);
  ASSERT_NE(back, nullptr);
  BuildWords(back);
  EXPECT_EQ(back->cell.type(), kArray);
  EXPECT_EQ(ValueToFloat(&back->words[0].value), 2.5);
  EXPECT_EQ(TextOf(back->words[0].name), "(abcdef");
  EXPECT_EQ(back->words[1].value.type(), kDate);
  EXPECT_EQ(back->words[1].value.u32(), 0x00030002u);
  // The reference to sub carries the number of the class file, which RecordOf needs in order to
  // read the record from the right place.
  EXPECT_EQ(back->words[1].name.word6(), file);
  Record* s2 = RecordOf(&back->words[1].name);
  ASSERT_NE(s2, nullptr);
  BuildWords(s2);
  EXPECT_EQ(ValueToInt(&s2->words[0].value), 99);
}

TEST_F(CompoundTest, TextRoundTripKeepsEveryLine) {
  Record* top = NewRecord(0, kText, "test", "first line", nullptr);
  Record* l1 = NewRecord(0, kText, "test", "  second", top);
  Record* l2 = NewRecord(0, kText, "test", "third", l1);
  EXPECT_EQ(top->lineCount, 2u);
  EXPECT_EQ(l1->cell.word4(), 1);
  EXPECT_EQ(l2->cell.word4(), 2);
  EXPECT_EQ(l1->indent, 2);
  ASSERT_TRUE(WriteCompound(l2)) << "a line writes its top";
  EXPECT_FALSE(top->cell.has(kMemRef));
  // The lines share the store reference of their top and differ in word4() alone, which is why a
  // line's cell can be made from topCell by setting the line number.
  EXPECT_EQ(l2->cell.u32(), top->cell.u32());
  Value topCell = top->cell, line2 = l2->cell;
  topCell.clear(kResident);
  line2.clear(kResident);
  Flush('r');

  // Read before the top on purpose: a line can be the first part of a text to be asked for.
  Record* b2 = ReadCompound(&line2);
  ASSERT_NE(b2, nullptr);
  EXPECT_STREQ(b2->text, "third");
  Value line1 = topCell;
  line1.setWord4(1);
  Record* b1 = ReadCompound(&line1);
  ASSERT_NE(b1, nullptr);
  EXPECT_STREQ(b1->text, "  second");
  EXPECT_EQ(b1->indent, 2);
  Record* bt = ReadCompound(&topCell);
  ASSERT_NE(bt, nullptr);
  EXPECT_STREQ(bt->text, "first line");
  EXPECT_EQ(bt->lineCount, 2u);
  EXPECT_EQ(b1->owner, bt);

  // A changed line reaches the file through its top; the other lines stay.
  std::strcpy(b1->text, "changed");
  // Text written directly into the buffer is not noticed by the store; without this mark the flush
  // would have no reason to write it. "changed" is shorter than "  second", so it fits the
  // existing buffer.
  MarkChanged(b1);
  Flush('r');
  Record* again = ReadCompound(&line1);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->text, "changed");
  Value beyond = topCell;
  beyond.setWord4(3);
  ResetErrorReports();
  ClearPendingError();
  EXPECT_EQ(ReadCompound(&beyond), nullptr);
  EXPECT_STREQ(LastErrorReport().message, "Cannot read line 4 of text");
}

TEST_F(CompoundTest, LongStringBecomesATextInTheSwapFile) {
  std::string chars(300, 'z');
  chars[150] = '\r';  // a one-line text keeps a line break inside it
  Record* t = NewTextFromString(chars.c_str(), static_cast<int>(chars.size()));
  ASSERT_NE(t, nullptr);
  // NewTextFromString stores the text itself: the cell is already a store reference into file 1
  // with no WriteCompound call here.
  EXPECT_FALSE(t->cell.has(kMemRef));
  EXPECT_EQ(t->cell.word6(), 1);
  Value cell = t->cell;
  cell.clear(kResident);
  Flush('r');
  Record* back = ReadCompound(&cell);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back->text), chars);
}

// ReadCompound answers null when the type in the cell differs from the stored one, when the record
// number is 0, and when the record holds something other than a compound.
TEST_F(CompoundTest, BadRecordsReadAsNull) {
  Record* r = NewRecord(1, kStructure, "test", "abc", nullptr);
  ASSERT_TRUE(WriteCompound(r));
  Value cell = r->cell;
  cell.clear(kResident);
  Flush('r');
  Value asText = cell;
  asText.setTypeByte(kText);
  EXPECT_EQ(ReadCompound(&asText), nullptr) << "stored type disagrees";
  Value nowhere = cell;
  nowhere.setU32(0);
  EXPECT_EQ(ReadCompound(&nowhere), nullptr);
  // A string record is not a compound record.
  Value s = Str("a long string of the swap file");
  Value stored{};
  ASSERT_TRUE(StoreString(&s, 1, &stored));
  Value wrong = stored;
  // Size and type are changed to make the string's cell look like a structure reference. Only the
  // record itself can then show the mismatch, and the last check makes sure the failed read left
  // the string readable.
  wrong.setSize(32);
  wrong.setTypeByte(kStructure);
  EXPECT_EQ(ReadCompound(&wrong), nullptr);
  EXPECT_EQ(TextOf(*ReadStoredString(&stored)), "a long string of the swap file");
}

TEST_F(CompoundTest, ResolveWordChecksTheIndex) {
  Record* r = NewRecord(2, kStructure, "test", "1\x01" "a\x01" "2\x01" "b", nullptr);
  Value ref = r->cell;
  ref.clear(kResident);
  // In an element reference the size is 33 plus the word index, so 34 means word 1, whose name is
  // "b".
  ref.setSize(33 + 1);
  Word* w = ResolveWord(4, &ref);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w->name), "b");
  EXPECT_TRUE(r->flags & recflag::kChanged);
  // Index 2 is one past the end of a record with two words, and must be refused with an error
  // instead of growing the record.
  ref.setSize(33 + 2);
  ResetErrorReports();
  ClearPendingError();
  EXPECT_EQ(ResolveWord(0, &ref), nullptr);
  EXPECT_EQ(LastErrorReport().number, kErrBadWordData);
  // Assigning through an element reference.
  ref.setSize(33 + 0);
  Value v = Int(5);
  AssignElement(&ref, &v);
  EXPECT_EQ(ValueToInt(&r->words[0].value), 5);
}

TEST_F(CompoundTest, NewRecordWrittenOnceIsOnlyReachableUnderItsStoreRef) {
  Record* r = NewRecord(1, kStructure, "test", "x", nullptr);
  // A copy, because the write replaces the contents of r->cell. Before the write the record is
  // cached under its memory handle, afterwards under its store reference, and the old entry has to
  // go.
  Value oldKey = r->cell;
  ASSERT_NE(CacheLookup(kRecordCacheKind, &oldKey), nullptr);
  ASSERT_TRUE(WriteCompound(r));
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &oldKey), nullptr);
  Value key = r->cell;
  key.clear(kResident);
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &key), &r->cell);
  // The walk takes a plain function, so the lambda captures nothing and gets its state through the
  // void pointer. Seeing the object once proves that the write moved the entry; two entries would
  // make the flush release the record twice.
  struct Count {
    Value* object;
    int seen;
  } count{&r->cell, 0};
  CacheForEach(
      kRecordCacheKind,
      [](Value* e, void* c) {
        Count* k = static_cast<Count*>(c);
        if (e == k->object) ++k->seen;
        return CacheVisit::kKeep;
      },
      &count);
  EXPECT_EQ(count.seen, 1);
  Flush('r');  // released once (ASan reports a second release)
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &key), nullptr);
}

TEST_F(CompoundTest, CopyAndDelete) {
  uint16_t file = OpenClassFile("copy.qns");
  Record* r = NewRecord(1, kStructure, "test", nullptr, nullptr);
  r->flags |= recflag::kWordsBuilt;
  SetWord(r, 0, Int(3), Str("three"));
  ASSERT_TRUE(WriteCompound(r));
  Record* c = CopyCompound(file, r);
  ASSERT_NE(c, nullptr);
  // The copy is a record of its own, so deleting the original cannot take the copied elements with
  // it.
  EXPECT_NE(c->cell.u32(), r->cell.u32());
  EXPECT_EQ(c->cell.word6(), file);
  Value copyCell = c->cell, origCell = r->cell;
  copyCell.clear(kResident);
  origCell.clear(kResident);
  DeleteCompound(&origCell);
  // DeleteCompound also sets the cell it is given to null, so that variable cannot be used to
  // reach the deleted record.
  EXPECT_TRUE(origCell.isNull());
  Flush('r');  // r is released now: only the saved cells are used below
  Record* cb = ReadCompound(&copyCell);
  ASSERT_NE(cb, nullptr);
  BuildWords(cb);
  EXPECT_EQ(ValueToInt(&cb->words[0].value), 3);
  EXPECT_EQ(TextOf(cb->words[0].name), "three");
}

// The record has never been written when it is locked. LockCompound stores it first, since a lock
// in the file needs a record there.
TEST_F(CompoundTest, LockingKeepsTheRecordAndLocksItInTheFile) {
  Record* r = NewRecord(1, kStructure, "test", "5", nullptr);
  Value cell = r->cell;
  cell.clear(kResident);
  ASSERT_TRUE(LockCompound(&cell));
  EXPECT_TRUE(r->cell.has(kLocked));
  // Read from the record again because locking has changed its reference; the earlier cell still
  // holds the memory handle. kLocked is cleared along with kResident so that the copy is an
  // ordinary reference.
  Value stored = r->cell;
  stored.clear(kResident | kLocked);
  EXPECT_TRUE(IsRecordLocked(StoreRef{stored.u32(), 0, stored.word6()}));
  EXPECT_FALSE(LockCompound(&stored)) << "locking a locked record fails";
  Flush('r');
  // Flush('r') would normally release a stored record. The lock prevents that, so pointers to a
  // locked Record stay valid across a flush until it is unlocked.
  EXPECT_EQ(RecordOf(&stored), r) << "a locked record keeps its address";
  EXPECT_TRUE(UnlockCompound(&stored));
  EXPECT_FALSE(IsRecordLocked(StoreRef{stored.u32(), 0, stored.word6()}));
  EXPECT_FALSE(r->cell.has(kLocked));
}

TEST_F(CompoundTest, SameStringTwiceInAClassFileIsStoredOnce) {
  uint16_t file = OpenClassFile("strings.qns");
  Value s = Str("twenty characters ok");
  ASSERT_EQ(TextOf(s).size(), 20u);
  Value a{}, b{};
  ASSERT_TRUE(StoreString(&s, file, &a));
  ASSERT_TRUE(StoreString(&s, file, &b));
  EXPECT_NE(a.u32(), 0u);
  EXPECT_EQ(a.u32(), b.u32());
  EXPECT_EQ(a.word6(), file);
  // The same length with a difference in case only, so sharing has to depend on the exact
  // characters.
  Value other = Str("twenty characters OK");
  Value c{};
  ASSERT_TRUE(StoreString(&other, file, &c));
  EXPECT_NE(c.u32(), a.u32());
  EXPECT_EQ(TextOf(*ReadStoredString(&a)), "twenty characters ok");
  EXPECT_EQ(TextOf(*ReadStoredString(&c)), "twenty characters OK");
  // The swap file does not share.
  Value d{}, e{};
  ASSERT_TRUE(StoreString(&s, 1, &d));
  ASSERT_TRUE(StoreString(&s, 1, &e));
  EXPECT_NE(d.u32(), e.u32());
}

}  // namespace

namespace {

TEST_F(CompoundTest, WritingAStackFrameIsRefused) {
  Value frame{};
  frame.setTypeByte(kFramePointer);
  frame.Put16(2, 3);
  // The cell's type is enough to show that there is no record to write, so the call fails with an
  // error report.
  EXPECT_FALSE(WriteCompoundValue(&frame));
  EXPECT_EQ(LastErrorReport().number, kErrWriteOfStack);
  EXPECT_STREQ(LastErrorReport().message, "Attempt to write stack");
}

TEST_F(CompoundTest, ARecordBeyondTheLimitIsRefusedAndKeptInMemory) {
  Record* r = NewRecord(256, kStructure, "big", nullptr, nullptr);
  // kChanged matters to the end of the test: it must survive the failed write, as it is what makes
  // the flush keep the record.
  r->flags |= recflag::kWordsBuilt | recflag::kChanged;
  std::string chars(200, 'w');
  Value big = Str(chars.c_str());
  for (int i = 0; i < 256; ++i) CopyValue(&big, &r->words[i].value);  // 256 x 200 bytes > 32,767
  Value small = Int(1);
  CopyValue(&small, &r->words[0].name);
  EXPECT_FALSE(WriteCompound(r));
  EXPECT_EQ(LastErrorReport().number, kErrWriteTooLong);
  // Header, 256 strings, the cell form of the one name, 510 separators, the zero.
  std::string message = "Record size " + std::to_string(34 + 256 * 200 + 22 + 510 + 1) + " is too long, limit 32767";
  // There are 512 elements, but the name of the last word is empty and trailing empty elements get
  // no separator. The last one written is element 510, the value of word 255, with 510 separators
  // before it. The sum is 34 + 51,200 + 22 + 510 + 1 = 51,767.
  EXPECT_EQ(std::string(LastErrorReport().message), message);
  EXPECT_TRUE(r->flags & recflag::kChanged);
  Flush('r');
  EXPECT_EQ(HandleGet(r->handle), r) << "kept: its changes are not in the file";
  EXPECT_EQ(TextOf(r->words[255].value), chars);
}

// Taking a lock in multi-user mode reads the record from the file again, and the file wins over an
// unsaved local change. Changes to a shared record therefore have to be made after locking it.
TEST_F(CompoundTest, LockingInMultiUserModeReloadsTheStoredElements) {
  OpenClassFile("shared.qns");
  Record* r = NewRecord(1, kStructure, "mine", "old", nullptr);
  ASSERT_TRUE(WriteCompound(r));
  Value cell = r->cell;
  cell.clear(kResident);
  // Another station rewrites the record meanwhile.
  Record* other = NewRecord(1, kStructure, "theirs", "theirs", nullptr);
  other->flags |= recflag::kChanged;
  ASSERT_TRUE(WriteCompound(other));
  std::string theirs = Stored(other->cell);
  StoreRef ref{cell.u32(), 0, cell.word6()};
  // Puts the other record's bytes over r's record directly in the file, past the cache, so the
  // copy of r in memory is out of date without knowing it.
  ASSERT_TRUE(WriteRecord(static_cast<int>(theirs.size()), 0, theirs.data(), ref));
  ASSERT_GE(r->textSize, sizeof "st");
  std::strcpy(r->text, "st");  // a local change that fits the record's own text block
  MarkChanged(r);
  SetMultiUser(true);
  bool locked = LockCompound(&cell);
  // Switched back before the assertion, because a failing ASSERT leaves the test at once and would
  // carry multi-user mode into the tests after it.
  SetMultiUser(false);
  ASSERT_TRUE(locked);
  EXPECT_STREQ(r->text, "theirs") << "the other station's update is not overwritten";
  EXPECT_TRUE(UnlockCompound(&cell));
}

// What a release means depends on whether the record was stored. One that was never written is
// gone for good and its handle reads as null; a written one leaves memory and the cache and is
// loaded again from the file on the next RecordOf.
TEST_F(CompoundTest, ReleasedRecordsAreGoneFromMemoryOnly) {
  Record* fresh = NewRecord(1, kStructure, "new", "1", nullptr);
  Handle h = fresh->handle;
  Value freshCell = fresh->cell;
  freshCell.clear(kResident);
  ReleaseValue(&freshCell);
  EXPECT_EQ(HandleGet(h), nullptr);
  EXPECT_EQ(RecordOf(&freshCell), nullptr) << "a stale handle reads as null";

  Record* stored = NewRecord(1, kStructure, "stored", "2", nullptr);
  ASSERT_TRUE(WriteCompound(stored));
  Value cell = stored->cell;
  cell.clear(kResident);
  ReleaseValue(&cell);
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &cell), nullptr);
  Record* back = RecordOf(&cell);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->text, "2");
}

TEST_F(CompoundTest, AppendingToAStoredTextWhoseTopWasReleased) {
  Record* top = NewRecord(0, kText, "t", "one", nullptr);
  Record* l1 = NewRecord(0, kText, "t", "two", top);
  ASSERT_TRUE(WriteCompound(l1));
  Value topCell = top->cell, line1 = l1->cell;
  topCell.clear(kResident);
  line1.clear(kResident);
  Flush('r');
  Record* b1 = ReadCompound(&line1);
  ASSERT_NE(b1, nullptr);
  ReleaseValue(&topCell);  // the line stays, its top goes
  // Releasing the top clears the owner pointer of lines still in memory, so they do not point to
  // freed memory. Code that uses owner has to expect null here.
  EXPECT_EQ(b1->owner, nullptr);
  Record* l2 = NewRecord(0, kText, "t", "three", b1);
  ASSERT_NE(l2, nullptr);
  // With no owner to ask, the line count must come from the stored top, found through the
  // reference the lines share. It holds one further line, so the new one is number 2.
  EXPECT_EQ(l2->cell.word4(), 2);
  EXPECT_EQ(l2->cell.u32(), topCell.u32());
  ASSERT_TRUE(WriteCompound(l2));
  Value line2 = l2->cell;
  line2.clear(kResident);
  Flush('r');
  Record* again = ReadCompound(&line2);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->text, "three");
  Record* t = ReadCompound(&topCell);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->lineCount, 2u);
  EXPECT_STREQ(t->text, "one");
}

}  // namespace

namespace {

// A text too long for one record is spread over several, while its lines are still addressed by
// the top's reference and a line number.
TEST_F(CompoundTest, ALongTextContinuesInFurtherRecords) {
  uint16_t file = OpenClassFile("long.qns");
  constexpr int kLines = 2000;  // about 90,000 characters: three records
  auto lineText = [](int n) { return "line " + std::to_string(n) + " of a text that is long enough"; };
  Record* top = NewRecord(0, kText, "t", lineText(0).c_str(), nullptr);
  Record* last = top;
  // Each new line is appended after the previous one, so the loop index and the line number agree.
  for (int n = 1; n < kLines; ++n) last = NewRecord(0, kText, "t", lineText(n).c_str(), last);
  ASSERT_TRUE(WriteCompound(top));
  EXPECT_EQ(top->cell.word6(), file);
  Value topCell = top->cell;
  topCell.clear(kResident);
  std::string head = Stored(topCell, 40);
  ASSERT_GE(head.size(), 34u);
  // Header byte 1 tells the two forms apart: 34 for a text in a single record, 35 for one that
  // continues in others.
  EXPECT_EQ(static_cast<uint8_t>(head[1]), 35) << "the continued-lines form";
  Flush('r');

  Value cell = topCell;
  // Picks lines from the start, the middle and the end, so that the lookup has to go into the
  // continuation records too.
  for (int n : {0, 1, 700, 1500, kLines - 1}) {
    cell.setWord4(static_cast<uint16_t>(n));
    Record* line = ReadCompound(&cell);
    ASSERT_NE(line, nullptr) << n;
    EXPECT_EQ(std::string(line->text), lineText(n));
  }
  cell.setWord4(1500);
  Record* changed = ReadCompound(&cell);
  std::strcpy(changed->text, "changed");
  MarkChanged(changed);
  Flush('r');
  EXPECT_STREQ(ReadCompound(&cell)->text, "changed");
  cell.setWord4(kLines - 1);
  EXPECT_EQ(std::string(ReadCompound(&cell)->text), lineText(kLines - 1));

  // Shortened to a few lines, the text is one record again.
  Record* t = ReadCompound(&topCell);
  t->lineCount = 3;
  MarkChanged(t);
  ASSERT_TRUE(WriteCompound(t));
  EXPECT_EQ(static_cast<uint8_t>(Stored(topCell, 40)[1]), 34);
  Flush('r');
  cell.setWord4(2);
  EXPECT_EQ(std::string(ReadCompound(&cell)->text), lineText(2));
  DeleteCompound(&topCell);
}

}  // namespace

namespace {

// Records come from a pool of their own, but the memory counters see each one
// as the allocator would: made records raise the far bytes by the same amount
// for each, releasing them brings the counters back, and a released record's
// memory serves the next one.
TEST_F(CompoundTest, RecordsAreChargedToTheMemoryCountersOneByOne) {
  MemoryCounters before = Memory();
  std::vector<Value> cells;
  for (int i = 0; i < 1000; ++i) {
    Record* r = NewRecord(2, kStructure, "test", nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    Value ref{};
    CopyValue(&r->cell, &ref);  // a reference to it, as a variable holds one
    cells.push_back(ref);
  }
  MemoryCounters made = Memory();
  int32_t per = (made.farBytes - before.farBytes) / 1000;
  // The division above drops any remainder, so multiplying back exposes records that were charged
  // different amounts.
  EXPECT_EQ(made.farBytes - before.farBytes, per * 1000) << "every record is charged the same";
  EXPECT_GT(per, static_cast<int32_t>(offsetof(Record, inlineText)));
  // Taken modulo 65,536, so a 16-bit count that wraps still gives the right difference: from
  // 65,000 to 464 is 1,000.
  EXPECT_EQ(static_cast<uint16_t>(made.farBlocks - before.farBlocks), 1000);
  for (Value& c : cells) ReleaseValue(&c);
  EXPECT_EQ(Memory().farBytes, before.farBytes);
  EXPECT_EQ(Memory().farBlocks, before.farBlocks);
  Record* again = NewRecord(2, kStructure, "test", nullptr, nullptr);
  ASSERT_NE(again, nullptr);
  Value w = Str("a");  // an element text that fits the record's own block
  SetElement(again, 1, &w);
  Value got{};
  GetElement(again, 1, &got, nullptr, 0, true);
  EXPECT_STREQ(ValueToText(&got), "a");
  // Unchanged by the SetElement, since the text stayed in the block already charged with the
  // record.
  EXPECT_EQ(Memory().farBytes, before.farBytes + per);
  Value c{};
  CopyValue(&again->cell, &c);
  ReleaseValue(&c);
}

}  // namespace

namespace {

// Records made in memory are held by the record cache without hashing: many
// of them leave the hash table at its size, each is found under its own cell
// (and no other), a walk that removes some of them meets every one exactly
// once, and removal by any way (the walk, release, first write) leaves the
// others reachable.
TEST_F(CompoundTest, RecordsMadeInMemoryAreFoundWithoutTheHashTable) {
  const int slotsBefore = CacheOf(kRecordCacheKind)->slots;
  // The environment may have records of its own in the cache, so later counts are compared with
  // this and not with zero.
  const int occupiedBefore = CacheOccupied(kRecordCacheKind);
  constexpr int kCount = 20000;
  std::vector<Record*> made;
  for (int i = 0; i < kCount; ++i) made.push_back(NewRecord(1, kStructure, "test", nullptr, nullptr));
  EXPECT_EQ(CacheOf(kRecordCacheKind)->slots, slotsBefore) << "new records do not grow the hash table";
  EXPECT_EQ(CacheOccupied(kRecordCacheKind), occupiedBefore + kCount);
  for (int i : {0, 1, kCount / 2, kCount - 1}) {
    Value key = made[static_cast<size_t>(i)]->cell;
    key.clear(kResident);
    EXPECT_EQ(CacheLookup(kRecordCacheKind, &key), &made[static_cast<size_t>(i)]->cell) << i;
    Value other = key;
    // Finding the handle is not enough for a match; the rest of the key has to agree as well.
    other.setWord4(7);  // same handle, another key
    EXPECT_EQ(CacheLookup(kRecordCacheKind, &other), nullptr);
  }
  // A walk that removes every third record it meets.
  struct Walk {
    std::vector<Record*>* made;
    int seen = 0;
    int removed = 0;
  } walk{&made};
  CacheForEach(
      kRecordCacheKind,
      [](Value* e, void* c) {
        Walk* w = static_cast<Walk*>(c);
        // Cache entries point to the cell of a Record, and this cast relies on the cell being its
        // first member.
        Record* r = reinterpret_cast<Record*>(e);
        // Entries that are not one-word records still held in memory are left alone, so the count
        // covers the records made by this test.
        if (r->wordCount != 1 || !r->cell.has(kMemRef)) return CacheVisit::kKeep;
        ++w->seen;
        if (w->seen % 3 == 0) {
          ++w->removed;
          return CacheVisit::kRemove;
        }
        return CacheVisit::kKeep;
      },
      &walk);
  EXPECT_EQ(walk.seen, kCount) << "every record met once";
  // Every third of 20,000 means 6,666 removed and 13,334 left. Removal during the walk must not
  // make it skip an entry or meet one again.
  EXPECT_EQ(CacheOccupied(kRecordCacheKind), occupiedBefore + kCount - walk.removed);
  int found = 0;
  for (Record* r : made) {
    Value key = r->cell;
    if (CacheLookup(kRecordCacheKind, &key) == &r->cell) ++found;
  }
  EXPECT_EQ(found, kCount - walk.removed);
  // Put back what the walk took out; release some; write one.
  for (Record* r : made) CacheInsert(kRecordCacheKind, &r->cell);
  EXPECT_EQ(CacheOccupied(kRecordCacheKind), occupiedBefore + kCount) << "never entered twice";
  for (int i = 0; i < kCount; i += 2) {
    Value cell = made[static_cast<size_t>(i)]->cell;
    cell.clear(kResident);
    ReleaseValue(&cell);
  }
  // The even indexes have been released and their pointers in made are dead; from here on only odd
  // ones may be used.
  EXPECT_EQ(CacheOccupied(kRecordCacheKind), occupiedBefore + kCount / 2);
  Record* written = made[1];
  Value oldKey = written->cell;
  ASSERT_TRUE(WriteCompound(written));
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &oldKey), nullptr);
  Value key = written->cell;
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &key), &written->cell);
  // Starts at 3 because record 1 now has a store reference and was checked above. Moving it out
  // must not disturb the others.
  for (int i = 3; i < kCount; i += 2) {
    Value k = made[static_cast<size_t>(i)]->cell;
    ASSERT_EQ(CacheLookup(kRecordCacheKind, &k), &made[static_cast<size_t>(i)]->cell) << i;
  }
}

}  // namespace

namespace {

// The collector frees the structures of ended methods that nothing refers
// to. Runs that free little are spaced out (a program whose structures stay
// is not made to mark them again and again); a run that frees much brings
// the spacing back.
TEST_F(CompoundTest, TheCollectorSpacesOutRunsThatFreeLittle) {
  constexpr Handle kFrame = 12345;
  std::vector<Record*> holders;
  // Makes records that stay referenced: each is tied to the frame and also copied into a word of a
  // holder. Ending the frame then makes them candidates for the collector, which has to find them
  // through the holders. The holders themselves are not tied to the frame.
  auto holdNew = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (holders.empty() || holders.back()->wordCount == 256) {
        Record* h = NewRecord(0, kStructure, "holder", nullptr, nullptr);
        ASSERT_TRUE(GrowWords(h, 256));
        holders.push_back(h);
      }
      Record* r = NewRecord(1, kStructure, "kept", nullptr, nullptr);
      MarkFrameBorn(r, kFrame);
      Record* h = holders.back();
      CopyValue(&r->cell, &h->words[h->wordCount].value);
      // GrowWords provides capacity only, so the count is kept by hand; at 256 the next record
      // starts a new holder.
      ++h->wordCount;
    }
    FrameEnded(kFrame);
  };
  CollectLeftBehind();  // a fresh start: nothing left behind
  holdNew(4096);
  ASSERT_EQ(LeftBehindCount(), 4096);
  CollectIfDue();
  // The count is of records waiting to be looked at, so a run sets it to 0 even though it frees
  // none of these.
  EXPECT_EQ(LeftBehindCount(), 0) << "due at 4096";
  EXPECT_EQ(CollectLeftBehind(), 0) << "everything is referenced";
  // Spaced out now: as many again as are in memory do not make it due.
  holdNew(4096 + 200);
  CollectIfDue();
  EXPECT_EQ(LeftBehindCount(), 4096 + 200) << "not due yet";
  // Structures nothing refers to make the next run free much.
  for (int i = 0; i < 20000; ++i) {
    Record* r = NewRecord(1, kStructure, "dead", nullptr, nullptr);
    MarkFrameBorn(r, kFrame);
  }
  FrameEnded(kFrame);
  CollectIfDue();
  EXPECT_EQ(LeftBehindCount(), 0);
  // And the spacing is back to 1: as many as are in memory make it due.
  const int inMemory = CacheOccupied(kRecordCacheKind);
  holdNew(inMemory);
  CollectIfDue();
  EXPECT_EQ(LeftBehindCount(), 0) << "due again at the records in memory";
  for (Record* h : holders) {
    Value c{};
    CopyValue(&h->cell, &c);
    ReleaseValue(&c);
  }
}

}  // namespace
