// The names of run-time error numbers and the pending abort message.
#include "pelikram/runtime/rt_error.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/death.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;

namespace {

// Every number from 0 to the last known one has a name; any other has none,
// however far out of range it is (a name looked up there would be read from
// memory that holds no names).
TEST(ErrorNames, OnlyKnownNumbersHaveOne) {
  EXPECT_STREQ(rt_error_name(0), "");
  EXPECT_STREQ(rt_error_name(RTERR_FILE_IO), "file I/O error");
  EXPECT_STREQ(rt_error_name(RTERR_MAX), "end of file");
  for (int n : {-1, RTERR_MAX + 1, 1 << 24, -(1 << 24), INT_MAX, INT_MIN})
    EXPECT_EQ(rt_error_name(n), nullptr) << n;
  EXPECT_STREQ(format_FB_error_message(INT_MIN, 0, nullptr, nullptr),
               "Aborting due to runtime error -2147483648");
}

// The line is told from line 1 on; 0 means no line, and the module is then
// the one the error happened "in".
TEST(ErrorNames, TheLineIsToldFromLineOne) {
  struct Case {
    int line;
    const char* expected;
  } cases[] = {
      {1, "Aborting due to runtime error 3 (file I/O error) at line 1 of M()"},
      {2, "Aborting due to runtime error 3 (file I/O error) at line 2 of M()"},
      {0, "Aborting due to runtime error 3 (file I/O error) in M()"},
      {-1, "Aborting due to runtime error 3 (file I/O error) in M()"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(format_FB_error_message(RTERR_FILE_IO, c.line, "M", nullptr), c.expected);
}

// The end puts what the C streams hold on its way out before the exit
// handlers run: one of them finds a buffered file complete.
std::string g_written_file;

void exit_with_the_length_found() {
  FILE* f = fopen(g_written_file.c_str(), "rb");
  long size = -1;
  if (f && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (f) fclose(f);
  fprintf(stderr, "found %ld bytes\n", size);
}

TEST(EndDeathTest, StreamsAreFlushedBeforeTheExitHandlersRun) {
  TempDir dir;
  g_written_file = dir.file("out");
  PK_EXPECT_EXIT(
      {
        FILE* f = fopen(g_written_file.c_str(), "wb");
        if (!f) std::_Exit(9);
        fputs("buffered", f);  // stays in the stream's buffer
        atexit(exit_with_the_length_found);
        rt_end(3);
      },
      testing::ExitedWithCode(3), "found 8 bytes");
}

// A pending abort message is taken once: after that none is pending.
TEST(AbortMessage, IsTakenOnce) {
  EXPECT_FALSE(rt_has_abort_message());
  rt_set_abort_message("first");
  rt_set_abort_message("second");
  EXPECT_TRUE(rt_has_abort_message());
  EXPECT_EQ(rt_take_abort_message(), "second");
  EXPECT_FALSE(rt_has_abort_message());
  EXPECT_EQ(rt_take_abort_message(), "");
  EXPECT_FALSE(rt_has_abort_message());
}

}  // namespace
