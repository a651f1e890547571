// The system's side of the operating-system tests that every system runs:
// the system's error codes for the failures they provoke, the tests' child
// program started without the process layer under test, and the handles
// and names a test checks. os_sys_posix.cpp and os_sys_win32.cpp answer it.
//
// Thread safety: call from the test's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelikram/os/channel.h"

namespace pk_test {

// The system's own error codes (errno values on POSIX, system error codes
// on Windows), as win_error_str takes them.
// A peer that has gone away: EPIPE, ERROR_BROKEN_PIPE.
extern const int kSysBrokenPipe;
// A write that stopped part way: EIO, ERROR_WRITE_FAULT (which Windows
// channels also report for a write that took fewer bytes than given).
extern const int kSysWriteFault;
// A bad argument: EINVAL, ERROR_INVALID_PARAMETER.
extern const int kSysInvalidArgument;
// A handle that is not open: EBADF, ERROR_INVALID_HANDLE.
extern const int kSysBadHandle;
// A client for a pipe that already has its one client: ENOENT (the name
// goes once a client has connected), ERROR_PIPE_BUSY.
extern const int kSysPipeBusy;
// Using a server's pipe before a client has connected: ENOTCONN,
// ERROR_PIPE_LISTENING. kSysNotConnectedPeek is what a peek may say
// instead (Wine: ERROR_BAD_PIPE; the same code on POSIX).
extern const int kSysNotConnected;
extern const int kSysNotConnectedPeek;
// Ending a process that may not be ended: EPERM, ERROR_ACCESS_DENIED.
extern const int kSysNotPermitted;
// The longest, in milliseconds, that the wait for a client already
// connected reports having taken: 0 on POSIX, where it makes no system
// call; a look at the event is a round trip to the Wine server.
extern const int kQuickConnectMaxMs;

// A child program of the tests.
struct Child {
  intptr_t handle = 0;  // the process handle (Windows); unused on POSIX
  int64_t pid = 0;      // 0 when it could not be started or has been finished
};

// Starts the tests' child program PK_OS_CHILD with the script's words; its
// standard output goes to the file OUT (created or emptied). A pid of 0
// when it could not be started.
Child start_child(const std::vector<std::string>& script, const std::string& out);
// The child's exit code once it has ended (-1 when it did not end by
// itself within 20 seconds, or ended by a signal); the child is then gone.
int finish_child(Child& child);
// Ends a child that is still running and waits for its end.
void kill_child(Child& child);
// Ends the process PID, which is not the tests' own child record any more,
// and waits up to 20 seconds for its end. False when there was no such
// process to end.
bool end_process(int64_t pid);

// The count of handles (descriptors on POSIX) this process has open.
size_t open_handle_count();
// The names left in the channels' private directory (none on Windows,
// where a named pipe leaves no file behind).
std::vector<std::string> channel_files_left();
// The system handles a channel holds: its pipe, and on POSIX the lock on
// its name.
std::vector<pk::SysHandle> channel_handles(pk::IPCChannel c);
// Whether a child started now would inherit the handle.
bool inherited_by_children(pk::SysHandle h);
// Whether bytes wait to be read from the channel, or its peer has gone.
bool channel_readable(pk::IPCChannel c);

// A client of the pipe NAME through the system's own calls, to see the
// exact bytes a channel sends; -1 when it cannot connect.
pk::SysHandle raw_client(const std::string& name);
// Reads from a raw client until WANT bytes came, its peer closed or 20
// seconds passed.
std::string raw_read(pk::SysHandle h, size_t want);
void raw_close(pk::SysHandle h);

}  // namespace pk_test
