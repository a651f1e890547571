// The operating-system tests' system side on Windows.
#include <windows.h>

#include "os/os_sys.h"
#include "os/win32_child.h"
#include "pelikram/os/channel_internal.h"

namespace pk_test {

const int kSysBrokenPipe = ERROR_BROKEN_PIPE;
const int kSysWriteFault = ERROR_WRITE_FAULT;
const int kSysInvalidArgument = ERROR_INVALID_PARAMETER;
const int kSysBadHandle = ERROR_INVALID_HANDLE;
const int kSysPipeBusy = ERROR_PIPE_BUSY;
// A server end without a client gives one error here and another when peeked at, hence two
// constants; on POSIX both are ENOTCONN.
const int kSysNotConnected = ERROR_PIPE_LISTENING;
const int kSysNotConnectedPeek = ERROR_BAD_PIPE;
const int kSysNotPermitted = ERROR_ACCESS_DENIED;
const int kQuickConnectMaxMs = 99;

namespace {

HANDLE as_handle(pk::SysHandle h) { return reinterpret_cast<HANDLE>(h); }

// Rebuilds the helper's struct from the integers kept in Child; only the process handle and the
// pid are carried over.
Win32Child as_win32(const Child& child) {
  Win32Child c;
  c.process = as_handle(child.handle);
  c.pid = static_cast<DWORD>(child.pid);
  return c;
}

}  // namespace

Child start_child(const std::vector<std::string>& script, const std::string& out) {
  Win32Child c = start_win32_child(script, out);
  Child child;
  // A failed start leaves Child at its defaults.
  if (c.process) {
    child.handle = reinterpret_cast<intptr_t>(c.process);
    child.pid = c.pid;
  }
  return child;
}

int finish_child(Child& child) {
  if (!child.pid) return -1;
  Win32Child c = as_win32(child);
  // Cleared only after the handle is copied into c, so a second finish or kill finds no pid and
  // does nothing.
  child = Child{};
  return finish_win32_child(c);
}

void kill_child(Child& child) {
  if (!child.pid) return;
  TerminateProcess(as_handle(child.handle), 99);
  // Goes through finish_child so that child is cleared here too; the exit code is dropped.
  finish_child(child);
}

bool end_process(int64_t pid) {
  // SYNCHRONIZE is needed for the wait below, as TerminateProcess returns before the process has
  // ended.
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  TerminateProcess(h, 0);
  WaitForSingleObject(h, 20000);
  CloseHandle(h);
  return true;
}

size_t open_handle_count() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
}

// Named pipes leave no files in a directory, so the list is empty.
std::vector<std::string> channel_files_left() { return {}; }

std::vector<pk::SysHandle> channel_handles(pk::IPCChannel c) {
  return {reinterpret_cast<pk::SysHandle>(c->FH)};
}

bool inherited_by_children(pk::SysHandle h) {
  DWORD flags = 0;
  // A handle that cannot be queried counts as not inherited.
  return GetHandleInformation(as_handle(h), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

bool channel_readable(pk::IPCChannel c) {
  DWORD n = 0;
  // Peeking with no buffer takes nothing out of the pipe. A failed peek counts as readable, so a
  // broken pipe does not look like one that is merely quiet.
  return !PeekNamedPipe(c->READFH, nullptr, 0, nullptr, &n, nullptr) || n > 0;
}

pk::SysHandle raw_client(const std::string& name) {
  // The name is used as the pipe's path unchanged, and OPEN_EXISTING makes the call fail when no
  // such pipe exists.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<pk::SysHandle>(h);
}

// Each read takes up to 256 bytes, so the result can be longer than want; a failed or empty read
// ends it early with what has come.
std::string raw_read(pk::SysHandle h, size_t want) {
  std::string got;
  char buf[256];
  DWORD n = 0;
  // A blocking read: the bytes a test waits for were written before.
  while (got.size() < want && ReadFile(as_handle(h), buf, sizeof buf, &n, nullptr) && n > 0)
    got.append(buf, n);
  return got;
}

void raw_close(pk::SysHandle h) {
  // Accepts the -1 of a failed raw_client and does nothing.
  if (h != -1) CloseHandle(as_handle(h));
}

}  // namespace pk_test
