// NTX indexes: the page layout, insert with splits, delete with replacement,
// the lookups, and damaged files.
#include "data/ntx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "tests/unit/support/file_bytes.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::data;
using namespace quen::store;

namespace {

// Exercises an on-disk index from two sides: through its calls, and by reading or altering the raw
// bytes of the file behind it. Each test gets its own temporary directory, makes or opens indexes
// in it with Make, Open and Attach, and leaves detaching and closing to TearDown. Contents are
// checked by walking the entries and comparing them with a sorted set of (key, record) pairs,
// which has the order the index must keep. Numbers in the file are little-endian, low byte first,
// so a page offset of 1024 is stored as 00 04 00 00.
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
uint32_t Get32(const std::string& s, size_t at) {
  return Get16(s, at) | (static_cast<uint32_t>(Get16(s, at + 2)) << 16);
}

class NtxTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the template has to be a writable local array
  // and not a pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/quen-ntx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FlagSet(sysflag::kSystemUp);
    ClearPendingError();
    ResetErrorReports();
    // Tests start in single-user mode; the multi-user test switches locking on for itself.
    SetFileLocking(false);
  }
  void TearDown() override {
    // Indexes are detached before the files are closed, because each index was attached to one of
    // those files.
    for (NtxIndex* x : open_) NtxDetach(x);
    for (BufferedFile* f : files_) CloseFile(f);
    // A multi-user test that stops at a failed ASSERT leaves locking on, so it is switched off
    // again here for the next test.
    SetFileLocking(false);
    ClearPendingError();
    FlagClear(sysflag::kSystemUp);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Every successful call gives a further BufferedFile, also for a name that is already open;
  // tests use this to look at one file through two handles. TearDown closes them, so callers must
  // not.
  BufferedFile* Open(const char* name) {
    BufferedFile* f = OpenFile("r+", Path(name).c_str());
    // "w+" is tried only after "r+" has failed: it would empty an existing file, and the
    // damaged-file test writes its bytes before opening them.
    if (!f) f = OpenFile("w+", Path(name).c_str());
    if (f) files_.push_back(f);
    return f;
  }
  // Returns null when the file can't be opened, when NtxCreate refuses the width or expression, or
  // when the attach fails. An opened file stays in files_ in each case and is still closed.
  NtxIndex* Make(const char* name, int width, const char* exp = "NAME") {
    BufferedFile* f = Open(name);
    if (!f || !NtxCreate(f, width, exp)) return nullptr;
    return Attach(f);
  }
  // Registers the index for TearDown and drops the reason for a failure. Tests that need the
  // reason call NtxAttach directly.
  NtxIndex* Attach(BufferedFile* f) {
    std::string why;
    NtxIndex* x = NtxAttach(f, &why);
    if (x) open_.push_back(x);
    return x;
  }
  // Reads by path, past any open index. The layout tests call it while the index is still
  // attached, so they also require that an insert has reached the file by the time it returns.
  std::string Bytes(const char* name) const {
    return filetest::ReadBytes(Path(name));
  }
  void Write(const char* name, const std::string& bytes) const {
    filetest::WriteBytes(Path(name), bytes);
  }
  // Gives exactly width bytes in stored form: Key("ann", 5) is "ANN" and two blanks. The index
  // calls take a bare pointer without a length, so the width passed here must be the width of the
  // index.
  static std::vector<uint8_t> Key(const std::string& text, int width) {
    std::vector<uint8_t> k(static_cast<size_t>(width));
    NtxFormKey(text.data(), static_cast<int>(text.size()), width, k.data());
    return k;
  }
  // Every entry in order, walking forward from the first.
  static std::vector<std::pair<std::string, uint32_t>> Walk(NtxIndex* x) {
    std::vector<std::pair<std::string, uint32_t>> out;
    NtxEntry e;
    if (!NtxFirst(x, &e)) return out;
    // Record 0 means that there is no further entry. The cap on the count ends the walk even if a
    // broken index leads in a circle.
    while (e.record != 0 && out.size() < 100000) {
      out.emplace_back(e.key, e.record);
      // NtxNext reads the current key and writes its result to e, so the key is copied first;
      // otherwise input and output would share e.key.
      std::string k = e.key;
      if (!NtxNext(x, reinterpret_cast<const uint8_t*>(k.data()), e.record, &e)) break;
    }
    return out;
  }
  // The mirror of Walk, from the last entry down. For an intact index it must give the reverse of
  // what Walk gives.
  static std::vector<std::pair<std::string, uint32_t>> WalkBack(NtxIndex* x) {
    std::vector<std::pair<std::string, uint32_t>> out;
    NtxEntry e;
    if (!NtxLast(x, &e)) return out;
    while (e.record != 0 && out.size() < 100000) {
      out.emplace_back(e.key, e.record);
      std::string k = e.key;
      if (!NtxPrev(x, reinterpret_cast<const uint8_t*>(k.data()), e.record, &e)) break;
    }
    return out;
  }

  std::string dir_;
  std::vector<BufferedFile*> files_;
  std::vector<NtxIndex*> open_;
};

// Keys: every byte value at every place of a key (the eight-at-a-time
// upper-casing and the tail), cut and padded to every width.
TEST_F(NtxTest, KeysAreUpperCasedPaddedAndCut) {
  // The text is 19 bytes long, that is two groups of eight and a tail of three, so the varied byte
  // visits both groups and the tail. Values above 127 matter as well: 0xE1 is 'a' with the top bit
  // set and must stay unchanged.
  for (int c = 0; c < 256; ++c)
    for (int at = 0; at < 19; ++at) {
      std::string text(19, 'm');
      text[static_cast<size_t>(at)] = static_cast<char>(c);
      // 7, 8 and 9 lie around a group boundary, 16 ends on one, 19 takes the text whole, and 24
      // needs five blanks of padding.
      for (int width : {1, 7, 8, 9, 16, 19, 24}) {
        uint8_t out[32];
        // Filling with '?' makes a write past the key visible: the byte just after the key must
        // still be '?' at the end.
        std::memset(out, '?', sizeof out);
        NtxFormKey(text.data(), static_cast<int>(text.size()), width, out);
        for (int i = 0; i < width; ++i) {
          unsigned char want = i < 19 ? static_cast<unsigned char>(text[static_cast<size_t>(i)]) : ' ';
          if (want >= 'a' && want <= 'z') want = static_cast<unsigned char>(want - 32);
          ASSERT_EQ(out[i], want) << "byte " << c << " at " << at << " width " << width << " place " << i;
        }
        ASSERT_EQ(out[width], '?');
      }
    }
  uint8_t none[4];
  // A null text counts as empty even though a length of 3 is given, so the key is blanks only.
  NtxFormKey(nullptr, 3, 4, none);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(none), 4), "    ");
}

// An item is a 4-byte child, a 4-byte record number and the key, hence 10 + 8 = 18. The items of a
// page start after the 2-byte count and most + 1 offsets of 2 bytes each, which is 2 * most + 4
// bytes.
TEST_F(NtxTest, HeaderValuesAndEveryWidthFitsItsPage) {
  NtxHeader h = NtxHeaderFor(10);
  EXPECT_EQ(h.itemSize, 18);
  EXPECT_EQ(h.half, 25);
  EXPECT_EQ(h.most, 50);
  for (int w = 1; w <= kNtxMaxKeyWidth; ++w) {
    NtxHeader x = NtxHeaderFor(w);
    ASSERT_GE(x.half, 1) << w;
    // For width 10 this is 2 * 50 + 4 + 50 * 18 = 1004. The last slot holds no key, only the
    // rightmost child, so just 4 more bytes have to fit: 1008 of 1024. The rest of that slot may
    // run past the page.
    int full = 2 * x.most + 4 + x.most * x.itemSize;  // where the last slot starts
    EXPECT_LE(full + 4, kNtxPageSize) << "width " << w << ": the last slot's child lies in the page";
    EXPECT_LE(full, kNtxPageSize - 4) << w;
  }
}

TEST_F(NtxTest, CreateWritesTheHeaderAndAnEmptyRoot) {
  ASSERT_NE(Make("a.ntx", 10, "UPPER(NAME)"), nullptr);
  std::string b = Bytes("a.ntx");
  // One 1024-byte page for the header and one for the root.
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(Get16(b, 0), 6);
  EXPECT_EQ(Get16(b, 2), 0);
  EXPECT_EQ(Get32(b, 4), 1024u);
  EXPECT_EQ(Get32(b, 8), 0u);
  EXPECT_EQ(Get16(b, 12), 18);
  EXPECT_EQ(Get16(b, 14), 10);
  EXPECT_EQ(Get16(b, 16), 0);
  EXPECT_EQ(Get16(b, 18), 50);
  EXPECT_EQ(Get16(b, 20), 25);
  // The expression has 11 characters; the twelfth byte compared is the zero that ends it in the
  // file.
  EXPECT_EQ(b.substr(22, 12), std::string("UPPER(NAME)") + '\0');
  EXPECT_EQ(Get16(b, 1024), 0) << "no keys";
  // There are 51 offsets for 50 keys, since the rightmost child needs a slot too. They are
  // relative to the page: slot 0 at 104, slot 50 at 104 + 50 * 18 = 1004.
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(Get16(b, 1024 + 2 + 2 * static_cast<size_t>(i)), 104 + i * 18) << i;
  EXPECT_FALSE(NtxCreate(Open("b.ntx"), 128, "X")) << "key widths above 127 are refused";
  EXPECT_FALSE(NtxCreate(Open("c.ntx"), 0, "X"));
  EXPECT_FALSE(NtxCreate(Open("d.ntx"), 10, std::string(1002, 'x').c_str()));
}

TEST_F(NtxTest, TheFiftyFirstKeySplitsTheRoot) {
  NtxIndex* x = Make("s.ntx", 10);
  ASSERT_NE(x, nullptr);
  // Keys K100 to K149 go in with records 1 to 50, already in order. They fill the root exactly, so
  // the file must not grow yet.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(NtxInsert(x, Key("K" + std::to_string(100 + i), 10).data(), i + 1));
  EXPECT_EQ(Bytes("s.ntx").size(), 2048u);
  // 51 keys split into 25 + 1 + 25: K100 to K124 go left, K125 with record 26 moves up, and K126
  // to K150 stay right.
  ASSERT_TRUE(NtxInsert(x, Key("K150", 10).data(), 51));
  std::string b = Bytes("s.ntx");
  ASSERT_EQ(b.size(), 4096u) << "header, old root, new left page, new root";
  EXPECT_EQ(Get32(b, 4), 3072u) << "the root is the last page";
  EXPECT_EQ(Get16(b, 3072), 1) << "the new root holds the separator";
  EXPECT_EQ(Get16(b, 2048), 25) << "the left half";
  EXPECT_EQ(Get16(b, 1024), 25) << "the right half stays in the old root";
  // The offset in the page counts from the page's own start, so 3072 is added to get a place in
  // the file. Within the item the child is at 0, the record number at 4 and the key at 8.
  size_t sep = 3072 + Get16(b, 3072 + 2);
  EXPECT_EQ(Get32(b, sep), 2048u) << "the separator's left child is the new page";
  EXPECT_EQ(Get32(b, sep + 4), 26u);
  EXPECT_EQ(b.substr(sep + 8, 10), "K125      ");
  // Slot 1 lies after the only key of the new root, so just its child field has a meaning.
  size_t right = 3072 + Get16(b, 3072 + 4);
  EXPECT_EQ(Get32(b, right), 1024u) << "the rightmost child is the old root";
  EXPECT_EQ(Walk(x).size(), 51u);
}

// Widths whose last slot runs past the page: full pages and their splits keep
// every key intact, and nothing is written past a page.
TEST_F(NtxTest, WidthsWhoseLastSlotLeavesThePageKeepEveryKey) {
  for (int width : {1, 8, 12, 62, 117}) {
    SCOPED_TRACE(width);
    std::string name = "w" + std::to_string(width) + ".ntx";
    NtxIndex* x = Make(name.c_str(), width);
    ASSERT_NE(x, nullptr);
    NtxHeader h = NtxHeaderOf(x);
    std::set<std::pair<std::string, uint32_t>> model;
    // Five times the capacity of a page forces several splits at each width.
    for (uint32_t i = 0; i < static_cast<uint32_t>(h.most) * 5u; ++i) {
      // With width 1 there are only 26 different keys, so the record number has to keep the
      // duplicates in order. Otherwise i * 37 % 1000 scatters the keys: 27 gives k999 and 28 gives
      // k36. Fewer than 1000 entries are made at these widths, so no key repeats.
      std::string text = width == 1 ? std::string(1, static_cast<char>('A' + i % 26)) : "k" + std::to_string(i * 37 % 1000);
      auto k = Key(text, width);
      ASSERT_TRUE(NtxInsert(x, k.data(), i + 1));
      model.insert({std::string(k.begin(), k.end()), i + 1});
    }
    std::vector<std::pair<std::string, uint32_t>> want(model.begin(), model.end());
    EXPECT_EQ(Walk(x), want);
    // Any write beyond the end of the last page would leave a size that is not a multiple of the
    // page size.
    EXPECT_EQ(Bytes(name.c_str()).size() % kNtxPageSize, 0u);
    BufferedFile* again = Open(name.c_str());
    NtxIndex* y = Attach(again);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(Walk(y), want) << "read back from the file";
  }
}

TEST_F(NtxTest, DuplicateKeysAndPairs) {
  NtxIndex* x = Make("d.ntx", 5);
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(NtxInsert(x, Key("ann", 5).data(), 7));
  ASSERT_TRUE(NtxInsert(x, Key("ANN", 5).data(), 3));
  // A repeated pair is reported as success but adds no second entry. Equal keys are ordered by
  // record number, so 3 comes before 7 although it was inserted later.
  ASSERT_TRUE(NtxInsert(x, Key("Ann", 5).data(), 3));  // the same pair: nothing
  auto all = Walk(x);
  ASSERT_EQ(all.size(), 2u) << "keys differing only in case are equal";
  EXPECT_EQ(all[0], std::make_pair(std::string("ANN  "), 3u));
  EXPECT_EQ(all[1], std::make_pair(std::string("ANN  "), 7u));
  NtxEntry e;
  ASSERT_TRUE(NtxSeek(x, Key("an", 5).data(), &e));
  EXPECT_EQ(e.record, 3u) << "a prefix finds the stored key: blank sorts below N";
  ASSERT_TRUE(NtxSeek(x, Key("a", 5).data(), &e));
  EXPECT_EQ(e.record, 3u);
  // A seek past the last entry still returns true; record 0 and an empty key are what say that
  // nothing was found.
  ASSERT_TRUE(NtxSeek(x, Key("b", 5).data(), &e));
  EXPECT_EQ(e.record, 0u);
  EXPECT_TRUE(e.key.empty());
}

// The index against a model of ordered pairs, through many random inserts and
// deletes that make splits, replacements from left subtrees and detached pages.
TEST_F(NtxTest, RandomInsertsAndDeletesKeepTheOrder) {
  for (int width : {4, 10, 60}) {
    SCOPED_TRACE(width);
    std::string name = "r" + std::to_string(width) + ".ntx";
    NtxIndex* x = Make(name.c_str(), width);
    ASSERT_NE(x, nullptr);
    // The seed is fixed for each width, so a failure can be repeated.
    std::mt19937 rng(42 + static_cast<unsigned>(width));
    std::set<std::pair<std::string, uint32_t>> model;
    // Holds the same pairs as model, in a vector, so that a random one can be picked by position.
    // Removal moves the last element into the gap.
    std::vector<std::pair<std::string, uint32_t>> added;
    for (int step = 0; step < 6000; ++step) {
      bool del = !added.empty() && rng() % 3 == 0;
      if (del) {
        size_t i = rng() % added.size();
        auto pr = added[i];
        added[i] = added.back();
        added.pop_back();
        ASSERT_TRUE(NtxDelete(x, reinterpret_cast<const uint8_t*>(pr.first.data()), pr.second));
        model.erase(pr);
      } else {
        std::string text = std::to_string(rng() % 700);
        auto k = Key(text, width);
        uint32_t rec = 1 + rng() % 50;
        std::pair<std::string, uint32_t> pr(std::string(k.begin(), k.end()), rec);
        ASSERT_TRUE(NtxInsert(x, k.data(), rec));
        // Records run only from 1 to 50 and texts from 0 to 699, so pairs do repeat. A repeat must
        // not enter added twice, or a later step would delete a pair that is already gone.
        if (model.insert(pr).second) added.push_back(pr);
      }
    }
    std::vector<std::pair<std::string, uint32_t>> want(model.begin(), model.end());
    EXPECT_EQ(Walk(x), want);
    std::vector<std::pair<std::string, uint32_t>> back(want.rbegin(), want.rend());
    EXPECT_EQ(WalkBack(x), back);
    for (int probe = 0; probe < 300; ++probe) {
      // Probes reach 799 while stored numbers end at 699, so some keys are absent and the seek
      // must land on the next larger one. The order is that of text: "76" comes after "750".
      auto k = Key(std::to_string(rng() % 800), width);
      std::string ks(k.begin(), k.end());
      // Record numbers start at 1, so a pair with record 0 sorts before every entry of the same
      // key and finds the first of them.
      auto it = model.lower_bound({ks, 0});
      NtxEntry e;
      ASSERT_TRUE(NtxSeek(x, k.data(), &e));
      if (it == model.end()) {
        EXPECT_EQ(e.record, 0u);
      } else {
        EXPECT_EQ(e.key, it->first);
        EXPECT_EQ(e.record, it->second);
      }
    }
    // Deleting everything leaves an index that is empty and still works.
    for (auto& pr : want) ASSERT_TRUE(NtxDelete(x, reinterpret_cast<const uint8_t*>(pr.first.data()), pr.second));
    EXPECT_TRUE(Walk(x).empty());
    ASSERT_TRUE(NtxInsert(x, Key("again", width).data(), 9));
    EXPECT_EQ(Walk(x).size(), 1u);
  }
}

// A walk that changes direction, jumps, and has entries inserted and deleted
// around it sees at every step the neighbour the model has at that moment.
TEST_F(NtxTest, WalksAmidChangesFindTheCurrentNeighbour) {
  NtxIndex* x = Make("walk.ntx", 6);
  ASSERT_NE(x, nullptr);
  std::mt19937 rng(7);
  std::set<std::pair<std::string, uint32_t>> model;
  // Each call gets a record number not used before, so the pair is new even when the random key
  // repeats, and index and model grow together.
  auto insert = [&](uint32_t rec) {
    auto k = Key(std::to_string(rng() % 5000), 6);
    ASSERT_TRUE(NtxInsert(x, k.data(), rec));
    model.insert({std::string(k.begin(), k.end()), rec});
  };
  for (uint32_t r = 1; r <= 3000; ++r) insert(r);
  NtxEntry e;
  ASSERT_TRUE(NtxFirst(x, &e));
  std::pair<std::string, uint32_t> at(e.key, e.record);
  ASSERT_EQ(at, *model.begin());
  for (int step = 0; step < 20000; ++step) {
    // One step in twenty each inserts, deletes or jumps; the others only move to a neighbour.
    int what = static_cast<int>(rng() % 20);
    if (what == 0) {
      insert(3001 + static_cast<uint32_t>(step));
    } else if (what == 1 && model.size() > 2) {
      // Delete an entry other than the current one.
      auto victim = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      // The current entry has to stay, because model.find(at) below looks up the position from
      // which the step is taken.
      if (*victim != at) {
        ASSERT_TRUE(NtxDelete(x, reinterpret_cast<const uint8_t*>(victim->first.data()), victim->second));
        model.erase(victim);
      }
    } else if (what == 2) {
      // Jump: a seek somewhere else.
      auto k = Key(std::to_string(rng() % 5000), 6);
      ASSERT_TRUE(NtxSeek(x, k.data(), &e));
      auto it = model.lower_bound({std::string(k.begin(), k.end()), 0});
      if (it == model.end()) {
        ASSERT_EQ(e.record, 0u);
        // The position is still the old entry, which is in the model, so the next step can go on
        // from there.
        continue;
      }
      ASSERT_EQ(std::make_pair(e.key, e.record), *it);
      at = *it;
    }
    bool forward = rng() % 3 != 0;
    auto it = model.find(at);
    ASSERT_NE(it, model.end());
    std::string k = at.first;
    if (forward) {
      ASSERT_TRUE(NtxNext(x, reinterpret_cast<const uint8_t*>(k.data()), at.second, &e));
      ++it;
    } else {
      ASSERT_TRUE(NtxPrev(x, reinterpret_cast<const uint8_t*>(k.data()), at.second, &e));
      // Stepping back from the first entry gives end(), so running off either side is handled by
      // the same check below.
      it = it == model.begin() ? model.end() : std::prev(it);
    }
    if (it == model.end()) {
      ASSERT_EQ(e.record, 0u) << step;
      // After leaving the index the walk starts again at the first entry. There is no neighbour to
      // compare then, only that the entry exists in the model.
      ASSERT_TRUE(NtxFirst(x, &e));
    }
    at = {e.key, e.record};
    ASSERT_TRUE(model.count(at)) << step;
    if (it != model.end()) {
      ASSERT_EQ(at, *it) << step;
    }
  }
}

TEST_F(NtxTest, WhatIsWrittenIsReadByAFreshAttach) {
  NtxIndex* x = Make("p.ntx", 8);
  ASSERT_NE(x, nullptr);
  // 7919 and 1000 have no common factor, so the 500 keys are all different and arrive out of
  // order: 0, 919, 838 and so on.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(NtxInsert(x, Key(std::to_string(i * 7919 % 1000), 8).data(), i + 1));
  auto before = Walk(x);
  ASSERT_EQ(before.size(), 500u);
  BufferedFile* again = Open("p.ntx");
  ASSERT_NE(again, nullptr);
  NtxIndex* y = Attach(again);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(NtxExpression(y), "NAME");
  EXPECT_EQ(Walk(y), before);
}

TEST_F(NtxTest, MultiUserOperationsSeeTheOtherStationsChanges) {
  NtxIndex* a = Make("m.ntx", 6);
  ASSERT_NE(a, nullptr);
  BufferedFile* f2 = Open("m.ntx");
  ASSERT_NE(f2, nullptr);
  NtxIndex* b = Attach(f2);
  ASSERT_NE(b, nullptr);
  // Both stations attach before locking starts and then take turns. At width 6 a page has room for
  // at most 63 keys, so 120 inserts split the root, and each station has to follow a root the
  // other one may have moved.
  SetFileLocking(true);
  for (int i = 0; i < 120; ++i) {
    NtxIndex* who = i % 2 ? a : b;
    ASSERT_TRUE(NtxInsert(who, Key("k" + std::to_string(i), 6).data(), i + 1));
  }
  EXPECT_EQ(Walk(a).size(), 120u);
  EXPECT_EQ(Walk(b), Walk(a));
  SetFileLocking(false);
}

TEST_F(NtxTest, DamagedFilesAreRefusedOrReadWithoutHarm) {
  ASSERT_NE(Make("good.ntx", 10), nullptr);
  std::string good = Bytes("good.ntx");
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string badSig = good;
  // Each damaged copy changes a single header field. Byte 0 is the low half of the leading 6.
  badSig[0] = 7;
  std::string badWidth = good;
  // The key width, set to 200 and so above the limit of 127.
  badWidth[14] = static_cast<char>(200);
  std::string badLayout = good;
  // The half-page count says 3, while a key width of 10 requires 25.
  badLayout[20] = 3;
  std::string badRoot = good;
  // The root offset becomes 0x4000, which is 16384 in a file of 2048 bytes.
  badRoot[5] = 0x40;  // root far beyond the end
  Case cases[] = {{"sig.ntx", badSig}, {"wid.ntx", badWidth}, {"lay.ntx", badLayout},
                  {"root.ntx", badRoot}, {"short.ntx", good.substr(0, 20)}, {"empty.ntx", ""}};
  for (const Case& c : cases) {
    Write(c.name, c.bytes);
    BufferedFile* f = Open(c.name);
    ASSERT_NE(f, nullptr) << c.name;
    std::string why;
    // Called directly and not through Attach, to get the reason text. A refused file yields no
    // index, so only the file is left for TearDown.
    EXPECT_EQ(NtxAttach(f, &why), nullptr) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_EQ(Bytes(c.name), c.bytes) << c.name << " is left as it was";
  }
  // Garbage in a page: taken as an empty page, never read out of bounds.
  std::string junk = good;
  // The header stays good, so the attach succeeds. The key count reads as 0xEEEE, or 61166, where
  // at most 50 are possible.
  for (size_t i = 1024; i < 2048; ++i) junk[i] = static_cast<char>(0xEE);
  Write("junk.ntx", junk);
  NtxIndex* j = Attach(Open("junk.ntx"));
  ASSERT_NE(j, nullptr);
  EXPECT_TRUE(Walk(j).empty());
  EXPECT_TRUE(NtxInsert(j, Key("x", 10).data(), 1));
  EXPECT_EQ(Walk(j).size(), 1u);
  // A child pointing back at its own page: the lookup ends, no hang.
  NtxIndex* c = Make("cyc.ntx", 10);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(NtxInsert(c, Key("a", 10).data(), 1));
  std::string cyc = Bytes("cyc.ntx");
  size_t item = 1024 + Get16(cyc, 1024 + 2);
  cyc[item] = 0;
  cyc[item + 1] = 4;  // left child 1024: itself
  Write("cyc.ntx", cyc);
  // A second handle reads the altered bytes, while the index that made the file is still attached
  // to the first.
  NtxIndex* cc = Attach(Open("cyc.ntx"));
  ASSERT_NE(cc, nullptr);
  NtxEntry e;
  NtxSeek(cc, Key("a", 10).data(), &e);
  // "0" sorts below "A", so the place for the new key lies in the left child, which leads back to
  // the same page. Results are ignored here; only that both calls return counts.
  NtxInsert(cc, Key("0", 10).data(), 2);
  SUCCEED() << "the operations ended";
}

}  // namespace
