// File maps: the map definition and the converter between records and values.
#include "data/filemap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "data/dbfrecord.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lang/tokenizer.h"
#include "lib/text.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/compound.h"

#include "data/data_internal.h"

namespace quen::data {

MapMemoHooks g_mapMemoHooks;

namespace {

const char* const kTypeNames[] = {"dlm", "sdf", "fixed", "dbase", "unix"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text of a cell as a std::string ("" when it has none).
std::string TextOf(const Value* v) {
  const char* t = v ? ValueToText(v) : nullptr;
  return t ? std::string(t) : std::string();
}

bool IsTextValue(const Value* v) { return v && v->type() == kText; }

// The lines of a map given as a text (or, for convenience, as a string with
// line breaks).
void SplitLines(const std::string& s, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find_first_of("\r\n", start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    if (end >= s.size()) break;
    start = end + 1;
    if (s[end] == '\r' && start < s.size() && s[start] == '\n') ++start;
  }
}

std::vector<std::string> MapLines(const Value* map) {
  std::vector<std::string> lines;
  if (Record* r = TextRecordOf(map)) {
    Record* top = TextTop(r);
    for (Record* line = top; line && lines.size() < 65536; line = TextNext(line)) SplitLines(LineChars(line), lines);
    return lines;
  }
  SplitLines(TextOf(map), lines);
  return lines;
}

// A word's value as a number: an unquoted word naming a variable of the calling
// method stands for the variable's value.
int32_t WordNumber(const Word& w) {
  if (w.value.isString() && !(w.flags & tokflag::kQuoted)) {
    Value ref{};
    if (FindVariableV(&w.value, &ref)) return ValueToInt(Deref(&ref));
  }
  return ValueToInt(&w.value);
}

std::string WordText(const Word& w) { return TextOf(&w.value); }

bool IsSeparatorWord(const Word& w) {
  if (!w.name.isNull() || !w.value.isString() || (w.flags & tokflag::kQuoted)) return false;
  std::string t = WordText(w);
  return t == "," || t == ";" || t == ".";
}

void DiscardMap(FileEntry* e) {
  // An open table first writes what it holds back (its count, index pages)
  // and is read anew under the new map.
  if (e->tableOpen) g_fileEntryHooks.closing(e);
  e->tableOpen = false;
  for (NtxDef& n : e->ntx)
    if (n.handle) CloseFile(n.handle);
  e->ntx.clear();
  e->fields.clear();
  e->recordWidth = 0;
  e->headerLength = 0;
  e->ntxOrder = 0;
  e->mapType[0] = 0;
  e->mapClass.clear();
  e->readPlanReady = false;
  e->readPlanUsable = false;
  e->fieldWords.clear();
  e->memberNames.clear();
  e->writeHints.clear();
  e->writeNames.clear();
}

void CopyCut(char* out, size_t size, const std::string& s) {
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

struct Item {
  std::string key;  // lower case; "" for a word without "Key:"
  const Word* word;
};

// Reads the map lines into the entry. Returns the explicit record width (-1: none).
int ReadMapLines(FileEntry* e, const Value* map) {
  int recwid = -1;
  std::vector<std::string> lines = MapLines(map);
  int base = -1;
  static Word words[kMaxWords];
  for (const std::string& line : lines) {
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;  // empty line
    if (base < 0) base = static_cast<int>(indent);
    if (static_cast<int>(indent) < base) break;  // a line indented less ends the map
    if (static_cast<int>(indent) > base) continue;
    if (line[indent] == '|') continue;
    int count = TokenizeText(line.c_str() + indent, words, kMaxWords, true);
    // Key:Value words; a quoted value after "Key:" is a token of its own.
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) {
      if (IsSeparatorWord(words[i])) continue;
      Item it{Lower(TextOf(&words[i].name)), &words[i]};
      if (!it.key.empty() && words[i].value.isNull() && i + 1 < count && words[i + 1].name.isNull() &&
          (words[i + 1].flags & tokflag::kQuoted))
        it.word = &words[++i];
      items.push_back(it);
    }
    if (items.empty()) continue;
    const int n = static_cast<int>(items.size());
    const int first = 0;
    const Word& head = *items[0].word;
    std::string key = items[0].key;
    std::string value = WordText(head);
    if (value.empty() || value[0] == '|') continue;  // a comment
    if (key == "header") {
      e->headerLength = static_cast<uint16_t>(std::clamp<int32_t>(WordNumber(head), 0, 65535));
      e->savedPosition = e->headerLength;
      continue;
    }
    if (key == "recwid") {
      recwid = std::clamp<int32_t>(WordNumber(head), 0, 65535);
      continue;
    }
    if (key == "ntx") {
      NtxDef ntx;
      ntx.file = value;
      for (int i = first + 1; i < n; ++i) {
        const std::string& k = items[i].key;
        if (k == "exp") ntx.keyExpression = WordText(*items[i].word);
        else if (k == "wid") ntx.keyWidth = static_cast<uint16_t>(std::clamp<int32_t>(WordNumber(*items[i].word), 0, 65535));
      }
      e->ntx.push_back(ntx);
      continue;
    }
    MapField f;
    f.member = Lower(value);
    CopyCut(f.dbname, sizeof f.dbname, value);
    for (int i = first + 1; i < n; ++i) {
      const Word& w = *items[i].word;
      const std::string& k = items[i].key;
      if (k == "dbname") {
        CopyCut(f.dbname, sizeof f.dbname, WordText(w));
      } else if (k == "dbtype") {
        std::string t = WordText(w);
        f.dbtype[0] = t.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        f.dbtype[1] = 0;
      } else if (k == "len") {
        f.len = static_cast<uint16_t>(std::clamp<int32_t>(WordNumber(w), 0, 65535));
      } else if (k == "dec") {
        f.dec = static_cast<uint16_t>(std::clamp<int32_t>(WordNumber(w), 0, 65535));
      }
    }
    if (e->fields.capacity() == e->fields.size()) e->fields.reserve(e->fields.size() + 4);
    e->fields.push_back(f);
  }
  return recwid;
}

// ---- reading ----

// The characters of a fixed field: cut at the first zero byte, blanks stripped
// at both ends.
std::string FieldChars(const uint8_t* p, int n) {
  const void* z = std::memchr(p, 0, static_cast<size_t>(n));
  if (z) n = static_cast<int>(static_cast<const uint8_t*>(z) - p);
  int b = 0;
  while (b < n && p[b] == ' ') ++b;
  while (n > b && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p + b), static_cast<size_t>(n - b));
}

bool LooksNumeric(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') digits = true;
    else if ((c == '.' || c == g_decimalSeparator) && !dot) dot = true;
    else return false;
  }
  return digits;
}

Value* DateValue(const std::string& s, Value* cell) {
  ClearValue(cell);
  if (s.empty()) return nullptr;
  int32_t day = DayNumberOfDigits(s.c_str());
  if (day <= 0) return TextToStringValue(cell, s.c_str());
  cell->setU32(static_cast<uint32_t>(day));
  cell->setSize(4);
  cell->setTypeByte(kDate);
  return cell;
}

Value* LogicalValue(const std::string& s, Value* cell) {
  char c = s.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return IntToValue(cell, (c == 'T' || c == 'Y') ? 1 : 0);
}

void SetMember(const Value* structure, const std::string& member, const Value* v) {
  static const Value kNull{};
  SetNamedElement(structure, member.c_str(), v ? v : &kNull);
}

// Where the characters of a fixed field lie: cut at the first zero byte,
// blanks stripped at both ends (the span FieldChars copies).
void FieldSpan(const uint8_t* p, int n, int* start, int* length) {
  const void* z = std::memchr(p, 0, static_cast<size_t>(n));
  if (z) n = static_cast<int>(static_cast<const uint8_t*>(z) - p);
  int b = 0;
  while (b < n && p[b] == ' ') ++b;
  while (n > b && p[n - 1] == ' ') --n;
  *start = b;
  *length = n - b;
}

// The value of a fixed field that is not a memo (the cell may be `cell` or a
// cache entry; null for none). Strings are made by their length; numbers and
// dates are read from a terminated copy of their few characters.
const Value* FixedFieldValue(const MapField& f, const uint8_t* p, int n, Value* cell) {
  int b = 0, length = 0;
  FieldSpan(p, n, &b, &length);
  const char* chars = reinterpret_cast<const char*>(p + b);
  switch (f.dbtype[0]) {
    case 'N':
    case 'D': {
      static char work[kMaxRecordWidth + 1];
      const int k = std::min(length, kMaxRecordWidth);
      std::memcpy(work, chars, static_cast<size_t>(k));
      work[k] = 0;
      if (f.dbtype[0] == 'N') return DbfNumberValue(work, k, cell);
      return DateValue(std::string(work, static_cast<size_t>(k)), cell);
    }
    case 'L': return LogicalValue(std::string(chars, length > 0 ? 1 : 0), cell);
    default: return TextToStringValueN(cell, chars, length);
  }
}

void ReadFixedField(FileEntry* e, const MapField& f, const uint8_t* p, int n, const Value* structure) {
  Value cell{};
  const Value* v = nullptr;
  if (f.dbtype[0] == 'M') {
    std::string s = FieldChars(p, n);
    int32_t blocks = 0;
    if (g_mapMemoHooks.read(e, f, s.c_str(), &cell, &blocks)) v = &cell;
    Value b{};
    std::string hidden = std::string("qmrn") + Lower(f.dbname);
    SetMember(structure, hidden, IntToValue(&b, blocks));
  } else {
    v = FixedFieldValue(f, p, n, &cell);
  }
  SetMember(structure, f.member, v);
}

// One delimited value from the cursor: where its characters start and how
// many there are; moves the cursor past its delimiter. A quoted value ends
// before a quote that is followed by a comma or ends the line.
void NextDelimitedSpan(const uint8_t* p, int count, int& at, int& start, int& length) {
  int end;
  start = at;
  if (p[at] == '"') {
    start = at + 1;
    end = -1;
    for (int i = start; i < count;) {
      const void* q = std::memchr(p + i, '"', static_cast<size_t>(count - i));
      if (!q) break;
      i = static_cast<int>(static_cast<const uint8_t*>(q) - p);
      if (i + 1 == count || p[i + 1] == ',') {
        end = i;
        break;
      }
      ++i;
    }
    if (end < 0) {  // no closing quote: the rest of the line
      end = count;
      at = count;
    } else {
      at = end + 1;  // past the quote
      if (at < count && p[at] == ',') ++at;
      else at = count + 1;  // the line ended with this value
    }
  } else {
    const void* comma = std::memchr(p + start, ',', static_cast<size_t>(count - start));
    end = comma ? static_cast<int>(static_cast<const uint8_t*>(comma) - p) : count;
    at = end < count ? end + 1 : count + 1;
  }
  length = end - start;
}

// The same, cut to `width` characters and stripped of blanks at both ends.
void NextDelimitedValue(const uint8_t* p, int count, int& at, int width, int& start, int& length) {
  NextDelimitedSpan(p, count, at, start, length);
  if (length > width) length = width;
  while (length > 0 && p[start] == ' ') ++start, --length;
  while (length > 0 && p[start + length - 1] == ' ') --length;
}

std::string Strip(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// ---- writing ----

// The characters a member contributes: structures, arrays and null give none.
const char* MemberText(const Value* v) {
  const Value* d = Deref(v);
  if (d->isNull() || d->type() == kStructure || d->type() == kArray || d->type() == kFramePointer) return "";
  const char* t = ValueToText(d);
  return t ? t : "";
}

std::string MemberChars(const Value* v) { return MemberText(v); }

// The characters a member contributes and their number, as MemberText gives
// them: a string's read from its cell or cached string, an integer's made
// here (as "%d" prints it) into `digits`, any other's from MemberText.
const char* MemberSpan(const Value* v, size_t* n, char (&digits)[16], bool* general = nullptr) {
  const Value* d = Deref(v);
  const char* t;
  int known = 0;
  if (StringCharsOf(d, &t, &known)) {
    *n = static_cast<size_t>(known);
    return t;
  }
  if (d->type() == kInteger && !d->isNull()) {
    const int64_t x = d->i32();
    uint64_t u = static_cast<uint64_t>(x < 0 ? -x : x);
    char* w = digits + sizeof digits;
    do *--w = static_cast<char>('0' + u % 10);
    while ((u /= 10) != 0);
    if (x < 0) *--w = '-';
    *n = static_cast<size_t>(digits + sizeof digits - w);
    return w;
  }
  if (general) *general = true;
  t = MemberText(d);
  *n = std::strlen(t);
  return t;
}

void WriteDateField(const Value* v, uint8_t* field, int len) {
  const Value* d = Deref(v);
  char digits[9] = {};
  if (d->type() == kDate && !d->isNull()) {
    DigitsOfDayNumber(d->i32(), digits);
  } else {
    std::string s = MemberChars(d);
    if (s.size() == 8 && DayNumberOfDigits(s.c_str()) > 0) CopyCut(digits, sizeof digits, s);
  }
  int n = std::min(len, static_cast<int>(std::strlen(digits)));
  std::memcpy(field, digits, static_cast<size_t>(n));
}

// A number of a dBASE table: right-aligned with the field's decimals and "."
// as the decimal point; a value that does not fit is written as asterisks and
// reported (error 228), never cut to other digits. A text that is not a
// number leaves the field blank.
void WriteNumberField(const FileEntry* e, const MapField& f, const Value* v, uint8_t* field, int len) {
  const Value* d = Deref(v);
  double x = 0;
  if (d->type() == kInteger || d->type() == kFloat || d->isNull()) {
    x = ValueToFloat(d);
  } else {
    if (!NumberOfMemberText(d, &x)) return;
  }
  int dec = std::min<int>(f.dec, 15);
  if (!std::isfinite(x) || std::fabs(x) >= 1e20) x = 1e20;  // cannot fit any field
  if (std::fabs(x) < 0.5 * std::pow(10.0, -dec)) x = 0;     // no "-0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", len, dec, x);
  if (static_cast<int>(std::strlen(buf)) > len) {
    std::memset(field, '*', static_cast<size_t>(len));
    char w[16];
    std::snprintf(w, sizeof w, "%d", len);
    ReportError(kErrNumberDoesNotFit, "Number does not fit field", f.dbname, w, "wide in file", e->name.c_str());
    return;
  }
  std::memcpy(field, buf, static_cast<size_t>(len));
}

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int32_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
// Days of the years 0 .. y-1.
int64_t DaysBeforeYear(int64_t y) {
  if (y <= 0) return 0;
  int64_t p = y - 1;
  return y * 365 + p / 4 - p / 100 + p / 400 + 1;  // year 0 is a leap year
}

}  // namespace

bool NumberOfMemberText(const Value* d, double* x) {
  std::string s = Strip(MemberChars(d));
  if (s.empty()) return false;
  for (char& c : s)
    if (c == g_decimalSeparator) c = '.';
  char* end = nullptr;
  *x = std::strtod(s.c_str(), &end);
  return end && !*end && LooksNumeric(s);
}

int32_t DayNumberOfDigits(const char* digits) {
  if (!digits) return 0;
  for (int i = 0; i < 8; ++i)
    if (digits[i] < '0' || digits[i] > '9') return 0;
  if (digits[8] != 0 && digits[8] != ' ') return 0;
  int32_t y = (digits[0] - '0') * 1000 + (digits[1] - '0') * 100 + (digits[2] - '0') * 10 + (digits[3] - '0');
  int m = (digits[4] - '0') * 10 + (digits[5] - '0');
  int d = (digits[6] - '0') * 10 + (digits[7] - '0');
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return 0;
  int64_t n = DaysBeforeYear(y);
  for (int k = 1; k < m; ++k) n += DaysInMonth(y, k);
  return static_cast<int32_t>(n + d);
}

void DigitsOfDayNumber(int32_t day, char out[9]) {
  out[0] = 0;
  if (day <= 0) return;
  int64_t y = static_cast<int64_t>(day) / 366;
  while (DaysBeforeYear(y + 1) < day) ++y;
  while (y > 0 && DaysBeforeYear(y) >= day) --y;
  int64_t rest = day - DaysBeforeYear(y);
  int m = 1;
  while (m < 12 && rest > DaysInMonth(static_cast<int32_t>(y), m)) rest -= DaysInMonth(static_cast<int32_t>(y), m++);
  if (y > 9999) return;
  std::snprintf(out, 9, "%04d%02d%02d", static_cast<int>(y), m, static_cast<int>(rest));
}

char MapKind(const FileEntry* e) {
  if (!e) return 0;
  switch (e->mapType[0]) {
    case 'd': case 's': case 'f': case 'u': case '3': return e->mapType[0];
    default: return 0;
  }
}

bool FixedLengthMap(const FileEntry* e) {
  char k = MapKind(e);
  return k == '3' || k == 'f' || k == 's';
}

FileEntry* DefineFileMap(const Value* name, const Value* depth, const Value* type, const Value* klass,
                         const Value* map) {
  const Value* k = klass ? Deref(klass) : nullptr;
  const Value* m = map ? Deref(map) : nullptr;
  if (IsTextValue(k)) {
    m = k;
    k = nullptr;
  }
  std::string typeText = type ? Lower(Strip(TextOf(Deref(type)))) : std::string();
  if (!typeText.empty()) {
    bool known = false;
    for (const char* t : kTypeNames) known = known || typeText == t;
    if (!known) {
      ReportError(kErrBadMapType, "Illegal file map type", typeText.c_str());
      return nullptr;
    }
  }
  std::string fileName = TextOf(name ? Deref(name) : nullptr);
  int32_t d = depth ? ValueToInt(Deref(depth)) : 0;
  FileEntry* e = FindFileEntry(fileName.c_str(), true, d < 0 ? 0 : d);
  if (!e) {
    ReportError(kErrMissingMap, "Missing file map for", fileName.c_str());
    return nullptr;
  }
  DiscardMap(e);
  e->mapClass = k && !k->isNull() ? Lower(TextOf(k)) : std::string();
  CopyCut(e->mapType, sizeof e->mapType, typeText.substr(0, 5));
  e->ok = true;
  e->savedPosition = 0;
  if (e->handle) {
    FlushEntry(e);
    FlushFileData(e->handle);
    SeekFile(e->handle, 0, kSeekStart);
  }
  const bool dbase = typeText == "dbase";
  if (dbase) {
    CopyCut(e->mapType, sizeof e->mapType, "3");
    e->recordWidth = 1;
  }
  const bool haveMap = m && !m->isNull();
  if (!haveMap) {
    if (!dbase) {
      ReportError(kErrMissingMap, "Missing file map for", e->name.c_str());
      return nullptr;
    }
    return e;
  }
  int recwid = ReadMapLines(e, m);
  int width = 0;
  if (recwid >= 0) {
    width = recwid;
  } else {
    for (const MapField& f : e->fields) width += f.len;
    if (dbase) width += 1;
  }
  if (typeText == "sdf") width += 2;
  if (typeText == "unix") width += 1;
  if (width > kMaxRecordWidth) {
    char w[16], limit[16];
    std::snprintf(w, sizeof w, "%d", width);
    std::snprintf(limit, sizeof limit, "%d", kMaxRecordWidth);
    ReportError(kErrMapTooWide, "Map width", w, "is too long, limit", limit, "in file", e->name.c_str());
    // A map that cannot be read or written is not kept.
    DiscardMap(e);
    e->savedPosition = 0;
    return nullptr;
  }
  e->recordWidth = static_cast<uint16_t>(width);
  // A file already open reads its next record after the header.
  if (e->handle && e->headerLength) {
    SeekFile(e->handle, std::min<int32_t>(e->headerLength, MeasureFile(e->handle)), kSeekStart);
    e->savedPosition = 0;
  }
  return e;
}

namespace {

const std::string kSystemClass = "quen";

// A name as the cell a structure's word holds it by ("" gives null).
void NameCell(const std::string& lower, Value* out) {
  ClearValue(out);
  Value* p = lower.empty() ? nullptr : TextToStringValue(out, lower.c_str());
  if (p && p != out) CopyValue(p, out);
}

// Resolves the read plan of a map once: the word each field fills in a
// structure a read makes (members in the order of their first field), and
// the name cells that fit a cell of their own. Maps with memo fields, with
// too many members or of tables take the general path.
void BuildReadPlan(FileEntry* e) {
  e->readPlanReady = true;
  e->readPlanUsable = false;
  e->fieldWords.clear();
  e->memberNames.clear();
  const char kind = MapKind(e);
  if (kind != 'd' && kind != 's' && kind != 'f' && kind != 'u') return;
  std::vector<std::string> names;
  for (const MapField& f : e->fields) {
    if (f.dbtype[0] == 'M') return;
    size_t k = std::find(names.begin(), names.end(), f.member) - names.begin();
    if (k == names.size()) names.push_back(f.member);
    e->fieldWords.push_back(static_cast<uint16_t>(k + 1));
  }
  if (names.empty() || names.size() + 1 >= kMaxWords) return;
  for (const std::string& n : names) {
    Value cell{};
    if (n.size() < kSmallInline) NameCell(n, &cell);  // inline: good for every read
    e->memberNames.push_back(cell);
  }
  e->readPlanUsable = true;
}

// A read that makes a new structure: the words laid out by the plan, each
// field's value stored straight into its word.
Value* ReadIntoNewStructure(FileEntry* e, const uint8_t* bytes, int count, Value* out, bool stable) {
  static const Value kNull{};
  const int members = static_cast<int>(e->memberNames.size());
  const std::string& klass =
      e->mapClass.empty() || !ClassDeclared(e->mapClass.c_str()) ? kSystemClass : e->mapClass;
  // The class name's cell, kept while the class stays the same (a name that
  // fits a cell of its own never changes).
  static std::string cellClass;
  static Value classCell{};
  if (klass != cellClass || classCell.isNull() || klass.size() >= kSmallInline) {
    NameCell(klass, &classCell);
    cellClass = klass;
  }
  Record* r = NewRecord(1 + members, kStructure, "New", nullptr, nullptr);
  if (!r || r->capacity < 1 + members) {
    ClearValue(out);
    return nullptr;
  }
  std::memset(r->words, 0, sizeof(Word) * static_cast<size_t>(r->capacity));
  r->wordCount = 2;
  r->words[0].name = classCell;
  r->flags |= recflag::kWordsBuilt;
  const char kind = MapKind(e);
  int top = 0;
  if (bytes) {
    // The bytes may live in the shared buffer, which a long value stored at
    // once (a text in the swap file) would take.
    static std::vector<uint8_t> copy;
    const uint8_t* p = bytes;
    if (!stable) {
      copy.assign(bytes, bytes + count);
      p = copy.data();
    }
    int at = 0;
    for (size_t i = 0; i < e->fields.size(); ++i) {
      if (at >= count) break;  // a short record: the later fields stay unset
      const MapField& f = e->fields[i];
      Value cell{};
      const Value* v;
      if (kind == 'd') {
        int start = 0, length = 0;
        NextDelimitedValue(p, count, at, f.len, start, length);
        v = TextToStringValueN(&cell, reinterpret_cast<const char*>(p + start), length);
      } else {
        v = FixedFieldValue(f, p + at, std::min<int>(f.len, count - at), &cell);
        at += f.len;
      }
      const int k = e->fieldWords[i];
      CopyValue(v ? Deref(v) : &kNull, &r->words[k].value);
      top = std::max(top, k);
    }
  }
  for (int k = 1; k <= top; ++k) {
    const Value& name = e->memberNames[static_cast<size_t>(k - 1)];
    if (!name.isNull()) r->words[k].name = name;
    else NameCell(e->fields[static_cast<size_t>(std::find(e->fieldWords.begin(), e->fieldWords.end(), k) -
                                                e->fieldWords.begin())].member,
                  &r->words[k].name);
  }
  if (top >= 2) r->wordCount = static_cast<uint16_t>(top + 1);
  MarkChanged(r);
  // Only the program holds the structure: once it lets go (the next record
  // read into the same variable), the structure is dropped without a trip
  // through the swap file.
  LeaveBehind(r);
  CopyValue(&r->cell, out);
  return out;
}

}  // namespace

Value* RecordToValue(FileEntry* e, const uint8_t* bytes, int count, const Value* target, int32_t recno,
                     Value* out, bool stable) {
  ClearValue(out);
  if (!e) return nullptr;
  if (count < 0) count = 0;
  if (e->fields.empty()) {
    if (!bytes) return nullptr;
    // The characters end at a zero byte.
    Value* v = TextToStringValueN(out, reinterpret_cast<const char*>(bytes), count);
    if (v && v != out) CopyValue(v, out);
    return out->isNull() ? nullptr : out;
  }
  const Value* t = target ? Deref(target) : nullptr;
  if (!(t && t->type() == kStructure)) {
    if (!e->readPlanReady || e->fieldWords.size() != e->fields.size()) BuildReadPlan(e);
    if (e->readPlanUsable) return ReadIntoNewStructure(e, bytes, count, out, stable);
  }
  if (t && t->type() == kStructure) {
    CopyValue(t, out);
  } else if (!NewStructure(e->mapClass.c_str(), out)) {
    return nullptr;
  }
  const char kind = MapKind(e);
  if (bytes) {
    std::vector<uint8_t> copy;  // the source may live in a shared buffer
    const uint8_t* p = bytes;
    if (!stable) {
      copy.assign(bytes, bytes + count);
      p = copy.data();
    }
    int at = kind == '3' ? 1 : 0;
    for (const MapField& f : e->fields) {
      if (at >= count) break;  // a short record: the later fields stay unset
      if (kind == 'f' || kind == '3' || kind == 's' || kind == 'u') {
        int n = std::min<int>(f.len, count - at);
        ReadFixedField(e, f, p + at, n, out);
        at += f.len;
      } else if (kind == 'd') {
        int start = 0, length = 0;
        NextDelimitedValue(p, count, at, f.len, start, length);
        Value cell{};
        SetMember(out, f.member, TextToStringValueN(&cell, reinterpret_cast<const char*>(p + start), length));
      }
    }
  }
  if (kind == '3' && recno != 0) {
    Value cell{};
    SetMember(out, "qdbrec", IntToValue(&cell, recno));
  }
  return out;
}

namespace {

// The resident record of a structure whose words are built (null when the
// member lookup must take the general way: not a structure held in memory by
// its handle, or a window, whose elements are brought up to date on use).
// Found again after anything that may bring records in from a file and let
// others go (the general lookup, the text of a value not in memory).
Record* BuiltStructure(const Value* d) {
  if (g_windowElements.on || d->type() != kStructure || d->size() != 32 || !d->has(kMemRef)) return nullptr;
  auto* o = static_cast<Value*>(HandleGet(d->u32()));
  if (!o || !o->has(kResident) || !o->isCompoundType() || o->size() != 32) return nullptr;
  auto* r = reinterpret_cast<Record*>(o);
  if (r->handle != d->u32() || !r->words || !(r->flags & recflag::kWordsBuilt)) return nullptr;
  return r;
}

// The value of the member a field names (`structure` a structure cell, `r`
// its record or null): first at the word the same field found it in the last
// record written (records written one after another are laid out alike), else
// by the general lookup, which moves the hint and sets *general.
const Value* FieldMember(Record* r, const Value* structure, const MapField& f, const Value& name, int& hint,
                         Value* cell, bool* general) {
  const int k = hint;
  if (r && k >= 1 && k < r->wordCount && k < r->capacity) {
    const Value& n = r->words[k].name;
    bool same;
    if (!name.isNull()) {
      // Names lie in their cells in lower case: the same characters are the
      // same name.
      same = n.size() == name.size() && n.type() == name.type() && std::memcmp(n.b, name.b, n.size()) == 0;
    } else {
      const char* t = ValueToText(&n);
      same = t && CompareNoCase(t, f.member.c_str()) == 0;
    }
    if (same) return Deref(&r->words[k].value);
  }
  *general = true;
  ClearValue(cell);
  Value* got = GetNamedElementHinted(structure, f.member.c_str(), cell, &hint);
  return got ? got : cell;
}

// Makes the per-field hints and name cells of the writes fit the map.
void PrepareWrites(FileEntry* e) {
  if (e->writeHints.size() == e->fields.size() && e->writeNames.size() == e->fields.size()) return;
  e->writeHints.assign(e->fields.size(), 1);
  e->writeNames.assign(e->fields.size(), Value{});
  for (size_t i = 0; i < e->fields.size(); ++i) {
    const std::string& m = e->fields[i].member;
    if (m.empty() || m.size() >= kSmallInline) continue;
    Value& c = e->writeNames[i];
    c.setSize(static_cast<uint8_t>(m.size() + 1));
    bool capitals = false;
    for (char ch : m) capitals = capitals || (ch >= 'A' && ch <= 'Z');
    c.setTypeByte(capitals ? kString : kLowerString);
    std::memcpy(c.b, m.data(), m.size());
  }
}

}  // namespace

bool ValueToLine(FileEntry* e, const Value* v, std::string& out) {
  if (!e) return false;
  if (e->fields.empty()) {
    char digits[16];
    size_t n = 0;
    const char* t = MemberSpan(v, &n, digits);
    out.append(t, n);
    return true;
  }
  if (MapKind(e) != 'd') return false;
  const Value* structure = v ? Deref(v) : nullptr;
  const bool isStructure = structure && structure->type() == kStructure;
  PrepareWrites(e);
  size_t room = 0;
  for (const MapField& f : e->fields) room += f.len + 3u;
  const size_t base = out.size();
  out.resize(base + room);
  char* w = out.data() + base;
  Record* r = isStructure ? BuiltStructure(structure) : nullptr;
  for (size_t i = 0; i < e->fields.size(); ++i) {
    const MapField& f = e->fields[i];
    Value cell{};
    char digits[16];  // an integer member's characters (t may point here)
    const char* t = "";
    size_t n = 0;
    if (isStructure) {
      bool general = false;
      t = MemberSpan(FieldMember(r, structure, f, e->writeNames[i], e->writeHints[i], &cell, &general), &n, digits,
                     &general);
      n = std::min<size_t>(n, f.len);
      if (general) r = BuiltStructure(structure);
    }
    *w++ = '"';
    std::memcpy(w, t, n);
    w += n;
    *w++ = '"';
    if (i + 1 < e->fields.size()) *w++ = ',';
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return true;
}

void ValueToRecord(FileEntry* e, const Value* v, int length, std::vector<uint8_t>& out) {
  out.clear();
  if (!e) return;
  if (e->fields.empty()) {
    const char* t = MemberText(v);
    const size_t n = std::strlen(t);
    if (length > 0) {
      out.assign(static_cast<size_t>(length), 0);
      std::memcpy(out.data(), t, std::min(n, static_cast<size_t>(length)));
    } else {
      const uint8_t* u = reinterpret_cast<const uint8_t*>(t);
      out.assign(u, u + n);
    }
    return;
  }
  const Value* structure = v ? Deref(v) : nullptr;
  const bool isStructure = structure && structure->type() == kStructure;
  const char kind = MapKind(e);
  // Each field remembers the word its member was found at: the structures a
  // program writes one after another are laid out alike.
  PrepareWrites(e);
  auto member = [&](size_t i, Value* cell) -> const Value* {
    ClearValue(cell);
    if (!isStructure) return cell;
    // A copy: writing a memo adds hidden members (the words may move).
    bool general = false;
    const Value* got =
        FieldMember(BuiltStructure(structure), structure, e->fields[i], e->writeNames[i], e->writeHints[i], cell,
                    &general);
    if (got != cell) CopyValue(got, cell);
    return cell;
  };
  if (kind == 'd') {
    static std::string line;
    line.clear();
    ValueToLine(e, v, line);
    const uint8_t* u = reinterpret_cast<const uint8_t*>(line.data());
    out.assign(u, u + line.size());
    return;
  }
  int width = e->recordWidth;
  int lineEnd = kind == 's' ? 2 : kind == 'u' ? 1 : 0;
  if (width < lineEnd) width = lineEnd;
  out.assign(static_cast<size_t>(width), kind == 'f' ? 0 : ' ');
  if (width > 0) out[0] = ' ';
  const int room = width - lineEnd;
  int at = kind == '3' ? 1 : 0;
  if (kind == 'f' || kind == '3' || kind == 's' || kind == 'u') {
    for (size_t i = 0; i < e->fields.size(); ++i) {
      const MapField& f = e->fields[i];
      int n = std::min<int>(f.len, room - at);
      if (n <= 0) break;
      uint8_t* field = out.data() + at;
      std::memset(field, kind == 'f' ? 0 : ' ', static_cast<size_t>(n));
      Value cell{};
      const Value* mv = member(i, &cell);
      switch (f.dbtype[0]) {
        case 'M':
          if (n == f.len) g_mapMemoHooks.write(e, f, mv, isStructure ? structure : nullptr, field);
          break;
        case 'D': WriteDateField(mv, field, n); break;
        case 'L': field[0] = Deref(mv)->isNull() ? 'F' : 'T'; break;
        case 'N':
        case 'F':
          if (kind == '3') {
            WriteNumberField(e, f, mv, field, n);
            break;
          }
          [[fallthrough]];
        default: {
          char digits[16];
          size_t k = 0;
          const char* t = MemberSpan(mv, &k, digits);
          std::memcpy(field, t, std::min(k, static_cast<size_t>(n)));
          break;
        }
      }
      at += f.len;
    }
  }
  if (kind == 's' && width >= 2) {
    out[static_cast<size_t>(width - 2)] = '\r';
    out[static_cast<size_t>(width - 1)] = '\n';
  } else if (kind == 'u' && width >= 1) {
    out[static_cast<size_t>(width - 1)] = '\n';
  }
}

}  // namespace quen::data
