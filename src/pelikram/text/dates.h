// Dates and durations shown to people.
//
// A date serial is a double counting days since midnight at the start of
// 30 December 1899, its fraction being the time of day (local time).
//
// Thread safety: any thread; the local time zone and the month names of
// the process locale (LC_TIME) are read, so change neither meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// Midnight of year Y, month M, day D; months and days outside their range
// roll over into the neighbouring months and years (month 13 is January of
// the next year, day 0 the last day of the previous month).
double DATE_SERIAL(int32_t Y, int32_t M, int32_t D);
// The current local date and time.
double NOW_SERIAL();

// Days from the start of DATESTR ("yyyy-mm-dd"; the separators are not
// examined) to NOW, rounded to the nearest day: the day after, it is 1 in
// the morning and 2 in the afternoon. A text that is not 10 bytes long is
// reported (DEBUG) and gives 0; a part that is not a number counts as 0.
int32_t DAYS_SINCE_DATESTR(const std::string& DATESTR, double NOW);
// The same against the current time.
int32_t DAYS_SINCE_DATESTR(const std::string& DATESTR);

// Seconds as "1h2m05s", "3m07.5s" or "42s": hours only when there are any,
// minutes when there are any or MINUTES_ALWAYS, DECIMAL_PLACES decimals on
// the seconds (which never show as 60).
std::string FORMAT_DURATION(double TOTAL_SECONDS, int32_t DECIMAL_PLACES = 0,
                            int32_t MINUTES_ALWAYS = 0);

// "yyyy mmm dd hh:mm:ss" with the locale's abbreviated month name (LC_TIME),
// or "0" for the serial 0. A serial that is not a finite number or lies
// beyond the years a calendar can show gives the empty string.
std::string FORMAT_DATE(double TIMESER);

// F with its codes replaced: %H %M %S (hours, minutes within the hour,
// seconds within the minute, two digits), %h (hours), %m (total minutes),
// %s (total seconds), %% ("%"). Any other code vanishes with its "%".
std::string SECONDS2STR(int32_t SEC, const std::string& F);

}  // namespace pk
