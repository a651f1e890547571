// The 64-bit time entry points keep all 64 bits.
#include "pelikram/os/time64.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "support/temp_dir.h"

using namespace pk;

namespace {

// Runs the test in UTC so that local time equals calendar time.
struct Utc {
  std::string saved;
  bool had;
  Utc() {
    const char* tz = getenv("TZ");
    had = tz != nullptr;
    if (had) saved = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~Utc() {
    if (had)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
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
      {-1, 1969, 12, 31, 23, 59, 59},
      {-2208988800, 1900, 1, 1, 0, 0, 0},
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

TEST(Time64, FileStatusWithWideSizesAndTimes) {
  pk_test::TempDir t;
  std::string f = t.file("f");
  pk_test::write_file(f, "");
  const int64_t size = (int64_t{6} << 30) + 1;
  ASSERT_EQ(truncate(f.c_str(), size), 0);
  timespec times[2] = {{4294967296 + 5, 0}, {4102444800, 0}};  // 2106 and 2100
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  Stat64 s{};
  ASSERT_EQ(_STAT64(f.c_str(), &s), 0);
  EXPECT_EQ(s.size, size);
  EXPECT_EQ(s.atime, 4294967296 + 5);
  EXPECT_EQ(s.mtime, 4102444800);
  EXPECT_GT(s.ctime, 0);
  EXPECT_TRUE(S_ISREG(s.mode));
  EXPECT_EQ(s.nlink, 1u);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(s.ino, st.st_ino);
  EXPECT_EQ(s.dev, st.st_dev);
  errno = 0;
  EXPECT_EQ(_STAT64(t.file("missing").c_str(), &s), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_STAT64(nullptr, &s), -1);
  EXPECT_EQ(_STAT64(f.c_str(), nullptr), -1);
}

}  // namespace
