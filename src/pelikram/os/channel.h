// Pipe channels: duplex text-line connections between two processes.
//
// One process opens a server channel under a pipe name (for instance
// "\\.\pipe\AnonPipe.12345"), another opens a client channel under the same
// name. A pipe name stands for a Unix-domain stream socket in one private
// directory per user: $XDG_RUNTIME_DIR/pelikram when that variable holds an
// absolute path, else /tmp/pelikram-<uid>. The directory is created with
// mode 0700 and used only when it is a real directory (not a symbolic link)
// owned by this user with no group or other permissions. Inside it the name
// is stored without its "\\.\pipe\" prefix, in lower case (pipe names ignore
// case), with every byte other than a-z 0-9 _ - . written as %XX (and a
// leading "." too); a name too long for a socket path keeps a prefix and
// ends in "~" and a 64-bit hash of the whole name. A server holds a lock on
// its name for the channel's life, so a second server of the same name is
// refused and a socket left behind by a dead process is replaced.
//
// On Windows a pipe name is the system's own named pipe (CreateNamedPipeA,
// one instance, duplex, overlapped connect signalled through an event); the
// stream over it reads bytes as they came (binary mode, no CR LF or Ctrl-Z
// translation).
//
// Line protocol: a message is its text bytes followed by one LF byte; no CR,
// no length prefix. Text must not contain LF. The reader splits at LF only.
//
// Every failure is reported with one line through the reporting layer and
// answered NO (or 0, or null); any failed write, peek or read also closes
// the channel and sets the caller's variable to null. A write to a peer
// that has gone away answers NO; it never raises SIGPIPE. Booleans are the
// library's YES (-1) / NO (0), except channel_input_line (1 / 0).
//
// Thread safety: one thread at a time per channel; nothing here is locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pelikram/base/boolean.h"

namespace pk {

// A channel record; its layout is private to the operating-system layer.
struct NamedPipeInfo;
// A pipe channel, or null for none. The operations that open or close one
// take the variable by reference and set it.
using IPCChannel = NamedPipeInfo*;

// Creates the pipe CHAN_NAME as a server: YES when created (a client may
// connect later), NO after reporting "Could not open IPC channel: <why>".
// A channel still held in CHANNEL is reported ("channel_open_server: forgot
// to close") and closed first.
int32_t channel_open_server(IPCChannel& CHANNEL, const std::string& CHAN_NAME);

// Waits up to TIMEOUT_MS milliseconds (negative: without limit) until a
// client has connected to the server channel: YES (reporting "Channel
// connection received (after <n>ms)" when the connection is new), NO on
// time-out or error.
int32_t channel_wait_for_client_connection(IPCChannel& CHANNEL, int32_t TIMEOUT_MS);

// Connects to an existing server pipe CHAN_NAME: YES when connected, NO
// after reporting "channel_open_client: could not open: <why>". Never waits
// for a busy server.
int32_t channel_open_client(IPCChannel& CHANNEL, const std::string& CHAN_NAME);

// Writes BUFLEN bytes of BUF, blocking until the peer took them all: YES,
// or NO for a null channel or a failed write (the channel is then closed).
int32_t channel_write(IPCChannel& CHANNEL, const void* BUF, int32_t BUFLEN);
// channel_write of BUF and one LF, in one write.
int32_t channel_write_line(IPCChannel& CHANNEL, const std::string& BUF);

// Reads one line (without its LF) into LINE_IN, which is cleared first.
// Answers 1 for a whole line; 0 at once when nothing is waiting, for a null
// channel, or on error (the channel is then closed; LINE_IN may then hold
// the start of the unfinished line). Once part of a line has arrived the
// call blocks until its LF comes. Reads in pieces of at most 511 bytes.
int32_t channel_input_line(IPCChannel& CHANNEL, std::string& LINE_IN);

// Deletes the channel, if any, and sets the variable to null.
void channel_close(IPCChannel& CHANNEL);
// Closes the stream and descriptors of a channel record and frees it.
void channel_delete(NamedPipeInfo* CHANNEL);

// A system handle: a file descriptor on POSIX, a HANDLE's value on Windows.
using SysHandle = intptr_t;
// The system handle under a C stream (-1 for null).
SysHandle get_file_handle(FILE* stream);
// A read stream over the system handle FHANDLE, which it then owns; null
// after reporting FUNCNAME + ": _open_osfhandle failed" (not an open handle;
// on Windows it is then closed) or FUNCNAME + ": _fdopen failed" (the
// handle is then closed). On Windows the stream reads in binary mode.
FILE* file_handle_to_readable_FILE(SysHandle FHANDLE, const char* FUNCNAME);
// YES when a read of descriptor FILENO would not block (data waiting or the
// peer gone), else NO. On Windows always NO: the system has no such test
// for a C descriptor.
int32_t file_ready_to_read(int FILENO);

}  // namespace pk
