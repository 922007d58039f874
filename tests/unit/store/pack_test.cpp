// Packing a class file into its pack file and reading it back: the pack
// file's lines and trailer, damaged and truncated pack files refused without
// harm, references to records that were not packed, every kind of value
// surviving, the progress of the passes.
#include "runtime/errornumbers.h"
#include "store/pack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "store/compound.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::runtime;
using namespace quen::platform;
using namespace quen::lang;
using namespace quen::store;

namespace {

using storetest::Int;
using storetest::Str;
using storetest::TextOf;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Trailer(const char* counts) {
  char t[32];
  std::snprintf(t, sizeof t, "%-20.20s\x1a", counts);
  return t;
}

class PackTest : public storetest::StoreEnv {
 protected:
  uint16_t OpenClassFile(const char* name) {
    UseRecordFile(0, false, (dir + "/" + name).c_str());
    return CurrentFileNumber();
  }

  // A structure of `klass` with the given (name, value) elements, written to
  // the current file.
  static Record* Structure(const char* klass, const std::vector<std::pair<const char*, Value>>& elements) {
    Record* r = NewRecord(0, kStructure, "pack test", nullptr, nullptr);
    Value k = Str(klass);
    SetElement(r, 1, &k);
    int i = 0;
    for (const auto& [name, value] : elements) {
      ++i;
      Value n = Str(name);
      SetElement(r, 2 * i, &value);
      SetElement(r, 2 * i + 1, &n);
    }
    EXPECT_TRUE(WriteCompound(r));
    return r;
  }

  static Value Element(Record* r, int word) {
    Value v{};
    char buf[300];
    GetElement(r, 2 * word, &v, buf, sizeof buf, true);
    Value copy{};
    CopyValue(&v, &copy);
    return copy;
  }

  // The value of the element named `name` (null when there is none).
  static Value Named(Record* r, const char* name) {
    char buf[300];
    for (int k = 1; k < 2 * kMaxWords; k += 2) {
      Value n{};
      GetElement(r, k, &n, buf, sizeof buf, true);
      if (TextOf(n) == name) return Element(r, (k - 1) / 2);
    }
    return Value{};
  }

  static Record* Load(uint32_t at, uint16_t file) {
    Value cell{};
    SetRef(cell, StoreRef{at, 0, file});
    cell.setSize(32);
    cell.setTypeByte(kStructure);
    return ReadCompound(&cell);
  }

  // Reads the pack file of `from` into a fresh file; the new position of `old`.
  uint32_t Unpacked(uint16_t from, uint32_t old, uint16_t* to) {
    RecordFile* rf = FindRecordFileNumber(from);
    const std::string pack = PackFilePath(rf->openName);
    *to = OpenClassFile("new.qns");
    MovedRecords moved;
    EXPECT_TRUE(UnpackFile(pack.c_str(), from, *to, *to, &moved));
    for (const auto& [o, n] : moved)
      if (o == old) return n;
    return 0;
  }
};

TEST_F(PackTest, PackFileNameReplacesTheExtension) {
  EXPECT_EQ(PackFilePath("/a/b/data.qns"), "/a/b/data.qpk");
  EXPECT_EQ(PackFilePath("/a/b.dir/data"), "/a/b.dir/data.qpk");
  EXPECT_EQ(PackFilePath("/a/b/two.dots.qns"), "/a/b/two.dots.qpk");
}

// (An older, longer pack file of the same name leaves nothing behind.)
TEST_F(PackTest, AFileWithoutCompoundsGivesOnlyTheClosingLineAndTheTrailer) {
  const uint16_t f = OpenClassFile("empty.qns");
  WriteFile(dir + "/empty.qpk", std::string(5000, 'x') + Trailer("Count:9/9"));
  int32_t crossed = -1, packed = -1;
  ASSERT_TRUE(PackFile(f, &crossed, &packed));
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(packed, 0);
  const std::string data = ReadFile(dir + "/empty.qpk");
  EXPECT_EQ(data, "\r\n" + Trailer("Count:0/0"));
  EXPECT_EQ(data.size(), 2u + 21u);
}

TEST_F(PackTest, RecordLinesAndTheCrossReferenceMark) {
  const uint16_t f = OpenClassFile("form.qns");
  Record* child = Structure("item", {{"name", Str("child")}});
  const uint32_t childAt = child->cell.u32();
  Record* root = Structure("item", {{"name", Str("root")}, {"sub", child->cell}, {"n", Int(-42)}});
  const uint32_t rootAt = root->cell.u32();
  Flush('r');
  int32_t crossed = 0, packed = 0;
  ASSERT_TRUE(PackFile(f, &crossed, &packed));
  EXPECT_EQ(crossed, 1);
  EXPECT_EQ(packed, 2);
  const std::string data = ReadFile(dir + "/form.qpk");
  ASSERT_GE(data.size(), 21u);
  EXPECT_EQ(data.substr(data.size() - 21), Trailer("Count:1/2"));

  // Each record: the header line, the structure line, an element line per
  // word, an empty line; all lines end in CR LF.
  std::vector<std::string> lines;
  for (size_t p = 0; p < data.size() - 21;) {
    size_t e = data.find("\r\n", p);
    ASSERT_NE(e, std::string::npos) << "a line without CR LF at " << p;
    lines.push_back(data.substr(p, e - p));
    p = e + 2;
  }
  auto header = [&](uint32_t at) -> int {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "QuenData:\"%lu,", static_cast<unsigned long>(at));
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  const int c = header(childAt), r = header(rootAt);
  ASSERT_GE(c, 0);
  ASSERT_GE(r, 0);
  unsigned long pos, b10, b14;
  int b1, len, type, size, flags, count, mark;
  ASSERT_EQ(std::sscanf(lines[c].c_str(), "QuenData:\"%lu,%d,%d,%d,%d,%d,%d,%lu,%lu,%d\"", &pos, &b1, &len, &type,
                        &size, &flags, &count, &b10, &b14, &mark),
            10);
  EXPECT_EQ(b1, 34);
  EXPECT_EQ(type & 0x0f, kStructure);
  EXPECT_EQ(size, 32);
  EXPECT_EQ(mark, 1);  // the root refers to it
  ASSERT_EQ(std::sscanf(lines[r].c_str(), "QuenData:\"%lu,%d,%d,%d,%d,%d,%d,%lu,%lu,%d\"", &pos, &b1, &len, &type,
                        &size, &flags, &count, &b10, &b14, &mark),
            10);
  EXPECT_EQ(mark, 0);
  EXPECT_EQ(lines[r + 1].rfind("  Struct:\"4,", 0), 0u) << lines[r + 1];
  EXPECT_EQ(lines[r + 2], "  item:\"\"");
  EXPECT_EQ(lines[r + 3], "  name:\"root\"");
  char ref[64];
  std::snprintf(ref, sizeof ref, "  sub:(%lu,0,", static_cast<unsigned long>(childAt));
  EXPECT_EQ(lines[r + 4].rfind(ref, 0), 0u) << lines[r + 4];
  EXPECT_EQ(lines[r + 5].rfind("  n:(", 0), 0u) << lines[r + 5];  // a number in the cell form
  EXPECT_EQ(lines[r + 6], "");
}

TEST_F(PackTest, EveryKindOfValueSurvivesPackingAndReadingBack) {
  const uint16_t f = OpenClassFile("kinds.qns");
  Value day = Int(730119);
  day.setType(kDate);
  Value hour = Int(8639999);
  hour.setType(kTime);
  Value third{};
  FloatToValue(&third, 1.0 / 3.0);
  Value big{};
  FloatToValue(&big, -1.5e300);
  Record* sub = Structure("item", {{"name", Str("sub")}});
  Record* arr = NewRecord(0, kArray, "pack test", nullptr, nullptr);
  Value a1 = Str("first"), a3 = Int(3);
  SetElement(arr, 0, &a1);
  SetElement(arr, 2, &a3);  // element 1 left empty: arrays keep their holes
  ASSERT_TRUE(WriteCompound(arr));
  const std::string control = std::string("cr\rlf\ntab\teof\x1a" "quote\"end");
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"short", "ab"},
      {"long", "a string well over eight characters long"},
      {"control", control},
      {"colon", "key: value: more"},
      {"paren", "(not a cell at all, just text)"},
      {"after", "after the null"},
  };
  const std::vector<std::pair<const char*, Value>> numbers = {
      {"int", Int(123456789)}, {"neg", Int(-2147483647)}, {"float", third},
      {"big", big},            {"day", day},              {"hour", hour},
  };
  std::vector<std::pair<const char*, Value>> elements = numbers;
  for (const auto& [name, text] : texts) {
    if (std::string(name) == "after") {
      elements.emplace_back("empty", Value{});  // a null element is left out; the ones after it stay
      elements.emplace_back("sub", sub->cell);
      elements.emplace_back("arr", arr->cell);
    }
    elements.emplace_back(name, Str(text.c_str()));
  }
  Record* root = Structure("item", elements);
  const uint32_t rootAt = root->cell.u32();
  Flush('r');
  ASSERT_TRUE(PackFile(f));
  uint16_t to = 0;
  const uint32_t at = Unpacked(f, rootAt, &to);
  ASSERT_NE(at, 0u);
  Record* back = Load(at, to);
  ASSERT_NE(back, nullptr);
  for (const auto& [name, want] : numbers) {
    SCOPED_TRACE(name);
    const Value got = Named(back, name);
    EXPECT_EQ(got.type(), want.type());
    EXPECT_EQ(std::memcmp(got.b, want.b, 8), 0);  // every payload byte
  }
  for (const auto& [name, want] : texts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TextOf(Named(back, name)), want);
  }
  EXPECT_TRUE(Named(back, "empty").isNull());
  // The sub-structure and the array read back through their new references.
  Value subCell = Named(back, "sub");
  ASSERT_EQ(subCell.type(), kStructure);
  EXPECT_EQ(subCell.word6(), to);
  Record* subBack = ReadCompound(&subCell);
  ASSERT_NE(subBack, nullptr);
  EXPECT_EQ(TextOf(Named(subBack, "name")), "sub");
  Value arrCell = Named(back, "arr");
  ASSERT_EQ(arrCell.type(), kArray);
  Record* arrBack = ReadCompound(&arrCell);
  ASSERT_NE(arrBack, nullptr);
  Value e0{}, e1{}, e2{};
  char buf[64];
  GetElement(arrBack, 0, &e0, buf, sizeof buf, true);
  EXPECT_EQ(TextOf(e0), "first");
  GetElement(arrBack, 1, &e1, buf, sizeof buf, true);
  EXPECT_TRUE(e1.isNull());
  GetElement(arrBack, 2, &e2, buf, sizeof buf, true);
  EXPECT_EQ(ValueToInt(&e2), 3);
}

// A pack file whose records name a record it does not hold: the element
// reads as null after reading back, and the rest of the record is kept.
TEST_F(PackTest, AReferenceToARecordNotPackedReadsAsNull) {
  const uint16_t from = OpenClassFile("src.qns");
  const std::string pack = dir + "/hand.qpk";
  WriteFile(pack,
            "QuenData:\"16,34,60,2,32,0,0,0,0,0\"\r\n"
            "  Struct:\"3,0,0,0,0,0,0\"\r\n"
            "  item:\"\"\r\n"
            "  gone:(999,0,2,32)\r\n"
            "  name:\"kept\"\r\n"
            "\r\n\r\n" +
                Trailer("Count:0/1"));
  const uint16_t to = OpenClassFile("dst.qns");
  MovedRecords moved;
  ASSERT_TRUE(UnpackFile(pack.c_str(), from, to, to, &moved));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].first, 16u);
  Value cell{};
  SetRef(cell, StoreRef{moved[0].second, 0, to});
  cell.setSize(32);
  cell.setTypeByte(kStructure);
  Record* r = ReadCompound(&cell);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(Element(r, 1).isNull());
  EXPECT_EQ(TextOf(Element(r, 2)), "kept");
}

// A reference to a position outside the file is reported and left out of
// the cross references; the pack still succeeds and the reference reads as
// null afterwards.
TEST_F(PackTest, APositionOutsideTheFileIsReportedAndIgnored) {
  const uint16_t f = OpenClassFile("outside.qns");
  Value wild{};
  SetRef(wild, StoreRef{0x00ffffffu, 0, f});
  wild.setSize(32);
  wild.setTypeByte(kStructure);
  Record* r = Structure("item", {{"wild", wild}, {"name", Str("still here")}});
  const uint32_t at = r->cell.u32();
  Flush('r');
  ResetErrorReports();
  int32_t crossed = -1, packed = -1;
  ASSERT_TRUE(PackFile(f, &crossed, &packed));
  EXPECT_EQ(LastErrorReport().number, kErrReferenceOutsideFile);
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(packed, 1);
  uint16_t to = 0;
  const uint32_t now = Unpacked(f, at, &to);
  ASSERT_NE(now, 0u);
  Value cell{};
  SetRef(cell, StoreRef{now, 0, to});
  cell.setSize(32);
  cell.setTypeByte(kStructure);
  Record* back = ReadCompound(&cell);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(Element(back, 1).isNull());
  EXPECT_EQ(TextOf(Element(back, 2)), "still here");
}

// Damaged and truncated pack files: refused with the error that fits, the
// target file left without records, and never a crash or a read beyond the
// data.
TEST_F(PackTest, DamagedPackFilesAreRefused) {
  const std::string good =
      "QuenData:\"16,34,60,2,32,0,0,0,0,0\"\r\n"
      "  Struct:\"2,0,0,0,0,0,0\"\r\n"
      "  item:\"\"\r\n"
      "  name:\"x\"\r\n"
      "\r\n\r\n" +
      Trailer("Count:0/1");
  std::string manyWords = "QuenData:\"16,34,60,2,32,0,0,0,0,0\"\r\n  Struct:\"2,0,0,0,0,0,0\"\r\n";
  for (int i = 0; i < 300; ++i) manyWords += "  w" + std::to_string(i) + ":\"v\"\r\n";
  manyWords += "\r\n\r\n" + Trailer("Count:0/1");
  struct Case {
    const char* what;
    std::string data;
    int error;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 282},
      {"shorter than the trailer", "Count:0/0", 282},
      {"no trailer", good.substr(0, good.size() - 21) + std::string(21, ' '), 282},
      {"cut in the middle", good.substr(0, good.size() / 2), 282},
      {"trailer without numbers", good.substr(0, good.size() - 21) + Trailer("Count:x/y"), 281},
      {"more records counted than held", good.substr(0, good.size() - 21) + Trailer("Count:0/2"), 281},
      {"fewer records counted than held", good.substr(0, good.size() - 21) + Trailer("Count:0/0"), 281},
      {"more cross references than records", good.substr(0, good.size() - 21) + Trailer("Count:3/1"), 281},
      {"negative count", good.substr(0, good.size() - 21) + Trailer("Count:-1/1"), 281},
      {"header with nine numbers", "QuenData:\"16,34,60,2,32,0,0,0,0\"\r\n\r\n\r\n" + Trailer("Count:0/1"), 281},
      {"no structure line", "QuenData:\"16,34,60,2,32,0,0,0,0,0\"\r\n  item:\"\"\r\n\r\n\r\n" + Trailer("Count:0/1"),
       281},
      {"element line without a colon",
       "QuenData:\"16,34,60,2,32,0,0,0,0,0\"\r\n  Struct:\"1,0,0,0,0,0,0\"\r\n  item\r\n\r\n\r\n" +
           Trailer("Count:0/1"),
       281},
      {"text longer than the file", "QuenData:\"16,34,5000,10,32,0,1,0,0,0\"\r\nshort\r\n\r\n\r\n" + Trailer("Count:0/1"),
       281},
      {"length beyond any record", "QuenData:\"16,34,99999,10,32,0,1,0,0,0\"\r\nx\r\n\r\n" + Trailer("Count:0/1"),
       281},
      {"length below the header", "QuenData:\"16,34,3,10,32,0,1,0,0,0\"\r\n\r\n\r\n" + Trailer("Count:0/1"), 281},
      {"more than 256 words", manyWords, 281},
  };
  const uint16_t from = OpenClassFile("from.qns");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string pack = dir + "/bad" + std::to_string(i) + ".qpk";
    WriteFile(pack, c.data);
    const uint16_t to = OpenClassFile(("bad" + std::to_string(i) + ".qns").c_str());
    ClearPendingError();
    ResetErrorReports();
    MovedRecords moved;
    EXPECT_FALSE(UnpackFile(pack.c_str(), from, to, to, &moved));
    EXPECT_EQ(LastErrorReport().number, c.error);
    EXPECT_TRUE(moved.empty());
    uint8_t head[kLargeData];
    StoreRef ref{0, 0, to};
    EXPECT_FALSE(NextRecordHead(head, ref)) << "a record was written";
  }
  // The good one itself reads back.
  WriteFile(dir + "/good.qpk", good);
  const uint16_t to = OpenClassFile("good.qns");
  ClearPendingError();
  EXPECT_TRUE(UnpackFile((dir + "/good.qpk").c_str(), from, to, to));
}

TEST_F(PackTest, AMissingPackFileIsError281) {
  const uint16_t f = OpenClassFile("x.qns");
  ResetErrorReports();
  EXPECT_FALSE(UnpackFile((dir + "/none.qpk").c_str(), f, f, f));
  EXPECT_EQ(LastErrorReport().number, kErrCannotReadPack);
}

TEST_F(PackTest, APackFileThatCannotBeWrittenIsError280) {
  const uint16_t f = OpenClassFile("sub/x.qns");  // the directory does not exist
  ResetErrorReports();
  EXPECT_FALSE(PackFile(f));
  EXPECT_EQ(LastErrorReport().number, kErrCannotWritePack);
}

// A record of the file kept in memory by every flush (a locked one) takes
// its new position: it is found there, its references name the moved
// records, and a change written through it lands in the rebuilt file.
TEST_F(PackTest, ARecordKeptInMemoryFollowsTheRebuild) {
  const uint16_t f = OpenClassFile("held.qns");
  std::vector<Value> dead;
  for (int i = 0; i < 20; ++i) dead.push_back(Structure("item", {{"name", Str("dead")}})->cell);
  Record* child = Structure("item", {{"name", Str("child")}});
  Record* r = Structure("item", {{"name", Str("held")}, {"sub", child->cell}});
  for (Value& d : dead) DeleteCompound(&d);
  r->cell.set(kLocked);
  const uint32_t old = r->cell.u32();
  Flush('r');
  ASSERT_TRUE(RebuildRecordFile(f, 'r'));
  const uint32_t now = r->cell.u32();
  EXPECT_NE(now, old);  // the dead records before it are gone
  EXPECT_EQ(r->cell.word6(), f);
  EXPECT_EQ(Load(now, f), r);  // found under its new position
  if (old != now) {
    Record* at = Load(old, f);  // the old position is no longer this record
    EXPECT_NE(at, r);
  }
  Value sub = Named(r, "sub");
  Record* c = ReadCompound(&sub);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(TextOf(Named(c, "name")), "child");
  Value changed = Str("changed");
  SetElement(r, 2, &changed);  // word 1's value: the element "name"
  MarkChanged(r);
  ASSERT_TRUE(WriteCompound(r));
  r->cell.clear(kLocked);
  Flush('r');
  ClearPendingError();
  Record* back = Load(now, f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TextOf(Named(back, "name")), "changed");
  Value sub2 = Named(back, "sub");
  Record* c2 = ReadCompound(&sub2);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(TextOf(Named(c2, "name")), "child");
}

// An error reported while a pass runs stops it: the rebuild fails and the
// class file stays as it was (no backup is made, no temporary file is left).
TEST_F(PackTest, AnErrorDuringAPassStopsTheRebuildAndLeavesTheFile) {
  const uint16_t f = OpenClassFile("stop.qns");
  Structure("item", {{"name", Str("one")}});
  Flush('r');
  const std::string before = ReadFile(dir + "/stop.qns");
  ReportError(5, "an error of the running line");
  EXPECT_FALSE(RebuildRecordFile(f, 'r'));
  ClearPendingError();
  EXPECT_EQ(ReadFile(dir + "/stop.qns"), before);
  EXPECT_NE(access((dir + "/stop.bak").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/stop.qrb").c_str(), F_OK), 0);
}

// In multi-user mode a class file another process has open is not rebuilt
// (error 105, "in use"); once it is closed there, it is.
TEST_F(PackTest, AFileOpenElsewhereIsNotRebuilt) {
  struct MultiUser {
    MultiUser() { SetMultiUser(true); }
    ~MultiUser() { SetMultiUser(false); }
  } multiUser;
  const uint16_t f = OpenClassFile("shared.qns");
  Structure("item", {{"name", Str("one")}});
  Flush('r');
  // Another station: its own open lock, shared, on the file.
  const int other = open((dir + "/shared.qns").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
  const std::string before = ReadFile(dir + "/shared.qns");
  ResetErrorReports();
  EXPECT_FALSE(RebuildRecordFile(f, 'r'));
  EXPECT_EQ(LastErrorReport().number, kErrCannotOpenFile);
  ClearPendingError();
  EXPECT_EQ(ReadFile(dir + "/shared.qns"), before);
  // Our lock is shared again: the other station could still take its own.
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 1;
  probe.l_len = 1;
  EXPECT_EQ(fcntl(other, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_UNLCK);
  close(other);
  EXPECT_TRUE(RebuildRecordFile(f, 'r'));
}

// The progress of a rebuild: the window's text, then each pass in order,
// its percentages rising from 0 and never above 99, then DONE; the window
// is closed at the end.
struct Shown {
  std::vector<std::string> events;
  std::vector<int> percents;  // of the pass under way
  bool rising = true;
};
Shown g_shown;

TEST_F(PackTest, RebuildShowsEachPassWithItsPercentagesAndDone) {
  const uint16_t f = OpenClassFile("progress.qns");
  Record* last = nullptr;
  for (int i = 0; i < 60; ++i) {
    const Value sub = last ? last->cell : Value{};
    last = Structure("item", {{"name", Str(("item " + std::to_string(i)).c_str())}, {"prev", sub}});
  }
  Flush('r');
  g_shown = Shown{};
  g_packProgress = PackProgress{
      [](const char* text) { g_shown.events.push_back(std::string("open ") + text); },
      [](const char* title) {
        g_shown.events.push_back(title);
        g_shown.percents.clear();
      },
      [](int p) {
        if (p < 0 || p > 99 || (!g_shown.percents.empty() && p <= g_shown.percents.back())) g_shown.rising = false;
        if (g_shown.percents.empty() && p != 0) g_shown.rising = false;
        g_shown.percents.push_back(p);
      },
      [] { g_shown.events.push_back("DONE " + std::to_string(g_shown.percents.size())); },
      [] { g_shown.events.push_back("close"); },
  };
  ASSERT_TRUE(RebuildRecordFile(f, 'r'));
  g_packProgress = PackProgress{[](const char*) {}, [](const char*) {}, [](int) {}, [] {}, [] {}};
  EXPECT_TRUE(g_shown.rising);
  ASSERT_EQ(g_shown.events.size(), 14u);
  EXPECT_EQ(g_shown.events[0], "open Rebuilding File progress.qns");
  const char* passes[] = {"Cross referencing structures", "Writing to temporary file",
                          "Building Cross Reference List", "Writing File", "Re-indexing text",
                          "Re-indexing structures"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g_shown.events[1 + 2 * i], passes[i]);
    EXPECT_EQ(g_shown.events[2 + 2 * i].rfind("DONE ", 0), 0u);
  }
  // The record passes go through many percentages (sixty records).
  EXPECT_GT(std::stoi(g_shown.events[8].substr(5)), 10);  // Writing File
  EXPECT_EQ(g_shown.events[13], "close");
  // The temporary file is gone from the list and from the disk.
  EXPECT_EQ(FindRecordFileNumber(static_cast<uint16_t>(f + 1)), nullptr);
  EXPECT_NE(access((dir + "/progress.qrb").c_str(), F_OK), 0);
}

TEST_F(PackTest, PackOnlyShowsItsTwoPasses) {
  const uint16_t f = OpenClassFile("ponly.qns");
  Structure("item", {{"name", Str("one")}});
  Flush('r');
  g_shown = Shown{};
  g_packProgress = PackProgress{
      [](const char* text) { g_shown.events.push_back(std::string("open ") + text); },
      [](const char* title) { g_shown.events.push_back(title); }, [](int) {},
      [] { g_shown.events.push_back("DONE"); }, [] { g_shown.events.push_back("close"); }};
  ASSERT_TRUE(RebuildRecordFile(f, 'p'));
  g_packProgress = PackProgress{[](const char*) {}, [](const char*) {}, [](int) {}, [] {}, [] {}};
  const std::vector<std::string> want = {"open Packing File ponly.qns", "Cross referencing structures", "DONE",
                                         "Writing to temporary file", "DONE", "close"};
  EXPECT_EQ(g_shown.events, want);
}

}  // namespace
