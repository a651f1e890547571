// The socket layer under the HTTP client: BSD sockets (Winsock 2.2 on
// Windows) behind a table of operations.
//
// Every socket call the client makes goes through `socket_ops`, so that
// tests can make one of them fail (or answer from a script) without a
// misbehaving network. The default entries are the plain POSIX calls plus
// time-outs: when `timeout_ms` is above 0, a connect, send or receive that
// makes no progress for that long fails with errno = ETIMEDOUT. Sends never
// raise SIGPIPE; calls interrupted by a signal are resumed.
//
// On Windows descriptors are the SOCKET values (which fit an int; -1 is
// INVALID_SOCKET), errno holds the Winsock error code after a failed call
// (ETIMEDOUT for a time-out, as on POSIX), startup calls WSAStartup for
// version 2.2 and cleanup WSACleanup, close is closesocket. Sends and
// receives wait in WSAPoll on a socket made non-blocking for the call; an
// error WSAPoll reports on the connection ends the call with that error
// (WSAECONNRESET when the system does not say which, as under Wine).
//
// Not installed: it names platform types.
//
// Thread safety: the calls themselves are safe on any thread; replacing the
// table is for single-threaded test set-up only.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <sys/types.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

#include <cstddef>

namespace pk {

struct SocketOps {
  // Start-up and clean-up of the socket library: 0 on success, else an
  // error code for socket_error_text. Nothing to do on POSIX.
  int (*startup)();
  int (*cleanup)();
  // The port of a named service for `proto` in host byte order, or -1 when
  // the system's service table has no such entry.
  int (*service_port)(const char* name, const char* proto);
  // getaddrinfo and freeaddrinfo.
  int (*resolve)(const char* host, const char* port, const addrinfo* hints, addrinfo** list);
  void (*free_list)(addrinfo* list);
  // socket(): a descriptor, or -1 with errno.
  int (*open)(int family, int type, int protocol);
  // 0 when connected, -1 with errno.
  int (*connect)(int fd, const sockaddr* addr, socklen_t len, int timeout_ms);
  // Bytes sent (at least 1), or -1 with errno.
  ssize_t (*send)(int fd, const void* data, size_t len, int timeout_ms);
  // Bytes received, 0 when the peer closed, -1 with errno.
  ssize_t (*recv)(int fd, void* buf, size_t len, int timeout_ms);
  int (*close)(int fd);
};

// The table in use; tests save it, replace entries and put it back.
extern SocketOps socket_ops;
// The plain table of this system.
const SocketOps& system_socket_ops();

// The system's text for a socket error code (errno value; on Windows a
// Winsock code, or ETIMEDOUT or ENOMEM). On Windows the text comes from
// FormatMessageA; when the system has none (Wine lacks most Winsock
// texts), the name POSIX gives the code for the common ones ("Connection
// refused", "Name or service not known"), else "error <code>". ETIMEDOUT
// reads "Connection timed out" on every system.
// Points to a buffer of the calling thread that its next call overwrites.
const char* socket_error_text(int err);
// The text for a resolver result code, including the errno case of
// EAI_SYSTEM. Same buffer rule.
const char* resolver_error_text(int rc, int saved_errno);

}  // namespace pk
