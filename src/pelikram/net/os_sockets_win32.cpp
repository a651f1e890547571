// Winsock 2.2 back end of the socket layer: see os_sockets_internal.h.
#include "pelikram/net/os_sockets_internal.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace pk {

namespace {

// A failed Winsock call's code, in errno as the layer reports it.
int fail() {
  int err = WSAGetLastError();
  errno = err == WSAETIMEDOUT ? ETIMEDOUT : err;
  return -1;
}

int win_startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

int win_cleanup() { return WSACleanup() == 0 ? 0 : WSAGetLastError(); }

int win_service_port(const char* name, const char* proto) {
  // Winsock answers only once it is started; the request has started it.
  servent* found = getservbyname(name, proto);
  return found ? ntohs(static_cast<u_short>(found->s_port)) : -1;
}

int win_resolve(const char* host, const char* port, const addrinfo* hints, addrinfo** list) {
  return getaddrinfo(host, port, hints, list);
}

void win_free_list(addrinfo* list) {
  if (list) freeaddrinfo(list);
}

SOCKET sock(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

int win_open(int family, int type, int protocol) {
  // Not inherited by child processes.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail();
  return static_cast<int>(s);
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The error of a connected socket for which WSAPoll reported POLLERR: its
// SO_ERROR, or a reset when the system keeps that at 0 (Wine does, and its
// recv then answers 0 as if the peer had closed in order, which would pass
// a cut response for a whole one).
int pending_error(int fd) {
  int err = 0;
  int size = sizeof err;
  if (getsockopt(sock(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size) != 0)
    return WSAGetLastError();
  return err != 0 ? err : WSAECONNRESET;
}

// Waits until the socket is ready for `events`. timeout_ms <= 0 waits
// without limit. 0 when ready, -1 with errno (ETIMEDOUT when the time ran
// out). A connect in progress leaves its error to SO_ERROR; a `connected`
// socket with an error answers it here (see pending_error).
int wait_ready(int fd, short events, int timeout_ms, bool connected) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  WSAPOLLFD p{sock(fd), events, 0};
  int rc = WSAPoll(&p, 1, timeout_ms > 0 ? ms_left(deadline) : -1);
  if (rc > 0 && connected && (p.revents & POLLERR)) {
    int err = pending_error(fd);
    errno = err == WSAETIMEDOUT ? ETIMEDOUT : err;
    return -1;
  }
  if (rc > 0) return 0;  // readiness, an error or a hang-up: the next call reports it
  if (rc == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  return fail();
}

bool set_blocking(int fd, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ioctlsocket(sock(fd), FIONBIO, &nonblocking) == 0;
}

int win_connect(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  if (timeout_ms <= 0) return connect(sock(fd), addr, len) == 0 ? 0 : fail();
  if (!set_blocking(fd, false)) return fail();
  int rc = connect(sock(fd), addr, len);
  if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
    rc = wait_ready(fd, POLLWRNORM, timeout_ms, false);
    if (rc == 0) {
      int err = 0;
      int size = sizeof err;
      if (getsockopt(sock(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size) != 0) {
        rc = fail();
      } else if (err != 0) {
        errno = err == WSAETIMEDOUT ? ETIMEDOUT : err;
        rc = -1;
      }
    }
  } else if (rc != 0) {
    rc = fail();
  }
  int saved = errno;
  if (!set_blocking(fd, true) && rc == 0) return fail();
  errno = saved;
  return rc;
}

int chunk(size_t len) { return len > 0x40000000 ? 0x40000000 : static_cast<int>(len); }

// Winsock has no per-call MSG_DONTWAIT, so the socket is non-blocking for
// the call and the wait is WSAPoll's: a send larger than the room the peer
// leaves cannot block past the time-out once the socket was ready, and a
// peer that resets the connection ends the wait (Wine's blocking send of a
// large buffer never returns when the peer has gone).
template <typename Call>
ssize_t polled(int fd, short events, int timeout_ms, Call call) {
  if (!set_blocking(fd, false)) return fail();
  ssize_t result;
  for (;;) {
    if (wait_ready(fd, events, timeout_ms, true) != 0) {
      result = -1;
      break;
    }
    int n = call();
    if (n >= 0) {
      result = n;
      break;
    }
    int err = WSAGetLastError();
    if (err == WSAEINTR || err == WSAEWOULDBLOCK) continue;
    result = fail();
    break;
  }
  int saved = errno;
  if (!set_blocking(fd, true) && result >= 0) return fail();
  errno = saved;
  return result;
}

ssize_t win_send(int fd, const void* data, size_t len, int timeout_ms) {
  return polled(fd, POLLWRNORM, timeout_ms, [&] {
    return send(sock(fd), static_cast<const char*>(data), chunk(len), 0);
  });
}

ssize_t win_recv(int fd, void* buf, size_t len, int timeout_ms) {
  return polled(fd, POLLRDNORM, timeout_ms, [&] {
    return recv(sock(fd), static_cast<char*>(buf), chunk(len), 0);
  });
}

int win_close(int fd) { return closesocket(sock(fd)) == 0 ? 0 : fail(); }

constexpr SocketOps kWinOps = {
    win_startup,   win_cleanup, win_service_port, win_resolve, win_free_list,
    win_open,      win_connect, win_send,         win_recv,    win_close,
};

}  // namespace

SocketOps socket_ops = kWinOps;

const SocketOps& system_socket_ops() { return kWinOps; }

namespace {

// The common Winsock codes by the names POSIX systems give them (strerror,
// gai_strerror), for a system with no text of its own: Wine has none for
// most, and a failed request then reads as it does on POSIX.
struct CodeName {
  int code;
  const char* name;
};
constexpr CodeName kSocketNames[] = {
    {WSAEINTR, "Interrupted system call"},
    {WSAEACCES, "Permission denied"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAENOTCONN, "Transport endpoint is not connected"},
    {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAHOST_NOT_FOUND, "Name or service not known"},
    {WSATRY_AGAIN, "Temporary failure in name resolution"},
    {WSANO_RECOVERY, "Non-recoverable failure in name resolution"},
    {WSANO_DATA, "No address associated with hostname"},
};

const char* socket_code_name(DWORD code) {
  for (const CodeName& c : kSocketNames)
    if (static_cast<DWORD>(c.code) == code) return c.name;
  return nullptr;
}

}  // namespace

const char* socket_error_text(int err) {
  static thread_local char buf[256];
  // A time-out reads as it does on POSIX, whatever the system calls it.
  if (err == ETIMEDOUT) return strcpy(buf, "Connection timed out");
  DWORD code = err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : static_cast<DWORD>(err);
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           0, buf, sizeof buf, nullptr);
  if (n == 0) {
    const char* name = socket_code_name(code);
    if (name) snprintf(buf, sizeof buf, "%s", name);
    else snprintf(buf, sizeof buf, "error %lu", static_cast<unsigned long>(code));
  }
  size_t len = strlen(buf);
  while (len > 0 && (buf[len - 1] == '\r' || buf[len - 1] == '\n')) buf[--len] = 0;
  return buf;
}

const char* resolver_error_text(int rc, int saved_errno) {
  (void)saved_errno;
  return socket_error_text(rc);  // getaddrinfo answers a Winsock code
}

}  // namespace pk
