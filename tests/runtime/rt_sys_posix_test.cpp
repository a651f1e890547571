// The platform calls of the numbered files on POSIX.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "pelikram/runtime/rt_sys.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;

namespace {

// A lock is taken for reading or for writing, and the system wants a
// stream open for that: a lock of the other kind fails, and says so.
TEST(StreamLocks, NeedAStreamOpenForTheirKind) {
  TempDir dir;
  const std::string f = dir.file("l");
  pk_test::write_file(f, "data");
  FILE* r = rt_fopen(f.c_str(), "rb");
  FILE* w = rt_fopen(f.c_str(), "ab");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(rt_stream_lock(r, 0, 4, 'r'), 0);
  EXPECT_EQ(rt_stream_lock(r, 0, 4, 'u'), 0);
  EXPECT_EQ(rt_stream_lock(r, 0, 4, 'w'), -1);
  EXPECT_EQ(rt_stream_lock(w, 0, 4, 'w'), 0);
  EXPECT_EQ(rt_stream_lock(w, 0, 4, 'u'), 0);
  EXPECT_EQ(rt_stream_lock(w, 0, 4, 'r'), -1);
  fclose(r);
  fclose(w);
}

// A stream whose descriptor is gone has no size to tell.
TEST(StreamSize, OfAStreamWithoutItsDescriptorIsAFailure) {
  TempDir dir;
  const std::string f = dir.file("s");
  pk_test::write_file(f, "four");
  FILE* s = rt_fopen(f.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rt_stream_size(s), 4);
  close(fileno(s));
  EXPECT_EQ(rt_stream_size(s), -1);
  fclose(s);  // fails on the closed descriptor; frees the stream
}

// The C library's error texts, copied into the caller's buffer (cut to
// fit it); a code it only numbers ("Unknown error N") has none.
TEST(ErrorTexts, AreCopiedIntoTheBufferOrNoneForUnknownCodes) {
  char buf[64];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(rt_strerror(ENOENT, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, strerror(ENOENT));
  char small[8];
  EXPECT_EQ(rt_strerror(ENOENT, small, sizeof small), small);
  EXPECT_EQ(std::string(small), std::string(strerror(ENOENT)).substr(0, 7));
  for (int code : {-1, 123456}) EXPECT_EQ(rt_strerror(code, buf, sizeof buf), nullptr) << code;
}

}  // namespace
