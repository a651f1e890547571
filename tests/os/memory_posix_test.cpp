// Memory counters: a failing query reports the POSIX error text.
// query's absence.
#include "pelikram/os/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelikram/os/memory_internal.h"
#include "pelikram/os/sysinfo.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Swaps the GETPROCESSMEMORYINFO pointer for null and then for a query failing with EACCES: both
// times the callers give 0 and an empty string, but only the failure is logged.
int32_t failing_query(ProcessMemoryCounters*) {
  errno = EACCES;
  return 0;
}

TEST(MemoryCounters, MissingOrFailingQuery) {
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
  // Two lines, because memory_usage and memory_usage_string each run the query and log its
  // failure.
  EXPECT_EQ(GetCapturedStdout(), "GetProcessMemoryInfo failed: Permission denied\n"
                                 "GetProcessMemoryInfo failed: Permission denied\n");
  GETPROCESSMEMORYINFO = saved;
}

}  // namespace
