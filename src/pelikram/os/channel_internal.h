// The channel record and the system calls channels make, for the
// operating-system layer and its tests (not installed). The record is each
// system's own; the table of calls is one for all.
//
// Thread safety: channel_sys is process-wide; replace entries only while no
// channel is in use (tests do it to inject failures).
#pragma once

#if defined(_WIN32)
#include <cstdint>
#include <cstdio>
#include <string>

#include "pelikram/os/channel.h"

namespace pk {

struct NamedPipeInfo {
  void* FH = nullptr;      // the pipe handle used for writing
  void* READFH = nullptr;  // the handle used for reading and peeking: always FH
  FILE* CFILE = nullptr;   // buffered reader over FH; closing it closes FH
  int32_t AVAILABLE = 0;   // bytes reported waiting since the channel opened
  int32_t READAMOUNT = 0;  // bytes consumed through CFILE since the channel opened
  int32_t HASCONNECTED = NO;
  // Server: the pending connect (an OVERLAPPED record with its event);
  // null for a client.
  void* OVERLAPPEDOP = nullptr;
  // True only while the system holds that record: a connect that failed
  // at once never started, and nothing will ever complete it.
  bool connect_started = false;
  bool is_server = false;
};

}  // namespace pk
#else
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pelikram/os/channel.h"

namespace pk {

struct NamedPipeInfo {
  int FH = -1;      // the socket used for writing (the listening socket until a client connects)
  int READFH = -1;  // the socket used for reading and peeking: always FH
  FILE* CFILE = nullptr;  // buffered reader over FH; closing it closes FH
  int32_t AVAILABLE = 0;   // bytes reported waiting since the channel opened
  int32_t READAMOUNT = 0;  // bytes consumed through CFILE since the channel opened
  int32_t HASCONNECTED = NO;
  // The pending connect of a server: FH is still the listening socket.
  bool OVERLAPPEDOP = false;
  bool is_server = false;
  std::string socket_path;  // server: removed once a client has connected
  std::string lock_path;    // server: held for the channel's life
  int lock_fd = -1;
};

// The private directory of this user's channels, made when missing. Empty
// with *why set when it cannot be made or is not safe to use.
std::string channel_dir(std::string* why);
// The socket path that the pipe name CHAN_NAME stands for; empty with *why
// set when there is none.
std::string channel_socket_path(const std::string& CHAN_NAME, std::string* why);

}  // namespace pk
#endif

namespace pk {

// The system calls behind channels, the same on every system: each backend
// fills the table with small adapters over its own calls, and tests
// replace entries to inject faults. H is the channel's handle (a
// descriptor on POSIX, a HANDLE on Windows). Error codes are the system's
// own (errno values, system error codes on Windows), as win_error_str
// takes them.
struct ChannelSysOps {
  // Sends up to LEN bytes of BUF through H, blocking (send without
  // SIGPIPE, WriteFile); the count sent goes to *sent. Answers 0, or the
  // error code with *sent the bytes that went before the failure.
  int (*send)(SysHandle h, const void* buf, size_t len, size_t* sent);
  // The bytes waiting to be read from H, into *count, without reading or
  // blocking (FIONREAD, PeekNamedPipe). Answers 0 or the error code.
  int (*bytes_waiting)(SysHandle h, uint32_t* count);
  // A C stream over the run-time descriptor FD (fdopen, _fdopen); null on
  // failure.
  FILE* (*fdopen)(int fd, const char* mode);
  // Windows: starts the overlapped connect of the server pipe H with the
  // OVERLAPPED record PENDING (ConnectNamedPipe). Answers 0 when a client
  // connected at once, else the error code: ERROR_IO_PENDING while it
  // waits, ERROR_PIPE_CONNECTED for a client already there, any other for
  // a connect that never started. Null on POSIX, whose servers accept in
  // channel_wait_for_client_connection.
  int (*connect)(SysHandle h, void* pending);
};
extern ChannelSysOps channel_sys;
// The real calls, to put back after a test.
extern const ChannelSysOps channel_sys_default;

// channel_open_server for a name drawn at random: when another channel
// already holds the name, answers NO with *TAKEN set and says nothing, so
// that the caller can draw another name. Every other failure sets *TAKEN
// to false and is said as channel_open_server says it. A null TAKEN is
// channel_open_server itself.
int32_t channel_open_server_unless_taken(IPCChannel& CHANNEL, const std::string& CHAN_NAME,
                                         bool* TAKEN);

// The system's side under the line protocol of channel.cpp. Error codes
// are the system's own, as win_error_str takes them.
// Bytes the stream has read ahead but not handed out yet.
uint32_t os_stream_buffered(FILE* f);
// The bytes waiting in the pipe, without reading or blocking; false with
// *err set on failure (a peer that has gone away included).
bool os_channel_peek(NamedPipeInfo* c, uint32_t* waiting, int* err);
// Writes all LEN bytes of BUF, blocking; 0, or the error code with the
// count written so far in *done.
int os_channel_send(NamedPipeInfo* c, const void* buf, int32_t len, size_t* done);
// The error code of a line read that got no byte (end of stream included).
int os_channel_read_error(FILE* f);

}  // namespace pk
