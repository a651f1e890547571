// Memory counters of the running process.
//
// The counters come from /proc/self/status. The figures stand for these
// lines of it:
//   working set        VmRSS   memory resident now
//   peak working set   VmHWM   the most that was resident at once
//   commit             VmData + VmStk   private data, heap, anonymous
//                                       mappings and stack: what the process
//                                       has claimed for itself
//   peak commit        VmPeak  the largest total address space so far (the
//                              kernel keeps no peak of private memory alone)
//   nonpaged           VmPTE   kernel memory for the process's page tables,
//                              which is never paged out
// All in bytes.
//
// Thread safety: every call may run on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

struct ProcessMemoryCounters {
  uint64_t working_set = 0;
  uint64_t peak_working_set = 0;
  uint64_t commit = 0;
  uint64_t peak_commit = 0;
  uint64_t nonpaged = 0;
};

// Reads the counters; YES on success, NO with errno set when the process
// file system cannot be read. This is what GETPROCESSMEMORYINFO points to
// once os_init found the process file system.
int32_t read_process_memory_counters(ProcessMemoryCounters* counters);

// The committed private bytes, or 0 when the query is missing (os_init has
// not found it) or fails (logged as "GetProcessMemoryInfo failed: <text>").
uint64_t memory_usage();

// "workingset=N peak workingset=N commit=N peak commit=N nonpaged=N" in
// bytes, or "" when the query is missing or fails (logged as above).
std::string memory_usage_string();

}  // namespace pk
