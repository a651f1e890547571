// The POSIX socket layer under the HTTP client, called directly: time-outs
// of connects, sends and receives, the state a connect leaves the socket
// in, no SIGPIPE, and the error texts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "net/local_servers.h"
#include "net/net_platform.h"
#include "pelikram/net/os_sockets_internal.h"

using namespace pk;

namespace {

const SocketOps& ops() { return system_socket_ops(); }

// A connected pair of stream sockets, closed with the object.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void close_end(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
};

// A socket listening on 127.0.0.1, closed with the object.
struct Listener {
  int fd = -1;
  sockaddr_in addr{};
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  }
  ~Listener() { close(fd); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

TEST(SocketLayer, OpenedSocketsAreClosedOnExec) {
  int fd = ops().open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(ops().close(fd), 0);
}

// A connect with or without a time-out reaches a listener and leaves the
// socket blocking as it was; one to a closed port fails with the refusal.
TEST(SocketLayer, ConnectReachesAListenerAndTellsARefusal) {
  Listener listener;
  sockaddr_in closed = listener.addr;
  closed.sin_port = htons(static_cast<uint16_t>(pk_test::free_loopback_port()));
  for (int timeout_ms : {0, 2000}) {
    SCOPED_TRACE(timeout_ms);
    int fd = ops().open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ops().connect(fd, listener.sa(), sizeof listener.addr, timeout_ms), 0)
        << strerror(errno);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ops().close(fd);

    fd = ops().open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(ops().connect(fd, reinterpret_cast<const sockaddr*>(&closed), sizeof closed,
                            timeout_ms),
              -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    ops().close(fd);
  }
}

// A connect the system refuses at once (an address of another family) is
// not waited for, with or without a time-out: it fails with that error.
TEST(SocketLayer, ConnectRefusedAtOnceTellsTheSystemsError) {
  sockaddr_in6 other{};
  other.sin6_family = AF_INET6;
  other.sin6_addr = in6addr_loopback;
  other.sin6_port = htons(9);
  for (int timeout_ms : {0, 2000}) {
    SCOPED_TRACE(timeout_ms);
    int fd = ops().open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(ops().connect(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other, timeout_ms),
              -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ops().close(fd);
  }
}

TEST(SocketLayer, ReceiveTakesWhatIsThereAndTheClose) {
  for (int timeout_ms : {0, 2000}) {
    SCOPED_TRACE(timeout_ms);
    Pair p;
    ASSERT_EQ(write(p.fd[1], "abc", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(ops().recv(p.fd[0], buf, sizeof buf, timeout_ms), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    p.close_end(1);
    EXPECT_EQ(ops().recv(p.fd[0], buf, sizeof buf, timeout_ms), 0);
  }
}

// Milliseconds since `start`.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A receive with nothing to read fails with ETIMEDOUT, and not before its
// time-out (even one of a single millisecond).
TEST(SocketLayer, ReceiveWithNothingToReadTimesOut) {
  for (int timeout_ms : {1, 2, 5}) {
    SCOPED_TRACE(timeout_ms);
    Pair p;
    char buf[8];
    errno = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ops().recv(p.fd[0], buf, sizeof buf, timeout_ms), -1);
    EXPECT_GE(ms_since(start), timeout_ms);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A receive that has a time-out does not block the socket for others.
    EXPECT_EQ(fcntl(p.fd[0], F_GETFL) & O_NONBLOCK, 0);
  }
}

// Without a time-out a call is the system's own: on a socket its owner
// made non-blocking, a receive with nothing to read and a send with no
// room answer EAGAIN at once instead of trying again.
TEST(SocketLayer, WithoutATimeOutANonBlockingSocketIsNotWaitedOn) {
  Pair p;
  ASSERT_EQ(fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK), 0);
  char buf[8];
  errno = 0;
  EXPECT_EQ(ops().recv(p.fd[0], buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  std::string chunk(4096, 's');
  while (send(p.fd[0], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
  errno = 0;
  EXPECT_EQ(ops().send(p.fd[0], chunk.data(), chunk.size(), 0), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(SocketLayer, CallsOnABadSocketFailWithTheSystemsError) {
  char buf[8];
  errno = 0;
  EXPECT_EQ(ops().recv(-1, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(ops().send(-1, "x", 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  Listener listener;
  for (int timeout_ms : {0, 2000}) {
    errno = 0;
    EXPECT_EQ(ops().connect(-1, listener.sa(), sizeof listener.addr, timeout_ms), -1) << timeout_ms;
    EXPECT_EQ(errno, EBADF) << timeout_ms;
  }
}

TEST(SocketLayer, SendTimesOutWhenThePeerDoesNotRead) {
  Pair p;
  std::string chunk(4096, 's');
  // Fill the buffers without waiting.
  while (send(p.fd[0], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
  for (int timeout_ms : {1, 5}) {
    SCOPED_TRACE(timeout_ms);
    errno = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ops().send(p.fd[0], chunk.data(), chunk.size(), timeout_ms), -1);
    EXPECT_GE(ms_since(start), timeout_ms);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
}

// A send with a time-out takes what fits and returns, instead of waiting
// for room for all of it.
TEST(SocketLayer, SendWithATimeOutTakesWhatFits) {
  std::string big(4 << 20, 'b');
  for (int timeout_ms : {1, 5}) {
    SCOPED_TRACE(timeout_ms);
    Pair p;
    ssize_t n = ops().send(p.fd[0], big.data(), big.size(), timeout_ms);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<ssize_t>(big.size()));
  }
}

// A peer that resets the connection (closes with SO_LINGER 0): a receive
// or a send, with or without a time-out, fails with the reset instead of
// taking it for the end of the data or trying again.
TEST(SocketLayer, CallsAfterThePeerResetFailWithTheReset) {
  Listener listener;
  for (bool receive : {true, false}) {
    for (int timeout_ms : {0, 2000}) {
      SCOPED_TRACE(testing::Message() << (receive ? "recv " : "send ") << timeout_ms);
      int fd = ops().open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ops().connect(fd, listener.sa(), sizeof listener.addr, timeout_ms), 0);
      int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(peer, 0);
      linger hard{1, 0};
      ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
      close(peer);
      // The reset has arrived once the socket reports an error or a hang-up.
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      char buf[8];
      errno = 0;
      if (receive)
        EXPECT_EQ(ops().recv(fd, buf, sizeof buf, timeout_ms), -1);
      else
        EXPECT_EQ(ops().send(fd, "hi", 2, timeout_ms), -1);
      EXPECT_EQ(errno, ECONNRESET);
      ops().close(fd);
    }
  }
}

TEST(SocketLayer, SendToAClosedPeerFailsWithoutASignal) {
  for (int timeout_ms : {0, 2000}) {
    SCOPED_TRACE(timeout_ms);
    Pair p;
    EXPECT_EQ(ops().send(p.fd[0], "hi", 2, timeout_ms), 2);
    p.close_end(1);
    errno = 0;
    // Without MSG_NOSIGNAL the default action of SIGPIPE ends the program.
    EXPECT_EQ(ops().send(p.fd[0], "hi", 2, timeout_ms), -1);
    EXPECT_EQ(errno, EPIPE);
  }
}

TEST(SocketLayer, ServicePortsComeFromTheServiceTable) {
  EXPECT_EQ(ops().service_port("no-such-service-here", "tcp"), -1);
  servent entry, *found = nullptr;
  char scratch[1024];
  if (getservbyname_r("http", "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found)
    GTEST_SKIP() << "no http entry in the service table";
  EXPECT_EQ(ops().service_port("http", "tcp"), 80);
}

TEST(SocketLayer, ResolveAndFreeTheList) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(ops().resolve("127.0.0.1", "8080", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_port), 8080);
  ops().free_list(list);
  ops().free_list(nullptr);  // nothing to free
}

TEST(SocketLayer, ErrorTexts) {
  EXPECT_EQ(std::string(socket_error_text(ECONNREFUSED)), strerror(ECONNREFUSED));
  EXPECT_EQ(std::string(socket_error_text(ETIMEDOUT)), "Connection timed out");
  EXPECT_EQ(std::string(resolver_error_text(EAI_SYSTEM, EMFILE)), strerror(EMFILE));
  EXPECT_EQ(std::string(resolver_error_text(EAI_NONAME, EMFILE)), gai_strerror(EAI_NONAME));
  EXPECT_EQ(ops().startup(), 0);
  EXPECT_EQ(ops().cleanup(), 0);
}

}  // namespace
