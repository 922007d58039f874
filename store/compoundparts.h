// The pieces the modules of stored compounds share among themselves (the
// in-memory records, the element text, writing, reading, the continued-lines
// form of long texts, strings in record files, the collector). Not for use
// outside store/: the other layers use store/compound.h.
//
// Stored formats (little-endian, byte-exact):
//   string record:   1, 34, total length (16), type byte (bits 0-5), size, 0, 0,
//                    then the characters and a zero.
//   compound record: 2, 34, total length (16), type byte (bits 0-5), size 32,
//                    0, 0, lines in this record (16, texts), 0 x4, bytes 22-25
//                    of the Record, bytes 10-25 of the Record, then the element
//                    text (or the lines separated by CR) and a zero.
//   A text too long for one record is stored in the continued-lines form
//   (byte 1 = 35, see store/textchunks.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/cache.h"
#include "store/compound.h"
#include "store/record.h"
#include "store/recordfile.h"
#include "store/value.h"

namespace quen::store {

namespace storeparts {

constexpr char kSep = '\x01';
constexpr char kLineSep = '\r';
constexpr int kHeaderSize = 34;
constexpr int kStringHeaderSize = 8;
// A stored record is assembled in (and read into) a work area of this size;
// the 16-bit total length of the header can never wrap below it.
constexpr int kRecordLimit = kRecordBufferSize;
constexpr int kMaxFollow = 32;      // pointer chains followed at most
constexpr int kMaxWriteDepth = 48;  // nested new compounds written in one go
constexpr int kMaxLines = 65535;    // lines of one stored text (16-bit count)

// The record cache holds every resident Record under its own cell.
inline Record* RecordCacheFind(const Value* key) {
  Value* e = CacheLookup(kRecordCacheKind, key);
  return e ? reinterpret_cast<Record*>(e) : nullptr;
}
inline void RecordCacheInsert(Record* r) { CacheInsert(kRecordCacheKind, &r->cell); }
inline void RecordCacheRemove(Record* r) { CacheRemove(kRecordCacheKind, &r->cell); }

inline bool IsNew(const Record* r) { return r->cell.has(kMemRef); }
inline uint16_t FileOf(const Record* r) { return r->cell.word6(); }
inline bool IsText(const Record* r) { return r->cell.type() == kText; }
inline bool IsLine(const Record* r) { return IsText(r) && r->cell.word4() != 0; }

// The cache key of a stored record: the StoreRef cell with size 32.
inline Value StoreKey(uint32_t position, uint16_t word, uint16_t file, uint8_t type) {
  Value k{};
  SetRef(k, StoreRef{position, word, file});
  k.setSize(32);
  k.setTypeByte(type & kTypeMask);
  return k;
}

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

// ---- Cells (store/value.cpp) ----
// A cell for a short result that must outlive the call without an allocation;
// it stays valid for the next few conversions.
Value* RingCell();
// A new resident 10-byte cell with the given content.
Value* NewResidentCell(const Value& content, const char* tag);

// ---- Records in memory (store/recordmemory.cpp) ----
int TextLength(const Record* r);
int CountIndent(const char* s, int len);
void FreeText(Record* r);
bool EnsureTextSize(Record* r, int needed);
bool SetText(Record* r, const char* s, int len);
Word* InlineWords(Record* r);
void FreeWords(Record* r);
bool AllocWords(Record* r, int capacity);
Record* AllocRecord(const char* tag, uint8_t type);
void DropForwards(uint32_t position, uint16_t file);
void FreeRecordMemory(Record* r, bool forward = true);
Record* TopOf(Record* r);
void UnlinkLine(Record* line);
void DetachLinesOf(Record* top);
void ReleaseRecord(Record* r);

// ---- Element text (store/elements.cpp) ----
extern Value g_scratchCell;
Value* ElementFromText(Record* r, int k, Value* target, char* buffer, int bufferSize, bool fullString);
bool EncodeElement(Value* v, std::string& out, uint16_t file);

// ---- Writing (store/compoundwrite.cpp) ----
bool BuildStored(const Record* r, const std::string& text, uint16_t lines, std::vector<uint8_t>& out,
                 uint8_t form = 34);
bool AllocatePosition(Record* r, uint16_t file);
void RekeyLines(Record* top);
bool WriteRecordTo(Record* r, uint16_t file);
// Whether writing the record (a text's top) into `file` moves it there: it is
// stored in the swap file, `file` is a class file, and it is none of the
// system's own records (those stay where the system keeps them).
inline bool MovesFromSwap(const Record* top, uint16_t file) {
  return top && file >= 2 && !IsNew(top) && FileOf(top) == 1 && top->cell.u32() != 0 &&
         !(top->flags & recflag::kSystem);
}
// Where the record that left the swap position `position` is now (false: none moved).
bool MovedFromSwap(uint32_t position, StoreRef* to);
// The record at (position, file) is deleted: a move that led to it is forgotten.
void ForgetMoveTo(uint32_t position, uint16_t file);

// ---- Stored texts and their continuations (store/textchunks.cpp) ----
int ReadWhole(uint32_t position, uint16_t file, uint8_t* buf, int size);
void SplitLines(const uint8_t* text, int len, int count, std::vector<std::pair<int, int>>& lines);
uint32_t FindChunk(uint16_t file, uint32_t top, int chunk);
void SetChunk(uint16_t file, uint32_t top, int chunk, uint32_t position);
void DropChunks(uint16_t file, uint32_t top, int from);
void StoredTextLines(const uint8_t* buf, int got, uint32_t position, uint16_t file, std::string& joined,
                     int& count);

// ---- Reading (store/resolve.cpp) ----
Record* ReadStored(const Value* cell, uint8_t wantType);

// ---- Strings in record files (store/storedstring.cpp) ----
bool SharedStringFind(uint16_t file, uint16_t hash, const char* chars, int len, uint8_t type, StoreRef* ref);
void SharedStringAdd(uint16_t file, uint16_t hash, const StoreRef& ref);

}  // namespace storeparts

}  // namespace quen::store
