// The process record and the system calls behind child processes, for the
// operating-system layer and its tests (not installed). process.cpp holds
// what every system shares; process_posix.cpp and process_win32.cpp answer
// the calls declared at the end.
//
// Thread safety: process_sys (and process_pidfd_open) is process-wide;
// replace entries only while no process operation runs (tests do it to
// inject failures).
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/os/process.h"

#if defined(_WIN32)
namespace pk {

struct ProcessInfo {
  void* process = nullptr;  // the process handle
  void* thread = nullptr;   // its main thread's handle
  uint32_t pid = 0;
  uint32_t tid = 0;
  // The job object the child and everything it starts belong to; null when
  // the system would not put it in one (it is then ended alone).
  void* job = nullptr;
};

}  // namespace pk
#else
#include <sys/types.h>

namespace pk {

struct ProcessInfo {
  pid_t pid = 0;
  int pidfd = -1;        // readable once the process has ended; -1 where unsupported
  bool ended = false;    // its end has been seen (it stays unreaped until released)
  bool killed = false;   // kill_process sent it SIGKILL
  int32_t exit_code = 0;
};

// Opens a descriptor that becomes readable when the process ends; -1 where
// the kernel has none (waits then poll the process instead). A call of
// this system alone, so not in the table below; tests replace it to take
// the path without one.
extern int (*process_pidfd_open)(pid_t pid);
int process_pidfd_open_default(pid_t pid);

// The state letter of process PID as /proc/<pid>/stat gives it, and in
// *exit_code its exit code once it has ended (128 + the signal for one
// ended by a signal; 0 while it runs or where the system does not tell).
// False with *err set when there is no such process or the file is not
// as expected.
bool read_proc_state(int32_t pid, char* state, uint32_t* exit_code, int* err);

}  // namespace pk
#endif

namespace pk {

// The pipe name open_piped_process uses for the random value R (0 <= R < 1):
// "\\.\pipe\AnonPipe." and R * 100000 printed as by "%.16g", without a
// trailing ".".
std::string piped_channel_name(double R);
// Opens the parent's (server) and the child's (client) end of a new channel
// under a name from piped_channel_name(RANDO()); a name another channel
// holds is passed over for the next draw. False, with both ends closed and
// "open_piped_process failed." said, when the ends cannot be opened.
bool open_child_channel(IPCChannel& server, IPCChannel& client);

// The results of waiting on a process, as WaitForSingleObject gives them.
constexpr int kWaitSignalled = 0;
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;

// The system calls behind processes, the same on every system: each
// backend fills the table with small adapters over its own calls, and
// tests replace entries to inject faults. Error codes are the system's own
// (errno values, system error codes on Windows), as win_error_str takes
// them.
struct ProcessSysOps {
  // Ends the process and whatever it started, with exit code 1 (SIGKILL to
  // its process group; TerminateJobObject on its job, or TerminateProcess
  // on a child the system put in no job). Answers 0 or the error code.
  int (*terminate)(ProcessInfo* p);
  // Waits up to timeout_ms (negative: without limit) for the process to
  // end (waitid with a pidfd poll; WaitForSingleObject): kWaitSignalled,
  // kWaitTimeout, or kWaitFailed with *err set.
  int (*wait)(ProcessInfo* p, int32_t timeout_ms, int* err);
};
extern ProcessSysOps process_sys;
// The real calls, to put back after a test.
extern const ProcessSysOps process_sys_default;

// The system's side. Error codes are the system's own (errno values,
// system error codes on Windows), as win_error_str takes them.
// Waits up to timeout_ms (negative: without limit) for the process to end:
// kWaitSignalled, kWaitTimeout, or kWaitFailed with *err set.
int os_wait_process(ProcessInfo* p, int32_t timeout_ms, int* err);
// The exit code of an ended process; false with *err set when it cannot
// be read.
bool os_process_exit_code(ProcessInfo* p, int32_t* code, int* err);
// Ends the process and whatever it started (exit code 1); false with *err
// set when that failed.
bool os_terminate_process(ProcessInfo* p, int* err);

}  // namespace pk
