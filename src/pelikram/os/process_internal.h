// The process record and the system calls behind child processes, for the
// operating-system layer and its tests (not installed).
//
// Thread safety: process_sys is process-wide; replace entries only while no
// process operation runs (tests do it to inject failures).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "pelikram/os/process.h"

namespace pk {

struct ProcessInfo {
  pid_t pid = 0;
  int pidfd = -1;        // readable once the process has ended; -1 where unsupported
  bool ended = false;    // its end has been seen (it stays unreaped until released)
  bool killed = false;   // kill_process sent it SIGKILL
  int32_t exit_code = 0;
};

// The system calls behind processes; tests replace entries to inject faults.
struct ProcessSysOps {
  int (*kill)(pid_t pid, int sig);
  // Opens a descriptor that becomes readable when the process ends; -1
  // where the kernel has none (waits then poll the process instead).
  int (*pidfd_open)(pid_t pid);
};
extern ProcessSysOps process_sys;
extern const ProcessSysOps process_sys_default;

// The pipe name open_piped_process uses for the random value R (0 <= R < 1):
// "\\.\pipe\AnonPipe." and R * 100000 printed as by "%.16g", without a
// trailing ".".
std::string piped_channel_name(double R);

}  // namespace pk
