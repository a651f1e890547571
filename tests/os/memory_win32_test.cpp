// Memory counters: a failing query reports the system's error text.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "pelikram/base/debug.h"
#include "pelikram/os/memory.h"
#include "pelikram/os/sysinfo.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Puts null and then a query failing with ERROR_ACCESS_DENIED behind the GETPROCESSMEMORYINFO
// pointer: the callers give 0 and an empty string both times, and only the failure is logged, once
// per call.
int32_t failing_query(ProcessMemoryCounters*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

TEST(MemoryCounters, MissingOrFailingQuery) {
  const std::string denied = win_error_str(ERROR_ACCESS_DENIED);
  auto saved = GETPROCESSMEMORYINFO;
  GETPROCESSMEMORYINFO = nullptr;
  CaptureStdout();
  EXPECT_EQ(memory_usage(), 0u);
  EXPECT_EQ(memory_usage_string(), "");
  EXPECT_EQ(GetCapturedStdout(), "");
  GETPROCESSMEMORYINFO = failing_query;
  CaptureStdout();
  EXPECT_EQ(memory_usage(), 0u);
  EXPECT_EQ(memory_usage_string(), "");
  EXPECT_EQ(GetCapturedStdout(), "GetProcessMemoryInfo failed: " + denied + "\n" +
                                     "GetProcessMemoryInfo failed: " + denied + "\n");
  // The pointer is shared by the whole process, so later tests would keep meeting the failing
  // query without this.
  GETPROCESSMEMORYINFO = saved;
}

}  // namespace
