// The calendar under the date methods: day numbers both ways over a wide range
// of days, weekdays, and the picture formats read back.
#include "lib/datetime.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quen::runtime;
using namespace quen::lib;
using namespace quen::store;

TEST(Calendar, SplitAndJoinAgreeOnEveryDayOverTwelveCenturiesAndBeforeYearZero) {
  // From a few years before year 0 to beyond 3000: every day, one after the other.
  int32_t y0;
  int m0, d0;
  SplitDayNumber(-2000, &y0, &m0, &d0);
  for (int32_t day = -2000; day < 1100000; ++day) {
    int32_t y;
    int m, d;
    SplitDayNumber(day, &y, &m, &d);
    ASSERT_GE(m, 1);
    ASSERT_LE(m, 12);
    ASSERT_GE(d, 1);
    ASSERT_LE(d, MonthLength(y, m)) << day;
    ASSERT_EQ(DayNumber(y, m, d), day);
    if (day > -2000) {
      // The next day of the previous one.
      bool next = (y == y0 && m == m0 && d == d0 + 1) || (y == y0 && m == m0 + 1 && d == 1 && d0 == MonthLength(y0, m0)) ||
                  (y == y0 + 1 && m == 1 && d == 1 && m0 == 12 && d0 == 31);
      ASSERT_TRUE(next) << day;
    }
    y0 = y;
    m0 = m;
    d0 = d;
  }
}

TEST(Calendar, KnownDaysAndWeekdays) {
  EXPECT_EQ(DayNumber(1990, 1, 1), 726834);
  EXPECT_EQ(DayNumber(0, 1, 1), 1);
  EXPECT_EQ(Weekday(726834), 1);                             // Monday
  EXPECT_EQ(Weekday(static_cast<int32_t>(DayNumber(2026, 12, 26))), 6);  // a Saturday
  EXPECT_TRUE(IsLeapYear(0));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(-4));
  EXPECT_EQ(MonthLength(1993, 2), 28);
  EXPECT_EQ(MonthLength(1992, 2), 29);
  EXPECT_EQ(MonthLength(1992, 0), 0);
  EXPECT_EQ(MonthLength(1992, 13), 0);
}

TEST(Calendar, EveryFormattedDateReadsBack) {
  ResetDateTimeState();
  char text[kDateTimeTextMax + 1];
  for (const char* f : {"mm/dd/yyyy", "dd.mm.yy", "_d-_m-yyyy", "yyyymmdd"}) {
    for (int32_t day = static_cast<int32_t>(DayNumber(1941, 1, 1)); day < DayNumber(2040, 12, 31); day += 37) {
      FormatDate(day, f, text);
      int32_t back = 0;
      ASSERT_TRUE(ReadDate(text, f, &back)) << f << " " << text;
      ASSERT_EQ(back, day) << f << " " << text;
    }
  }
}

TEST(Calendar, FormatsNeverOverrunTheirBuffer) {
  ResetDateTimeState();
  char text[kDateTimeTextMax + 1];
  // A format of 59 month names (the longest, upper case) is cut at the buffer.
  char format[60];
  std::memset(format, 'S', 59);
  format[59] = 0;
  FormatDate(static_cast<int32_t>(DayNumber(1993, 9, 1)), format, text);
  EXPECT_EQ(std::strlen(text), static_cast<size_t>(kDateTimeTextMax));
  std::memset(format, 'a', 59);
  FormatTime(13 * 3600, format, text);
  EXPECT_EQ(std::strlen(text), 118u);  // 59 markers of two characters
}

TEST(Calendar, TimesReadBackAcrossTheDay) {
  ResetDateTimeState();
  char text[kDateTimeTextMax + 1];
  for (const char* f : {"HH:MM:SS", "hh:MM:SS a", "_h.MM.SS A"}) {
    for (int32_t t = 1; t < 86400; t += 59) {
      FormatTime(t, f, text);
      int32_t back = -1;
      ASSERT_TRUE(ReadTime(text, f, &back)) << f << " " << text;
      ASSERT_EQ(back, t) << f << " " << text;
    }
  }
}
