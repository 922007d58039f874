// The B-tree index: page layout, split, delete with borrow and merge, the
// lookup modes, the key form of Values, damaged pages.
#include "runtime/errornumbers.h"
#include "store/btree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/inspect.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace {

constexpr int kL = 5;  // kind byte and a 4-byte big-endian number

// The number is stored high byte first so that comparing bytes gives numeric order: 255 ends in 00
// FF and 256 in 01 00. Byte 40 lies beyond kL and takes no part in the comparison, which lets a
// test tell a stored entry from a new one with the same key.
IndexEntry Key(uint32_t n) {
  IndexEntry e{};
  e.b[0] = 1;
  e.b[1] = static_cast<uint8_t>(n >> 24);
  e.b[2] = static_cast<uint8_t>(n >> 16);
  e.b[3] = static_cast<uint8_t>(n >> 8);
  e.b[4] = static_cast<uint8_t>(n);
  e.b[40] = static_cast<uint8_t>(n * 3);  // payload beyond L
  return e;
}
uint32_t Number(const IndexEntry& e) {
  return (static_cast<uint32_t>(e.b[1]) << 24) | (static_cast<uint32_t>(e.b[2]) << 16) |
         (static_cast<uint32_t>(e.b[3]) << 8) | e.b[4];
}

// A decoded copy of one index page. m is the count as stored and can exceed the number of entries
// in e, which LoadPage stops at 20; p0 is the child to the left of the first entry, 0 in a leaf.
struct PageView {
  int m = 0;
  uint32_t p0 = 0;
  std::vector<IndexEntry> e;
};

// Decodes the page straight from its record in file 2, without the index code under test. The
// count is at byte 2, the left child at bytes 4 to 7 with the low byte first, and entries of 48
// bytes start at byte 8, so a full page takes 8 + 20 * 48 = 968 bytes. An unreadable record gives
// an empty view with m = 0.
PageView LoadPage(uint32_t pos) {
  uint8_t b[kLargeData] = {};
  PageView v;
  if (ReadRecord(kLargeData, b, StoreRef{pos, 0, 2}) <= 0) return v;
  v.m = b[2];
  v.p0 = static_cast<uint32_t>(b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24));
  for (int i = 0; i < v.m && i < 20; ++i) {
    IndexEntry e;
    std::memcpy(e.b, b + 8 + 48 * i, 48);
    v.e.push_back(e);
  }
  return v;
}

// Checks the B-tree shape; returns the height, -1 when broken.
int CheckShape(uint32_t pos, bool root, std::vector<uint32_t>& keys) {
  PageView p = LoadPage(pos);
  // Every page but the root must be at least half full, 10 of 20 entries.
  if (!root && (p.m < 10 || p.m > 20)) return -1;
  if (p.m > 20) return -1;
  // -2 means that no child has been measured yet. It must differ from 0, the height of an absent
  // child, and from -1, the sign of a broken subtree.
  int height = -2;
  // The first child sets the height and the others must match it. In a leaf all children are 0, so
  // the height stays 0 and the leaf itself returns 1; a page with both absent and present children
  // fails.
  auto sub = [&](uint32_t child) {
    int h = child ? CheckShape(child, false, keys) : 0;
    if (h < 0) return false;
    if (height == -2) height = h;
    return height == h;
  };
  if (!sub(p.p0)) return -1;
  // Left child first, then each entry followed by its right subtree: the keys are gathered in tree
  // order. Their order is not checked here.
  for (int i = 0; i < p.m; ++i) {
    keys.push_back(Number(p.e[static_cast<size_t>(i)]));
    if (!sub(p.e[static_cast<size_t>(i)].right())) return -1;
  }
  return height + 1;
}

// Callback for IndexWalk. The context must be a vector of uint32_t, as the cast cannot check it.
bool Collect(const IndexEntry& e, void* context) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(Number(e));
  return true;
}

// Gives each test a fresh directory with a swap file and an index file. The bool parameter exists
// only for the TEST_P case; the TEST_F cases have no parameter and must not call GetParam.
class BTreeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quen-bt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // With this flag set, errors are recorded for LastErrorReport instead of ending the program.
    FlagSet(sysflag::kSystemUp);
    ClearPendingError();
    ResetErrorReports();
    SetMultiUser(false);
    // The swap file is opened before the index file. The helpers and tests name the index as file
    // 2 in every StoreRef and FileRoot call, hence the check of the number below.
    OpenSwapFile((dir_ + "/swapfile.qns").c_str(), false);
    UseRecordFile(1, false, (dir_ + "/index.qns").c_str());
    ASSERT_EQ(CurrentFileNumber(), 2);
  }
  void TearDown() override {
    // The files are closed while their directory still exists, and the global mode, error and flag
    // are put back for the next test.
    CloseAllRecordFiles(false);
    SetMultiUser(false);
    ClearPendingError();
    FlagClear(sysflag::kSystemUp);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A failed ASSERT returns from this helper only; the calling test goes on with the keys inserted
  // so far.
  void InsertAll(const std::vector<uint32_t>& keys) {
    for (uint32_t k : keys) ASSERT_TRUE(IndexInsertEntry(Key(k), kL, nullptr)) << k;
  }
  // Returns the keys in the order the index itself delivers them, so comparing with a sorted list
  // checks both content and order.
  std::vector<uint32_t> Walk() {
    std::vector<uint32_t> out;
    EXPECT_TRUE(IndexWalk(2, Collect, &out));
    return out;
  }
  std::string dir_;
};

// A page holds 20 entries, so the 21st insert splits it: 1 to 10 stay left, 11 moves up into a new
// root, 12 to 21 go right.
TEST_F(BTreeTest, TwentyOneInsertsSplitTheRoot) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 21; ++i) keys.push_back(i);
  InsertAll(keys);
  uint32_t root = FileRoot(2);
  ASSERT_NE(root, 0u);
  PageView r = LoadPage(root);
  ASSERT_EQ(r.m, 1);
  EXPECT_EQ(Number(r.e[0]), 11u);
  PageView left = LoadPage(r.p0), right = LoadPage(r.e[0].right());
  EXPECT_EQ(left.m, 10);
  EXPECT_EQ(right.m, 10);
  EXPECT_EQ(Number(left.e[0]), 1u);
  EXPECT_EQ(Number(right.e[0]), 12u);
  EXPECT_EQ(left.p0, 0u);
  // The stored page: marker, count, 968 bytes, flag byte clear.
  uint8_t raw[kLargeData];
  ReadRecord(kLargeData, raw, StoreRef{root, 0, 2});
  EXPECT_EQ(raw[0], 0x11);
  EXPECT_EQ(raw[1], 0x00);
  EXPECT_EQ(raw[3], 0x00);
  EXPECT_EQ(Walk(), keys);
}

TEST_F(BTreeTest, DuplicateInsertChangesNothing) {
  InsertAll({5, 3, 9});
  IndexEntry again = Key(3);
  again.b[40] = 0xEE;  // differs beyond L
  IndexEntry existing;
  bool present = false;
  // Key(3) carries 3 * 3 = 9 in byte 40. Getting 9 back rather than 0xEE shows that the stored
  // entry was returned and not overwritten; present tells a duplicate from another reason for
  // false.
  EXPECT_FALSE(IndexInsertEntry(again, kL, &existing, &present));
  EXPECT_TRUE(present);
  EXPECT_EQ(existing.b[40], static_cast<uint8_t>(9));
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{3, 5, 9}));
}

TEST_F(BTreeTest, DeleteBorrowsFromARichNeighbour) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 23; ++i) keys.push_back(i);
  InsertAll(keys);  // root [11], left 1..10, right 12..23
  IndexEntry removed;
  // The left leaf falls to 9 entries, one below the minimum, while the right one has 12. (12 - 9)
  // / 2 = 1 entry moves through the root: 11 goes down to the left and 12 becomes the separator,
  // leaving 10 and 11 entries.
  ASSERT_TRUE(IndexDeleteEntry(Key(1), kL, &removed));
  EXPECT_EQ(Number(removed), 1u);
  PageView r = LoadPage(FileRoot(2));
  ASSERT_EQ(r.m, 1);
  EXPECT_EQ(Number(r.e[0]), 12u);
  EXPECT_EQ(LoadPage(r.p0).m, 10);
  EXPECT_EQ(LoadPage(r.e[0].right()).m, 11);
  EXPECT_EQ(LastErrorReport().number, 0);
}

TEST_F(BTreeTest, DeleteMergesAndTheRootShrinks) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 21; ++i) keys.push_back(i);
  InsertAll(keys);
  uint32_t oldRoot = FileRoot(2);
  ASSERT_TRUE(IndexDeleteEntry(Key(21), kL, nullptr));  // right leaf 9, left 10: merge
  uint32_t root = FileRoot(2);
  // The merged page takes 10 left entries, the separator 11 and 9 right entries, exactly 20. That
  // empties the old root, so the merged leaf becomes the root.
  EXPECT_NE(root, oldRoot);
  PageView r = LoadPage(root);
  EXPECT_EQ(r.m, 20);
  EXPECT_EQ(r.p0, 0u);
  keys.pop_back();
  EXPECT_EQ(Walk(), keys);
  // The old root page went back to the large free list.
  uint8_t head[9];
  EXPECT_EQ(ReadRecord(9, head, StoreRef{oldRoot, 0, 2}), 0);
}

TEST_F(BTreeTest, InnerDeleteTakesThePredecessor) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 30; ++i) keys.push_back(i);
  InsertAll(keys);
  // Before this the root holds 11, the left leaf 1 to 10 and the right one 12 to 30. An entry of
  // an inner page separates two children and can't simply vanish, so a leaf entry has to replace
  // it.
  ASSERT_TRUE(IndexDeleteEntry(Key(11), kL, nullptr));  // the root's entry
  PageView r = LoadPage(FileRoot(2));
  ASSERT_GE(r.m, 1);
  // Predecessor 10 moved up; its leaf (9 entries) borrowed (19 - 9) / 2 = 5
  // entries through the root from its neighbour of 19: 16 is the new separator.
  EXPECT_EQ(Number(r.e[0]), 16u);
  // The left leaf has 1 to 9, gains 10 from the root and 12 to 15 from the right: 9 + 1 + 4 = 14.
  // The right leaf is left with 17 to 30, also 14.
  EXPECT_EQ(LoadPage(r.p0).m, 14);
  EXPECT_EQ(LoadPage(r.e[0].right()).m, 14);
  keys.erase(std::find(keys.begin(), keys.end(), 11u));
  EXPECT_EQ(Walk(), keys);
  std::vector<uint32_t> seen;
  EXPECT_GT(CheckShape(FileRoot(2), true, seen), 0);
}

TEST_P(BTreeTest, RandomInsertDeleteKeepsTheShape) {
  SetMultiUser(GetParam());  // multi-user: no block cache, pages of our own
  // The fixed seed makes a failing order of inserts and deletes repeatable.
  std::mt19937 rng(1234);
  std::vector<uint32_t> keys;
  // The keys are distinct, 3 to 4896, so every insert must report success.
  for (uint32_t i = 0; i < 700; ++i) keys.push_back(i * 7 + 3);
  std::shuffle(keys.begin(), keys.end(), rng);
  InsertAll(keys);
  std::vector<uint32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Walk(), sorted);
  std::vector<uint32_t> seen;
  // Two levels hold at most 20 + 21 * 20 = 440 entries, so 700 need at least three.
  EXPECT_GE(CheckShape(FileRoot(2), true, seen), 3);
  std::shuffle(keys.begin(), keys.end(), rng);
  // Every delete must succeed, but the full walk and shape check run only after every 50th and
  // after the last, to limit the cost. The keys after position i are the ones still stored.
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(IndexDeleteEntry(Key(keys[i]), kL, nullptr)) << keys[i];
    if (i % 50 == 0 || i + 1 == keys.size()) {
      std::vector<uint32_t> rest(keys.begin() + static_cast<long>(i) + 1, keys.end());
      std::sort(rest.begin(), rest.end());
      ASSERT_EQ(Walk(), rest) << i;
      std::vector<uint32_t> shape;
      // With no root page there is no shape to check; the walk above has already compared the
      // content.
      if (FileRoot(2)) {
        ASSERT_GT(CheckShape(FileRoot(2), true, shape), 0) << i;
      }
    }
  }
  // Deleting a key that is gone returns false but is no error, so no error number may be left
  // behind.
  EXPECT_FALSE(IndexDeleteEntry(Key(keys[0]), kL, nullptr));
  EXPECT_EQ(LastErrorReport().number, 0) << LastErrorReport().message;
}
INSTANTIATE_TEST_SUITE_P(CacheAndMultiUser, BTreeTest, ::testing::Values(false, true));

// The stored keys are 10, 20 and so on to 600. Next and previous are strict: from 200 they give
// 210 and 190, never 200 itself. kFindPrevOrFirst accepts an equal key, else the nearest lower
// one, and fails for 5 because nothing is lower.
TEST_F(BTreeTest, FindModes) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 60; ++i) keys.push_back(i * 10);
  InsertAll(keys);
  struct Case {
    int mode;
    uint32_t key;
    bool found;
    uint32_t result;
  } cases[] = {
      {kFindExact, 200, true, 200},  {kFindExact, 205, false, 0},  {kFindNext, 200, true, 210},
      {kFindNext, 205, true, 210},   {kFindNext, 600, false, 0},   {kFindNext, 1, true, 10},
      {kFindPrev, 200, true, 190},   {kFindPrev, 10, false, 0},    {kFindPrev, 9999, true, 600},
      {kFindPrevOrFirst, 200, true, 200}, {kFindPrevOrFirst, 205, true, 200}, {kFindPrevOrFirst, 5, false, 0},
      {kFindNext, 110, true, 120},   {kFindPrev, 120, true, 110},  // across page boundaries
  };
  for (const Case& c : cases) {
    IndexEntry found{};
    EXPECT_EQ(IndexFindEntry(c.mode, Key(c.key), kL, 0, &found), c.found) << c.mode << " " << c.key;
    if (c.found) {
      EXPECT_EQ(Number(found), c.result) << c.mode << " " << c.key;
    }
  }
  // Walking with next visits every entry once.
  std::vector<uint32_t> walked;
  // Key 0 sorts before every stored key, so the first step yields 10. Each entry found is the
  // start of the next search, and the guard of 100 exceeds the 60 entries, so a search that stuck
  // would end the loop and fail the comparison.
  IndexEntry at = Key(0);
  for (int guard = 0; guard < 100 && IndexFindEntry(kFindNext, at, kL, 0, &at); ++guard) walked.push_back(Number(at));
  EXPECT_EQ(walked, keys);
  // A match length limits the result: next with the first 4 bytes fixed.
  EXPECT_FALSE(IndexFindEntry(kFindNext, Key(250), kL, 4, nullptr));
  // In the last two bytes 200 is 00 C8 and 210 is 00 D2, so the first four bytes agree. From 250,
  // 00 FA, the next key is 260, 01 04: byte 3 differs and the search above finds nothing.
  EXPECT_TRUE(IndexFindEntry(kFindNext, Key(200), kL, 4, nullptr));  // 210 shares bytes 0..3
}

TEST_F(BTreeTest, ExactPrefixFindsTheFirstMatch) {
  // 40 entries with the same first byte after the kind: exact over 2 bytes
  // finds the smallest of them, wherever it lies in the tree.
  for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(IndexInsertEntry(Key(0x01000000u + i), kL, nullptr));
  // The second group brings the total to 70 entries, more than one page holds. A search that
  // stopped at the first matching entry it met could return one from the middle of a group.
  for (uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(IndexInsertEntry(Key(0x02000000u + i), kL, nullptr));
  IndexEntry found{};
  ASSERT_TRUE(IndexFindEntry(kFindExact, Key(0x02000000u), 2, 0, &found));
  EXPECT_EQ(Number(found), 0x02000000u);
  ASSERT_TRUE(IndexFindEntry(kFindExact, Key(0x01000000u), 2, 0, &found));
  EXPECT_EQ(Number(found), 0x01000000u);
}

// Negative numbers keep their bit pattern: -1 is stored as FFFFFFFF.
Value Int(int32_t n) {
  Value v{};
  v.setU32(static_cast<uint32_t>(n));
  v.setSize(4);
  v.setTypeByte(kInteger);
  return v;
}
// The size counts the terminating zero, 5 for "Bird". The copy leaves that zero out and relies on
// v having been cleared.
Value Short(const char* s) {
  Value v{};
  size_t n = std::strlen(s);
  std::memcpy(v.b, s, n);
  v.setSize(static_cast<uint8_t>(n + 1));
  v.setTypeByte(kString);
  return v;
}

TEST_F(BTreeTest, KeyFormOfValues) {
  // Integers in numeric order, negatives after positives.
  for (int32_t n : {65536, -1, 1, 256}) {
    Value o = Int(n);
    IndexFields f;
    f.object = &o;
    IndexEntryValues out;
    ASSERT_TRUE(IndexInsert(f, &out));
    EXPECT_EQ(out.object.i32(), n);
  }
  std::vector<int32_t> order;
  IndexFields none;
  IndexEntryValues v;
  Value zero = Int(0);
  IndexFields start;
  start.object = &zero;
  IndexEntry at;
  // The entry built for 0 sorts before the four stored numbers and serves as the start of the
  // walk. -1 comes last because its bytes FFFFFFFF compare as the highest.
  BuildIndexEntry(start, &at);
  for (int guard = 0; guard < 10 && IndexFindEntry(kFindNext, at, IndexKeyLength(start, at, 0), 0, &at); ++guard) {
    DecodeIndexEntry(at, 2, &v);
    order.push_back(v.object.i32());
  }
  EXPECT_EQ(order, (std::vector<int32_t>{1, 256, 65536, -1}));
  // Strings fold to lower case; a shorter lookup is a prefix lookup.
  Value bird = Short("Bird"), can = Short("Can"), fly = Short("Fly");
  IndexFields rule;
  rule.kind = 3;
  rule.object = &bird;
  rule.attribute = &can;
  rule.value = &fly;
  rule.probability = 90;
  ASSERT_TRUE(IndexInsert(rule, &v));
  Value bi = Short("bi");
  IndexFields find;
  find.kind = 3;
  find.object = &bi;
  // The lookup gives only "bi" and no attribute or value, yet the whole rule comes back, with its
  // texts in the folded form kept in the key.
  ASSERT_TRUE(IndexFind(kFindExact, find, 0, &v));
  EXPECT_STREQ(v.object.chars(), "bird");
  EXPECT_STREQ(v.attribute.chars(), "can");
  EXPECT_STREQ(v.value.chars(), "fly");
  EXPECT_EQ(v.probability, 90);
  EXPECT_EQ(v.object.type(), kLowerString);
  // Key entries: name lower case, at most 19 characters.
  IndexFields key;
  key.kind = 1 | kIndexKeyBit;
  key.keyName = "SmithAndSonsLimitedCompany";
  Value ptr = Int(77);
  key.pointer = &ptr;
  ASSERT_TRUE(IndexInsert(key, &v));
  IndexFields lookup;
  lookup.kind = 1 | kIndexKeyBit;
  // The name has 26 characters and is stored as its first 19. The lookup succeeds only because its
  // own name is shortened and folded in the same way.
  lookup.keyName = "smithandsonslimitedcompany";
  ASSERT_TRUE(IndexFind(kFindExact, lookup, 0, &v));
  EXPECT_STREQ(v.keyName, "smithandsonslimited");
  EXPECT_EQ(v.pointer.i32(), 77);
  ASSERT_TRUE(IndexDelete(lookup, 0, &v));
  EXPECT_FALSE(IndexFind(kFindExact, lookup, 0, &v));
  (void)none;
}

TEST_F(BTreeTest, TwoProcessesInsertIntoOneIndex) {
  // The files are closed before the fork so that the child inherits no open index. Each process
  // then opens the index for itself and uses a swap file of its own.
  CloseAllRecordFiles(false);
  SetMultiUser(true);
  auto work = [&](uint32_t first, const char* swap) {
    OpenSwapFile((dir_ + "/" + swap).c_str(), false);
    UseRecordFile(1, false, (dir_ + "/index.qns").c_str());
    bool ok = true;
    // The insert stands before "&& ok" so that it runs even after an earlier failure. Starting at
    // 0 or 1 in steps of 2, one process inserts the even keys and the other the odd ones, which
    // interleaves them on the same pages.
    for (uint32_t i = 0; i < 300; ++i) ok = IndexInsertEntry(Key(first + 2 * i), kL, nullptr) && ok;
    CloseAllRecordFiles(false);
    return ok;
  };
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running the test framework's or the parent's exit handlers; the
  // result travels in the exit status.
  if (pid == 0) _exit(work(1, "swap2.qns") ? 0 : 1);
  // The parent inserts before it waits, so that both processes work on the index at the same time.
  bool ok = work(0, "swap1.qns");
  int status = 0;
  waitpid(pid, &status, 0);
  // Checked only after waitpid, so a failure here leaves no child behind.
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  SetMultiUser(false);
  OpenSwapFile((dir_ + "/swapfile.qns").c_str(), false);
  UseRecordFile(1, false, (dir_ + "/index.qns").c_str());
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < 600; ++i) all.push_back(i);
  EXPECT_EQ(Walk(), all);
  std::vector<uint32_t> seen;
  EXPECT_GT(CheckShape(FileRoot(2), true, seen), 0);
  InspectResult check = InspectRecordFile((dir_ + "/index.qns").c_str(), nullptr, InspectOptions{});
  EXPECT_EQ(check.problems, 0);
  EXPECT_EQ(check.indexEntries, 600);
}

TEST_F(BTreeTest, OldFilesReadTextsStoredAsStructures) {
  // The record carries kText in its byte 4, while the cell that refers to it is typed kStructure.
  // The version of the file decides which of the two a reader gets: kStructure at 21, kText at 20.
  std::vector<uint8_t> text(40, 0);
  text[0] = 2;
  text[1] = 34;
  text[2] = 35;  // an empty text: 34 + 0 + 1
  text[4] = kText;
  text[5] = 32;
  StoreRef t{0, 0, 2};
  ASSERT_TRUE(WriteRecord(40, 0, text.data(), t));
  Value cell{};
  SetRef(cell, t);
  cell.setSize(32);
  cell.setTypeByte(kStructure);
  Value obj = Int(5);
  IndexFields f;
  f.object = &obj;
  f.pointer = &cell;
  IndexEntryValues v;
  ASSERT_TRUE(IndexInsert(f, &v));
  EXPECT_EQ(v.pointer.type(), kStructure);  // version 21: as stored
  EXPECT_EQ(v.pointer.word6(), 2);
  // The file is closed before its version bytes are patched, so that the reopening reads them anew
  // and no open copy of the header can write 21 back.
  CloseRecordFile((dir_ + "/index.qns").c_str(), false);
  int fd = open((dir_ + "/index.qns").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The version is two bytes at offset 6, low byte first.
  uint8_t version[2] = {20, 0};
  ASSERT_EQ(pwrite(fd, version, 2, 6), 2);
  close(fd);
  ASSERT_TRUE(ReopenRecordFile((dir_ + "/index.qns").c_str()));
  EXPECT_EQ(FileVersion(2), 20);
  IndexFields find;
  find.object = &obj;
  ASSERT_TRUE(IndexFind(kFindExact, find, 0, &v));
  EXPECT_EQ(v.pointer.type(), kText);
  // Only the type changes on reading; the reference still leads to the same record.
  EXPECT_EQ(v.pointer.u32(), t.position);
  // An older file gets both index bits on opening.
  uint8_t header[8] = {};
  fd = open((dir_ + "/index.qns").c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, header, 8, 0), 8);
  close(fd);
  EXPECT_EQ(header[5] & 3, 3);
}

TEST_F(BTreeTest, DamagedPagesAreReportedNotFollowedForever) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 21; ++i) keys.push_back(i);
  InsertAll(keys);
  uint32_t root = FileRoot(2);
  PageView r = LoadPage(root);
  uint32_t leaf = r.p0;
  // Without this the cached pages would be used and the damage written below would go unnoticed.
  ClearCache();
  // A leaf with a count of 200: reported and clamped to 20.
  std::string path = dir_ + "/index.qns";
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  uint8_t count = 200;
  // A position counts steps of 64 bytes and the page data begins 5 bytes in; + 2 is the count
  // byte. Position 3 would give 3 * 64 + 5 + 2 = 199.
  ASSERT_EQ(pwrite(fd, &count, 1, leaf * 64 + 5 + 2), 1);
  // The other leaf points back at the root: a cycle.
  uint8_t loop[4] = {static_cast<uint8_t>(root), static_cast<uint8_t>(root >> 8), 0, 0};
  ASSERT_EQ(pwrite(fd, loop, 4, r.e[0].right() * 64 + 5 + 4), 4);
  close(fd);
  ResetErrorReports();
  IndexEntry found;
  // Key 3 is below the separator 11, so the search goes to the left leaf and meets the bad count.
  // Only the report matters here, so the result is ignored.
  IndexFindEntry(kFindExact, Key(3), kL, 0, &found);
  EXPECT_EQ(LastErrorReport().number, kErrBadCount);
  EXPECT_NE(std::strstr(LastErrorReport().message, "Bad count 200 in index node at"), nullptr);
  EXPECT_FALSE(IndexFindEntry(kFindExact, Key(500), kL, 0, &found));  // ends despite the cycle
  std::vector<uint32_t> out;
  // A walk has to enter the left child of each page and so runs into the cycle; it must give up
  // and return false.
  EXPECT_FALSE(IndexWalk(2, Collect, &out));
  IndexInsertEntry(Key(600), kL, nullptr);  // must end too
}

}  // namespace
