// The table format: prologues and descriptors as other dBASE tools write them,
// damaged ones refused, new headers byte for byte.
#include "data/dbf.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quen::data;

namespace {

// A header of the given fields with its stored length (32n+33 or 32n+34).
std::vector<uint8_t> Header(uint8_t version, const std::vector<dbf::Field>& fields, int extra, int width = -1) {
  std::vector<uint8_t> h = dbf::BuildHeader(fields, version == dbf::kVersionMemo, 3);
  h[0] = version;
  if (extra == 1) {  // the form with 0x0D only
    h.pop_back();
    dbf::Put16(&h[8], static_cast<uint16_t>(h.size()));
  }
  if (width >= 0) dbf::Put16(&h[10], static_cast<uint16_t>(width));
  return h;
}

const std::vector<dbf::Field> kFields = {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}, {"NOTES", 'M', 10, 0}};

TEST(DbfHeaderTest, NewHeaderIsByteExact) {
  std::vector<uint8_t> h = dbf::BuildHeader(kFields, true, 7);
  ASSERT_EQ(h.size(), 32u * 3 + 34);
  EXPECT_EQ(h[0], 0x83);
  EXPECT_EQ(h[1], 92);
  EXPECT_EQ(h[2], 1);
  EXPECT_EQ(h[3], 1);
  EXPECT_EQ(dbf::Get32(&h[4]), 7u);
  EXPECT_EQ(dbf::Get16(&h[8]), 130);
  EXPECT_EQ(dbf::Get16(&h[10]), 1 + 12 + 8 + 10);
  for (int i = 12; i < 32; ++i) EXPECT_EQ(h[i], 0) << i;
  const uint8_t* d = &h[64];  // AMOUNT
  EXPECT_EQ(std::memcmp(d, "AMOUNT\0\0\0\0\0", 11), 0);
  EXPECT_EQ(d[11], 'N');
  EXPECT_EQ(d[16], 8);
  EXPECT_EQ(d[17], 2);
  EXPECT_EQ(h[128], 0x0D);
  EXPECT_EQ(h[129], 0);
  EXPECT_EQ(dbf::BuildHeader(kFields, false, 0)[0], 0x03);
}

TEST(DbfHeaderTest, BothCommonHeaderLengthsRead) {
  for (int extra : {1, 2}) {
    std::vector<uint8_t> h = Header(dbf::kVersion, kFields, extra);
    dbf::Header p;
    std::string why;
    ASSERT_TRUE(dbf::ParsePrologue(h.data(), &p, &why)) << why;
    EXPECT_EQ(p.headerLength, 32 * 3 + 32 + extra);
    EXPECT_EQ(p.count, 3u);
    std::vector<dbf::Field> f;
    ASSERT_TRUE(dbf::ParseFields(h.data(), p.headerLength, p.recordWidth, &f, &why)) << why;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1].name, "AMOUNT");
    EXPECT_EQ(f[1].type, 'N');
    EXPECT_EQ(f[1].len, 8);
    EXPECT_EQ(f[1].dec, 2);
    EXPECT_EQ(f[2].type, 'M');
  }
}

TEST(DbfHeaderTest, ForeignAndDamagedProloguesRefused) {
  struct Case {
    uint8_t version;
    int headerLength;  // -1: as built
    int width;         // -1: as built
    bool ok;
  } cases[] = {
      {0x03, -1, -1, true},   {0x83, -1, -1, true},
      {0x02, -1, -1, false},  // dBASE II
      {0x04, -1, -1, false},  // dBASE IV without memo
      {0x8B, -1, -1, false},  // dBASE IV memo table
      {0x30, -1, -1, false},  // Visual FoxPro
      {0xF5, -1, -1, false},  // FoxPro with memo
      {0x03, 40, -1, false},  // no room for one descriptor
      {0x03, -1, 1, false},   // a record of the deletion flag only
      {0x03, -1, 10241, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> h = Header(c.version, kFields, 2, c.width);
    if (c.headerLength >= 0) dbf::Put16(&h[8], static_cast<uint16_t>(c.headerLength));
    dbf::Header p;
    std::string why;
    EXPECT_EQ(dbf::ParsePrologue(h.data(), &p, &why), c.ok) << int(c.version) << " " << c.headerLength << " " << c.width;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(DbfHeaderTest, DescriptorsMustAgreeWithTheRecordWidth) {
  std::string why;
  std::vector<dbf::Field> f;
  std::vector<uint8_t> h = Header(dbf::kVersion, kFields, 2);
  EXPECT_FALSE(dbf::ParseFields(h.data(), static_cast<int>(h.size()), 30, &f, &why));
  EXPECT_NE(why.find("width"), std::string::npos);
  // A descriptor of zero length, or without a name.
  for (int at : {32 + 16, 32}) {
    std::vector<uint8_t> d = h;
    if (at == 32) std::memset(&d[32], 0, 11);
    else d[at] = 0;
    EXPECT_FALSE(dbf::ParseFields(d.data(), static_cast<int>(d.size()), 31, &f, &why)) << at;
  }
  // Descriptors not ended by 0x0D before the stored length.
  std::vector<uint8_t> d = h;
  d[128] = 'X';
  EXPECT_FALSE(dbf::ParseFields(d.data(), static_cast<int>(d.size()), 31, &f, &why));
  // A header without any field.
  std::vector<uint8_t> none(34, 0);
  none[32] = 0x0D;
  EXPECT_FALSE(dbf::ParseFields(none.data(), 34, 1, &f, &why));
}

}  // namespace
