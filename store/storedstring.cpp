// Long strings in record files: the string record, and the strings of a class
// file shared through its index.
#include "store/compound.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/compoundparts.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

using namespace storeparts;

namespace {

bool WriteStringRecord(const char* s, int len, uint8_t typeByte, uint16_t file, StoreRef& ref) {
  int size = len + 1;
  std::vector<uint8_t> rec(static_cast<size_t>(kStringHeaderSize + size), 0);
  rec[0] = 1;
  rec[1] = 34;
  Put16(&rec[2], static_cast<uint16_t>(kStringHeaderSize + size));
  rec[4] = static_cast<uint8_t>(typeByte & 0x3f);
  rec[5] = static_cast<uint8_t>(size);
  std::memcpy(&rec[kStringHeaderSize], s, static_cast<size_t>(len));
  ref = StoreRef{0, 0, file};
  return WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref);
}

}  // namespace

bool StoreString(const Value* s, uint16_t file, Value* out) {
  if (!s || !out) return false;
  const char* chars = ValueToText(s);
  int len = StrLen(chars);
  if (len <= 0) {
    ClearValue(out);
    return true;
  }
  if (len > 254) len = 254;
  const Value* header = ResolveValue(s);
  uint8_t typeByte = header ? header->typeByte() : static_cast<uint8_t>(s->type() | kMemRef);
  if (file == 0) file = 1;
  uint8_t type = static_cast<uint8_t>(typeByte & kTypeMask);
  if (type != kString && type != kLowerString) type = kLowerString;
  StoreRef ref{};
  if (file >= 2) {
    uint16_t hash = StringHash(chars, len + 1);
    if (SharedStringFind(file, hash, chars, len, type, &ref)) {
      ClearValue(out);
      SetRef(*out, ref);
      out->setSize(static_cast<uint8_t>(len + 1));
      out->setTypeByte(type);
      return true;
    }
    if (!WriteStringRecord(chars, len, typeByte, file, ref)) return false;
    SharedStringAdd(file, hash, ref);
  } else {
    if (!WriteStringRecord(chars, len, typeByte, file, ref)) return false;
  }
  ClearValue(out);
  SetRef(*out, ref);
  out->setSize(static_cast<uint8_t>(len + 1));
  out->setTypeByte(static_cast<uint8_t>(type | (ref.file == 1 ? kTemporary : 0)));
  return true;
}

namespace {
// Strings of class files are shared through the file's index: an entry of the
// kind kStringHashKind whose object is the string's hash as an integer (in key
// form, most significant byte first) and whose pointer is the string record.
// Entries are inserted over the full 42 bytes, so strings of equal hash each
// have their own entry; a lookup walks the entries of that hash.
constexpr uint8_t kStringHashKind = 0x7f;
constexpr int kMaxHashWalk = 256;

void HashEntry(uint16_t hash, const StoreRef* ref, IndexEntry* e) {
  std::memset(e->b, 0, sizeof e->b);
  e->b[0] = kStringHashKind;
  e->b[1] = 0;  // the integer's payload, most significant byte first
  e->b[2] = 0;
  e->b[3] = static_cast<uint8_t>(hash >> 8);
  e->b[4] = static_cast<uint8_t>(hash);
  e->b[9] = 4;
  e->b[10] = kInteger;
  if (ref) {
    Value p{};
    SetRef(p, StoreRef{ref->position, 0, 0});
    std::memcpy(e->b + 32, p.b, 10);
  }
}

bool StoredStringEquals(const StoreRef& ref, const char* chars, int len, uint8_t type) {
  std::vector<uint8_t> buf(static_cast<size_t>(kStringHeaderSize + len + 2), 0);
  int got = ReadWhole(ref.position, ref.file, buf.data(), static_cast<int>(buf.size()));
  if (got < kStringHeaderSize + len + 1 || buf[0] != 1 || buf[1] != 34) return false;
  if (buf[5] != len + 1 || (buf[4] & kTypeMask) != type) return false;
  return std::memcmp(buf.data() + kStringHeaderSize, chars, static_cast<size_t>(len)) == 0 &&
         buf[static_cast<size_t>(kStringHeaderSize + len)] == 0;
}

}  // namespace

namespace storeparts {

bool SharedStringFind(uint16_t file, uint16_t hash, const char* chars, int len, uint8_t type, StoreRef* ref) {
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(file);
  IndexEntry key, found;
  HashEntry(hash, nullptr, &key);
  bool hit = false;
  for (int i = 0; i < kMaxHashWalk && IndexFindEntry(kFindNext, key, kIndexFullKey, 11, &found); ++i) {
    Value p{};
    std::memcpy(p.b, found.b + 32, 10);
    StoreRef candidate{p.u32(), 0, file};
    if (candidate.position && StoredStringEquals(candidate, chars, len, type)) {
      *ref = candidate;
      hit = true;
      break;
    }
    key = found;
  }
  SetCurrentFileNumber(saved);
  return hit;
}

void SharedStringAdd(uint16_t file, uint16_t hash, const StoreRef& ref) {
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(file);
  IndexEntry e, existing;
  HashEntry(hash, &ref, &e);
  IndexInsertEntry(e, kIndexFullKey, &existing);
  SetCurrentFileNumber(saved);
}

}  // namespace storeparts

}  // namespace quen::store
