// The dBASE III table format: prologue, descriptors, new headers.
#include "data/dbf.h"

#include <cstring>

namespace quen::data {

namespace dbf {

// Reads only the first 12 bytes of p, low byte first. Fields of *out are filled as they are read,
// so after a failure it may hold rejected values; why may be null.
bool ParsePrologue(const uint8_t* p, Header* out, std::string* why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  out->version = p[0];
  if (p[0] != kVersion && p[0] != kVersionMemo) return fail("(version byte is not 0x03 or 0x83)");
  out->count = Get32(p + 4);
  out->headerLength = Get16(p + 8);
  out->recordWidth = Get16(p + 10);
  // 65 is the 32-byte prologue, one 32-byte descriptor and the end byte.
  if (out->headerLength < 65) return fail("(header too short)");
  if (out->recordWidth < 2 || out->recordWidth > 10240) return fail("(record width out of range)");
  // Keeps the count within a signed 32-bit integer.
  if (out->count > 0x7FFFFFFFu) return fail("(record count out of range)");
  return true;
}

bool ParseFields(const uint8_t* header, int length, int recordWidth, std::vector<Field>* out, std::string* why) {
  out->clear();
  // Starts at 1 for the deletion flag: fields of 10 and 5 bytes need a record width of 16.
  int sum = 1;
  int at = 32;
  for (; at + 32 <= length && header[at] != 0x0D; at += 32) {
    const uint8_t* d = header + at;
    Field f;
    size_t n = 0;
    while (n < 11 && d[n]) ++n;
    // A name with no zero in its 11 bytes gives n = 11 and is cut to 10.
    f.name.assign(reinterpret_cast<const char*>(d), n > 10 ? 10 : n);
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    size_t b = f.name.find_first_not_of(' ');
    f.name = b == std::string::npos ? std::string() : f.name.substr(b);
    f.type = static_cast<char>(d[11]);
    f.len = d[16];
    f.dec = d[17];
    if (f.name.empty() || f.len == 0) {
      if (why) *why = "(a field descriptor is damaged)";
      return false;
    }
    sum += f.len;
    out->push_back(f);
  }
  if (out->empty()) {
    if (why) *why = "(no fields)";
    return false;
  }
  // Reached with 1 to 31 bytes left over; descriptors that run exactly to the end pass without
  // 0x0D.
  if (at < length && header[at] != 0x0D) {
    if (why) *why = "(descriptors not ended)";
    return false;
  }
  if (sum != recordWidth) {
    if (why) *why = "(record width does not match its fields)";
    return false;
  }
  return true;
}

std::vector<uint8_t> BuildHeader(const std::vector<Field>& fields, bool memo, uint32_t count) {
  // Prologue, descriptors and two end bytes: two fields give 98.
  size_t length = 32 * fields.size() + 34;
  std::vector<uint8_t> h(length, 0);
  h[0] = memo ? kVersionMemo : kVersion;
  h[1] = 92;
  h[2] = 1;
  h[3] = 1;
  Put32(&h[4], count);
  Put16(&h[8], static_cast<uint16_t>(length));
  int width = 1;
  for (const Field& f : fields) width += f.len;
  Put16(&h[10], static_cast<uint16_t>(width));
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &h[32 + 32 * i];
    // At most 10 characters are copied, so the zero fill always leaves the name terminated.
    std::memcpy(d, fields[i].name.data(), fields[i].name.size() > 10 ? 10 : fields[i].name.size());
    d[11] = static_cast<uint8_t>(fields[i].type);
    d[16] = fields[i].len;
    d[17] = fields[i].dec;
  }
  h[length - 2] = 0x0D;
  h[length - 1] = 0;
  return h;
}

}  // namespace dbf

}  // namespace quen::data
