// The system error texts of the reporting on Windows: FormatMessageA's,
// for a given code and for the thread's last error.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "pelikram/base/debug.h"

namespace pk {
namespace {

std::string system_text(DWORD code) {
  char buf[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                 sizeof buf, nullptr);
  std::string text = buf;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(SystemHelpers, ErrorTexts) {
  EXPECT_EQ(win_error_str(ERROR_FILE_NOT_FOUND), system_text(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(system_text(ERROR_FILE_NOT_FOUND).empty());
  std::string unknown = win_error_str(99999);
  EXPECT_EQ(unknown.rfind("error 0x1869f; FormatMessage failed: error 0x", 0), 0u) << unknown;
  SetLastError(ERROR_ALREADY_EXISTS);
  EXPECT_EQ(win_error_str(), system_text(ERROR_ALREADY_EXISTS));
}

}  // namespace
}  // namespace pk
