// POSIX back end of the socket layer: see os_sockets_internal.h.
#include "pelikram/net/os_sockets_internal.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace pk {

namespace {

int no_startup() { return 0; }
int no_cleanup() { return 0; }

int posix_service_port(const char* name, const char* proto) {
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(name, proto, &entry, scratch, sizeof scratch, &found) != 0 || !found) return -1;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

int posix_resolve(const char* host, const char* port, const addrinfo* hints, addrinfo** list) {
  return getaddrinfo(host, port, hints, list);
}

void posix_free_list(addrinfo* list) {
  if (list) freeaddrinfo(list);
}

int posix_open(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up (a wait never ends before
// it), at least 0.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is ready for `events`. timeout_ms <= 0 waits without
// limit. 0 when ready, -1 with errno (ETIMEDOUT when the time ran out).
int wait_ready(int fd, short events, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, timeout_ms > 0 ? ms_left(deadline) : -1);
    if (rc > 0) return 0;  // readiness, an error or a hang-up: the next call reports it
    if (rc == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

// Waits for a connect in progress and answers its outcome.
int finish_connect(int fd, int timeout_ms) {
  if (wait_ready(fd, POLLOUT, timeout_ms) != 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int posix_connect(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  if (timeout_ms <= 0) {
    if (connect(fd, addr, len) == 0) return 0;
    // An interrupted connect goes on in the background.
    return errno == EINTR ? finish_connect(fd, 0) : -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int rc = connect(fd, addr, len);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) rc = finish_connect(fd, timeout_ms);
  int saved = errno;
  if (fcntl(fd, F_SETFL, flags) != 0 && rc == 0) return -1;
  errno = saved;
  return rc;
}

ssize_t posix_send(int fd, const void* data, size_t len, int timeout_ms) {
  for (;;) {
    if (timeout_ms > 0 && wait_ready(fd, POLLOUT, timeout_ms) != 0) return -1;
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL | (timeout_ms > 0 ? MSG_DONTWAIT : 0));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // Readiness for writing does not promise room for this much.
    if (timeout_ms > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return -1;
  }
}

ssize_t posix_recv(int fd, void* buf, size_t len, int timeout_ms) {
  for (;;) {
    if (timeout_ms > 0 && wait_ready(fd, POLLIN, timeout_ms) != 0) return -1;
    ssize_t n = recv(fd, buf, len, timeout_ms > 0 ? MSG_DONTWAIT : 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (timeout_ms > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return -1;
  }
}

int posix_close(int fd) { return close(fd); }

constexpr SocketOps kPosixOps = {
    no_startup,         no_cleanup,  posix_service_port,  posix_resolve,
    posix_free_list,    posix_open,  posix_connect,       posix_send,
    posix_recv,         posix_close,
};

}  // namespace

SocketOps socket_ops = kPosixOps;

const SocketOps& system_socket_ops() { return kPosixOps; }

const char* socket_error_text(int err) {
  // Requests may run on several threads, so the text gets a buffer per thread.
  static thread_local char buf[256];
  char tmp[256];
  const char* text = strerror_r(err, tmp, sizeof tmp);
  snprintf(buf, sizeof buf, "%s", text ? text : "unknown error");
  return buf;
}

const char* resolver_error_text(int rc, int saved_errno) {
  if (rc == EAI_SYSTEM) return socket_error_text(saved_errno);
  return gai_strerror(rc);
}

}  // namespace pk
