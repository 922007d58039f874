// The 10-byte Value cell: the form of every datum, in memory and inside stored
// records. The layout is a file format: bytes 0-7 payload, byte 8 size, byte 9
// type (low nibble ValueType, high nibble cell flags), little-endian, packed.
//
// A cell never holds a machine pointer. Where the payload names a resident
// object (a CachedString, a Record not yet stored, a resident cell), bytes 0-3
// hold a 32-bit handle of the live-object table (runtime/handles.h); a stale
// handle reads as null.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/config.h"
#include "runtime/handles.h"

namespace quen::store {

enum ValueType : uint8_t {
  kNull = 0,
  kString = 1,       // string with at least one capital letter
  kStructure = 2,
  kDate = 3,
  kTime = 4,
  kLowerString = 5,  // string with no capital letters
  kArray = 6,
  kFloat = 8,
  kElementString = 9,  // element k of a stored Record, not yet loaded
  kText = 10,
  kFramePointer = 11,  // pointer to a stack frame of a job
  kInteger = 12,
};

// Cell flags, bits 4-7 of the type byte.
constexpr uint8_t kMemRef = 0x10;     // payload bytes 0-3 are a handle, not a record position
constexpr uint8_t kTemporary = 0x20;  // first written to the swap file
constexpr uint8_t kResident = 0x40;   // this cell is the header of a resident object
constexpr uint8_t kLocked = 0x80;     // never discarded by a flush
constexpr uint8_t kTypeMask = 0x0f;

struct Value {
  uint8_t b[10];

  // Byte-safe little-endian accessors.
  uint8_t type() const { return b[9] & kTypeMask; }
  uint8_t typeByte() const { return b[9]; }
  uint8_t flags() const { return b[9] & 0xf0; }
  uint8_t size() const { return b[8]; }
  void setType(uint8_t t) { b[9] = static_cast<uint8_t>((b[9] & 0xf0) | (t & kTypeMask)); }
  void setTypeByte(uint8_t t) { b[9] = t; }
  void setSize(uint8_t s) { b[8] = s; }
  bool has(uint8_t flag) const { return (b[9] & flag) != 0; }
  void set(uint8_t flag) { b[9] |= flag; }
  void clear(uint8_t flag) { b[9] &= static_cast<uint8_t>(~flag); }

  uint32_t u32() const { return Get32(0); }  // payload bytes 0-3
  int32_t i32() const { return static_cast<int32_t>(Get32(0)); }
  uint16_t word4() const { return Get16(4); }  // payload bytes 4-5
  uint16_t word6() const { return Get16(6); }  // payload bytes 6-7 (file number)
  uint16_t word8() const { return Get16(8); }  // size and type bytes as one word
  uint16_t wordAt(int i) const { return Get16(2 * i); }  // the five 16-bit words
  void setU32(uint32_t v) { Put32(0, v); }
  void setWord4(uint16_t v) { Put16(4, v); }
  void setWord6(uint16_t v) { Put16(6, v); }
  double f64() const {
    uint64_t u = static_cast<uint64_t>(Get32(0)) | (static_cast<uint64_t>(Get32(4)) << 32);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  void setF64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Put32(0, static_cast<uint32_t>(u));
    Put32(4, static_cast<uint32_t>(u >> 32));
  }
  const char* chars() const { return reinterpret_cast<const char*>(b); }  // short string payload
  char* chars() { return reinterpret_cast<char*>(b); }

  bool isNull() const { return Get16(8) == 0 && u32() == 0 && Get32(4) == 0; }
  bool isString() const { return (type() == kString || type() == kLowerString); }
  bool isNumeric() const { return type() == kInteger || type() == kDate || type() == kTime; }
  bool isCompoundType() const { return type() == kStructure || type() == kArray || type() == kText; }

  uint32_t Get32(int at) const {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  }
  uint16_t Get16(int at) const { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
  void Put32(int at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v >> 16);
    b[at + 3] = static_cast<uint8_t>(v >> 24);
  }
  void Put16(int at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};
static_assert(sizeof(Value) == 10, "the Value cell is exactly 10 bytes");
static_assert(alignof(Value) == 1, "the Value cell is packed");

// StoreRef: the persistent reference inside a compound cell.
struct StoreRef {
  uint32_t position = 0;  // unit number of the record's first block
  uint16_t word = 0;      // one more than the element index in the owner, 0 without owner
  uint16_t file = 0;      // 1 = swap file, 2.. = class files in order of opening
};
inline StoreRef RefOf(const Value& v) { return StoreRef{v.u32(), v.word4(), v.word6()}; }
inline void SetRef(Value& v, const StoreRef& r) {
  v.setU32(r.position);
  v.setWord4(r.word);
  v.setWord6(r.file);
}

// ---- Conversions and comparisons (store/value.cpp) ----
// All take and return pointers to cells; a returned pointer may point into the
// caller's cell, a cache entry, a Record header or a new resident cell, so the
// caller copies (CopyValue) what it wants to hold.
Value* TextToValue(Value* target, const char* text);
Value* TextToStringValue(Value* target, const char* text);
// TextToValue that folds the caller's own text in place in source mode (the
// language front, which keeps the folded line); TextToValue folds a copy.
Value* TextToValueFold(Value* target, char* text);
// TextToStringValue of the first n characters (up to a zero among them): the
// caller knows the length, nothing is measured or copied twice.
Value* TextToStringValueN(Value* target, const char* chars, int n);
// The characters of a string value (type 1 or 5) and their number, read from
// the cell (a short string) or the CachedString it names, never measured;
// false for any other value, or a long string not in memory.
__attribute__((always_inline)) inline bool StringCharsOf(const Value* v, const char** chars, int* length) {
  if (!v) return false;
  const uint8_t t = v->type();
  if (t != kString && t != kLowerString) return false;
  const int L = v->size();
  if (L <= 8) {
    // A cell read from a file may lack its zero, or end early: the first zero
    // byte of the payload, found in one word.
    uint64_t w;
    std::memcpy(&w, v->b, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t zeros = (w - kOnes) & ~w & (kOnes * 0x80);
    const int n = zeros ? __builtin_ctzll(zeros) / 8 : 8;
    *chars = v->chars();
    *length = n < L - 1 ? n : (L > 0 ? L - 1 : 0);
    return true;
  }
  const Value* o = v;
  if (!v->has(kResident)) {
    if (!v->has(kMemRef)) return false;
    o = static_cast<const Value*>(runtime::HandleGet(v->u32()));
    if (!o || !o->has(kResident) || !o->isString() || o->size() != L) return false;
  }
  // A CachedString holds exactly size - 1 characters, none of them zero,
  // after its 10-byte header.
  *chars = reinterpret_cast<const char*>(o) + sizeof(Value);
  *length = L - 1;
  return true;
}
// The string value of the texts of two values joined, into out (null when
// both are empty): each a string, or an integer (its decimal digits, as
// ValueToText writes them); false, with nothing done, for any other value, a
// long string not in memory, or a join of 255 or more characters (a text: the
// caller's way). Whether a string beside a number is read as a number first
// is the caller's rule.
bool ConcatStringValues(const Value* left, const Value* right, Value* out);
// Exactly n characters of source, filled with fill when source is shorter.
Value* TextToValueN(Value* target, const char* source, int n, char fill);
Value* IntToValue(Value* target, int32_t n);
Value* IntTextToValue(Value* target, const char* text);
Value* FloatToValue(Value* target, double x);
Value* FloatTextToValue(Value* target, const char* text);
const char* ValueToText(const Value* v);
int32_t ValueToInt(const Value* v);
double ValueToFloat(const Value* v);
void CopyValue(const Value* source, Value* target);
void ClearValue(Value* target);
void CopyPayload(const Value* source, Value* target);
bool SameValue(const Value* a, const Value* b);
// ResolveValue: the two commonest cells answered inline (a value held in the
// cell itself; a copy naming a resident cached string by its handle), every
// other by ResolveValueFull (store/resolve.cpp), with the same result.
Value* ResolveValueFull(const Value* v);
inline Value* ResolveValue(const Value* v) {
  if (v) {
    const uint8_t t = v->type();
    if (v->size() <= 8) {
      if (t != kElementString && t != kFramePointer && (v->u32() != 0 || t == kFloat)) return const_cast<Value*>(v);
    } else if ((t == kString || t == kLowerString) && (v->b[9] & (kMemRef | kResident | kLocked)) == kMemRef) {
      Value* o = static_cast<Value*>(runtime::HandleGet(v->u32()));
      if (o && o->has(kResident)) return o;
    }
  }
  return ResolveValueFull(v);
}
Value* ResolveValueStable(const Value* v);
bool IsCompound(const Value* v);
bool IsNumeric(const Value* v);
bool IsString(const Value* v);
Value* MakeWordValue(const char* text);
// Strings made while the start-up bit is set are locked; during a flush (the
// same bit once the system is up) they are remembered too, and the flush
// unlocks them at its end (or forgets them when it releases every string).
void LockMadeDuringStartup(Value* entry);
void UnlockStringsMadeInFlush();
void ForgetStringsMadeInFlush();
void MakeBuiltinWords();  // the constant one, "hash", "key", "quen", ... (start-up)

// The cell text form "(%08lx%04x%04x%02x%02x)": 22 characters plus a zero.
constexpr int kCellTextLength = 22;
void CellToText(const Value* v, char out[kCellTextLength + 1]);
bool TextToCell(const char* text, Value* out);  // false if text is not a cell form

// Null-safe string helpers shared by every layer.
void StrCopyN(char* dst, const char* src, int n);  // at most n-1 characters, always terminated
void StrCopy(char* dst, const char* src);
void StrAppend(char* dst, const char* src);
int StrLen(const char* s);
void StrLower(char* s);
void StrUpper(char* s);
void StrFill(char* s, char c, int n);
void MemMove(void* dst, const void* src, int n);
int CompareBytes(const void* a, const void* b, int n);
int CompareNoCase(const char* a, const char* b);

// Case conversion of string values.
Value* LowerValue(const Value* v);
Value* UpperValue(const Value* v);
Value* MapValue(const Value* v, char (*transform)(char));

// Number scratch buffer: 64 bytes, valid until the next conversion.
constexpr int kNumberBufferSize = 64;
char* NumberBuffer();

// What the cells ask of the layers above. The interpreter registers its cells:
// the cell a stack-frame pointer names (until then none) and a visit of every
// live cell it holds (frames, return cells, job cells, running built-ins'
// arguments) for the store's collector and the flush (until then none). The
// date layer registers the texts of dates and times; until then the day or
// second number is shown.
using CellVisitor = void (*)(Value* cell, void* context);
struct InterpreterCells {
  Value* (*frameValue)(int job, int level) = [](int, int) -> Value* { return nullptr; };
  void (*visitLive)(CellVisitor visit, void* context) = [](CellVisitor, void*) {};
};
extern InterpreterCells g_interpreterCells;
const char* NumberOfDayText(int32_t n);  // the number itself, as text
struct DateTimeText {
  const char* (*date)(int32_t day) = NumberOfDayText;
  const char* (*time)(int32_t hundredths) = NumberOfDayText;
};
extern DateTimeText g_dateTimeText;

// Separators (defaults "." and ","; the configuration may change them).
using runtime::g_decimalSeparator;
using runtime::g_thousandsSeparator;

// The shared constant one (the true value) and the built-in words.
struct BuiltinWords {
  Value* one;
  Value* hash;
  Value* key;
  Value* quen;
  Value* poly;
  Value* klass;
  Value* parent;
  Value* elseWord;
  Value* escKey;
};
extern BuiltinWords g_words;

}  // namespace quen::store
