// The record converter of dBASE tables (see data/dbfrecord.h).
#include "data/dbfrecord.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/filemap.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/compound.h"

#include "data/data_internal.h"

namespace quen::data {

namespace {

const Value kNullCell{};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The characters of a field: cut at the first zero byte, blanks stripped at
// both ends, into `out` (at least n + 1 bytes); returns the length.
int FieldChars(const uint8_t* p, int n, char* out) {
  const void* z = std::memchr(p, 0, static_cast<size_t>(n));
  if (z) n = static_cast<int>(static_cast<const uint8_t*>(z) - p);
  int b = 0;
  while (b < n && p[b] == ' ') ++b;
  while (n > b && p[n - 1] == ' ') --n;
  std::memcpy(out, p + b, static_cast<size_t>(n - b));
  out[n - b] = 0;
  return n - b;
}

// A sign, digits and at most one decimal point (or separator), with a digit.
bool LooksNumeric(const char* s) {
  size_t i = 0;
  if (s[i] == '-' || s[i] == '+') ++i;
  bool digits = false, dot = false;
  for (; s[i]; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') digits = true;
    else if ((c == '.' || c == g_decimalSeparator) && !dot) dot = true;
    else return false;
  }
  return digits;
}

// The general way: the text conversion with number recognition on.
Value* RecognisedNumber(const char* s, Value* cell) {
  if (!LooksNumeric(s)) return TextToStringValue(cell, s);
  bool was = FlagOn(sysflag::kSourceMode);
  FlagSet(sysflag::kSourceMode);
  Value* v = TextToValue(cell, s);
  if (!was) FlagClear(sysflag::kSourceMode);
  return v;
}

const std::string kRecnoMember = "qdbrec";

DbfShortName ShortNameOf(const std::string& lower) {
  DbfShortName n;
  if (!lower.empty() && lower.size() < sizeof n.bytes) {
    uint8_t b[8] = {}, m[8] = {};
    std::memcpy(b, lower.data(), lower.size());
    std::memset(m, 0xFF, lower.size() + 1);
    std::memcpy(&n.bytes, b, 8);
    std::memcpy(&n.mask, m, 8);
    n.size = static_cast<uint8_t>(lower.size() + 1);
  }
  return n;
}
const DbfShortName kRecnoName = ShortNameOf(kRecnoMember);

// The record of a structure whose words the converter may read and set in
// place: resident with its words built, not a stack frame, and no window
// watching element access (a window structure's words are brought up to date
// by the watch, so they go the general way). Null: every member by name.
Record* DirectRecord(const Value* structure) {
  if (!structure || g_windowElements.on) return nullptr;
  const Value* d = Deref(structure);
  if (!d || d->type() != kStructure || d->size() != 32) return nullptr;
  Record* r = nullptr;
  if (d->has(kMemRef)) {
    // A resident record named by its own handle: the usual case, at once.
    Value* o = static_cast<Value*>(HandleGet(d->u32()));
    if (o && o->has(kResident) && o->isCompoundType() && o->size() == 32 &&
        reinterpret_cast<Record*>(o)->handle == d->u32())
      r = reinterpret_cast<Record*>(o);
  }
  if (!r) r = RecordOf(d);
  if (!r || (r->flags & kFrameRecord)) return nullptr;
  if (!(r->flags & recflag::kWordsBuilt)) BuildWords(r);
  return r->words && (r->flags & recflag::kWordsBuilt) ? r : nullptr;
}

// The word of a short member name when it stands at the hinted word (names
// are unique within a structure); -1 otherwise.
inline int HintedWord(const Record* r, const DbfShortName& n, int hint) {
  if (!r || !n.size || hint < 1 || hint >= r->wordCount) return -1;
  const Value& c = r->words[hint].name;
  uint64_t payload;
  std::memcpy(&payload, c.b, 8);
  if (!c.isString() || c.size() != n.size || (payload & n.mask) != n.bytes) return -1;
  return hint;
}

// Sets a member: in its word when the hint finds it there (the structure is
// marked changed by the caller once, through *changed), else by name (which
// may add the member and moves the hint).
void SetMember(Record* r, const Value* structure, const std::string& member, const DbfShortName& n, int* hint,
               const Value* v, bool* changed) {
  const Value* src = v ? Deref(v) : &kNullCell;
  int k = HintedWord(r, n, *hint);
  if (k >= 0) {
    // The cell a copy would leave (CopyValue drops the resident and locked
    // bits); the structure changes only when the word's cell differs.
    Value copy = *src;
    copy.clear(kResident | kLocked);
    Value& w = r->words[k].value;
    if (std::memcmp(&w, &copy, sizeof copy) != 0) {
      w = copy;
      *changed = true;
    }
    return;
  }
  SetNamedElementHinted(structure, member.c_str(), src, hint);
}

// A member's value (null when missing) into `cell`.
const Value* MemberValue(const Record* r, const Value* structure, const std::string& member, const DbfShortName& n,
                         int* hint, Value* cell) {
  int k = HintedWord(r, n, *hint);
  if (k >= 0) {
    CopyValue(Deref(&r->words[k].value), cell);
    return cell;
  }
  return GetNamedElementHinted(structure, member.c_str(), cell, hint);
}

// The day number of a date field's digits; the last one is kept (a column of
// one date, or of dates in runs).
int32_t DayOfDigits(const char* s) {
  static char lastDigits[9] = {};
  static int32_t lastDay = 0;
  size_t n = std::strlen(s);
  if (n > 8) return DayNumberOfDigits(s);
  if (lastDigits[0] && std::strcmp(s, lastDigits) == 0) return lastDay;
  lastDay = DayNumberOfDigits(s);
  std::memcpy(lastDigits, s, n + 1);
  return lastDay;
}

Value* DateValue(const char* s, Value* cell) {
  ClearValue(cell);
  if (!*s) return nullptr;
  int32_t day = DayOfDigits(s);
  if (day <= 0) return TextToStringValue(cell, s);
  cell->setU32(static_cast<uint32_t>(day));
  cell->setSize(4);
  cell->setTypeByte(kDate);
  return cell;
}

void ReadField(FileEntry* e, const MapField& f, DbfPlanField& slot, const uint8_t* p, int n, Record* r,
               const Value* structure, bool* changed) {
  char s[kMaxRecordWidth + 1];
  int length = FieldChars(p, n, s);
  Value cell{};
  Value* v = nullptr;
  switch (f.dbtype[0]) {
    case 'N': v = DbfNumberValue(s, length, &cell); break;
    case 'L': {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      v = IntToValue(&cell, (c == 'T' || c == 'Y') ? 1 : 0);
      break;
    }
    case 'D': v = DateValue(s, &cell); break;
    case 'M': {
      int32_t blocks = 0;
      if (g_mapMemoHooks.read(e, f, s, &cell, &blocks)) v = &cell;
      Value b{};
      static const DbfShortName kLong;  // "qmrn" + a field name: looked up by name
      SetMember(r, structure, slot.hidden, kLong, &slot.hiddenHint, IntToValue(&b, blocks), changed);
      break;
    }
    default: v = TextToStringValueN(&cell, s, length); break;
  }
  SetMember(r, structure, f.member, slot.name, &slot.hint, v, changed);
}

// ---- writing ----

std::string MemberChars(const Value* v) {
  const Value* d = Deref(v);
  if (d->isNull() || d->type() == kStructure || d->type() == kArray || d->type() == kFramePointer) return {};
  const char* t = ValueToText(d);
  return t ? std::string(t) : std::string();
}

// The digits of a day number; the last one is kept (a column of one date).
void DayDigits(int32_t day, char out[9]) {
  static int32_t lastDay = 0;
  static char lastDigits[9] = {};
  if (day != lastDay || day <= 0) {
    DigitsOfDayNumber(day, lastDigits);
    lastDay = day;
  }
  std::memcpy(out, lastDigits, 9);
}

void WriteDateField(const Value* v, uint8_t* field, int len) {
  const Value* d = Deref(v);
  char digits[9] = {};
  if (d->type() == kDate && !d->isNull()) {
    DayDigits(d->i32(), digits);
  } else {
    std::string s = MemberChars(d);
    if (s.size() == 8 && DayNumberOfDigits(s.c_str()) > 0) std::memcpy(digits, s.data(), 8);
  }
  int n = std::min(len, static_cast<int>(std::strlen(digits)));
  std::memcpy(field, digits, static_cast<size_t>(n));
}

// A number of a table: right-aligned with the field's decimals; a value that
// does not fit is written as asterisks and reported (error 228). A text that
// is not a number leaves the field blank.
void WriteNumberField(const FileEntry* e, const MapField& f, const Value* v, uint8_t* field, int len) {
  const Value* d = Deref(v);
  double x = 0;
  if (d->type() == kInteger && !d->isNull() && f.dec <= 15) {
    // An integer: its digits, and the decimals as zeros ("%*.*f" of it).
    char buf[40];
    int32_t i = d->i32();
    uint32_t a = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
    char* end = buf + sizeof buf;
    char* p = end;
    for (int k = 0; k < f.dec; ++k) *--p = '0';
    if (f.dec) *--p = '.';
    do {
      *--p = static_cast<char>('0' + a % 10);
      a /= 10;
    } while (a);
    if (i < 0) *--p = '-';
    int n = static_cast<int>(end - p);
    if (n <= len) {
      std::memset(field, ' ', static_cast<size_t>(len - n));
      std::memcpy(field + (len - n), p, static_cast<size_t>(n));
      return;
    }
    x = static_cast<double>(i);  // too wide: reported below
  } else if (d->isNull()) {
    x = 0;
  } else if (d->type() == kInteger) {
    x = static_cast<double>(d->i32());  // as exact as the number's text read back
  } else if (d->type() == kFloat) {
    x = ValueToFloat(d);
  } else {
    if (!NumberOfMemberText(d, &x)) return;
  }
  static const double kHalfUnits[] = {0.5,    0.5e-1, 0.5e-2,  0.5e-3,  0.5e-4,  0.5e-5,  0.5e-6,  0.5e-7,
                                      0.5e-8, 0.5e-9, 0.5e-10, 0.5e-11, 0.5e-12, 0.5e-13, 0.5e-14, 0.5e-15};
  int dec = std::min<int>(f.dec, 15);
  if (!std::isfinite(x) || std::fabs(x) >= 1e20) x = 1e20;  // cannot fit any field
  if (std::fabs(x) < kHalfUnits[dec]) x = 0;                 // no "-0"
  if (!DbfFormatNumber(x, len, dec, field)) {
    std::memset(field, '*', static_cast<size_t>(len));
    char w[16];
    std::snprintf(w, sizeof w, "%d", len);
    ReportError(kErrNumberDoesNotFit, "Number does not fit field", f.dbname, w, "wide in file", e->name.c_str());
  }
}

bool PlanFits(const FileEntry* e, const DbfPlan& p) {
  if (p.entry != e || p.fields != e->fields.size() || p.data != e->fields.data()) return false;
  int at = 1;
  for (size_t i = 0; i < p.slots.size(); ++i) {
    if (p.slots[i].offset != at) return false;
    at += e->fields[i].len;
  }
  return true;
}

}  // namespace

void DbfPlanFor(FileEntry* e, DbfPlan& p) {
  if (PlanFits(e, p)) return;
  p.entry = e;
  p.fields = e->fields.size();
  p.data = e->fields.data();
  p.slots.assign(e->fields.size(), DbfPlanField{});
  int at = 1;
  for (size_t i = 0; i < e->fields.size(); ++i) {
    const MapField& f = e->fields[i];
    p.slots[i].offset = at;
    if (f.dbtype[0] == 'M') p.slots[i].hidden = "qmrn" + Lower(f.dbname);
    p.slots[i].name = ShortNameOf(f.member);
    at += f.len;
  }
}

Value* DbfNumberValue(const char* s, int length, Value* cell) {
  if (g_decimalSeparator == '.' && length > 0) {
    int i = 0;
    bool negative = false;
    if (s[0] == '-' || s[0] == '+') negative = (s[i++] == '-');
    uint64_t m = 0;
    int significant = 0, fraction = 0, digits = 0;
    bool point = false, plain = true;
    for (; i < length; ++i) {
      char c = s[i];
      if (c >= '0' && c <= '9') {
        ++digits;
        if (point) ++fraction;
        if (m != 0 || c != '0') {
          if (++significant > 15) {
            plain = false;
            break;
          }
          m = m * 10 + static_cast<uint64_t>(c - '0');
        }
      } else if (c == '.' && !point) {
        point = true;
      } else {
        plain = false;
        break;
      }
    }
    if (plain && digits > 0 && fraction <= 22) {
      if (!point && length < 10) {
        int32_t n = static_cast<int32_t>(m);
        return IntToValue(cell, negative ? -n : n);
      }
      static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      // Both exact, so the quotient is the correctly rounded value (as the
      // text conversion's reading of the digits gives it).
      double x = static_cast<double>(m) / kPowers[fraction];
      return FloatToValue(cell, negative ? -x : x);
    }
  }
  return RecognisedNumber(s, cell);
}

bool DbfFormatNumber(double x, int len, int dec, uint8_t* field) {
  char buf[80];
  int n = -1;
  static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (dec >= 0 && dec <= 15 && std::isfinite(x)) {
    double a = std::fabs(x) * kPowers[dec];
    if (a < 4e15) {
      double whole = std::floor(a);
      double frac = a - whole;
      // Far enough from a tie that the rounding of the product cannot decide
      // it the other way; ties and near-ties go the printed way below.
      if (std::fabs(frac - 0.5) > a * 1e-15 + 1e-12) {
        uint64_t q = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
        if (q != 0 || !std::signbit(x)) {
          char digits[40];
          int k = 0;
          uint64_t t = q;
          do {
            digits[k++] = static_cast<char>('0' + t % 10);
            t /= 10;
          } while (t);
          while (k <= dec) digits[k++] = '0';  // at least one digit before the point
          n = 0;
          if (std::signbit(x) && q != 0) buf[n++] = '-';
          for (int j = k - 1; j >= 0; --j) {
            buf[n++] = digits[j];
            if (j == dec && dec > 0) buf[n++] = '.';
          }
          buf[n] = 0;
        }
      }
    }
  }
  if (n < 0) n = std::snprintf(buf, sizeof buf, "%.*f", dec, x);
  if (n < 0 || n > len) return false;
  std::memset(field, ' ', static_cast<size_t>(len - n));
  std::memcpy(field + (len - n), buf, static_cast<size_t>(n));
  return true;
}

Value* DbfRecordToValue(FileEntry* e, DbfPlan& plan, const uint8_t* bytes, int count, const Value* target,
                        int32_t recno, Value* out) {
  ClearValue(out);
  if (!e) return nullptr;
  DbfPlanFor(e, plan);
  const Value* t = target ? Deref(target) : nullptr;
  if (t && t->type() == kStructure) {
    CopyValue(t, out);
  } else if (!NewStructure(e->mapClass.c_str(), out)) {
    return nullptr;
  }
  Record* r = DirectRecord(out);
  bool changed = false;
  if (bytes) {
    int at = 1;
    for (size_t i = 0; i < e->fields.size(); ++i) {
      const MapField& f = e->fields[i];
      if (at >= count) break;  // a short record: the later fields stay unset
      ReadField(e, f, plan.slots[i], bytes + at, std::min<int>(f.len, count - at), r, out, &changed);
      at += f.len;
    }
  }
  if (recno != 0) {
    Value cell{};
    SetMember(r, out, kRecnoMember, kRecnoName, &plan.recnoHint, IntToValue(&cell, recno), &changed);
  }
  if (changed) MarkChanged(r);
  return out;
}

void DbfValueToRecord(FileEntry* e, DbfPlan& plan, const Value* v, std::vector<uint8_t>& out) {
  out.clear();
  if (!e) return;
  DbfPlanFor(e, plan);
  const Value* structure = v ? Deref(v) : nullptr;
  const bool isStructure = structure && structure->type() == kStructure;
  const int width = e->recordWidth;
  out.assign(static_cast<size_t>(width), ' ');
  const Record* r = isStructure ? DirectRecord(structure) : nullptr;
  int at = 1;
  for (size_t i = 0; i < e->fields.size(); ++i) {
    const MapField& f = e->fields[i];
    int n = std::min<int>(f.len, width - at);
    if (n <= 0) break;
    uint8_t* field = out.data() + at;
    Value cell{};
    const Value* mv = &cell;
    if (isStructure) {
      DbfPlanField& slot = plan.slots[i];
      if (const Value* got = MemberValue(r, structure, f.member, slot.name, &slot.hint, &cell)) mv = got;
    }
    switch (f.dbtype[0]) {
      case 'M':
        if (n == f.len)
          g_mapMemoHooks.write(e, f, mv, isStructure ? structure : nullptr, field);
        break;
      case 'D': WriteDateField(mv, field, n); break;
      case 'L': field[0] = Deref(mv)->isNull() ? 'F' : 'T'; break;
      case 'N':
      case 'F': WriteNumberField(e, f, mv, field, n); break;
      default: {
        const Value* d = Deref(mv);
        if (d->isString() && d->size() <= 8) {
          // A short string's characters are in the cell itself.
          size_t k = 0;
          while (k < 8 && d->b[k]) ++k;
          std::memcpy(field, d->b, std::min(k, static_cast<size_t>(n)));
        } else if (d->isNull() || d->type() == kStructure || d->type() == kArray || d->type() == kFramePointer) {
          // nothing: the field stays blank
        } else {
          const char* chars = nullptr;
          int length = 0;
          if (StringCharsOf(d, &chars, &length))  // a string: its characters and length in the cell or entry
            std::memcpy(field, chars, std::min<size_t>(static_cast<size_t>(length), static_cast<size_t>(n)));
          else if (const char* t = ValueToText(d))
            std::memcpy(field, t, strnlen(t, static_cast<size_t>(n)));
        }
        break;
      }
    }
    at += f.len;
  }
}

int32_t DbfRecordNumber(DbfPlan& plan, const Value* structure) {
  Value cell{};
  return ValueToInt(MemberValue(DirectRecord(structure), structure, kRecnoMember, kRecnoName, &plan.recnoHint, &cell));
}

void DbfSetRecordNumber(DbfPlan& plan, const Value* structure, int32_t recno) {
  Record* r = DirectRecord(structure);
  Value cell{};
  bool changed = false;
  SetMember(r, structure, kRecnoMember, kRecnoName, &plan.recnoHint, IntToValue(&cell, recno), &changed);
  if (changed) MarkChanged(r);
}

}  // namespace quen::data
