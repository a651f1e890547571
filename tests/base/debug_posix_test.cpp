// The system error texts of the reporting on POSIX: the C library's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelikram/base/debug.h"

namespace pk {
namespace {

TEST(SystemHelpers, ErrorTexts) {
  EXPECT_STREQ(win_error_str(ENOENT), strerror(ENOENT));
  std::string unknown = win_error_str(99999);
  EXPECT_EQ(unknown.rfind("error 0x1869f; FormatMessage failed: error 0x", 0), 0u) << unknown;
  // The reason is the C library's when it gave one, otherwise EINVAL; an
  // errno left over from before the call is not taken for it.
  char einval[16];
  snprintf(einval, sizeof einval, "0x%x", EINVAL);
  errno = EACCES;
  EXPECT_EQ(std::string(win_error_str(99999)),
            "error 0x1869f; FormatMessage failed: error " + std::string(einval));
  errno = EACCES;
  EXPECT_STREQ(get_sys_err_string(), strerror(EACCES));
  errno = EEXIST;
  EXPECT_STREQ(win_error_str(), strerror(EEXIST));
}

}  // namespace
}  // namespace pk
