// The table layer's record converter against the general converter of file
// maps and the C library's number printing: the same values from the same
// record bytes, the same bytes from the same structures, the same digits.
#include "data/dbfrecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "data/filemap.h"
#include "data/files.h"
#include "lang/elements.h"
#include "store/compound.h"
#include "runtime/sysflags.h"

using namespace quen::platform;
#include "tests/unit/lang/program_fixture.h"

using namespace quen::runtime;
using namespace quen::app;
using namespace quen::data;
using namespace quen::lang;
using namespace quen::store;

namespace {

class DbfRecordTest : public ProgramTest {
 protected:
  void TearDown() override {
    ReleaseAllFiles();
    ProgramTest::TearDown();
  }
  FileEntry* MapTable() {
    RunNamed(
        "Dbr:Start\n"
        "  Db:Map(\"" + dir + "/r.dbf\", 0, \"\")\n"
        "    Name Len:10\n"
        "    Qty Dbtype:N Len:6\n"
        "    Price Dbtype:N Len:9 Dec:2\n"
        "    Paid Dbtype:L Len:1\n"
        "    Due Dbtype:D Len:8\n"
        "    Code Dbtype:C Len:3\n",
        "dbr");
    return FindFileEntryByKey((dir + "/r.dbf").c_str(), false);
  }
};

std::string Shown(const Value* v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "type %d ", v->type());
  const char* t = ValueToText(v);
  return buf + std::string(t ? t : "(none)");
}

// The value the general rule gives: number recognition of the text.
std::string General(const char* s) {
  Value cell{};
  Value* v;
  bool looks = true;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digit = false, dot = false;
  for (; s[i]; ++i) {
    if (s[i] >= '0' && s[i] <= '9') digit = true;
    else if (s[i] == '.' && !dot) dot = true;
    else looks = false;
  }
  if (!looks || !digit) {
    v = TextToStringValue(&cell, s);
  } else {
    FlagSet(sysflag::kSourceMode);
    v = TextToValue(&cell, s);
    FlagClear(sysflag::kSourceMode);
  }
  Value copy{};
  CopyValue(v, &copy);
  return Shown(&copy);
}

TEST_F(DbfRecordTest, NumericFieldTextsGiveTheRecognisedNumber) {
  const char* cases[] = {"42",        "-3",         "+5",         "007",     "123456789", "1234567890",
                         "-123456789", "-3.26",     "12.",        ".5",      "0.1",       "-0",
                         "-0.00",      "100.00",    "2147483647", "99999999999", "3.14159265358979",
                         "12345678901234567.5",     "0.000000000000000000001", "1e+5",   "abc",
                         "1.2.3",      "-",         ".",          "--1",     "12a"};
  for (const char* s : cases) {
    Value cell{};
    Value* v = DbfNumberValue(s, static_cast<int>(std::strlen(s)), &cell);
    Value copy{};
    CopyValue(v, &copy);
    EXPECT_EQ(Shown(&copy), General(s)) << s;
    if (v && copy.type() == kFloat) {
      Value want{};
      FlagSet(sysflag::kSourceMode);
      CopyValue(TextToValue(&want, s), &want);
      FlagClear(sysflag::kSourceMode);
      EXPECT_EQ(copy.f64(), want.f64()) << s;  // bit for bit, not only as printed
    }
  }
}

TEST_F(DbfRecordTest, NumbersAreLaidOutAsPrintedWithTheirDecimals) {
  struct Case {
    double x;
    int len, dec;
  } cases[] = {{1.005, 8, 2},  {0.125, 8, 2},   {0.375, 8, 2},  {2.5, 4, 0},       {3.5, 4, 0},
               {-3.26, 8, 2},  {79.19, 10, 2},  {0, 6, 2},      {-0.004, 6, 2},   {-0.005, 6, 2},
               {123456.785, 12, 2}, {1e14 + 0.5, 20, 0}, {4.35, 6, 1}, {-1, 3, 0},
               {99.995, 6, 2}, {1234567, 5, 0}, {12.5, 4, 2}, {7, 1, 0}, {0.1, 20, 15}};
  for (const Case& c : cases) {
    char want[80];
    int n = std::snprintf(want, sizeof want, "%*.*f", c.len, c.dec, c.x);
    uint8_t field[80];
    std::memset(field, '?', sizeof field);
    bool fits = DbfFormatNumber(c.x, c.len, c.dec, field);
    EXPECT_EQ(fits, n <= c.len) << c.x;
    if (fits) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(field), static_cast<size_t>(c.len)), want) << c.x;
    }
  }
  // Many numbers of the kinds tables hold: cents, thousandths, whole numbers.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    int dec = static_cast<int>(rng() % 5);
    double x = static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) /
               std::pow(10.0, static_cast<double>(rng() % 7));
    char want[80];
    std::snprintf(want, sizeof want, "%20.*f", dec, x);
    uint8_t field[20];
    ASSERT_TRUE(DbfFormatNumber(x, 20, dec, field));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(field), 20), want) << x << " dec " << dec;
  }
}

TEST_F(DbfRecordTest, RecordsReadAsTheGeneralConverterReadsThem) {
  FileEntry* e = MapTable();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->recordWidth, 38);
  // Each record padded with zero bytes to the full width (one literal is shorter).
  const char records[][40] = {
      " Ann           42    12.50T19920131abc", "*Bob-by        -7   -3.26F20000229 x ",
      " a longer   1234567890  .5 Y19991301   ", "                                     ",
      " \0zero      12  1e+5    t        ABC",  " Name 12345    0     0.00N20240101ZZZ",
  };
  DbfPlan plan;
  Value target{};
  NewStructure("", &target);
  for (const auto& raw : records) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(raw);
    Value a{}, b{};
    ASSERT_NE(RecordToValue(e, bytes, 38, nullptr, 3, &a), nullptr);
    // Into a structure used before (members in place, hints from the last record).
    ASSERT_NE(DbfRecordToValue(e, plan, bytes, 38, &target, 3, &b), nullptr);
    for (const char* m : {"name", "qty", "price", "paid", "due", "code", "qdbrec"}) {
      Value x{}, y{};
      GetNamedElement(&a, m, &x);
      GetNamedElement(&b, m, &y);
      EXPECT_EQ(Shown(&x), Shown(&y)) << m << " of [" << raw << "]";
    }
  }
  // A short record leaves the later members unset, as in the general rule.
  Value b{};
  DbfRecordToValue(e, plan, reinterpret_cast<const uint8_t*>(" Zed   "), 7, nullptr, 0, &b);
  Value y{};
  GetNamedElement(&b, "qty", &y);
  EXPECT_TRUE(y.isNull());
  EXPECT_STREQ(GetNamedText(&b, "name"), "Zed");
}

// Structures whose members stand at other words than the last one's: the
// plan's word hints must be checked, never trusted. Two targets with their
// members in opposite orders (and one lacking some) are read into in turn,
// through a variable's reference as a program hands them over.
TEST_F(DbfRecordTest, RecordsReadIntoStructuresOfAnyMemberOrder) {
  FileEntry* e = MapTable();
  ASSERT_NE(e, nullptr);
  const char* names[] = {"name", "qty", "price", "paid", "due", "code", "qdbrec"};
  Value forward{}, backward{}, sparse{};
  ASSERT_NE(NewStructure("", &forward), nullptr);
  ASSERT_NE(NewStructure("", &backward), nullptr);
  ASSERT_NE(NewStructure("", &sparse), nullptr);
  Value seven{};
  IntToValue(&seven, 7);
  for (const char* m : names) SetNamedElement(&forward, m, &seven);
  for (int i = 6; i >= 0; --i) SetNamedElement(&backward, names[i], &seven);
  SetNamedElement(&sparse, "extra", &seven);
  SetNamedElement(&sparse, "price", &seven);
  const char* records[] = {" Ann           42    12.50T19920131abc", " Bob          -7    -3.26F20000229 x ",
                           " Cy            0     0.00 20240101ZZZ"};
  DbfPlan plan;
  int32_t n = 0;
  for (int round = 0; round < 3; ++round)
    for (Value* target : {&forward, &backward, &sparse}) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(records[n % 3]);
      ++n;
      Value want{}, got{};
      ASSERT_NE(RecordToValue(e, bytes, 38, nullptr, n, &want), nullptr);
      ASSERT_NE(DbfRecordToValue(e, plan, bytes, 38, target, n, &got), nullptr);
      for (const char* m : names) {
        Value x{}, y{};
        GetNamedElement(&want, m, &x);
        GetNamedElement(target, m, &y);
        EXPECT_EQ(Shown(&x), Shown(&y)) << m << " round " << round << " record " << n;
      }
      EXPECT_EQ(GetNamedInt(target, "extra"), target == &sparse ? 7 : 0);
      EXPECT_EQ(DbfRecordNumber(plan, target), n);
      // And written back: the same bytes as the general converter makes.
      std::vector<uint8_t> a, b;
      ValueToRecord(e, target, 0, a);
      DbfValueToRecord(e, plan, target, b);
      EXPECT_EQ(std::string(b.begin(), b.end()), std::string(a.begin(), a.end())) << "record " << n;
    }
  // The order of the words is the order members were first set.
  Record* r = RecordOf(&backward);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(ValueToText(&r->words[1].name), "qdbrec");
  EXPECT_STREQ(ValueToText(&r->words[7].name), "name");
}

Value Text(const char* t) {
  Value c{};
  CopyValue(TextToStringValue(&c, t), &c);
  return c;
}
Value Int(int32_t n) {
  Value c{};
  IntToValue(&c, n);
  return c;
}
Value Float(double x) {
  Value c{};
  FloatToValue(&c, x);
  return c;
}
Value Day(const char* digits) {
  Value c{};
  c.setU32(static_cast<uint32_t>(DayNumberOfDigits(digits)));
  c.setSize(4);
  c.setTypeByte(kDate);
  return c;
}

TEST_F(DbfRecordTest, StructuresWriteTheGeneralConvertersBytes) {
  FileEntry* e = MapTable();
  ASSERT_NE(e, nullptr);
  struct Member {
    const char* name;
    Value value;
  };
  // Members in another order than the fields, missing ones, texts where
  // numbers go, numbers where texts go, a number too wide (asterisks).
  std::vector<std::vector<Member>> structures = {
      {{"code", Text("xy")}, {"name", Text("Ann")}, {"qty", Int(42)}, {"price", Float(12.5)},
       {"paid", Int(1)}, {"due", Day("19920131")}},
      {{"name", Text("a name longer than its field")}, {"qty", Text("17")}, {"price", Text("-3.5")},
       {"due", Text("20000229")}},
      {{"qty", Int(1234567)}, {"price", Int(7)}, {"name", Float(3.25)}, {"due", Text("2000022")}},
      {{"price", Text("not a number")}, {"qty", Float(-0.4)}, {"code", Text("Long Code Text")}},
      {},
  };
  DbfPlan plan;
  for (size_t k = 0; k < structures.size(); ++k) {
    Value s{};
    ASSERT_NE(NewStructure("", &s), nullptr);
    for (const Member& m : structures[k]) SetNamedElement(&s, m.name, &m.value);
    std::vector<uint8_t> want, got;
    ValueToRecord(e, &s, 0, want);
    DbfValueToRecord(e, plan, &s, got);
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string(want.begin(), want.end())) << "structure " << k;
  }
  // Integer members in numeric fields of every width and decimals: the digits
  // "%*.*f" prints, or asterisks (and an error) when they do not fit.
  struct IntCase {
    int32_t n;
    const char* qty;    // Len:6
    const char* price;  // Len:9 Dec:2
  } ints[] = {{42, "    42", "    42.00"},          {-7, "    -7", "    -7.00"},
              {999999, "999999", "999999.00"},      {-99999, "-99999", "-99999.00"},
              {1000000, "******", "*********"},     {-2147483647 - 1, "******", "*********"},
              {123456, "123456", "123456.00"},      {1, "     1", "     1.00"}};
  for (const IntCase& c : ints) {
    Value s{};
    ASSERT_NE(NewStructure("", &s), nullptr);
    Value v = Int(c.n);
    SetNamedElement(&s, "qty", &v);
    SetNamedElement(&s, "price", &v);
    std::vector<uint8_t> want, got;
    ValueToRecord(e, &s, 0, want);
    DbfValueToRecord(e, plan, &s, got);
    std::string bytes(got.begin(), got.end());
    EXPECT_EQ(bytes.substr(11, 6), c.qty) << c.n;
    EXPECT_EQ(bytes.substr(17, 9), c.price) << c.n;
    EXPECT_EQ(bytes, std::string(want.begin(), want.end())) << c.n;
  }
  // Not a structure: every field as for a structure without members.
  Value n = Int(5);
  std::vector<uint8_t> want, got;
  ValueToRecord(e, &n, 0, want);
  DbfValueToRecord(e, plan, &n, got);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(want.begin(), want.end()));
}

}  // namespace
