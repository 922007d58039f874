// The inspection tool: a sound file passes, each kind of damage is reported,
// and no damaged or foreign image crashes or hangs it.
#include "store/inspect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace {

// Builds a small class file through the store, loads it as bytes and runs the inspector on it
// whole, damaged in one chosen place, or damaged at random. SetUp closes the file before loading
// it, so the image holds what was written, and BuildSample leaves the positions of three records
// for the damage cases. Those cases compute byte offsets from positions counted in 64-byte units
// and from header fields, edit a copy of the image with Put32 and Get32, and look for a phrase in
// the report.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}
// Reads the least significant byte first, matching Put32. The casts come before the shifts, since
// a promoted byte of 128 or more shifted by 24 would overflow a signed int.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint32_t>(v[at]) | (static_cast<uint32_t>(v[at + 1]) << 8) |
         (static_cast<uint32_t>(v[at + 2]) << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

// Keeps one undamaged image per test; tests copy it before editing, so damage from one case cannot
// reach the next.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-in-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FlagSet(sysflag::kSystemUp);
    ClearPendingError();
    SetMultiUser(false);
    OpenSwapFile((dir_ + "/swapfile.qns").c_str(), false);
    UseRecordFile(1, false, (dir_ + "/sample.qns").c_str());
    BuildSample();
    CloseAllRecordFiles(false);
    image_ = Load("sample.qns");
  }
  void TearDown() override {
    ClearPendingError();
    FlagClear(sysflag::kSystemUp);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A class file with a string record, a structure record, a long text
  // record, a deleted record and an index of 45 entries.
  void BuildSample() {
    // Eight header bytes and 21 of text make 29, the length put in byte 2. Byte 4 is the type and
    // byte 5 the size, which counts the 20 characters and their closing zero.
    std::vector<uint8_t> str(8 + 21, 0);
    str[0] = 1;
    str[1] = 34;
    str[2] = static_cast<uint8_t>(str.size());
    str[4] = 5;
    str[5] = 21;
    std::memcpy(str.data() + 8, "a string of twenty c", 20);
    // WriteRecord fills in the position, which is read from s at the end.
    StoreRef s{0, 0, 2};
    ASSERT_TRUE(WriteRecord(static_cast<int>(str.size()), 0, str.data(), s));
    // A cell of 22 characters, 20 hexadecimal digits in parentheses, then three elements, with
    // byte 1 as separator. The literal is split before a and b because they are hexadecimal digits
    // and would otherwise be taken into the \x01 escape. With the 34 header bytes and the closing
    // zero the record is 34 + 32 + 1 = 67 bytes long.
    std::string text = "(0000000100000000040c)\x01" "a\x01hello\x01" "b";
    std::vector<uint8_t> rec(34 + text.size() + 1, 0);
    rec[0] = 2;
    rec[1] = 34;
    rec[2] = static_cast<uint8_t>(rec.size());
    rec[4] = 2;
    rec[5] = 32;
    rec[18] = 2;
    std::memcpy(rec.data() + 34, text.data(), text.size());
    StoreRef r{0, 0, 2};
    ASSERT_TRUE(WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), r));
    std::vector<uint8_t> big(34 + 2000, 'x');
    std::memset(big.data(), 0, 34);
    big[0] = 2;
    big[1] = 34;
    big[2] = static_cast<uint8_t>(big.size());
    // The length is 2034, which needs both bytes: 7 * 256 + 242.
    big[3] = static_cast<uint8_t>(big.size() >> 8);
    big[4] = 10;
    big[5] = 32;
    big.back() = 0;
    StoreRef t{0, 0, 2};
    ASSERT_TRUE(WriteRecord(static_cast<int>(big.size()), 0, big.data(), t));
    // Writing and deleting a record leaves blocks on a free list, which the free-list damage cases
    // need. Its contents do not matter.
    StoreRef gone{0, 0, 2};
    ASSERT_TRUE(WriteRecord(100, 0, big.data(), gone));
    ASSERT_TRUE(DeleteRecord(gone));
    for (uint32_t i = 0; i < 45; ++i) {
      // An entry is the kind byte and one ten-byte cell here, hence the length 11 below. Bytes 9
      // and 10 end the cell with 4 and 12, the same pair as the 040c in the structure's text.
      IndexEntry e{};
      e.b[0] = 1;
      e.b[3] = static_cast<uint8_t>(i >> 8);  // an integer cell in key form:
      e.b[4] = static_cast<uint8_t>(i);       // most significant byte first
      e.b[9] = 4;
      e.b[10] = 12;
      ASSERT_TRUE(IndexInsertEntry(e, 11, nullptr));
    }
    stringPos_ = s.position;
    structPos_ = r.position;
    textPos_ = t.position;
  }
  // A file that cannot be opened gives an empty image.
  std::vector<uint8_t> Load(const char* name) {
    std::vector<uint8_t> v;
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "rb");
    if (!f) return v;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
  }
  // Inspects an image in memory and returns the result, with the report copied to text if the
  // caller wants it.
  InspectResult Run(const std::vector<uint8_t>& image, std::string* text = nullptr) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    InspectOptions options;
    InspectResult r = InspectRecordImage(image.data(), image.size(), "sample", out, options);
    // The stream sets buf and len for good only when it is flushed or closed, so closing must come
    // before the copy. The buffer then belongs to the caller and is freed here.
    std::fclose(out);
    if (text) *text = std::string(buf, len);
    std::free(buf);
    return r;
  }
  std::string dir_;
  std::vector<uint8_t> image_;
  uint32_t stringPos_ = 0, structPos_ = 0, textPos_ = 0;
};

TEST_F(InspectTest, SoundFilePassesAndIsDescribed) {
  std::string text;
  InspectResult r = Run(image_, &text);
  EXPECT_EQ(r.problems, 0) << text;
  EXPECT_EQ(r.indexEntries, 45);
  EXPECT_EQ(r.indexPages, 5);  // ascending inserts: a root and four leaves
  // Three live records and the five index pages, which are records too; the deleted one is not
  // counted.
  EXPECT_EQ(r.records, 3 + 5);
  EXPECT_GT(r.smallFree, 0);
  EXPECT_NE(text.find("string record, length 29, type 05, size 21: \"a string of twenty c\""), std::string::npos) << text;
  EXPECT_NE(text.find("structure record, length 67"), std::string::npos) << text;
  EXPECT_NE(text.find("\"(0000000100000000040c)|a|hello|b\""), std::string::npos) << text;
  EXPECT_NE(text.find("text record"), std::string::npos) << text;
  EXPECT_NE(text.find("index page"), std::string::npos);
  EXPECT_NE(text.find("rule kind 1 object int 44 attribute null probability -1 value null pointer null"),
            std::string::npos) << text;
  // The file on disk gives the same result.
  InspectResult fromFile = InspectRecordFile((dir_ + "/sample.qns").c_str(), nullptr, InspectOptions{});
  EXPECT_EQ(fromFile.problems, 0);
  EXPECT_TRUE(fromFile.opened);
}

TEST_F(InspectTest, EachDamageIsReported) {
  // A case edits a copy of the image, given the units of the string, structure and text records,
  // and names a phrase the report must contain. In the header, offset 8 holds the end, 12 the head
  // of the small free list and 20 the index root. A block starts with the number of the next one,
  // and its data begins at byte 5.
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>& v, uint32_t str, uint32_t rec, uint32_t text);
    const char* expect;
  } cases[] = {
      {"truncated", [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) { v.resize(v.size() - 100); },
       "not a whole number"},
      {"end beyond file", [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) { Put32(v, 8, Get32(v, 8) + 40); },
       "beyond the file"},
      {"chain loop",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t text) {
         // Sixteen units of 64 bytes are 1024, the distance from the record's first block to its
         // second.
         Put32(v, (text + 16) * 64, text + 16);  // second block points at itself
       },
       "comes back"},
      {"chain into free block",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) { Put32(v, rec * 64, Get32(v, 12)); },
       "is on a free list"},
      {"free list into a record",
       [](std::vector<uint8_t>& v, uint32_t str, uint32_t, uint32_t) { Put32(v, 12, str); }, "not a free block"},
      {"free list loop",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) {
         uint32_t head = Get32(v, 12);
         // The head links to itself, so following the list never reaches an end.
         Put32(v, head * 64, head);
       },
       "comes back to block"},
      {"outside the file",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) { Put32(v, rec * 64, 0x7fffffff); },
       "outside the file"},
      {"bad index count",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) { v[Get32(v, 20) * 64 + 5 + 2] = 99; },
       "count of 99"},
      {"index out of order",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) {
         // On an index page the first child is at data byte 4 and the entries start at data byte
         // 8; going through the root's first child reaches the leaf with the lowest keys.
         uint32_t root = Get32(v, 20);
         uint32_t leaf = Get32(v, root * 64 + 5 + 4);
         // Byte 3 of an entry is the second lowest of the integer, so the key 0 becomes 255 * 256
         // = 65280, far above the keys that follow.
         v[leaf * 64 + 5 + 8 + 3] = 0xff;  // entry 0 of the first leaf becomes large
       },
       "out of order"},
      {"index cycle",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) {
         uint32_t root = Get32(v, 20);
         uint32_t leaf = Get32(v, root * 64 + 5 + 4);
         // The leaf's first child now names the root, so a walk that kept no record of visited
         // pages would go round for ever.
         Put32(v, leaf * 64 + 5 + 4, root);
       },
       "reached twice"},
      {"orphan block",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) {
         // The structure's 67 bytes do not fit in the 59 that a 64-byte block has after its five
         // leading bytes, so there is a tail to cut off.
         Put32(v, rec * 64, 0);  // cut the chain: its tail belongs to nobody
       },
       "belong to no record"},
      {"not a record file", [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) { v[0] = 'X'; },
       "not a record file"},
      // Record contents (data byte k of a small record's first block is at
      // unit * 64 + 5 + k).
      {"string without its zero",
       [](std::vector<uint8_t>& v, uint32_t str, uint32_t, uint32_t) { v[str * 64 + 5 + 8 + 20] = 'x'; },
       "without its terminating zero"},
      {"string cut by a zero",
       [](std::vector<uint8_t>& v, uint32_t str, uint32_t, uint32_t) { v[str * 64 + 5 + 8 + 3] = 0; },
       "ends after 3 characters"},
      {"string of a compound type",
       [](std::vector<uint8_t>& v, uint32_t str, uint32_t, uint32_t) { v[str * 64 + 5 + 4] = 2; },
       "string record of type 2"},
      {"compound text shorter than its length",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) { v[rec * 64 + 5 + 2] += 1; },
       "where its length says"},
      {"compound size byte",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) { v[rec * 64 + 5 + 5] = 31; },
       "size byte 31"},
      {"cell with a foreign digit",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) { v[rec * 64 + 5 + 34 + 3] = 'G'; },
       "element 0 holds a character that is no lower-case hexadecimal digit"},
      {"cell cut short",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t rec, uint32_t) { v[rec * 64 + 5 + 34 + 21] = 0x01; },
       "element 0 is not 22 characters"},
      {"free block with data",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) { v[Get32(v, 12) * 64 + 30] = 7; },
       "holds data"},
      {"no kind of a class file",
       [](std::vector<uint8_t>& v, uint32_t str, uint32_t, uint32_t) { v[str * 64 + 5] = 9; },
       "no record kind of a class file"},
      {"root lost",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) { Put32(v, 20, 0); },
       "header index root is 0, but the file holds 1 string records and 5 index pages"},
      {"entry naming a free block",
       [](std::vector<uint8_t>& v, uint32_t, uint32_t, uint32_t) {
         size_t cell = Get32(v, 20) * 64 + 5 + 8 + 32;  // the pointer of the root's entry 0
         // The pointer now names the head of the free list, a unit inside the file that holds no
         // record.
         Put32(v, cell, Get32(v, 12));
         // Bytes 8 and 9 of a cell are its size and type; 32 and 10 match what BuildSample gives
         // the text record, so the cell looks like a proper reference and only its target is
         // wrong.
         v[cell + 8] = 32;
         v[cell + 9] = 10;
       },
       "entry 0: its pointer names unit"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = image_;
    c.damage(v, stringPos_, structPos_, textPos_);
    std::string text;
    InspectResult r = Run(v, &text);
    EXPECT_GT(r.problems, 0) << c.name << "\n" << text;
    // One edit may cause several messages, so the test asks for the expected phrase among them and
    // not for an exact count.
    EXPECT_NE(text.find(c.expect), std::string::npos) << c.name << "\n" << text;
  }
}

// The swap file may hold records of any kind; an entry naming a live record
// is sound.
TEST_F(InspectTest, KindsOfTheSwapFileAndEntriesNamingRecords) {
  std::vector<uint8_t> v = image_;
  v[stringPos_ * 64 + 5] = 9;  // no string record any more
  InspectOptions any;
  // With kinds set to 0 a record of any kind is accepted. The default options decide by the file
  // name instead, as the next three checks show.
  any.kinds = 0;
  EXPECT_EQ(InspectRecordImage(v.data(), v.size(), "sample", nullptr, any).problems, 0);
  EXPECT_EQ(InspectRecordImage(v.data(), v.size(), "/dir/swapfile.qns", nullptr, InspectOptions{}).problems, 0);
  EXPECT_EQ(InspectRecordImage(v.data(), v.size(), "/dir/swap12ab.qns", nullptr, InspectOptions{}).problems, 0);
  // One letter more and the name no longer counts as a swap file, so kind 9 is a problem again.
  EXPECT_GT(InspectRecordImage(v.data(), v.size(), "/dir/swapfiles.qns", nullptr, InspectOptions{}).problems, 0);
  v = image_;
  size_t cell = Get32(v, 20) * 64 + 5 + 8 + 32;
  // The same cell as in the free-block case, but naming the live text record: no problem may be
  // reported.
  Put32(v, cell, textPos_);
  v[cell + 8] = 32;
  v[cell + 9] = 10;
  std::string text;
  EXPECT_EQ(Run(v, &text).problems, 0) << text;
}

TEST_F(InspectTest, RandomDamageNeverCrashesOrHangs) {
  // A fixed seed gives the same images in every run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> v = image_;
    int edits = 1 + static_cast<int>(rng() % 40);
    // The edits come before the cut, because the cut may leave an empty image and a remainder by
    // zero is undefined.
    for (int i = 0; i < edits; ++i) v[rng() % v.size()] = static_cast<uint8_t>(rng());
    if (round % 7 == 0) v.resize(rng() % v.size());
    // The size check keeps Put32, which writes bytes 8 to 11, inside an image that the cut may
    // have made shorter. A random end mark tests limits that are far off the real size.
    if (round % 11 == 0 && v.size() > 64) Put32(v, 8, static_cast<uint32_t>(rng()));
    InspectResult r = InspectRecordImage(v.data(), v.size(), "fuzz", nullptr, InspectOptions{});
    // Only opened is checked, since a random edit may hit bytes that carry no meaning and leave
    // the file sound.
    EXPECT_TRUE(r.opened);
  }
  // Pure noise with a valid magic.
  for (int round = 0; round < 50; ++round) {
    // The size is a whole number of units, from 64 to 12800 bytes, and the magic is right, so
    // neither of these simple checks can reject the noise early.
    std::vector<uint8_t> v(64 * (1 + rng() % 200));
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    std::memcpy(v.data(), "Quen\x1a", 5);
    InspectResult r = InspectRecordImage(v.data(), v.size(), "noise", nullptr, InspectOptions{});
    EXPECT_GT(r.problems, 0);
  }
  // An empty image counts as one problem, while a file that does not exist is told apart by opened
  // being false.
  EXPECT_EQ(InspectRecordImage(nullptr, 0, "empty", nullptr, InspectOptions{}).problems, 1);
  InspectResult missing = InspectRecordFile((dir_ + "/none.qns").c_str(), nullptr, InspectOptions{});
  EXPECT_FALSE(missing.opened);
}

}  // namespace
