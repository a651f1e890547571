// Pipe channels on Windows: a named pipe of one instance that only the
// current user may open and only from this machine, its connect overlapped
// and signalled through an event, read through a C stream. Clients open
// it at identification level, so that a server squatting on the name
// cannot act as them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

namespace {

// Gives both ends of a named pipe a common record, holding the raw handle for writing and peeking
// and a C stream over the same handle for reading. A server creates the pipe, starts an overlapped
// connect and returns at once; channel_wait_for_client_connection later waits on that connect's
// event. A client simply opens the existing name. Sends, peeks and stream creation go through the
// replaceable table channel_sys. Once the stream exists it owns the handle, which decides how
// channel_delete and the failure paths release things.
HANDLE as_handle(SysHandle h) { return reinterpret_cast<HANDLE>(h); }
SysHandle as_sys_handle(HANDLE h) { return reinterpret_cast<SysHandle>(h); }

int real_send(SysHandle h, const void* buf, size_t len, size_t* sent) {
  DWORD n = 0;
  BOOL ok = WriteFile(as_handle(h), buf, static_cast<DWORD>(len), &n, nullptr);
  *sent = n;
  return ok ? 0 : static_cast<int>(GetLastError());
}
int real_bytes_waiting(SysHandle h, uint32_t* count) {
  DWORD n = 0;
  BOOL ok = PeekNamedPipe(as_handle(h), nullptr, 0, nullptr, &n, nullptr);
  *count = n;
  return ok ? 0 : static_cast<int>(GetLastError());
}

int real_connect(SysHandle h, void* pending) {
  if (ConnectNamedPipe(as_handle(h), static_cast<OVERLAPPED*>(pending))) return 0;
  return static_cast<int>(GetLastError());
}

std::string err_text(DWORD err) { return win_error_str(static_cast<int>(err)); }

// A security descriptor whose access list grants the current user all
// access and names nobody else: everybody else is denied, anonymous
// callers included (the default list lets them read).
class CurrentUserOnly {
 public:
  // False with the thread's last error set when the user or the list
  // cannot be had.
  bool make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE))
      return false;
    sa_ = {sizeof sa_, &sd_, FALSE};
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return &sa_; }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER, its SID inside
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

OVERLAPPED* pending_connect(NamedPipeInfo* c) { return static_cast<OVERLAPPED*>(c->OVERLAPPEDOP); }

// Starts the overlapped connect of a new server: 0 (pending or already
// connected), or the error code.
DWORD start_connect(NamedPipeInfo* c) {
  auto* ov = new OVERLAPPED{};
  c->OVERLAPPEDOP = ov;
  ov->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ov->hEvent) return GetLastError();
  const auto err = static_cast<DWORD>(channel_sys.connect(as_sys_handle(c->FH), ov));
  if (err == ERROR_IO_PENDING) {
    c->connect_started = true;
    return 0;
  }
  if (err == 0 || err == ERROR_PIPE_CONNECTED) {
    c->HASCONNECTED = YES;
    SetEvent(ov->hEvent);
    return 0;
  }
  // Never started (ERROR_NO_DATA: a client came and went before the
  // call): the record stays marked as in use, but nothing will complete it.
  return err;
}

}  // namespace

const ChannelSysOps channel_sys_default = {real_send, real_bytes_waiting, _fdopen, real_connect};
ChannelSysOps channel_sys = channel_sys_default;

// Bytes already pulled into the stream no longer show up in os_channel_peek, which asks the pipe
// itself.
uint32_t os_stream_buffered(FILE* f) {
  // msvcrt's stream keeps the count of bytes left in its buffer.
  return f && f->_cnt > 0 ? static_cast<uint32_t>(f->_cnt) : 0;
}

bool os_channel_peek(NamedPipeInfo* c, uint32_t* waiting, int* err) {
  if (int e = channel_sys.bytes_waiting(as_sys_handle(c->READFH), waiting)) {
    *err = e;
    return false;
  }
  return true;
}

int os_channel_send(NamedPipeInfo* c, const void* buf, int32_t len, size_t* done) {
  // Rejected before the cast, which would turn -1 into a huge size_t. *done is not written on this
  // path.
  if (len < 0) return ERROR_INVALID_PARAMETER;
  int err = channel_sys.send(as_sys_handle(c->FH), buf, static_cast<size_t>(len), done);
  if (err) return err;
  // A short write counts as a failure even when the system reported success: 6 of 10 bytes gives
  // ERROR_WRITE_FAULT, with *done left at 6.
  return *done == static_cast<size_t>(len) ? 0 : ERROR_WRITE_FAULT;
}

int os_channel_read_error(FILE* f) {
  // The C library gives no system code: a pipe that ended is the common case.
  (void)f;
  return ERROR_BROKEN_PIPE;
}

int32_t channel_open_server(IPCChannel& CHANNEL, const std::string& CHAN_NAME) {
  return channel_open_server_unless_taken(CHANNEL, CHAN_NAME, nullptr);
}

int32_t channel_open_server_unless_taken(IPCChannel& CHANNEL, const std::string& CHAN_NAME,
                                         bool* TAKEN) {
  if (CHANNEL) {
    DEBUG("channel_open_server: forgot to close");
    channel_close(CHANNEL);
  }
  CurrentUserOnly security;
  if (!security.make()) {
    if (TAKEN) *TAKEN = false;
    DEBUG("Could not open IPC channel: " + err_text(GetLastError()));
    return NO;
  }
  // The first instance only: a pipe of that name made by another process,
  // whoever it is, is never joined as a second instance of it.
  HANDLE pipe = CreateNamedPipeA(
      CHAN_NAME.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
      0, security.attributes());
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (TAKEN) *TAKEN = err == ERROR_PIPE_BUSY || err == ERROR_ACCESS_DENIED;
    if (!TAKEN || !*TAKEN) DEBUG("Could not open IPC channel: " + err_text(err));
    return NO;
  }
  NamedPipeInfo* c = new NamedPipeInfo;
  c->is_server = true;
  c->FH = c->READFH = pipe;
  if (DWORD err = start_connect(c)) {
    DEBUG("ConnectNamedPipe error: " + err_text(err));
    channel_delete(c);
    return NO;
  }
  c->CFILE = file_handle_to_readable_FILE(as_sys_handle(pipe), "channel_open_server");
  if (!c->CFILE) {
    c->FH = c->READFH = nullptr;  // closed by the failed wrap
    channel_delete(c);
    return NO;
  }
  CHANNEL = c;
  return YES;
}

int32_t channel_wait_for_client_connection(IPCChannel& CHANNEL, int32_t TIMEOUT_MS) {
  double start = rt_timer();
  NamedPipeInfo* c = CHANNEL;
  if (!c || !c->is_server) {
    DEBUG("error waiting for channel connection: " + err_text(ERROR_INVALID_PARAMETER));
    return NO;
  }
  if (c->HASCONNECTED) return YES;
  // Zero tests the event without waiting; any negative value waits without limit.
  DWORD ms = TIMEOUT_MS < 0 ? INFINITE : static_cast<DWORD>(TIMEOUT_MS);
  DWORD r = WaitForSingleObject(pending_connect(c)->hEvent, ms);
  // The connect stays pending after a time-out, so the caller may wait again on the same channel.
  if (r == WAIT_TIMEOUT) {
    DEBUG("timeout while waiting for channel connection");
    return NO;
  }
  if (r != WAIT_OBJECT_0) {
    DEBUG("error waiting for channel connection: " + err_text(GetLastError()));
    return NO;
  }
  c->HASCONNECTED = YES;
  long ms_taken = lround((rt_timer() - start) * 1000.0);
  DEBUGINFO("Channel connection received (after " + std::to_string(ms_taken) + "ms)");
  return YES;
}

int32_t channel_open_client(IPCChannel& CHANNEL, const std::string& CHAN_NAME) {
  if (CHANNEL) {
    DEBUG("channel_open_client: forgot to close");
    channel_close(CHANNEL);
  }
  HANDLE h = CreateFileA(CHAN_NAME.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DEBUG("channel_open_client: could not open: " + err_text(GetLastError()));
    return NO;
  }
  FILE* f = file_handle_to_readable_FILE(as_sys_handle(h), "channel_open_client");
  if (!f) return NO;
  NamedPipeInfo* c = new NamedPipeInfo;
  c->FH = c->READFH = h;
  c->CFILE = f;
  CHANNEL = c;
  return YES;
}

void channel_delete(NamedPipeInfo* CHANNEL) {
  NamedPipeInfo* c = CHANNEL;
  if (!c) return;
  OVERLAPPED* ov = pending_connect(c);
  // A connect still pending writes into its record when cancelled: wait
  // for that before the record goes. One that never started has nothing
  // to wait for (its record says pending all the same).
  if (ov && c->FH && c->connect_started && !HasOverlappedIoCompleted(ov)) {
    CancelIoEx(c->FH, ov);
    DWORD n = 0;
    GetOverlappedResult(c->FH, ov, &n, TRUE);
  }
  if (c->CFILE) {
    fclose(c->CFILE);  // closes FH as well
    c->FH = c->READFH = nullptr;
  }
  if (c->FH) CloseHandle(c->FH);
  if (ov) {
    if (ov->hEvent) CloseHandle(ov->hEvent);
    delete ov;
  }
  delete c;
}

SysHandle get_file_handle(FILE* stream) { return stream ? _get_osfhandle(_fileno(stream)) : -1; }

// Takes over FHANDLE whatever the outcome: the returned stream closes it, and each failure path
// closes it before returning nullptr.
FILE* file_handle_to_readable_FILE(SysHandle FHANDLE, const char* FUNCNAME) {
  std::string name = FUNCNAME ? FUNCNAME : "";
  int fd = _open_osfhandle(FHANDLE, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    DEBUG(name + ": _open_osfhandle failed");
    // No descriptor owns the handle yet, so it is closed directly.
    if (FHANDLE != -1 && FHANDLE != 0) CloseHandle(reinterpret_cast<HANDLE>(FHANDLE));
    return nullptr;
  }
  FILE* f = channel_sys.fdopen(fd, "rb");
  if (!f) {
    DEBUG(name + ": _fdopen failed");
    // The descriptor owns the handle by now, so closing the descriptor closes both.
    _close(fd);
  }
  return f;
}

int32_t file_ready_to_read(int FILENO) {
  (void)FILENO;
  return NO;
}

}  // namespace pk
