// The dBASE III table format: the 32-byte prologue, the field descriptors and
// the header a new table gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quen::data {

namespace dbf {

inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr uint8_t kVersion = 0x03;      // a table without memo fields
constexpr uint8_t kVersionMemo = 0x83;  // a table with memo fields (dBASE III .dbt)

struct Header {
  uint8_t version = 0;
  uint32_t count = 0;
  uint16_t headerLength = 0;
  uint16_t recordWidth = 0;
};

struct Field {
  std::string name;  // as stored (upper case), at most 10 characters
  char type = 'C';
  uint8_t len = 0;
  uint8_t dec = 0;
};

// The first 32 bytes: only versions 0x03 and 0x83 are taken; the header
// length must leave room for one descriptor and the record width must be 2
// to 10240. On failure *why says what is wrong.
bool ParsePrologue(const uint8_t* p, Header* out, std::string* why);

// The descriptors from offset 32 of a header of `length` bytes, up to the
// byte 0x0D or the end; their widths must add up to the record width (with
// the deletion flag).
bool ParseFields(const uint8_t* header, int length, int recordWidth, std::vector<Field>* out, std::string* why);

// A new header: prologue (date 92-01-01, record count), descriptors, 0x0D and
// 0 (32 x fields + 34 bytes).
std::vector<uint8_t> BuildHeader(const std::vector<Field>& fields, bool memo, uint32_t count);

}  // namespace dbf

}  // namespace quen::data
