// File maps seen from inside: the fields and indexes a dBASE map leaves in its
// entry for the table layer, the dBASE record layout in both directions, the
// date digits, and the advisory lock of a file in multi-user mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "data/filemap.h"
#include "data/files.h"
#include "lang/elements.h"
#include "store/bufferedfile.h"
#include "store/compound.h"
#include "store/recordfile.h"
#include "tests/unit/support/file_bytes.h"
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::data;
using namespace quen::lang;
using namespace quen::store;

namespace {

class FileMapTest : public ProgramTest {
 protected:
  void TearDown() override {
    ReleaseAllFiles();
    SetFileLocking(false);
    ProgramTest::TearDown();
  }
  FileEntry* Entry(const std::string& name) { return FindFileEntryByKey((dir + "/" + name).c_str(), false); }
};

TEST_F(FileMapTest, DbaseMapKeepsFieldsAndIndexesForTheTable) {
  RunNamed(
      "Dbm:Start\n"
      "  Db:Map(\"" + dir + "/cust.dbf\", 0, \"Cust\")\n"
      "    Ntx:\"cust.ntx\" Exp:\"Name+City\" Wid:30\n"
      "    | a comment\n"
      "    Name Dbname:\"CUST_NAME\" Dbtype:c Len:20\n"
      "    Amount Dbtype:N Len:8 Dec:2\n"
      "    Notes Dbtype:m Len:10\n"
      "    Ntx:\"amount.ntx\" Exp:Amount Wid:8\n",
      "dbm");
  FileEntry* e = Entry("cust.dbf");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->mapType, "3");
  EXPECT_EQ(MapKind(e), '3');
  EXPECT_TRUE(FixedLengthMap(e));
  EXPECT_EQ(e->mapClass, "cust");
  EXPECT_EQ(e->recordWidth, 1 + 20 + 8 + 10);
  ASSERT_EQ(e->fields.size(), 3u);
  EXPECT_EQ(e->fields[0].member, "name");
  EXPECT_STREQ(e->fields[0].dbname, "CUST_NAME");
  EXPECT_STREQ(e->fields[0].dbtype, "C");
  EXPECT_EQ(e->fields[0].len, 20);
  EXPECT_STREQ(e->fields[1].dbname, "amount");  // the member name when no Dbname is given
  EXPECT_STREQ(e->fields[1].dbtype, "N");
  EXPECT_EQ(e->fields[1].dec, 2);
  EXPECT_STREQ(e->fields[2].dbtype, "M");
  ASSERT_EQ(e->ntx.size(), 2u);
  EXPECT_EQ(e->ntx[0].file, "cust.ntx");
  EXPECT_EQ(e->ntx[0].keyExpression, "Name+City");
  EXPECT_EQ(e->ntx[0].keyWidth, 30);
  EXPECT_EQ(e->ntx[1].keyExpression, "amount");
  EXPECT_EQ(e->ntx[1].keyWidth, 8);
  EXPECT_EQ(e->depth, 0u);
}

TEST_F(FileMapTest, DbaseMapWithoutLinesTakesItsFieldsLater) {
  RunNamed("Dbe:Start\n  Quen:Say(Db:Map(\"" + dir + "/t.dbf\"))\n", "dbe");
  EXPECT_EQ(CapturedOutput(), "1\n");
  FileEntry* e = Entry("t.dbf");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->recordWidth, 1);
  EXPECT_TRUE(e->fields.empty());
}

TEST_F(FileMapTest, DbaseRecordsConvertBothWays) {
  RunNamed(
      "Dbr:Start\n"
      "  Db:Map(\"" + dir + "/r.dbf\", 0, \"\")\n"
      "    Name Len:10\n"
      "    Qty Dbtype:N Len:4\n"
      "    Paid Dbtype:L Len:1\n"
      "    Due Dbtype:D Len:8\n",
      "dbr");
  FileEntry* e = Entry("r.dbf");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->recordWidth, 24);
  const char raw[] = "*Ann         42T19920131";
  Value s{};
  ASSERT_NE(RecordToValue(e, reinterpret_cast<const uint8_t*>(raw), 24, nullptr, 7, &s), nullptr);
  EXPECT_STREQ(GetNamedText(&s, "name"), "Ann");
  EXPECT_EQ(GetNamedInt(&s, "qty"), 42);
  EXPECT_EQ(GetNamedInt(&s, "paid"), 1);
  Value due{};
  GetNamedElement(&s, "due", &due);
  EXPECT_EQ(due.type(), kDate);
  EXPECT_EQ(due.i32(), DayNumberOfDigits("19920131"));
  EXPECT_EQ(GetNamedInt(&s, "qdbrec"), 7);
  std::vector<uint8_t> out;
  ValueToRecord(e, &s, 0, out);
  // Written records are live (blank flag); numbers are right-aligned, as
  // every dBASE reader expects them.
  EXPECT_EQ(std::string(out.begin(), out.end()), " Ann         42T19920131");
  Value none{};
  SetNamedElement(&s, "paid", &none);
  SetNamedElement(&s, "due", &none);
  ValueToRecord(e, &s, 0, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), " Ann         42F        ");
}

TEST_F(FileMapTest, ShortRecordsLeaveLaterFieldsUnset) {
  RunNamed(
      "Fx:Start\n"
      "  File:Map(\"" + dir + "/f.dat\", 0, \"fixed\", \"\")\n"
      "    A Len:4\n"
      "    B Len:4\n",
      "fx");
  FileEntry* e = Entry("f.dat");
  ASSERT_NE(e, nullptr);
  const uint8_t raw[] = {'a', 'b', 0, 'z', 'c'};
  Value s{};
  ASSERT_NE(RecordToValue(e, raw, 5, nullptr, 0, &s), nullptr);
  EXPECT_STREQ(GetNamedText(&s, "a"), "ab");  // cut at the zero byte
  EXPECT_STREQ(GetNamedText(&s, "b"), "c");   // only the byte that was there
  ASSERT_NE(RecordToValue(e, raw, 3, nullptr, 0, &s), nullptr);
  Value b{};
  GetNamedElement(&s, "b", &b);
  EXPECT_TRUE(b.isNull());
  EXPECT_STREQ(GetNamedText(&s, "a"), "ab");
}

// Map texts a program may get wrong: each is read without harm into a defined map.
TEST_F(FileMapTest, OddMapLinesGiveDefinedMaps) {
  struct Case {
    const char* lines;  // the field lines, each indented by four spaces
    int fields;         // -1: no map kept
    int width;
    const char* firstDbname;
  } cases[] = {
      {"    Name Len:abc\n", 1, 0, "name"},
      {"    Name Len:-5\n    Code Len:3\n", 2, 3, "name"},
      {"    Name Len:70000\n", -1, 0, ""},
      {"    Name Dbname:\"AVERYLONGNAMEOVER10\" Len:3\n", 1, 3, "AVERYLONGN"},
      {"    Name Dbname:\"unclosed Len:3\n", 1, 0, "unclosed L"},
      {"    , , ,\n    Name Len:2\n", 1, 2, "name"},
      {"    Header:\n    Ntx:\n    Recwid:\n    Name Len:2\n", 1, 2, "name"},
      {"    Name Len:2\n  Shallower Len:5\n    Later Len:7\n", 1, 2, "name"},
      {"    |only comments\n    |\n", 0, 0, ""},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string file = "odd" + std::to_string(++k) + ".dat";
    RunNamed("Odd" + std::to_string(k) + ":Start\n  File:Map(\"" + dir + "/" + file +
                 "\", 0, \"fixed\", \"\")\n" + c.lines,
             "odd" + std::to_string(k));
    FileEntry* e = Entry(file);
    ASSERT_NE(e, nullptr) << c.lines;
    if (c.fields < 0) {
      EXPECT_TRUE(e->fields.empty()) << c.lines;
      EXPECT_EQ(MapKind(e), 0) << c.lines;
      continue;
    }
    EXPECT_EQ(static_cast<int>(e->fields.size()), c.fields) << c.lines;
    EXPECT_EQ(e->recordWidth, c.width) << c.lines;
    if (c.fields > 0) {
      EXPECT_STREQ(e->fields[0].dbname, c.firstDbname) << c.lines;
    }
  }
}

TEST(DateDigits, DayNumbersOfTheCalendar) {
  struct Case {
    const char* digits;
    int32_t day;
  } cases[] = {
      {"19900101", 726834},  // 726833 days precede 1 January 1990
      {"00000101", 1},
      {"00000301", 61},      // year 0 is a leap year
      {"20000229", 0},       // filled in below from its neighbour
      {"19000229", -1},      // not a leap year
      {"19901301", -1},
      {"1990010x", -1},
      {"        ", -1},
  };
  for (const Case& c : cases) {
    int32_t got = DayNumberOfDigits(c.digits);
    if (c.day > 0) {
      EXPECT_EQ(got, c.day) << c.digits;
    } else if (c.day < 0) {
      EXPECT_EQ(got, 0) << c.digits;
    }
    if (got > 0) {
      char back[9];
      DigitsOfDayNumber(got, back);
      EXPECT_STREQ(back, c.digits);
    }
  }
  EXPECT_EQ(DayNumberOfDigits("20000229") + 1, DayNumberOfDigits("20000301"));
  EXPECT_EQ(DayNumberOfDigits("19991231") + 1, DayNumberOfDigits("20000101"));
}

// Whether another open of the file sees byte 0 locked.
bool ByteZeroLocked(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return locked;
}

TEST_F(FileMapTest, LocksNestInMultiUserMode) {
  SetFileLocking(true);
  const std::string path = dir + "/lock.dat";
  RunNamed(
      "Lk:Start\n"
      "  New (N)\n"
      "  N = \"" + path + "\"\n"
      "  Quen:Say(\"lock \" + File:Lock(N))\n"
      "  Quen:Say(\"lock \" + File:Lock(N))\n"
      "  Quen:Say(\"unlock \" + File:Unlock(N))\n"
      "  Quen:Say(\"unlock \" + File:Unlock(N))\n"
      "  Quen:Say(\"unlock \" + File:Unlock(N))\n",
      "lk");
  EXPECT_EQ(CapturedOutput(), "lock 1\nlock 1\nunlock 1\nunlock 1\nunlock \n");
}

TEST_F(FileMapTest, LockIsSeenByAnotherOpen) {
  SetFileLocking(true);
  const std::string path = dir + "/seen.dat";
  FileEntry* e = FindFileEntry(path.c_str(), true, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(OpenForMethod(e, "r+b", "w+b"));
  EXPECT_FALSE(ByteZeroLocked(path));
  ASSERT_TRUE(LockFile(e->handle));
  ASSERT_TRUE(LockFile(e->handle));
  EXPECT_TRUE(ByteZeroLocked(path));
  ASSERT_TRUE(UnlockFile(e->handle));
  EXPECT_TRUE(ByteZeroLocked(path));  // one count left
  ASSERT_TRUE(UnlockFile(e->handle));
  EXPECT_FALSE(ByteZeroLocked(path));
  EXPECT_FALSE(UnlockFile(e->handle));  // nothing left to release
}

TEST_F(FileMapTest, LockSurvivesModeChanges) {
  SetFileLocking(true);
  const std::string path = dir + "/shared.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("one\r\ntwo\r\n", f);
  std::fclose(f);
  FileEntry* e = FindFileEntry(path.c_str(), true, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(OpenForMethod(e, "r+b", "w+b"));
  ASSERT_TRUE(LockFile(e->handle));
  // Read a line, append a line, read on: the lock is held throughout.
  ASSERT_TRUE(OpenForMethod(e, "rt", "r+t"));
  EXPECT_STREQ(ReadLine(e->handle), "one");
  EXPECT_TRUE(ByteZeroLocked(path));
  ASSERT_TRUE(OpenForMethod(e, "at", "a+t"));
  const char added[] = "three\r\n";
  AppendToEntry(e, reinterpret_cast<const uint8_t*>(added), sizeof added - 1);
  EXPECT_TRUE(ByteZeroLocked(path));
  ASSERT_TRUE(OpenForMethod(e, "rt", "r+t"));
  EXPECT_STREQ(ReadLine(e->handle), "two");
  EXPECT_STREQ(ReadLine(e->handle), "three");
  EXPECT_TRUE(ByteZeroLocked(path));
  ASSERT_TRUE(UnlockFile(e->handle));
  EXPECT_FALSE(ByteZeroLocked(path));
  // Without a lock a mode change closes and re-opens, with the same positions.
  ASSERT_TRUE(OpenForMethod(e, "r+b", "w+b"));
  SeekFile(e->handle, 0, kSeekStart);
  ASSERT_TRUE(OpenForMethod(e, "rt", "r+t"));
  EXPECT_STREQ(ReadLine(e->handle), "one");
}

}  // namespace

namespace {

// The class loader's up-to-date test: a made file against the file it is made from.
TEST(FileUpToDate, ComparesModificationTimes) {
  char tmpl[] = "/tmp/quen_uptodate_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto make = [&](const char* name, long seconds) {
    std::string p = dir + "/" + name;
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  };
  const std::string oldFile = make("old.qns", 1000), newFile = make("new.qsf", 2000);
  const std::string missing = dir + "/missing.qns";
  struct Case {
    std::string a, b;
    bool upToDate;
  } cases[] = {
      {oldFile, newFile, false},  // older than its source
      {newFile, oldFile, true},
      {missing, newFile, false},  // missing while its source exists
      {oldFile, dir + "/nosource.qsf", true},
      {missing, dir + "/nosource.qsf", true},
      {oldFile, "", true},        // no source given
      {oldFile, oldFile, true},   // the same time
  };
  for (const Case& c : cases) EXPECT_EQ(FileUpToDate(c.a.c_str(), c.b.c_str()), c.upToDate) << c.a << " / " << c.b;
  std::filesystem::remove_all(dir);
}

}  // namespace

// A read that makes its structure lays the words out itself; it must give
// exactly the structure the general path gives when it fills one it is handed
// (word by word: names, values and their types, the number of words).
TEST_F(FileMapTest, ReadStructuresMatchTheGeneralPath) {
  struct Case {
    const char* type;
    const char* klass;
    const char* lines;    // the field lines, each indented by four spaces
    std::string record;
  } cases[] = {
      {"dlm", "", "    Name Len:20\n    City Len:20\n    Amount Len:5\n", "\"Ann Smith\",\"Town, County\",\"42\""},
      {"dlm", "", "    Name Len:20\n    City Len:20\n    Amount Len:5\n", "\"Bo\""},  // later members unset
      {"dlm", "", "    Name Len:20\n    City Len:20\n", ""},
      {"dlm", "", "    Name Len:3\n    City\n", "  Alexander  ,plain, \"x\""},  // cut, stripped, no Len
      {"dlm", "", "    A Len:9\n    B Len:9\n    A Len:9\n", "one,two,three"},  // one member twice
      {"dlm", "", "    A Len:9\n    B Len:9\n    A Len:9\n", "one"},
      {"dlm", "Contact", "    Name Len:9\n    Phone Len:9\n", "Cy,123"},
      {"dlm", "Undeclared", "    Name Len:9\n", "Cy"},
      {"dlm", "", "    Averylongmembername Len:20\n    Short Len:300\n",
       "\"long names\"," + std::string(280, 'w')},
      {"fixed", "", "    Name Len:6\n    Count Len:4 Dbtype:N\n    Flag Len:1 Dbtype:L\n    Day Len:8 Dbtype:D\n",
       std::string("Al\0\0\0\0  12T20240229", 19)},
      {"fixed", "", "    Name Len:6\n    Count Len:4 Dbtype:N\n", "Bernad"},
      {"sdf", "", "    Name Len:4\n    Rate Len:6 Dbtype:n\n", "Dee 3.25  \r\n"},
      {"unix", "", "    Name Len:4\n    Code Len:2\n", "Ed  07\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    std::string file = "same" + std::to_string(k) + ".dat";
    RunNamed("Class:Contact Name Phone\nSame" + std::to_string(k) + ":Start\n  File:Map(\"" + dir + "/" + file +
                 "\", 0, \"" + c.type + "\", \"" + c.klass + "\")\n" + c.lines,
             "same" + std::to_string(k));
    FileEntry* e = Entry(file);
    ASSERT_NE(e, nullptr) << c.lines;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.record.data());
    const int count = static_cast<int>(c.record.size());
    Value made{}, filled{}, target{};
    ASSERT_NE(RecordToValue(e, bytes, count, nullptr, 0, &made), nullptr) << c.record;
    ASSERT_NE(NewStructure(e->mapClass.c_str(), &target), nullptr);
    ASSERT_NE(RecordToValue(e, bytes, count, &target, 0, &filled), nullptr) << c.record;
    Record* a = RecordOf(&made);
    Record* b = RecordOf(&filled);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    ASSERT_EQ(a->wordCount, b->wordCount) << k << ": " << c.record;
    for (int w = 0; w < a->wordCount; ++w) {
      const char* an = ValueToText(&a->words[w].name);
      const char* bn = ValueToText(&b->words[w].name);
      EXPECT_EQ(std::string(an ? an : ""), std::string(bn ? bn : "")) << k << " word " << w;
      EXPECT_EQ(a->words[w].value.type(), b->words[w].value.type()) << k << " word " << w;
      const char* av = ValueToText(&a->words[w].value);
      std::string at = av ? av : "";
      const char* bv = ValueToText(&b->words[w].value);
      EXPECT_EQ(at, std::string(bv ? bv : "")) << k << " word " << w;
    }
  }
}

// A structure read and dropped leaves memory without a trip through the swap
// file (the collector frees it at the next safe point, here a turn of the
// loop), also when it was written to another file on the way; one the program
// still holds stays whole.
TEST_F(FileMapTest, ReadStructuresLetGoAreFreed) {
  std::string data;
  for (int i = 0; i < 6000; ++i) data += "\"Customer " + std::to_string(i) + "\",\"Town " + std::to_string(i) + "\"\r\n";
  filetest::WriteBytes(dir + "/many.csv", data);
  const std::string in = "\"" + dir + "/many.csv\"";
  const std::string out = "\"" + dir + "/copy.csv\"";
  for (const std::string& write : {std::string(), "    File:Write(" + out + ", R)\n"}) {
    const int before = CacheOccupied(kRecordCacheKind);
    RunNamed(
        "Many:Start\n"
        "  New (R, Keep, N)\n"
        "  File:Map(" + in + ", 0, \"dlm\")\n"
        "    Name Len:40\n"
        "    City Len:40\n"
        "  File:Map(" + out + ", 0, \"dlm\")\n"
        "    City Len:40\n"
        "  R = File:Read(" + in + ")\n"
        "  While (File:Ok(" + in + "))\n"
        "    N = N + 1\n" + write +
        "    If (N = 10)\n"
        "      Keep = R\n"
        "    R = File:Read(" + in + ")\n"
        "  Quen:Say(N + \" \" + Keep->Name + \" \" + Keep->City)\n",
        "many");
    EXPECT_EQ(CapturedOutput(), "6000 Customer 9 Town 9\n") << write;
    EXPECT_LT(CacheOccupied(kRecordCacheKind) - before, 3000) << write;
    CapturedOutput().clear();
  }
  EXPECT_EQ(filetest::ReadBytes(dir + "/copy.csv").substr(0, 18), "\"Town 0\"\r\n\"Town 1\"");
}
