// 64-bit times on Windows: the C library's range of local times; file
// status with sizes past 4 GiB and times past 2038, set through the
// system's own calls.
#include "pelikram/os/time64.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

using namespace pk;

namespace {

// The Windows C library's local time starts at 1970: an earlier time has
// none, as there.
TEST(Time64, LocalTimeBeforeThe1970EpochIsNone) {
  for (int64_t t : {int64_t{-1}, int64_t{-2208988800}}) EXPECT_EQ(_LOCALTIME64(&t), nullptr) << t;
}

FILETIME file_time(int64_t unix_seconds) {
  const uint64_t ticks = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST(Time64, FileStatusWithWideSizesAndTimes) {
  pk_test::TempDir t;
  std::string f = t.file("f");
  pk_test::write_file(f, "");
  const int64_t size = (int64_t{6} << 30) + 1;
  HANDLE h = CreateFileA(f.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = size;
  EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(h));
  const FILETIME mtime = file_time(4102444800);  // 2100
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &mtime));
  CloseHandle(h);
  Stat64 s{};
  ASSERT_EQ(_STAT64(f.c_str(), &s), 0);
  EXPECT_EQ(s.size, size);
  // (The access time is not compared: Wine's C library reports none.)
  EXPECT_EQ(s.mtime, 4102444800);
  EXPECT_GT(s.ctime, 0);
  EXPECT_TRUE((s.mode & S_IFMT) == S_IFREG);
  errno = 0;
  EXPECT_EQ(_STAT64(t.file("missing").c_str(), &s), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_STAT64(nullptr, &s), -1);
  EXPECT_EQ(_STAT64(f.c_str(), nullptr), -1);
}

}  // namespace
