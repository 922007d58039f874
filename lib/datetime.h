// Dates and times: day numbers and seconds, the calendar, the picture formats
// and the classes Date and Time with To:Date and To:Time.
//
// A date is a day number: day 1 is the first day of year 0 of the proleptic
// Gregorian calendar (1 January 1990 is day 726834). A time is a number of
// seconds since midnight. Both travel as 32-bit integers in cells of their own
// types (0, as everywhere, is null: a method that takes a time reads null as
// midnight).
#pragma once

#include <cstdint>

#include "store/value.h"

namespace quen::lib {

using store::Value;

// ---- calendar ----
bool IsLeapYear(int32_t year);
int MonthLength(int32_t year, int month);  // 0 for a month outside 1..12
// The day number of y/m/d (no check of the day against the month).
int64_t DayNumber(int32_t year, int month, int day);
// Splits any day number (also 0 and below, into years before 0).
void SplitDayNumber(int32_t day, int32_t* year, int* month, int* day_of_month);
int Weekday(int32_t day);  // 1 Monday .. 7 Sunday

// ---- formats ----
constexpr int kDateTimeFormatMax = 29;   // characters of a current format
constexpr int kDateTimeTextMax = 127;    // characters of a formatted date or time (cut beyond)
// Formats into out (at least kDateTimeTextMax + 1 bytes); a null format takes
// the current one. Returns out.
char* FormatDate(int32_t day, const char* format, char* out);
char* FormatTime(int32_t seconds, const char* format, char* out);
// Reads text laid out as the format (null: the current one); false when the
// text is not a valid date or time.
bool ReadDate(const char* text, const char* format, int32_t* day);
bool ReadTime(const char* text, const char* format, int32_t* seconds);

// Date and time cells (0 gives null).
void MakeDateValue(int32_t day, Value* out);
void MakeTimeValue(int32_t seconds, Value* out);
// The argument as a date or time the way the methods take them: a date as it
// is, a float as a day number, anything else read with To:Date (false: none).
bool DateArgument(const Value* v, int32_t* day);
// A time, date or integer as it is, a float as seconds, else read with To:Time.
bool TimeArgument(const Value* v, int32_t* seconds);

// ---- the clock ----
// The run's clock: local time (TZ honoured). A headless run reads the virtual
// clock through this hook (filled by the executable's wiring): true with the
// hundredths since midnight of the virtual day. By default there is none.
extern bool (*g_virtualClockHook)(uint32_t* hundredths);
int32_t TodayDayNumber();         // with the offset Date:Set/Time:Set keep
int32_t SecondsSinceMidnight();   // the same
int32_t HundredthsSinceMidnight();
// Forget the offset and the formats and names changed by programs (tests).
void ResetDateTimeState();

// Enters the family's rows into the built-in table (and the text forms of
// date and time cells).
void InstallDateTimeBuiltins();

}  // namespace quen::lib
