// Memory counters: a failing query reports the POSIX error text.
// query's absence.
#include "pelikram/os/memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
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

// Without a descriptor left the status cannot be read: the query says why.
TEST(MemoryCountersDeathTest, NoDescriptorLeft) {
  EXPECT_EXIT(
      {
        struct rlimit few;
        few.rlim_cur = few.rlim_max = 64;
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        if (errno != EMFILE) _exit(3);
        ProcessMemoryCounters c;
        errno = 0;
        if (read_process_memory_counters(&c) != 0) _exit(4);
        _exit(errno == EMFILE ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

// With the standard input closed the status file opens as descriptor 0,
// which is a descriptor like any other.
TEST(MemoryCountersDeathTest, WithTheStandardInputClosed) {
  EXPECT_EXIT(
      {
        close(0);
        ProcessMemoryCounters c;
        if (read_process_memory_counters(&c) != YES) _exit(2);
        if (c.working_set == 0 || c.peak_working_set < c.working_set) _exit(3);
        // The descriptor was given back.
        int fd = open("/dev/null", O_RDONLY);
        _exit(fd == 0 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
