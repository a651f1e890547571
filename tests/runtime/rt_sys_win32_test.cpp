// Byte-range locks on Windows: a lock "to the end of the file" from a
// position past 0 ends where the whole-file locks end, and one from past
// that reaches as far as a range can without wrapping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pelikram/runtime/rt_sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;

namespace {

constexpr int64_t kLimit = 0xFFFFFFFFll;  // the last byte of a whole-file lock, plus one

// Two streams on one file: locks taken through one are seen by the other.
struct TwoStreams {
  explicit TwoStreams(const std::string& path) {
    pk_test::write_file(path, "data");
    a = rt_fopen(path.c_str(), "r+b");
    b = rt_fopen(path.c_str(), "r+b");
  }
  ~TwoStreams() {
    if (a) fclose(a);
    if (b) fclose(b);
  }
  // True when B can take (and then gives back) an exclusive lock of SIZE
  // bytes at POS.
  bool b_may_lock(int64_t pos, int64_t size) {
    if (rt_stream_lock(b, pos, size, 'w') != 0) return false;
    EXPECT_EQ(rt_stream_lock(b, pos, size, 'u'), 0);
    return true;
  }
  FILE* a = nullptr;
  FILE* b = nullptr;
};

TEST(StreamLocks, ToTheEndFromAPositionEndsAtTheWholeFileLimit) {
  TempDir dir;
  TwoStreams s(dir.file("locked"));
  ASSERT_TRUE(s.a && s.b);
  ASSERT_EQ(rt_stream_lock(s.a, 10, 0, 'w'), 0) << "a range from byte 10 to the end";
  EXPECT_TRUE(s.b_may_lock(0, 10)) << "the bytes before it stay free";
  EXPECT_FALSE(s.b_may_lock(10, 1));
  EXPECT_FALSE(s.b_may_lock(1000000, 1));
  EXPECT_FALSE(s.b_may_lock(kLimit - 1, 1));
  EXPECT_TRUE(s.b_may_lock(kLimit, 1)) << "the range ends at the whole-file limit";
  EXPECT_FALSE(rt_stream_lock(s.b, 0, kLimit, 'r') == 0) << "a whole-file lock meets it";
  EXPECT_EQ(rt_stream_lock(s.a, 10, 0, 'u'), 0) << "unlocked with the same arguments";
  EXPECT_TRUE(s.b_may_lock(10, 1));
}

TEST(StreamLocks, ToTheEndFromPastTheLimitReachesTheLastByte) {
  TempDir dir;
  TwoStreams s(dir.file("locked"));
  ASSERT_TRUE(s.a && s.b);
  const int64_t past = int64_t{5} << 30;  // 5 GiB
  ASSERT_EQ(rt_stream_lock(s.a, past, 0, 'r'), 0);
  EXPECT_FALSE(s.b_may_lock(past, 1));
  EXPECT_FALSE(s.b_may_lock(int64_t{1} << 62, 1));
  EXPECT_TRUE(s.b_may_lock(past - 1, 1));
  EXPECT_EQ(rt_stream_lock(s.a, past, 0, 'u'), 0);
  EXPECT_TRUE(s.b_may_lock(past, 1));
  // From 0 as before: the whole-file range.
  ASSERT_EQ(rt_stream_lock(s.a, 0, 0, 'w'), 0);
  EXPECT_FALSE(s.b_may_lock(kLimit - 1, 1));
  EXPECT_EQ(rt_stream_lock(s.a, 0, 0, 'u'), 0);
}

}  // namespace
