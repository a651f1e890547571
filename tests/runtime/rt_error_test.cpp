// The names of run-time error numbers and the pending abort message.
#include "pelikram/runtime/rt_error.h"

#include <gtest/gtest.h>

#include <climits>

using namespace pk;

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
