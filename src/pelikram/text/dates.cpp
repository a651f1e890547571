// Dates and durations shown to people.
#include "pelikram/text/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "pelikram/base/debug.h"
#include "pelikram/runtime/rt_sys.h"
#include "pelikram/text/parsing.h"

namespace pk {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the previous year, which puts the leap day last. So
  // 1970-01-01 is handled as year 1969.
  y -= m <= 2;
  // The calendar repeats every 400 years, or 146097 days. Subtracting 399 first makes the division
  // round down for negative years too, keeping yoe within 0..399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March. For 1 January, m becomes 10, and (153 * 10 + 2) / 5
  // gives 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era 4 and doe 135080 add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t y;
  int m, d;
};

Civil civil_from_days(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year. The last day of an era,
  // 146096, becomes 145999 and yields 399 rather than 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Comes to -25569, so 1970-01-01 has the serial 25569.
constexpr int64_t kSerialEpoch = days_from_civil(1899, 12, 30);

// Beyond this many days from the epoch a year no longer prints sensibly.
constexpr double kMaxSerialDays = 1e9;

std::string month_abbreviation(int month) {
  static const char* const english[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // strftime's "%b" is the locale's abbreviation on every C library.
  tm t{};
  t.tm_mon = month - 1;
  char name[64];
  return strftime(name, sizeof name, "%b", &t) > 0 ? name : english[month - 1];
}

// Whole minutes of a duration: its floor divided by 60, truncating.
int64_t whole_minutes(double seconds) {
  double f = std::floor(seconds);
  // Converting a double beyond the int64_t range is undefined, so such a duration counts as 0
  // minutes.
  if (!(std::fabs(f) < 9e18)) return 0;  // also catches NaN
  return static_cast<int64_t>(f) / 60;
}

// x with at least INT_DIGITS integer digits and exactly DECIMALS decimals.
std::string format_fixed(double x, int int_digits, int decimals) {
  x += 0.0;  // turns -0 into 0
  // The width covers the decimal point and a minus sign as well: 7.5 with two integer digits and
  // one decimal needs 4 and prints "07.5".
  int width = int_digits + (decimals > 0 ? decimals + 1 : 0) + (std::signbit(x) ? 1 : 0);
  char buf[512];
  snprintf(buf, sizeof buf, "%0*.*f", width, decimals, x);
  return buf;
}

std::string two_digits(int32_t n) { return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

double DATE_SERIAL(int32_t Y, int32_t M, int32_t D) {
  int64_t m0 = static_cast<int64_t>(M) - 1;
  // Rounds down for months below 1 as well: month 0 has m0 = -1, giving the previous year and
  // month 12, while month 13 gives the next year and month 1.
  int64_t year = Y + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int64_t month = m0 - (year - Y) * 12 + 1;
  // The day is added to the first of the month as a plain count, which is what lets it run past
  // either end.
  return static_cast<double>(days_from_civil(year, month, 1) + (static_cast<int64_t>(D) - 1) -
                             kSerialEpoch);
}

double NOW_SERIAL() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  rt_localtime(ts.tv_sec, &local);
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
  return DATE_SERIAL(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + seconds / 86400.0;
}

int32_t DAYS_SINCE_DATESTR(const std::string& DATESTR, double NOW) {
  if (DATESTR.size() != 10) {
    DEBUG("days_since_datestr: bad datestr " + DATESTR);
    return 0;
  }
  int32_t y = STR2INT(DATESTR.substr(0, 4), 0);
  int32_t m = STR2INT(DATESTR.substr(5, 2), 0);
  int32_t d = STR2INT(DATESTR.substr(8, 2), 0);
  double days = std::nearbyint(NOW - DATE_SERIAL(y, m, d));
  if (!(std::fabs(days) < 2147483647.0)) return 0;  // NOW was not a sensible date
  return static_cast<int32_t>(days);
}

int32_t DAYS_SINCE_DATESTR(const std::string& DATESTR) {
  return DAYS_SINCE_DATESTR(DATESTR, NOW_SERIAL());
}

std::string FORMAT_DURATION(double TOTAL_SECONDS, int32_t DECIMAL_PLACES, int32_t MINUTES_ALWAYS) {
  // More decimals than a double carries would only print noise.
  int decimals = std::clamp(DECIMAL_PLACES, 0, 30);
  double seconds = std::fmod(TOTAL_SECONDS, 60.0);
  int64_t minutes = whole_minutes(TOTAL_SECONDS);
  // The limit depends on the decimals shown: 59.5 for none, 59.95 for one. So 119.7 seconds
  // without decimals becomes "2m00s".
  if (seconds > 60 - 0.5 * std::pow(0.1, decimals)) {  // would round up to 60
    seconds = 0;
    minutes += 1;
  }
  if (!MINUTES_ALWAYS && minutes < 1) return format_fixed(seconds, 1, decimals) + "s";
  std::string text;
  // 3725 seconds are 62 minutes and 5 seconds, which gives "1h", then "2m05s".
  if (minutes >= 60) {
    text = std::to_string(minutes / 60) + "h";
    minutes %= 60;
  }
  return text + std::to_string(minutes) + "m" + format_fixed(seconds, 2, decimals) + "s";
}

std::string FORMAT_DATE(double TIMESER) {
  if (TIMESER == 0) return "0";
  // Written as a negated comparison so that NaN is refused too, before the conversion to an
  // integer.
  if (!(std::fabs(TIMESER) < kMaxSerialDays)) return "";
  // Rounding down keeps the time of day positive before the epoch: -1.25 is day -2 at 18:00.
  double day = std::floor(TIMESER);
  int64_t days = static_cast<int64_t>(day);
  int64_t secs = static_cast<int64_t>(std::llround((TIMESER - day) * 86400.0));
  // A serial ending in .999999 is 86399.91 seconds into its day, which rounds to 86400 and would
  // otherwise print as hour 24.
  if (secs >= 86400) {  // rounding reached the next midnight
    ++days;
    secs -= 86400;
  }
  Civil c = civil_from_days(days + kSerialEpoch);
  char buf[96];
  snprintf(buf, sizeof buf, "%04lld %s %02d %02d:%02d:%02d", static_cast<long long>(c.y),
           month_abbreviation(c.m).c_str(), c.d, static_cast<int>(secs / 3600),
           static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

std::string SECONDS2STR(int32_t SEC, const std::string& F) {
  // For 3725 these are 5, 2 and 1. "%M" then gives "02", while "%m" gives 62 because it does not
  // take the hours out.
  int32_t s = SEC % 60, m = SEC / 60 % 60, h = SEC / 3600;
  std::string out;
  for (size_t i = 0; i < F.size(); ++i) {
    if (F[i] != '%') {
      out += F[i];
      continue;
    }
    if (++i == F.size()) break;  // a lone "%" at the end is dropped
    switch (F[i]) {
      case '%': out += '%'; break;
      case 'H': out += two_digits(h); break;
      case 'M': out += two_digits(m); break;
      case 'S': out += two_digits(s); break;
      case 'h': out += std::to_string(h); break;
      case 'm': out += std::to_string(SEC / 60); break;
      case 's': out += std::to_string(SEC); break;
      default: break;
    }
  }
  return out;
}

}  // namespace pk
