// Values: text to value (with number recognition and case folding), numbers to
// values, values back to text and numbers, copying, comparing and resolving
// cells, the built-in words, the cell text form and the shared string helpers.
#include "store/value.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/compoundparts.h"
#include "store/record.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

BuiltinWords g_words = {};

InterpreterCells g_interpreterCells;
DateTimeText g_dateTimeText;

namespace {
// Strings made while the start-up bit is set are locked. During a flush (the
// same bit, once the system is up) they are also remembered, so that the
// flush unlocks exactly those at its end.
std::vector<Value*> g_madeInFlush;
}  // namespace

void LockMadeDuringStartup(Value* entry) {
  entry->set(kLocked);
  if (FlagOn(sysflag::kSystemUp)) g_madeInFlush.push_back(entry);
}

void UnlockStringsMadeInFlush() {
  for (Value* e : g_madeInFlush) e->clear(kLocked);
  g_madeInFlush.clear();
}

void ForgetStringsMadeInFlush() { g_madeInFlush.clear(); }

namespace {

constexpr int kMaxScan = 255;       // characters examined by the scan
constexpr int kNumberWork = 40;     // work buffer of a number text

// The number scratch buffer. Its role is the 64-byte buffer of the number
// texts; it is larger because "%f" of a large double needs up to 317 characters
// (1.8e308 has 309 digits before the point), and the float text must never be
// cut or overrun.
constexpr int kNumberTextSize = 400;
static_assert(kNumberTextSize >= kNumberBufferSize, "the scratch buffer keeps at least its 64 bytes");
char g_numberText[kNumberTextSize];

// Cells handed out for short results that must outlive the call without an
// allocation (element strings resolved, date and time texts, unterminated
// inline payloads). A result stays valid for the next kRingSize conversions.
constexpr int kRingSize = 8;
Value g_ringCells[kRingSize];
int g_ringNext = 0;
char g_ringTexts[kRingSize][9];
int g_ringTextNext = 0;

}  // namespace

namespace storeparts {

Value* RingCell() {
  Value* c = &g_ringCells[g_ringNext];
  g_ringNext = (g_ringNext + 1) % kRingSize;
  ClearValue(c);
  return c;
}

// A new resident 10-byte cell with the given content.
Value* NewResidentCell(const Value& content, const char* tag) {
  Value* cell = static_cast<Value*>(FarAlloc(sizeof(Value), tag));
  *cell = content;
  cell->set(kResident);
  return cell;
}

}  // namespace storeparts

using storeparts::NewResidentCell;
using storeparts::RingCell;

namespace {

bool IsCompoundType(uint8_t t) { return t == kStructure || t == kArray || t == kText; }

bool IsNumberChar(char c) {
  return c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || c == 'e' ||
         c == 'E';
}

// Separator mapping of a number text read by the system: decimal separator to
// ".", thousands separator to ",". The two are swapped at once, so "," and "."
// may trade places.
void MapSeparatorsIn(char* s) {
  for (; *s; ++s) {
    if (*s == g_decimalSeparator) *s = '.';
    else if (*s == g_thousandsSeparator) *s = ',';
  }
}

void MapSeparatorsOut(char* s) {
  for (; *s; ++s) {
    if (*s == '.') *s = g_decimalSeparator;
    else if (*s == ',') *s = g_thousandsSeparator;
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "atol": leading white space, an optional sign, decimal digits. The result of
// a text beyond the 32-bit range is undefined for the old library; here it is
// held at the nearest limit.
int32_t TextToLong(const char* s) {
  if (!s) return 0;
  while (IsSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  int64_t n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    n = n * 10 + (*s - '0');
    if (n > 2147483648LL) n = 2147483648LL;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) n = 2147483647LL;
  return static_cast<int32_t>(n);
}

// "strtod" in its decimal form: white space, sign, digits, a point, digits, an
// exponent. Only that form is read (no hexadecimal, "inf" or "nan" forms, which
// the old library did not know), and the text is parsed independently of the
// process locale.
double TextToDouble(const char* s) {
  if (!s) return 0.0;
  while (IsSpace(*s)) ++s;
  char buf[kNumberTextSize];
  int n = 0;
  auto put = [&](char c) {
    if (n < kNumberTextSize - 1) buf[n++] = c;
  };
  if (*s == '+' || *s == '-') put(*s++);
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s, ++digits) put(*s);
  if (*s == '.') {
    put(*s++);
    for (; *s >= '0' && *s <= '9'; ++s, ++digits) put(*s);
  }
  if (digits == 0) return 0.0;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      put('e');
      if (s[1] == '-' || s[1] == '+') put(s[1]);
      for (; *e >= '0' && *e <= '9'; ++e) put(*e);
    }
  }
  buf[n] = 0;
  // The buffer holds only digits, one "." and an exponent: the C locale's
  // strtod reads it; the decimal point of another locale is not in play because
  // this process never sets one.
  return std::strtod(buf, nullptr);
}

// The scan: counts at most 255 characters; in source mode the capitals are
// folded into `folded` (which may be the text itself); outside source mode the
// first capital sets the has-capitals mark.
struct ScanResult {
  int count = 0;
  bool capitals = false;
  bool number = false;
};

// Whether any of the n characters is a capital A-Z. Eight characters at a
// time: a byte below 0x80 is a capital when adding 0x3F sets its top bit and
// adding 0x25 does not.
inline uint64_t CapitalBits(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t x = w & (0x7F * kOnes);
  return (x + 0x3F * kOnes) & ~(x + 0x25 * kOnes) & ~w & (0x80 * kOnes);
}

bool AnyCapital(const char* text, int n) {
  uint64_t w = 0;
  if (n < 8) {
    // Fewer than eight: the characters in one word, zeros after them.
    if (n <= 0) return false;
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, text, 4);
      std::memcpy(&b, text + n - 4, 4);  // overlapping: every character is in a or b
      w = a | (static_cast<uint64_t>(b) << 32);
    } else {
      w = static_cast<uint8_t>(text[0]) | (static_cast<uint64_t>(static_cast<uint8_t>(text[n / 2])) << 8) |
          (static_cast<uint64_t>(static_cast<uint8_t>(text[n - 1])) << 16);
    }
    return CapitalBits(w) != 0;
  }
  uint64_t capital = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, text + i, 8);
    capital |= CapitalBits(w);
  }
  if (i < n) {
    std::memcpy(&w, text + n - 8, 8);  // the last eight, overlapping
    capital |= CapitalBits(w);
  }
  return capital != 0;
}

ScanResult Scan(const char* text, char* folded, bool source) {
  ScanResult r;
  if (!source && !folded) {
    // Outside source mode nothing is folded and no text is a number: only the
    // count and whether a capital occurs (no branch per character).
    r.count = static_cast<int>(strnlen(text, kMaxScan));
    r.capitals = AnyCapital(text, r.count);
    return r;
  }
  bool notNumber = false;
  int i = 0;
  for (; i < kMaxScan && text[i]; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      if (source) c = static_cast<char>(c + ('a' - 'A'));
      else r.capitals = true;
    }
    if (folded) folded[i] = c;
    if (!notNumber && !IsNumberChar(c)) notNumber = true;
  }
  r.count = i;
  if (folded && folded != text) folded[i] = 0;
  if (notNumber || !source) return r;

  // The number test (source mode only: outside it no text becomes a number).
  const char* s = folded ? folded : text;
  int k = 0;
  if (s[0] == '+' || s[0] == '-') k = 1;
  bool exponent = false, separator = false;
  int mantissaDigits = 0;
  for (; k < r.count; ++k) {
    char c = s[k];
    if (c >= '0' && c <= '9') {
      if (!exponent) ++mantissaDigits;
    } else if ((c == 'e' || c == 'E') && !exponent && k + 1 < r.count && s[k + 1] == '+') {
      exponent = true;
      ++k;  // the "+" goes with the marker
    } else if (c == g_decimalSeparator && !separator) {
      separator = true;
    } else {
      return r;
    }
  }
  // A number has at least one digit before its exponent: a sign alone, a lone
  // separator, "+." or "e+5" are strings (they would otherwise all read as 0,
  // that is, become null).
  r.number = mantissaDigits > 0;
  return r;
}

// Steps 6 and 7 of the text conversion: a string of L - 1 characters.
Value* StoreString(Value* target, const char* chars, int L, uint8_t type) {
  if (L <= 8) {
    Value cell = {};
    cell.setSize(static_cast<uint8_t>(L));
    cell.setTypeByte(type);
    std::memcpy(cell.b, chars, static_cast<size_t>(L - 1));
    cell.b[L - 1] = 0;
    if (target) {
      *target = cell;
      return target;
    }
    Value* resident = NewResidentCell(cell, "Resident Value");
    if (FlagOn(sysflag::kStartup)) LockMadeDuringStartup(resident);
    // Entered in the string cache (not shared: every call has its own cell), so
    // that the flush releases it when it is no longer locked.
    CacheInsert(kStringCacheKind, resident);
    return resident;
  }
  if (chars[L - 1] == 0) return FindOrMakeString(chars, L, type);
  // The key is the characters with their zero.
  char key[256];
  std::memcpy(key, chars, static_cast<size_t>(L - 1));
  key[L - 1] = 0;
  return FindOrMakeString(key, L, type);
}

// Step 3: a text of 255 or more characters becomes a type-10 text.
Value* StoreText(Value* target, const char* chars, int length) {
  Record* r = NewTextFromString(chars, length);
  if (!r) {
    if (target) ClearValue(target);
    return nullptr;
  }
  if (target) CopyValue(&r->cell, target);
  return &r->cell;
}

Value* Convert(Value* target, const char* text, char* folded) {
  if (!text || !*text) {
    if (target) ClearValue(target);
    return nullptr;
  }
  bool source = FlagOn(sysflag::kSourceMode);
  ScanResult scan = Scan(text, source ? folded : nullptr, source);
  const char* chars = (source && folded) ? folded : text;
  int L = scan.count + 1;
  if (L >= 256) {
    int length = static_cast<int>(std::strlen(text));
    if (!source || !folded || folded == text) return StoreText(target, text, length);
    // The folded copy holds the first 255 characters; the rest are unchanged.
    std::string whole(text, static_cast<size_t>(length));
    std::memcpy(whole.data(), folded, static_cast<size_t>(scan.count));
    return StoreText(target, whole.c_str(), length);
  }
  if (scan.number) {
    char work[kNumberWork];
    StrCopyN(work, chars, kNumberWork);
    if (scan.count < 10 && !std::strchr(work, g_decimalSeparator)) return IntToValue(target, TextToLong(work));
    MapSeparatorsIn(work);
    return FloatToValue(target, TextToDouble(work));
  }
  uint8_t type = scan.capitals ? kString : kLowerString;
  return StoreString(target, chars, L, type);
}

// The cell a text is read from: pointers and element references followed.
const Value* TextSource(const Value* v) {
  if (v->type() == kFramePointer || (IsCompoundType(v->type()) && v->size() > 32)) return ResolveValue(v);
  return v;
}

// Inline string payload: the characters, terminated within the 8 bytes (a cell
// read from a file may lack the zero: then a terminated copy).
const char* InlineChars(const Value* v) {
  if (std::memchr(v->b, 0, 8)) return v->chars();
  char* t = g_ringTexts[g_ringTextNext];
  g_ringTextNext = (g_ringTextNext + 1) % kRingSize;
  std::memcpy(t, v->b, 8);
  t[8] = 0;
  return t;
}

const char* StringChars(const Value* v) {
  if (v->size() <= 8) return InlineChars(v);
  if (v->has(kMemRef) && !v->has(kResident)) {
    // The common case: a copy naming a resident CachedString.
    const Value* o = static_cast<const Value*>(HandleGet(v->u32()));
    if (o && o->has(kResident) && o->isString() && o->size() > 8) return CachedStringChars(o);
  } else if (v->has(kResident) && v->isString()) {
    return CachedStringChars(v);
  }
  Value* header = ResolveValue(v);
  if (!header || !header->isString()) return nullptr;
  if (header->size() <= 8) return InlineChars(header);
  if (!header->has(kResident)) return nullptr;
  return CachedStringChars(header);
}

// "%d" of n, written by hand (every number joined to a string passes here).
int IntegerText(int32_t n, char* out) {
  char digits[12];
  int k = 0;
  uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  do {
    digits[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  int len = 0;
  if (n < 0) out[len++] = '-';
  while (k > 0) out[len++] = digits[--k];
  out[len] = 0;
  return len;
}

const char* FloatText(double x) {
  std::snprintf(g_numberText, sizeof g_numberText, "%f", x);
  if (char* point = std::strchr(g_numberText, '.')) {
    char* end = point + std::strlen(point) - 1;
    while (end > point + 1 && *end == '0') *end-- = 0;
  }
  MapSeparatorsOut(g_numberText);
  return g_numberText;
}

// Date and time texts become string values (a ring cell or a cached string) so
// that they outlive the formatter's own buffer.
const char* FormattedText(const char* text) {
  if (!text || !*text) return nullptr;
  Value* cell = TextToStringValue(RingCell(), text);
  if (!cell) return nullptr;
  if (cell->isString()) return StringChars(cell);
  if (cell->type() == kText && cell->has(kResident)) return reinterpret_cast<Record*>(cell)->text;
  return nullptr;
}

}  // namespace

char* NumberBuffer() { return g_numberText; }

Value* TextToValue(Value* target, const char* text) {
  if (!text || !*text) return Convert(target, text, nullptr);
  if (!FlagOn(sysflag::kSourceMode)) return Convert(target, text, nullptr);
  // Source mode folds a copy: the caller's text may be a constant or shared.
  char folded[kMaxScan + 1];
  return Convert(target, text, folded);
}

Value* TextToValueFold(Value* target, char* text) { return Convert(target, text, text); }

Value* TextToStringValue(Value* target, const char* text) {
  bool source = FlagOn(sysflag::kSourceMode);
  FlagClear(sysflag::kSourceMode);
  Value* r = TextToValue(target, text);
  if (source) FlagSet(sysflag::kSourceMode);
  return r;
}

Value* TextToStringValueN(Value* target, const char* chars, int n) {
  if (!chars || n <= 0) {
    if (target) ClearValue(target);
    return nullptr;
  }
  // The string ends at a zero among the characters, as a text does.
  n = static_cast<int>(strnlen(chars, static_cast<size_t>(n)));
  if (n == 0) {
    if (target) ClearValue(target);
    return nullptr;
  }
  if (n >= kMaxScan) {
    const std::string whole(chars, static_cast<size_t>(n));
    return StoreText(target, whole.c_str(), n);
  }
  const uint8_t type = AnyCapital(chars, n) ? kString : kLowerString;
  if (n + 1 <= 8) return StoreString(target, chars, n + 1, type);
  char key[kMaxScan + 1];
  std::memcpy(key, chars, static_cast<size_t>(n));
  key[n] = 0;
  return FindOrMakeString(key, n + 1, type);
}

namespace {
// The digits of an integer (what ValueToText gives for it), in digits.
bool IntegerPart(const Value* v, const char** chars, int* length, char* digits) {
  if (!v || v->type() != kInteger || v->size() != 4) return false;
  *length = IntegerText(v->i32(), digits);
  *chars = digits;
  return true;
}
}  // namespace

bool ConcatStringValues(const Value* l, const Value* r, Value* out) {
  const char* lc;
  const char* rc;
  int ln, rn;
  char ldigits[12], rdigits[12];
  if (!StringCharsOf(l, &lc, &ln) && !IntegerPart(l, &lc, &ln, ldigits)) return false;
  if (!StringCharsOf(r, &rc, &rn) && !IntegerPart(r, &rc, &rn, rdigits)) return false;
  const int n = ln + rn;
  if (n >= kMaxScan) return false;
  if (n == 0) {
    ClearValue(out);
    return true;
  }
  // Type 1 records a capital, type 5 none: the join has one when a part has.
  const bool capital = (ln > 0 && l->type() == kString) || (rn > 0 && r->type() == kString);
  const uint8_t type = capital ? kString : kLowerString;
  if (n + 1 <= 8) {
    Value cell{};
    std::memcpy(cell.b, lc, static_cast<size_t>(ln));
    std::memcpy(cell.b + ln, rc, static_cast<size_t>(rn));
    cell.setSize(static_cast<uint8_t>(n + 1));
    cell.setTypeByte(type);
    *out = cell;
    return true;
  }
  char key[kMaxScan + 1];
  std::memcpy(key, lc, static_cast<size_t>(ln));
  std::memcpy(key + ln, rc, static_cast<size_t>(rn));
  key[n] = 0;
  Value* entry = FindOrMakeString(key, n + 1, type);
  if (!entry) return false;
  CopyValue(entry, out);
  return true;
}

Value* TextToValueN(Value* target, const char* source, int n, char fill) {
  if (n <= 0) {
    if (target) ClearValue(target);
    return nullptr;
  }
  std::string chars(static_cast<size_t>(n), fill);
  int i = 0;
  if (source)
    for (; i < n && source[i]; ++i) chars[static_cast<size_t>(i)] = source[i];
  // A zero fill character ends the string where the source ended.
  int length = static_cast<int>(std::strlen(chars.c_str()));
  if (length == 0) {
    if (target) ClearValue(target);
    return nullptr;
  }
  int L = length + 1;
  if (L >= 256) return StoreText(target, chars.c_str(), length);
  bool capitals = false;
  for (int k = 0; k < length; ++k)
    if (chars[static_cast<size_t>(k)] >= 'A' && chars[static_cast<size_t>(k)] <= 'Z') capitals = true;
  return StoreString(target, chars.c_str(), L, capitals ? kString : kLowerString);
}

Value* IntToValue(Value* target, int32_t n) {
  if (n == 0) {
    if (target) ClearValue(target);
    return nullptr;
  }
  Value cell;
  // One 8-byte and one 2-byte store: a cell assembled byte by byte and read
  // back at once would wait for the single bytes.
  uint64_t payload = static_cast<uint32_t>(n);
  uint16_t sizeType = static_cast<uint16_t>(4 | (kInteger << 8));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  payload = __builtin_bswap64(payload);
  sizeType = __builtin_bswap16(sizeType);
#endif
  Value* out = target ? target : &cell;
  std::memcpy(out->b, &payload, 8);
  std::memcpy(out->b + 8, &sizeType, 2);
  if (target) return target;
  return NewResidentCell(cell, "Resident Value");
}

Value* IntTextToValue(Value* target, const char* text) { return IntToValue(target, TextToLong(text)); }

Value* FloatToValue(Value* target, double x) {
  if (x == 0.0) {
    if (target) ClearValue(target);
    return nullptr;
  }
  // Only a double inside the 32-bit range may be converted to an integer (a
  // conversion outside it, or of a NaN, is undefined).
  if (x >= -2147483648.0 && x < 2147483648.0) {
    int32_t i = static_cast<int32_t>(x);
    if (static_cast<double>(i) == x) return IntToValue(target, i);
  }
  Value cell = {};
  cell.setF64(x);
  cell.setSize(8);
  cell.setTypeByte(kFloat);
  if (target) {
    *target = cell;
    return target;
  }
  return NewResidentCell(cell, "Resident Value");
}

Value* FloatTextToValue(Value* target, const char* text) {
  if (!text) return FloatToValue(target, 0.0);
  char work[kNumberBufferSize];
  StrCopyN(work, text, kNumberBufferSize);
  MapSeparatorsIn(work);
  return FloatToValue(target, TextToDouble(work));
}

const char* ValueToText(const Value* v) {
  if (!v) return nullptr;
  const Value* c = TextSource(v);
  if (!c) return nullptr;
  switch (c->type()) {
    case kString:
    case kLowerString:
      return StringChars(c);
    case kElementString: {
      Value* e = ResolveValue(c);
      if (!e || !e->isString()) return nullptr;
      const char* t = StringChars(e);
      if (!t) return nullptr;
      if (static_cast<int>(std::strlen(t)) + 1 <= kNumberBufferSize) {
        StrCopyN(g_numberText, t, kNumberBufferSize);
        return g_numberText;
      }
      return t;  // a longer element: the characters of its cached string
    }
    case kInteger:
      IntegerText(c->i32(), g_numberText);
      return g_numberText;
    case kFloat:
      return FloatText(c->f64());
    case kDate:
    case kTime: {
      if (c->isNull()) return nullptr;
      const char* (*format)(int32_t) = c->type() == kDate ? g_dateTimeText.date : g_dateTimeText.time;
      return FormattedText(format(c->i32()));
    }
    case kText: {
      Value* cell = ResolveValue(c);
      if (!cell || cell->type() != kText || !cell->has(kResident)) return nullptr;
      return reinterpret_cast<Record*>(cell)->text;
    }
    default:
      // Structures, arrays, pointers: no text.
      return nullptr;
  }
}

namespace {
bool IsDigitOrMinus(char c) { return (c >= '0' && c <= '9') || c == '-'; }
}  // namespace

int32_t ValueToInt(const Value* v) {
  if (!v || v->isNull()) return 0;
  const Value* c = v;
  if (IsCompoundType(c->type()) && c->size() > 32) c = ResolveValue(c);
  if (!c) return 0;
  if (c->isNumeric()) return c->i32();
  const char* t = ValueToText(c);
  if (!t) return 0;
  char work[kNumberBufferSize];
  StrCopyN(work, t, kNumberBufferSize);
  return TextToLong(work);
}

double ValueToFloat(const Value* v) {
  if (!v || v->isNull()) return 0.0;
  const Value* c = v;
  if (IsCompoundType(c->type()) && c->size() > 32) c = ResolveValue(c);
  if (!c) return 0.0;
  if (c->type() == kFloat) return c->f64();
  // An integer's text is "-" and digits: read as that text would be, unless a
  // separator setting would change it.
  if (c->type() == kInteger && !IsDigitOrMinus(g_decimalSeparator) && !IsDigitOrMinus(g_thousandsSeparator))
    return static_cast<double>(c->i32());
  const char* t = ValueToText(c);
  if (!t) return 0.0;
  char work[kNumberBufferSize];
  StrCopyN(work, t, kNumberBufferSize);
  MapSeparatorsIn(work);
  return TextToDouble(work);
}

void CopyValue(const Value* source, Value* target) {
  if (!target || source == target) return;
  if (!source) {
    ClearValue(target);
    return;
  }
  *target = *source;
  target->clear(kResident | kLocked);
}

void ClearValue(Value* target) {
  if (target) std::memset(target->b, 0, sizeof target->b);
}

void CopyPayload(const Value* source, Value* target) {
  if (!target || source == target) return;
  if (!source) {
    std::memset(target->b, 0, 8);
    return;
  }
  std::memcpy(target->b, source->b, 8);
}

bool SameValue(const Value* a, const Value* b) {
  if (!a && !b) return true;
  if (!a) return b->word8() == 0;
  if (!b) return a->word8() == 0;
  for (int i = 0; i < 4; ++i)
    if (a->wordAt(i) != b->wordAt(i)) return false;
  return ((a->word8() ^ b->word8()) & 0x1bff) == 0;
}


bool IsNumeric(const Value* v) { return v && v->isNumeric(); }

bool IsString(const Value* v) { return v && v->isString(); }

Value* MakeWordValue(const char* text) {
  bool source = FlagOn(sysflag::kSourceMode);
  FlagSet(sysflag::kSourceMode);
  Value* w = TextToValue(nullptr, text);
  if (!source) FlagClear(sysflag::kSourceMode);
  // Locked, the word is never discarded by a flush, so a long name need not be
  // written to the store to survive one.
  if (w) w->set(kLocked);
  return w;
}

void MakeBuiltinWords() {
  g_words.one = MakeWordValue("1");
  g_words.hash = MakeWordValue("hash");
  g_words.key = MakeWordValue("key");
  g_words.quen = MakeWordValue("quen");
  g_words.poly = MakeWordValue("poly");
  g_words.klass = MakeWordValue("class");
  g_words.parent = MakeWordValue("parent");
  g_words.elseWord = MakeWordValue("else");
  g_words.escKey = MakeWordValue("esc_key");
}

void CellToText(const Value* v, char out[kCellTextLength + 1]) {
  Value zero = {};
  if (!v) v = &zero;
  // "(pppppppp" "ffff" "wwww" "ss" "tt)": lower-case hexadecimal, zero-padded
  // (written by hand: every stored element that is not plain text passes here).
  static const char kHex[] = "0123456789abcdef";
  char* p = out;
  auto put = [&p](uint32_t n, int digits) {
    for (int i = digits - 1; i >= 0; --i) p[i] = kHex[n & 15], n >>= 4;
    p += digits;
  };
  *p++ = '(';
  put(v->u32(), 8);
  put(v->word6(), 4);
  put(v->word4(), 4);
  put(v->size(), 2);
  put(v->typeByte() & 0x3fu, 2);
  *p++ = ')';
  *p = 0;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const char* s, int digits, uint32_t* out) {
  uint32_t n = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return false;
    n = (n << 4) | static_cast<uint32_t>(d);
  }
  *out = n;
  return true;
}
}  // namespace

bool TextToCell(const char* text, Value* out) {
  if (!text || !out || text[0] != '(') return false;
  // Every one of the 20 digits is checked before the closing bracket is read,
  // so a shorter text ends at its zero and is never read past.
  uint32_t position, file, word, size, type;
  if (!ParseHex(text + 1, 8, &position) || !ParseHex(text + 9, 4, &file) || !ParseHex(text + 13, 4, &word) ||
      !ParseHex(text + 17, 2, &size) || !ParseHex(text + 19, 2, &type) || text[21] != ')')
    return false;
  Value cell = {};
  cell.setU32(position);
  cell.setWord6(static_cast<uint16_t>(file));
  cell.setWord4(static_cast<uint16_t>(word));
  cell.setSize(static_cast<uint8_t>(size));
  cell.setTypeByte(static_cast<uint8_t>(type));
  *out = cell;
  return true;
}

void StrCopyN(char* dst, const char* src, int n) {
  if (!dst || n <= 0) return;
  int i = 0;
  if (src)
    for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void StrCopy(char* dst, const char* src) {
  if (!dst) return;
  if (!src) {
    *dst = 0;
    return;
  }
  std::memmove(dst, src, std::strlen(src) + 1);
}

void StrAppend(char* dst, const char* src) {
  if (!dst || !src) return;
  std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
}

int StrLen(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

void StrLower(char* s) {
  if (!s) return;
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + ('a' - 'A'));
}

void StrUpper(char* s) {
  if (!s) return;
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - ('a' - 'A'));
}

// n copies of c followed by the terminating zero (s holds n + 1 bytes).
void StrFill(char* s, char c, int n) {
  if (!s) return;
  if (n < 0) n = 0;
  std::memset(s, c, static_cast<size_t>(n));
  s[n] = 0;
}

void MemMove(void* dst, const void* src, int n) {
  if (!dst || !src || n <= 0) return;
  std::memmove(dst, src, static_cast<size_t>(n));
}

// Null sorts before everything else; two nulls, or n <= 0, are equal.
int CompareBytes(const void* a, const void* b, int n) {
  if (n <= 0 || a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  const uint8_t* p = static_cast<const uint8_t*>(a);
  const uint8_t* q = static_cast<const uint8_t*>(b);
  for (int i = 0; i < n; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

int CompareNoCase(const char* a, const char* b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca == cb) {
      if (ca == 0) return 0;
      continue;
    }
    // A terminator ends the comparison before bit 5 is cleared: 0x00 and 0x20
    // would otherwise be taken for the same character and the walk would run
    // past the end of the shorter string.
    if (ca == 0) return -1;
    if (cb == 0) return 1;
    int8_t xa = static_cast<int8_t>(ca & ~0x20);
    int8_t xb = static_cast<int8_t>(cb & ~0x20);
    if (xa != xb) return xa < xb ? -1 : 1;
  }
}

Value* MapValue(const Value* v, char (*transform)(char)) {
  Value* r = ResolveValue(v);
  if (!r || !transform) return r;
  if (!r->isString()) return r;
  const char* t;
  int n;
  if (!StringCharsOf(r, &t, &n)) {
    t = StringChars(r);
    if (!t) return r;
    n = static_cast<int>(strnlen(t, kMaxScan));
  }
  // A string has at most 254 characters, so one stack buffer always suffices.
  char work[kMaxScan + 1];
  for (int i = 0; i < n; ++i) work[i] = transform(t[i]);
  work[n] = 0;
  return TextToStringValue(nullptr, work);
}

namespace {
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// The ASCII case of a string value changed eight characters at a time: a
// byte below 0x80 is in from..from+25 when adding (0x80 - from) sets its top
// bit and adding (0x80 - from - 26) does not; bit 5 of those bytes flips.
Value* FoldCase(const Value* r, bool upper) {
  const char* t;
  int n;
  if (!StringCharsOf(r, &t, &n)) return MapValue(r, upper ? UpperChar : LowerChar);
  const uint8_t from = upper ? 'a' : 'A';
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  char work[kMaxScan + 8];
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, t + i, 8);
    const uint64_t x = w & (0x7F * kOnes);
    const uint64_t in = (x + (0x80 - from) * kOnes) & ~(x + (0x80 - from - 26) * kOnes) & ~w & (0x80 * kOnes);
    w ^= in >> 2;  // 0x80 >> 2 = 0x20
    std::memcpy(work + i, &w, 8);
  }
  for (; i < n; ++i) work[i] = upper ? UpperChar(t[i]) : LowerChar(t[i]);
  work[n] = 0;
  // Upper-cased, the result has a capital when the string has any letter;
  // lower-cased, never.
  const uint8_t type = upper ? (AnyCapital(work, n) ? kString : kLowerString) : kLowerString;
  if (n + 1 <= 8) return StoreString(nullptr, work, n + 1, type);
  return FindOrMakeString(work, n + 1, type);
}
}  // namespace

Value* LowerValue(const Value* v) {
  Value* r = ResolveValue(v);
  if (!r || !r->isString()) return r;
  if (r->type() == kLowerString) return r;  // no capitals to fold
  return FoldCase(r, false);
}

Value* UpperValue(const Value* v) {
  Value* r = ResolveValue(v);
  if (!r || !r->isString()) return r;
  return FoldCase(r, true);
}

const char* NumberOfDayText(int32_t n) {
  static char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(n));
  return text;
}

}  // namespace quen::store
