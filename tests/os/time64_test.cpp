// The 64-bit time entry points keep all 64 bits (times before 1970 and
// file status: time64_posix_test.cpp, time64_win32_test.cpp).
#include "pelikram/os/time64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "support/env_var.h"

using namespace pk;

namespace {

// Runs the test in UTC so that local time equals calendar time.
// (Members end in reverse order: the old zone is back before the C library
// reads it again.)
struct Utc {
  struct Reread {
    ~Reread() { tzset(); }
  } reread;
  pk_test::EnvVar tz{"TZ", "UTC"};
  Utc() { tzset(); }
};

TEST(Time64, LocalTimeBeyondThe32BitRange) {
  Utc utc;
  struct Case {
    int64_t t;
    int year, mon, mday, hour, min, sec;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {2147483647, 2038, 1, 19, 3, 14, 7},
      {2147483648, 2038, 1, 19, 3, 14, 8},    // one past the 32-bit end
      {4294967296, 2106, 2, 7, 6, 28, 16},    // the low 32 bits alone would be 0
      {32503680000, 3000, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    struct tm* tm = _LOCALTIME64(&c.t);
    ASSERT_NE(tm, nullptr) << c.t;
    EXPECT_EQ(tm->tm_year + 1900, c.year) << c.t;
    EXPECT_EQ(tm->tm_mon + 1, c.mon) << c.t;
    EXPECT_EQ(tm->tm_mday, c.mday) << c.t;
    EXPECT_EQ(tm->tm_hour, c.hour) << c.t;
    EXPECT_EQ(tm->tm_min, c.min) << c.t;
    EXPECT_EQ(tm->tm_sec, c.sec) << c.t;
  }
  EXPECT_EQ(_LOCALTIME64(nullptr), nullptr);
  int64_t huge = INT64_MAX;
  EXPECT_EQ(_LOCALTIME64(&huge), nullptr);
}

TEST(Time64, CurrentTime) {
  int64_t stored = 0;
  int64_t before = time(nullptr);
  int64_t now = _TIME64(&stored);
  EXPECT_EQ(now, stored);
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
  EXPECT_GE(_TIME64(nullptr), now);
}

}  // namespace
