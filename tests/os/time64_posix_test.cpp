// 64-bit times on POSIX: local times before 1970; file status with sizes
// past 4 GiB, times past 2038 and the same file identity as stat.
#include "pelikram/os/time64.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;

namespace {

// Times before 1970 are local times too (in UTC here).
TEST(Time64, LocalTimeBeforeThe1970Epoch) {
  pk_test::EnvVar tz("TZ", "UTC");
  tzset();
  struct Case {
    int64_t t;
    int year, mon, mday, hour, min, sec;
  } cases[] = {
      {-1, 1969, 12, 31, 23, 59, 59},
      {-2208988800, 1900, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    struct tm* tm = _LOCALTIME64(&c.t);
    ASSERT_NE(tm, nullptr) << c.t;
    // tm_year counts from 1900 and tm_mon from 0: for -1 they hold 69 and 11, compared here as
    // 1969 and 12.
    EXPECT_EQ(std::vector<int>({tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour,
                                tm->tm_min, tm->tm_sec}),
              std::vector<int>({c.year, c.mon, c.mday, c.hour, c.min, c.sec}))
        << c.t;
  }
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
  EXPECT_EQ(s.uid, st.st_uid);
  EXPECT_EQ(s.gid, st.st_gid);
  errno = 0;
  EXPECT_EQ(_STAT64(t.file("missing").c_str(), &s), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(_STAT64(nullptr, &s), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(_STAT64(f.c_str(), nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
