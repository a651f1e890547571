// Date serials, ages in days, durations and second counts.
#include "pelikram/text/dates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <string>

#include "pelikram/runtime/rt_sys.h"

namespace pk {
namespace {

TEST(DateSerial, EpochKnownDatesAndRollover) {
  EXPECT_EQ(DATE_SERIAL(1899, 12, 30), 0);
  EXPECT_EQ(DATE_SERIAL(1900, 1, 1), 2);
  EXPECT_EQ(DATE_SERIAL(2024, 3, 15), 45366);  // as spreadsheets number it
  EXPECT_EQ(DATE_SERIAL(2000, 2, 29) + 1, DATE_SERIAL(2000, 3, 1));  // leap century
  EXPECT_EQ(DATE_SERIAL(1900, 2, 28) + 1, DATE_SERIAL(1900, 3, 1));  // no 29 Feb 1900
  const struct {
    int32_t y, m, d, same_y, same_m, same_d;
  } rollovers[] = {
      {2024, 13, 1, 2025, 1, 1},   {2024, 0, 1, 2023, 12, 1},  {2024, -11, 1, 2023, 1, 1},
      {2024, -12, 1, 2022, 12, 1}, {2024, 25, 1, 2026, 1, 1},  {2024, 3, 0, 2024, 2, 29},
      {2023, 3, 0, 2023, 2, 28},   {2024, 1, 32, 2024, 2, 1},  {2024, 12, 32, 2025, 1, 1},
      {2024, 1, -30, 2023, 12, 1}, {2024, -130, 1, 2013, 2, 1},  // more than ten years back
      {2024, 39, 1, 2027, 3, 1},   {2024, 40, 10, 2027, 4, 10}, {2024, 157, 1, 2037, 1, 1},
  };
  for (const auto& r : rollovers) {
    SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
    EXPECT_EQ(DATE_SERIAL(r.y, r.m, r.d), DATE_SERIAL(r.same_y, r.same_m, r.same_d));
  }
}

TEST(DaysSinceDatestr, RoundsToNearestDay) {
  const double day = DATE_SERIAL(2024, 3, 15);
  const struct {
    const char* text;
    double now;
    int32_t expected;
  } cases[] = {
      {"2024-03-15", day + 0.25, 0},
      {"2024-03-15", day + 0.75, 1},  // the same afternoon already counts a day
      {"2024-03-15", day + 0.5, 0},   // a tie goes to the even number
      {"2024-03-15", day + 1.5, 2},
      {"2024-03-14", day + 0.25, 1},
      {"2024-03-14", day + 0.75, 2},
      {"2024/03/15", day + 0.25, 0},  // separators are not examined
      {"2023-03-15", day + 0.1, 366},
      {"2024-03-20", day, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.now);
    // The age is now minus the date's serial, rounded to a whole day. Ties go to the even number,
    // so 0.5 gives 0 and 1.5 gives 2. From 15 March 2023 to 15 March 2024 is 366 days, as 29
    // February lies between; a date still to come gives a negative age.
    EXPECT_EQ(DAYS_SINCE_DATESTR(c.text, c.now), c.expected);
  }
}

TEST(DaysSinceDatestr, MalformedParts) {
  const double day = DATE_SERIAL(2024, 3, 15);
  // Parts that are not numbers count as 0; month 0 and day 0 roll back.
  EXPECT_EQ(DAYS_SINCE_DATESTR("2024-xx-15", day), day - DATE_SERIAL(2024, 0, 15));
  // "1x" is not a number, so the day becomes 0, which is 29 February, and the age is 15.
  EXPECT_EQ(DAYS_SINCE_DATESTR("2024-03-1x", day), day - DATE_SERIAL(2024, 3, 0));
  EXPECT_EQ(DAYS_SINCE_DATESTR("2024- 3- 5", day), 10);  // lenient: leading spaces
  // These texts are 9, 11 and 0 characters long instead of 10. Each is refused with a message on
  // standard output and an age of 0.
  for (const char* bad : {"2024-03-1", "2024-03-155", ""}) {
    SCOPED_TRACE(bad);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DAYS_SINCE_DATESTR(bad, day), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("days_since_datestr: bad datestr ") + bad + "\n");
  }
  // With no usable current time the answer is 0, not a converted NaN.
  EXPECT_EQ(DAYS_SINCE_DATESTR("2024-03-15", NAN), 0);
}

TEST(DaysSinceDatestr, TodayIsZeroBeforeNoonAndOneAfter) {
  time_t t = time(nullptr);
  tm local{};
  pk::rt_localtime(t, &local);
  char today[16];
  strftime(today, sizeof today, "%Y-%m-%d", &local);
  int32_t expected = local.tm_hour >= 12 ? 1 : 0;
  // At exactly 12:00:00 the tie rounds to 0 while the line above expects 1, so this minute is left
  // out.
  if (local.tm_hour == 12 && local.tm_min == 0) GTEST_SKIP() << "too close to noon";
  EXPECT_EQ(DAYS_SINCE_DATESTR(today), expected);
  // tm_year counts from 1900 and tm_mon from 0. The tolerance of 0.001 day is about 86 seconds,
  // room for the time between the two clock readings.
  EXPECT_NEAR(NOW_SERIAL() - DATE_SERIAL(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
              (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0, 0.001);
}

TEST(FormatDuration, HoursMinutesSeconds) {
  const struct {
    double seconds;
    int32_t decimals;
    int32_t minutes_always;
    const char* text;
  } cases[] = {
      {3725, 0, 0, "1h2m05s"},
      {65.5, 1, 0, "1m05.5s"},
      {42, 0, 0, "42s"},
      {7, 0, -1, "0m07s"},
      {59.97, 1, 0, "1m00.0s"},  // would show as 60.0: carried into the minutes
      {59.4, 0, 0, "59s"},
      {59.6, 0, 0, "1m00s"},
      {3599.7, 0, 0, "1h0m00s"},
      {3545, 0, 0, "59m05s"},  // an hour only from 60 minutes on
      {3600, 2, 0, "1h0m00.00s"},
      {0, 0, 0, "0s"},
      {0.25, 2, 0, "0.25s"},
      {90061, 0, 0, "25h1m01s"},  // hours are not folded into days
      {7.123, 3, 0, "7.123s"},
      {61, -2, 0, "1m01s"},  // negative decimals show none
      {-5, 0, 0, "-5s"},     // the sign takes no digit's place
      {-2.5, 1, 0, "-2.5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " " << c.decimals);
    EXPECT_EQ(FORMAT_DURATION(c.seconds, c.decimals, c.minutes_always), c.text);
  }
  // At most 30 decimals: more than a double carries.
  EXPECT_EQ(FORMAT_DURATION(0.5, 30, 0), "0.5" + std::string(29, '0') + "s");
  EXPECT_EQ(FORMAT_DURATION(0.5, 31, 0), "0.5" + std::string(29, '0') + "s");
}

TEST(FormatDuration, OddInputsDoNotCrash) {
  for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300, -65.0}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(FORMAT_DURATION(v, 2, 0).empty());
    EXPECT_FALSE(FORMAT_DURATION(v, 1000, -1).empty());
  }
  // Too long to count in whole minutes: only the seconds within the minute
  // show (10^19 is 40 more than a multiple of 60).
  EXPECT_EQ(FORMAT_DURATION(1e19, 0, 0), "40s");
}

TEST(FormatDate, PatternAndSpecialValues) {
  const double day = DATE_SERIAL(2024, 3, 15);
  const struct {
    double serial;
    const char* text;
  } cases[] = {
      {0, "0"},
      {day + (13 * 3600 + 5 * 60 + 9) / 86400.0, "2024 Mar 15 13:05:09"},
      {day, "2024 Mar 15 00:00:00"},
      {day - 0.2 / 86400, "2024 Mar 15 00:00:00"},  // rounds up across midnight
      {day + 86399 / 86400.0, "2024 Mar 15 23:59:59"},  // the last second stays in its day
      {1.0, "1899 Dec 31 00:00:00"},
      {-1.5, "1899 Dec 28 12:00:00"},
      {DATE_SERIAL(999, 1, 2), "0999 Jan 02 00:00:00"},
      {DATE_SERIAL(2024, 2, 29), "2024 Feb 29 00:00:00"},  // before March: still this year
      {NAN, ""},
      {INFINITY, ""},
      {1e300, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FORMAT_DATE(c.serial), c.text);
  }
  for (int m = 1; m <= 12; ++m) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_EQ(FORMAT_DATE(DATE_SERIAL(2001, m, 9)).substr(5, 3), names[m - 1]);
  }
}

// Every day of three years around each century boundary (leap and not,
// the ends of the 400-year cycle, years before 1) reads back as the date it
// is the serial of.
TEST(FormatDate, EveryDayNearCenturyBoundariesReadsBack) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int32_t century : {-400, 0, 400, 1600, 1900, 2000, 2100}) {
    SCOPED_TRACE(century);
    const double first = DATE_SERIAL(century - 1, 1, 1), last = DATE_SERIAL(century + 2, 1, 1);
    int32_t previous_day = 0;
    for (double serial = first; serial < last; ++serial) {
      if (serial == 0) continue;  // 1899-12-30 is the serial 0, shown as "0"
      const std::string text = FORMAT_DATE(serial);
      ASSERT_EQ(text.size(), 20u) << text;
      int32_t month = 0;
      for (int32_t m = 1; m <= 12; ++m)
        if (text.compare(5, 3, names[m - 1]) == 0) month = m;
      const int32_t year = std::stoi(text.substr(0, 4)), day = std::stoi(text.substr(9, 2));
      ASSERT_EQ(DATE_SERIAL(year, month, day), serial) << text;
      // Days of a month run 1, 2, 3, ...: the next day or the first.
      if (serial != 1) {
        ASSERT_TRUE(day == previous_day + 1 || day == 1) << text;
      }
      previous_day = day;
      ASSERT_EQ(text.substr(11), " 00:00:00");
    }
  }
}

TEST(Seconds2Str, Codes) {
  const struct {
    int32_t sec;
    const char* pattern;
    const char* text;
  } cases[] = {
      {3725, "%H:%M:%S", "01:02:05"},
      {3725, "%m min", "62 min"},
      {3725, "%h:%M", "1:02"},
      {3725, "%s s", "3725 s"},
      {3725, "100%%", "100%"},
      {3725, "a%xb", "ab"},  // unknown codes vanish
      {3725, "end%", "end"},
      {3725, "%%%H", "%01"},
      {36000, "%H|%h", "10|10"},
      {0, "%H:%M:%S", "00:00:00"},
      {59, "%M:%S", "00:59"},
      {-3725, "%h %m %s", "-1 -62 -3725"},
      {-5, "%S", "-5"},  // no zero is put before a minus sign
      {INT_MIN, "%s", "-2147483648"},
      {INT_MAX, "%h", "596523"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sec << " " << c.pattern);
    // Small letters give totals and capitals the padded part left over: for 3725, %m is 62 and %M
    // is 02. Totals drop the fraction towards zero, so -3725 gives -1 hour and -62 minutes.
    EXPECT_EQ(SECONDS2STR(c.sec, c.pattern), c.text);
  }
}

}  // namespace
}  // namespace pk
