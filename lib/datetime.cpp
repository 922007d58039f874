// The built-in family of the classes Date and Time, To:Date and To:Time.
//
// Decisions of this file:
// - The clock is local time (localtime_r, so TZ is honoured). Date:Set and
//   Time:Set never touch the host clock: they keep one offset, in hundredths,
//   that every reading of the clock adds.
// - A headless run reads the virtual clock (g_virtualClockHook); its day
//   starts as 1 January 2024 and moves on each time the virtual time of day
//   wraps past midnight.
// - Replacement month and weekday names keep at most 15 characters, the am/pm
//   markers at most 7; a formatted date or time is cut at 127 characters.
// - Like every 0, a time of 0 (midnight) and a day number of 0 are null; a
//   method that takes a time reads null as midnight. A time text must hold at
//   least one digit.
// - Day numbers of 0 and below are split into years before year 0 (the
//   proleptic calendar continued backwards), so every day number has a text.
#include "lib/datetime.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "lang/builtins.h"
#include "lang/elements.h"

#include "lib/lib_internal.h"

namespace quen::lib {

// Turns day numbers and seconds since midnight into cells and text and back, and answers the
// script calls listed in kRows. Handlers resolve their arguments, pass them through DateArgument
// or TimeArgument, compute on plain integers and hand back the shared g_result cell, or nullptr
// when an argument cannot be used. Every reading of the clock goes through Now, which adds the one
// offset that DateSet and TimeSet move. Formats, names and markers sit in g_dt; the format
// routines and the readers share RunAt, so both split a format in the same way.
// InstallDateTimeBuiltins has to run before scripts can call the rows or ValueToText can use the
// two text hooks.
bool (*g_virtualClockHook)(uint32_t* hundredths) = [](uint32_t*) { return false; };

namespace {

// 8,640,000; 64-bit because a day number times this soon passes the 32-bit range: day 739252 (1
// January 2024) already gives about 6.4 million million.
constexpr int64_t kHundredthsPerDay = 24LL * 3600 * 100;
constexpr int kNameMax = 15;
constexpr int kMarkerMax = 7;
constexpr int kReadMax = 59;  // characters of a format and of a text read side by side

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Monday comes first because Weekday returns 1 for Monday and the names are indexed with that
// number less one.
const char* const kDayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// All the changeable state of the family. It holds only plain arrays and integers, which is what
// lets ResetState clear it with memset.
struct DateTimeState {
  char dateFormat[kDateTimeFormatMax + 1];
  char timeFormat[kDateTimeFormatMax + 1];
  char months[12][kNameMax + 1];
  char days[7][kNameMax + 1];
  char markers[2][kMarkerMax + 1];
  int64_t offset;  // hundredths added to the clock (Date:Set, Time:Set)
  // The virtual clock: its day and the last time of day read (for the wrap).
  int32_t virtualDay;
  uint32_t lastVirtual;
};
DateTimeState g_dt;
// The one result cell of the handlers. Each call that yields a date, time, text or tick count
// overwrites it, so a caller must use or copy the result before the next such call.
Value g_result;

// Besides the formats and names this zeroes the clock offset and the last virtual reading, so an
// earlier Date:Set or Time:Set no longer counts.
void ResetState() {
  std::memset(&g_dt, 0, sizeof g_dt);
  StrCopyN(g_dt.dateFormat, "mm/dd/yyyy", sizeof g_dt.dateFormat);
  StrCopyN(g_dt.timeFormat, "HH:MM", sizeof g_dt.timeFormat);
  for (int i = 0; i < 12; ++i) StrCopyN(g_dt.months[i], kMonthNames[i], kNameMax + 1);
  for (int i = 0; i < 7; ++i) StrCopyN(g_dt.days[i], kDayNames[i], kNameMax + 1);
  StrCopyN(g_dt.markers[0], "am", kMarkerMax + 1);
  StrCopyN(g_dt.markers[1], "pm", kMarkerMax + 1);
  g_dt.virtualDay = static_cast<int32_t>(DayNumber(2024, 1, 1));
}

// Its only instance fills g_dt during static initialization, so formats and names are set even if
// ResetDateTimeState is never called.
struct StateInit {
  StateInit() { ResetState(); }
} g_stateInit;

// C++ division cuts toward zero, while the calendar needs rounding down: FloorDiv(-1, 400) is -1,
// not 0. The 1 is taken off only when there is a remainder and the signs differ.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
// For a positive b the result lies in 0 to b - 1 even when a is negative: FloorMod(-1, 7) is 6.
// Weekday and the time of day rely on this.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// ---- the clock ----

// The moment now, in hundredths since the start of day 0, before the offset.
int64_t ClockMoment() {
  uint32_t h = 0;
  if (g_virtualClockHook(&h)) {
    // A reading smaller than the last one is the only sign of midnight. The day moves on by one
    // per wrap seen here, so two wraps between readings count as one, and equal readings leave the
    // day alone.
    if (h < g_dt.lastVirtual) g_dt.virtualDay++;
    g_dt.lastVirtual = h;
    return static_cast<int64_t>(g_dt.virtualDay) * kHundredthsPerDay + h;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // tm_year counts from 1900 and tm_mon from 0, whereas DayNumber takes the full year and months
  // from 1.
  const int64_t day = DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Dividing nanoseconds by 10,000,000 gives hundredths: 12:00:01.25 becomes 43201 * 100 + 25 =
  // 4320125.
  const int64_t within = (local.tm_hour * 3600LL + local.tm_min * 60 + local.tm_sec) * 100 + ts.tv_nsec / 10000000;
  return day * kHundredthsPerDay + within;
}

int64_t Now() { return ClockMoment() + g_dt.offset; }

// ---- format runs ----

bool IsDateNumberLetter(char c) { return c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'n' || c == 'N'; }
bool IsTimeNumberLetter(char c) { return c == 'h' || c == 'H' || c == 'm' || c == 'M' || c == 's' || c == 'S'; }

// The run at format[i]: a letter repeated, optionally after "_", at most 5
// characters. Returns its length (0 when format[i] does not start a run).
int RunAt(const char* format, int i, int limit, bool (*isNumber)(char), bool* underscore, char* letter) {
  int j = i;
  *underscore = false;
  // The underscore belongs to a run only when a number letter follows it; otherwise it is an
  // ordinary character of the format.
  if (format[j] == '_' && j + 1 < limit && isNumber(format[j + 1])) {
    *underscore = true;
    ++j;
  }
  if (j >= limit || !isNumber(format[j])) return 0;
  *letter = format[j];
  // The repeat must have the same case, so "dD" is two runs. The limit of 5 counts the underscore:
  // "_yyyy" is one run, and six y's split into a run of 5 and a run of 1.
  int end = j + 1;
  while (end < limit && format[end] == *letter && end - i < 5) ++end;
  return end - i;
}

// Writes the number of a run into out at *at (bounded by kDateTimeTextMax).
void PutNumber(int64_t v, int runLength, bool underscore, char* out, int* at) {
  // Large enough for any 64-bit number with its sign, so only the copy loop at the end can cut the
  // text.
  char buf[32];
  if (underscore) {
    // runLength includes the underscore, so "_d" pads to 2 places and gives " 7" for 7. The width
    // only pads and never cuts: 2024 under "_y" still prints four digits.
    const int width = runLength >= 4 ? 4 : runLength;
    std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(v));
  } else if (runLength == 1) {
    // Runs of 1 and 2 keep the last two digits, the first without a leading zero: 2024 gives "24"
    // under "y" and "yy", while 2005 gives "5" and "05". FloorMod keeps a minus sign out for years
    // below 0.
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(FloorMod(v, 100)));
  } else if (runLength == 2) {
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(FloorMod(v, 100)));
  } else if (runLength == 3) {
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(FloorMod(v, 1000)));
  } else {
    // Runs of 4 and 5 print the whole number, padded to at least four places.
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(v));
  }
  for (const char* p = buf; *p && *at < kDateTimeTextMax; ++p) out[(*at)++] = *p;
}

// Only the letters a to z are raised; other bytes, such as those of accented letters in
// replacement names, pass unchanged.
void PutText(const char* text, bool upper, char* out, int* at) {
  for (const char* p = text; *p && *at < kDateTimeTextMax; ++p) {
    char c = *p;
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    out[(*at)++] = c;
  }
}

// Reads the number of a run from text at position i over at most `length`
// characters: blanks before it are skipped, reading stops at a non-digit.
// Returns -1 when no digit is there.
int32_t ReadRunNumber(const char* text, int textLength, int i, int length) {
  // The window is the run's own place in the format, so text and format must line up column by
  // column. With "mm/dd/yyyy", " 1/ 5/2024" reads as 5 January, but in "1/5/2024" the day's window
  // starts on a slash and finds no digit.
  int end = i + length;
  if (end > textLength) end = textLength;
  int j = i;
  while (j < end && text[j] == ' ') ++j;
  if (j >= end || text[j] < '0' || text[j] > '9') return -1;
  // Callers pass a run of at most 5 characters, so n stays at or below 99999 and cannot overflow.
  int32_t n = 0;
  while (j < end && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
  return n;
}

bool MatchesNoCase(const char* text, int textLength, int i, const char* word) {
  const int n = StrLen(word);
  // An empty word never matches; otherwise an empty marker would match at every position.
  if (n == 0 || i + n > textLength) return false;
  for (int k = 0; k < n; ++k) {
    char a = text[i + k], b = word[k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

int BoundedLength(const char* s, int max) {
  int n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

const Value* Arg(Value* const* args, int i) { return ResolvedArg(args, i); }

// Returns null for a null or textless argument, which the format and read routines take as the
// current format. Otherwise the text goes into the caller's buffer, which must outlive the use of
// the result.
const char* FormatArg(Value* const* args, int i, char* copy, int size) {
  const Value* v = Arg(args, i);
  if (v->isNull()) return nullptr;
  const char* t = ValueToText(v);
  if (!t) return nullptr;
  StrCopyN(copy, t, size);
  return copy;
}

// Date:Add amounts: 16-bit integers.
int32_t Amount16(const Value* v) { return static_cast<int16_t>(static_cast<uint16_t>(ValueToInt(v))); }

// The order matters: days first, then months, then years, each step starting from the date the one
// before it produced.
int32_t AddToDate(int32_t date, int32_t days, int32_t months, int32_t years) {
  int64_t d = static_cast<int64_t>(date) + days;
  if (months != 0) {
    int32_t y;
    int m, dd;
    SplitDayNumber(static_cast<int32_t>(d), &y, &m, &dd);
    // Months are counted from year 0 with January as 0, so one floor division carries the year
    // both ways: December 2024 plus 1 is 24300, which splits into year 2025 and month 0, January.
    int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
    y = static_cast<int32_t>(FloorDiv(total, 12));
    m = static_cast<int>(FloorMod(total, 12)) + 1;
    // A day past the end of the new month is pulled back: 31 January 2024 plus one month gives 29
    // February 2024.
    if (dd > MonthLength(y, m)) dd = MonthLength(y, m);
    d = DayNumber(y, m, dd);
  }
  if (years != 0) {
    int32_t y;
    int m, dd;
    SplitDayNumber(static_cast<int32_t>(d), &y, &m, &dd);
    if (years > 0) {
      // Each year adds the days between the two anniversaries, 366 when a 29 February falls in
      // that span. Up to February that depends on the starting year, from March on the following
      // one. From 29 February 2024, one year adds 366 days and lands on 1 March 2025.
      for (int32_t k = 0; k < years; ++k) d += IsLeapYear(m <= 2 ? y + k : y + k + 1) ? 366 : 365;
    } else {
      // The mirror image: going back from March or later crosses the February of the same year,
      // from January or February that of the year before. 1 March 2024 less one year takes off 366
      // days and gives 1 March 2023.
      for (int32_t k = 0; k < -years; ++k) d -= IsLeapYear(m > 2 ? y - k : y - 1 - k) ? 366 : 365;
    }
  }
  return static_cast<int32_t>(d);
}

// The text h:m or h:m:s of Time:Add: hours, minutes and (when given) seconds.
bool ParseClockText(const char* t, int32_t* h, int32_t* m, int32_t* s, bool* hasSeconds) {
  int32_t parts[3] = {0, 0, 0};
  int count = 0;
  const char* p = t;
  while (count < 3) {
    while (*p == ' ') ++p;
    bool negative = false;
    // The sign belongs to this part alone: "-1:30" yields -1 hour and +30 minutes.
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p++ - '0');
      // The cap keeps a long row of digits from overflowing, and the value then fits int32_t with
      // either sign.
      if (n > 100000000) n = 100000000;
    }
    // A part without digits counts as 0, so ":5" is 0 hours and 5 minutes.
    parts[count++] = static_cast<int32_t>(negative ? -n : n);
    while (*p == ' ') ++p;
    if (*p != ':') break;
    ++p;
  }
  *h = parts[0];
  *m = parts[1];
  *s = parts[2];
  *hasSeconds = count >= 3;
  return count >= 2;
}

// Takes the amount either as clock text in the second argument or as numbers in the order minutes,
// hours, seconds. A null first argument starts from midnight.
Value* TimeAddOrSub(Value* const* args, int sign) {
  int32_t t = 0;
  const Value* tv = Arg(args, 0);
  if (!tv->isNull() && !TimeArgument(tv, &t)) return nullptr;
  const Value* second = Arg(args, 1);
  int32_t h = 0, m = 0, s = 0;
  bool hasSeconds = false;
  const char* text = second->isString() || second->type() == kElementString ? ValueToText(second) : nullptr;
  if (text && std::strchr(text, ':')) {
    char copy[64];
    StrCopyN(copy, text, sizeof copy);
    ParseClockText(copy, &h, &m, &s, &hasSeconds);
    // Seconds in the text win; the fourth argument is read only when the text stops at the
    // minutes.
    if (!hasSeconds) s = ValueToInt(Arg(args, 3));
  } else {
    m = ValueToInt(second);
    h = ValueToInt(Arg(args, 2));
    s = ValueToInt(Arg(args, 3));
  }
  const int64_t delta = static_cast<int64_t>(h) * 3600 + static_cast<int64_t>(m) * 60 + s;
  const int64_t r = static_cast<int64_t>(t) + sign * delta;
  // The sum is not wrapped at midnight: 23:59 plus 2 minutes is stored as 86460 and prints as
  // "24:01" under "HH:MM". A sum of exactly 0 becomes null through MakeTimeValue.
  MakeTimeValue(static_cast<int32_t>(static_cast<uint32_t>(r)), &g_result);
  return &g_result;
}

Value* DateAddOrSub(Value* const* args, int sign) {
  int32_t d;
  if (!DateArgument(Arg(args, 0), &d)) return nullptr;
  // The sign is applied after the cut to 16 bits, so -32768 can be negated without overflow.
  const int32_t days = Amount16(Arg(args, 1)) * sign;
  const int32_t months = Amount16(Arg(args, 2)) * sign;
  const int32_t years = Amount16(Arg(args, 3)) * sign;
  MakeDateValue(AddToDate(d, days, months, years), &g_result);
  return &g_result;
}

// ---- handlers ----

Value* DateGet(Value* const*) {
  MakeDateValue(TodayDayNumber(), &g_result);
  return &g_result;
}

Value* DateSet(Value* const* args) {
  int32_t d;
  if (!DateArgument(Arg(args, 0), &d) || d < DayNumber(1, 1, 1) || d > DayNumber(9999, 12, 31)) return nullptr;
  // Moves the offset by whole days, which leaves the time of day as it was. The difference is
  // taken from the date already shifted by earlier calls, so repeated sets do not pile up.
  g_dt.offset += (static_cast<int64_t>(d) - TodayDayNumber()) * kHundredthsPerDay;
  return g_words.one;
}

Value* DateStr(Value* const* args) {
  int32_t d;
  if (!DateArgument(Arg(args, 0), &d)) return nullptr;
  char fmt[kReadMax + 1];
  char out[kDateTimeTextMax + 1];
  FormatDate(d, FormatArg(args, 1, fmt, sizeof fmt), out);
  Value* p = TextToStringValue(&g_result, out);
  // TextToStringValue may return a cell other than the one passed in; copying it keeps g_result
  // the result in both cases.
  if (p != &g_result) CopyValue(p, &g_result);
  return &g_result;
}

Value* DateAdd(Value* const* args) { return DateAddOrSub(args, 1); }
Value* DateSub(Value* const* args) { return DateAddOrSub(args, -1); }

// Leaves the present text alone when the element is missing, null or empty, so a structure may
// replace just some of the names.
void TakeName(const Value* structure, const char* name, char* into, int size) {
  Value out{};
  Value* v = GetNamedElement(structure, name, &out);
  if (!v || v->isNull()) return;
  const char* t = ValueToText(v);
  if (t && *t) StrCopyN(into, t, size);
}

Value* DateSetFmt(Value* const* args) {
  const Value* s = Arg(args, 0);
  if (s->type() != kStructure) return g_words.one;
  char name[8];
  TakeName(s, "format", g_dt.dateFormat, sizeof g_dt.dateFormat);
  for (int i = 0; i < 12; ++i) {
    // Elements count from 0: M0 is January and M11 December, as D0 is Monday and D6 Sunday.
    std::snprintf(name, sizeof name, "M%d", i);
    TakeName(s, name, g_dt.months[i], kNameMax + 1);
  }
  for (int i = 0; i < 7; ++i) {
    std::snprintf(name, sizeof name, "D%d", i);
    TakeName(s, name, g_dt.days[i], kNameMax + 1);
  }
  return g_words.one;
}

Value* TimeGet(Value* const*) {
  MakeTimeValue(SecondsSinceMidnight(), &g_result);
  return &g_result;
}

Value* TimeSet(Value* const* args) {
  int32_t t;
  const Value* v = Arg(args, 0);
  if (v->isNull()) t = 0;
  else if (!TimeArgument(v, &t)) return nullptr;
  // 86400 is refused because it would belong to the next day.
  if (t < 0 || t >= 86400) return nullptr;
  const int64_t now = Now();
  // Shifts by the distance from the present time of day, so the date stays: at 10:00, setting
  // 08:00 adds 2880000 - 3600000 = -720000 hundredths.
  g_dt.offset += static_cast<int64_t>(t) * 100 - FloorMod(now, kHundredthsPerDay);
  return g_words.one;
}

Value* TimeStr(Value* const* args) {
  int32_t t = 0;
  const Value* v = Arg(args, 0);
  if (!v->isNull() && !TimeArgument(v, &t)) return nullptr;
  char fmt[kReadMax + 1];
  char out[kDateTimeTextMax + 1];
  FormatTime(t, FormatArg(args, 1, fmt, sizeof fmt), out);
  Value* p = TextToStringValue(&g_result, out);
  if (p != &g_result) CopyValue(p, &g_result);
  return &g_result;
}

Value* TimeAdd(Value* const* args) { return TimeAddOrSub(args, 1); }
Value* TimeSub(Value* const* args) { return TimeAddOrSub(args, -1); }

Value* TimeSetFmt(Value* const* args) {
  const Value* s = Arg(args, 0);
  if (s->type() != kStructure) return g_words.one;
  TakeName(s, "format", g_dt.timeFormat, sizeof g_dt.timeFormat);
  TakeName(s, "A0", g_dt.markers[0], kMarkerMax + 1);
  TakeName(s, "A1", g_dt.markers[1], kMarkerMax + 1);
  return g_words.one;
}

Value* TimeTicks(Value* const*) {
  IntToValue(&g_result, HundredthsSinceMidnight());
  return &g_result;
}

// Reads the text of `v` by `format` (null: the current format) with `read`
// (ReadDate or ReadTime); false when `v` has no text or does not read.
bool ReadValueText(const Value* v, const char* format, bool (*read)(const char*, const char*, int32_t*),
                   int32_t* out) {
  const char* t = ValueToText(v);
  if (!t) return false;
  char text[kReadMax + 1];
  StrCopyN(text, t, sizeof text);
  return read(text, format, out);
}

// The same with the format in args[1] (v is args[0]).
bool ReadFromText(Value* const* args, const Value* v, bool (*read)(const char*, const char*, int32_t*),
                  int32_t* out) {
  char fmt[kReadMax + 1];
  return ReadValueText(v, FormatArg(args, 1, fmt, sizeof fmt), read, out);
}

Value* ToDate(Value* const* args) {
  const Value* v = Arg(args, 0);
  int32_t d;
  if (v->type() == kDate) {
    CopyValue(v, &g_result);
    return &g_result;
  }
  // The fraction is dropped, so 0.5 becomes day 0, which is null. An integer cell takes neither
  // shortcut: its digits are read as text by the format.
  if (v->type() == kFloat) {
    MakeDateValue(static_cast<int32_t>(v->f64()), &g_result);
    return &g_result;
  }
  if (!ReadFromText(args, v, ReadDate, &d)) return nullptr;
  MakeDateValue(d, &g_result);
  return &g_result;
}

Value* ToTime(Value* const* args) {
  const Value* v = Arg(args, 0);
  // Here integers and dates are taken as a number of seconds as they stand, with no range check;
  // only text goes through ReadTime and its limits.
  if (v->type() == kTime || v->type() == kInteger || v->type() == kDate) {
    MakeTimeValue(v->i32(), &g_result);
    return &g_result;
  }
  if (v->type() == kFloat) {
    MakeTimeValue(static_cast<int32_t>(v->f64()), &g_result);
    return &g_result;
  }
  int32_t s;
  if (!ReadFromText(args, v, ReadTime, &s)) return nullptr;
  MakeTimeValue(s, &g_result);
  return &g_result;
}

// The text forms of date and time cells (ValueToText).
char g_hookText[kDateTimeTextMax + 1];
// Both hooks write into g_hookText, so the text lasts only until the next date or time cell is
// turned into text.
const char* FormatDateHook(int32_t d) { return FormatDate(d, nullptr, g_hookText); }
const char* FormatTimeHook(int32_t t) { return FormatTime(t, nullptr, g_hookText); }

// clang-format off
const BuiltinRow kRows[] = {
    {"date", "add", DateAdd, 4}, {"date", "get", DateGet, 0}, {"date", "set", DateSet, 1},
    {"date", "setfmt", DateSetFmt, 1}, {"date", "str", DateStr, 2}, {"date", "sub", DateSub, 4},
    {"time", "add", TimeAdd, 4}, {"time", "get", TimeGet, 0}, {"time", "set", TimeSet, 1},
    {"time", "setfmt", TimeSetFmt, 1}, {"time", "sub", TimeSub, 4}, {"time", "str", TimeStr, 2},
    {"time", "ticks", TimeTicks, 0},
    {"to", "date", ToDate, 2}, {"to", "time", ToTime, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

// ---- calendar ----

bool IsLeapYear(int32_t y) { return FloorMod(y, 4) == 0 && (FloorMod(y, 100) != 0 || FloorMod(y, 400) == 0); }

// Returns 0 for a month outside 1 to 12, which also keeps the table index in range.
int MonthLength(int32_t year, int month) {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

// Day 1 is 1 January of year 0. For 1 January 2024: 738760 + 506 - 21 + 6 = 739251 days before it,
// plus 1 gives 739252. The day is added without a check, so callers that read input must check it
// first.
int64_t DayNumber(int32_t year, int month, int day) {
  const int64_t y = year;
  // Days of the years 0 .. y-1 (floor divisions keep this right below year 0).
  int64_t days = 365 * y + FloorDiv(y + 3, 4) - FloorDiv(y + 99, 100) + FloorDiv(y + 399, 400);
  for (int m = 1; m < month && m <= 12; ++m) days += MonthLength(year, m);
  return days + day;
}

void SplitDayNumber(int32_t day, int32_t* year, int* month, int* dayOfMonth) {
  // Days since 1 January of year 0; a first guess of the year, then corrected
  // against the exact count of days before it.
  const int64_t n = static_cast<int64_t>(day) - 1;
  // 146097 is the number of days in 400 years. The guess can miss by a little near a year's edge,
  // so the two loops settle on the year whose first day is at or before n and whose successor
  // starts after it.
  int64_t y = FloorDiv(n * 400, 146097);
  while (DayNumber(static_cast<int32_t>(y), 1, 1) - 1 > n) --y;
  while (DayNumber(static_cast<int32_t>(y + 1), 1, 1) - 1 <= n) ++y;
  int64_t rest = n - (DayNumber(static_cast<int32_t>(y), 1, 1) - 1);
  int m = 1;
  // Stopping at month 12 leaves whatever remains to December, so the month never passes the end of
  // the name table.
  while (m < 12 && rest >= MonthLength(static_cast<int32_t>(y), m)) {
    rest -= MonthLength(static_cast<int32_t>(y), m);
    ++m;
  }
  *year = static_cast<int32_t>(y);
  *month = m;
  *dayOfMonth = static_cast<int>(rest) + 1;
}

// Monday is 1 and Sunday 7. Day 739252 plus 4 is divisible by 7, so 1 January 2024 gives 1, a
// Monday.
int Weekday(int32_t day) { return static_cast<int>(FloorMod(static_cast<int64_t>(day) + 4, 7)) + 1; }

// ---- formats ----

char* FormatDate(int32_t day, const char* format, char* out) {
  if (!format) format = g_dt.dateFormat;
  int32_t y;
  int m, d;
  SplitDayNumber(day, &y, &m, &d);
  const int wd = Weekday(day);
  const int limit = BoundedLength(format, kReadMax);
  int at = 0;
  for (int i = 0; i < limit && at < kDateTimeTextMax;) {
    bool underscore;
    char letter;
    const int run = RunAt(format, i, limit, IsDateNumberLetter, &underscore, &letter);
    if (run > 0) {
      int64_t v = 0;
      switch (letter) {
        case 'd': case 'D': v = d; break;
        case 'm': case 'M': v = m; break;
        case 'y': case 'Y': v = y; break;
        default: v = wd; break;  // n, N
      }
      PutNumber(v, run, underscore, out, &at);
      i += run;
      continue;
    }
    const char c = format[i++];
    // These letters stand for names wherever they occur, as there is no way to quote them; the
    // capital form gives the name in capitals.
    if (c == 's' || c == 'S') PutText(g_dt.months[m - 1], c == 'S', out, &at);
    else if (c == 'w' || c == 'W') PutText(g_dt.days[wd - 1], c == 'W', out, &at);
    else out[at++] = c;
  }
  out[at] = 0;
  return out;
}

char* FormatTime(int32_t seconds, const char* format, char* out) {
  if (!format) format = g_dt.timeFormat;
  const int64_t s = seconds;
  const int64_t hours = s / 3600, minutes = (s % 3600) / 60, secs = s % 60;
  const int limit = BoundedLength(format, kReadMax);
  int at = 0;
  for (int i = 0; i < limit && at < kDateTimeTextMax;) {
    bool underscore;
    char letter;
    const int run = RunAt(format, i, limit, IsTimeNumberLetter, &underscore, &letter);
    if (run > 0) {
      int64_t v = 0;
      switch (letter) {
        // Maps 0 to 12, 12 to 12 and 13 to 1, the hours of a 12-hour clock.
        case 'h': v = FloorMod(hours + 11, 12) + 1; break;
        case 'H': v = hours; break;
        case 'm': case 'M': v = minutes; break;
        default: v = secs; break;  // s, S
      }
      PutNumber(v, run, underscore, out, &at);
      i += run;
      continue;
    }
    const char c = format[i++];
    // The hour is brought back into one day first, so hour 25 counts as 1 and gets the first
    // marker.
    if (c == 'a' || c == 'A') PutText(g_dt.markers[FloorMod(hours, 24) > 11 ? 1 : 0], c == 'A', out, &at);
    else out[at++] = c;
  }
  out[at] = 0;
  return out;
}

// Writes *day only on success. Characters of the format outside number runs are stepped over
// without comparison, so any separator in the text will do.
bool ReadDate(const char* text, const char* format, int32_t* day) {
  if (!text || !*text) return false;
  if (!format) format = g_dt.dateFormat;
  const int flimit = BoundedLength(format, kReadMax);
  const int tlimit = BoundedLength(text, kReadMax);
  int32_t y = 0, m = 0, d = 0;
  for (int i = 0; i < flimit;) {
    bool underscore;
    char letter;
    const int run = RunAt(format, i, flimit, IsDateNumberLetter, &underscore, &letter);
    if (run == 0) {
      ++i;
      continue;
    }
    // A weekday number is skipped, since the date follows from day, month and year alone.
    if (letter != 'n' && letter != 'N') {
      const int32_t n = ReadRunNumber(text, tlimit, i, run);
      const int32_t value = n < 0 ? 0 : n;
      if (letter == 'd' || letter == 'D') d = value;
      else if (letter == 'm' || letter == 'M') m = value;
      else y = value;
    }
    i += run;
  }
  // Years below 100 are placed between 1941 and 2040: 40 becomes 2040 and 41 becomes 1941. A
  // format without a year, or a text with no digits there, gives 2000.
  if (y < 100) y += y <= 40 ? 2000 : 1900;
  // A day or month that was not found is still 0 and fails here, as does 29 February outside a
  // leap year.
  if (m < 1 || m > 12 || d < 1 || d > MonthLength(y, m)) return false;
  *day = static_cast<int32_t>(DayNumber(y, m, d));
  return true;
}

bool ReadTime(const char* text, const char* format, int32_t* seconds) {
  if (!text || !*text) return false;
  if (!format) format = g_dt.timeFormat;
  const int flimit = BoundedLength(format, kReadMax);
  const int tlimit = BoundedLength(text, kReadMax);
  int32_t h = 0, m = 0, s = 0;
  bool digits = false;
  int marker = -1;  // 0 am, 1 pm
  for (int i = 0; i < flimit;) {
    bool underscore;
    char letter;
    const int run = RunAt(format, i, flimit, IsTimeNumberLetter, &underscore, &letter);
    if (run == 0) {
      // The marker is looked for at the same position as in the format. Text without one leaves
      // marker at -1, and the hour is then taken on the 24-hour clock.
      if (format[i] == 'a' || format[i] == 'A') {
        if (MatchesNoCase(text, tlimit, i, g_dt.markers[1])) marker = 1;
        else if (MatchesNoCase(text, tlimit, i, g_dt.markers[0])) marker = 0;
      }
      ++i;
      continue;
    }
    const int32_t n = ReadRunNumber(text, tlimit, i, run);
    if (n >= 0) digits = true;
    const int32_t value = n < 0 ? 0 : n;
    if (letter == 'h' || letter == 'H') h = value;
    else if (letter == 'm' || letter == 'M') m = value;
    else s = value;
    i += run;
  }
  if (!digits) return false;
  // "01:30 pm" under "hh:MM a" becomes 13:30, or 48600 seconds; 12 pm stays 12 and 12 am becomes
  // 0.
  if (marker == 1 && h < 12) h += 12;
  else if (marker == 0 && h == 12) h = 0;
  if (h > 23 || m > 59 || s > 59) return false;
  *seconds = h * 3600 + m * 60 + s;
  return true;
}

// Day 0 yields a null cell, so a caller cannot tell it from no date.
void MakeDateValue(int32_t day, Value* out) {
  ClearValue(out);
  if (day == 0) return;
  out->setU32(static_cast<uint32_t>(day));
  out->setSize(4);
  out->setTypeByte(kDate);
}

void MakeTimeValue(int32_t seconds, Value* out) {
  ClearValue(out);
  if (seconds == 0) return;
  out->setU32(static_cast<uint32_t>(seconds));
  out->setSize(4);
  out->setTypeByte(kTime);
}

// Unlike TimeArgument, null is refused, and an integer is not taken as a day number but read as
// text by the current date format.
bool DateArgument(const Value* v, int32_t* day) {
  if (!v || v->isNull()) return false;
  if (v->type() == kDate) {
    *day = v->i32();
    return true;
  }
  if (v->type() == kFloat) {
    *day = static_cast<int32_t>(v->f64());
    return true;
  }
  return ReadValueText(v, nullptr, ReadDate, day);
}

bool TimeArgument(const Value* v, int32_t* seconds) {
  if (!v) return false;
  // Null has to be accepted because MakeTimeValue stores midnight as null.
  if (v->isNull()) {
    *seconds = 0;
    return true;
  }
  if (v->type() == kTime || v->type() == kInteger || v->type() == kDate) {
    *seconds = v->i32();
    return true;
  }
  if (v->type() == kFloat) {
    *seconds = static_cast<int32_t>(v->f64());
    return true;
  }
  return ReadValueText(v, nullptr, ReadTime, seconds);
}

// ---- the clock ----

int32_t TodayDayNumber() { return static_cast<int32_t>(FloorDiv(Now(), kHundredthsPerDay)); }
// At most 8639999, so the cast to 32 bits loses nothing. FloorMod keeps it at 0 or above even if
// the offset takes the clock below day 0.
int32_t HundredthsSinceMidnight() { return static_cast<int32_t>(FloorMod(Now(), kHundredthsPerDay)); }
int32_t SecondsSinceMidnight() { return HundredthsSinceMidnight() / 100; }

void ResetDateTimeState() { ResetState(); }

void InstallDateTimeBuiltins() {
  EnterBuiltinTable(kRows);
  g_dateTimeText = DateTimeText{FormatDateHook, FormatTimeHook};
}

}  // namespace quen::lib
