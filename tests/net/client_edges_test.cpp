// The waits of a request: how the per-call time-out and the overall
// deadline bound every connect, send and receive, and how a failed call is
// told (the system's text, or the deadline's), driven by a scripted peer
// that records the time-out of each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_test_util.h"
#include "net/net_platform.h"
#include "pelikram/net/networkutil.h"
#include "pelikram/net/networkutil_internal.h"
#include "pelikram/runtime/rt_error.h"

using namespace pk;
using namespace pk_test;

namespace {

// Restores the process-wide time-out, deadline and maximum.
struct LimitsGuard {
  int32_t timeout = HTTP_get_timeout();
  int32_t deadline = HTTP_get_deadline();
  int64_t max_response = HTTP_get_max_response();
  ~LimitsGuard() {
    HTTP_set_timeout(timeout);
    HTTP_set_deadline(deadline);
    HTTP_set_max_response(max_response);
  }
};

// Busy-waits `ms` milliseconds on the client's own clock: long enough for
// a deadline of 1-2 ms to pass inside one call.
void spin(int ms) {
  const double until = rt_timer() + ms / 1000.0;
  while (rt_timer() < until) {
  }
}

// The client's clock stands still at `now` (seconds) while this lives,
// except where a test moves it.
struct FakeClock {
  static inline double now = 0;
  double (*saved)() = http_clock;
  FakeClock() {
    now = 0;
    http_clock = [] { return now; };
  }
  ~FakeClock() { http_clock = saved; }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
};

// A peer at two addresses (resolution is scripted too) that records the
// time-out every call was given.
struct TimedPeer {
  // Per address (in resolution order): the errno a failing socket() or
  // connect() sets, 0 when it succeeds.
  int open_errno[2] = {0, 0};
  int connect_errno[2] = {0, 0};
  int spin_in_open_ms = 0;     // every socket() call takes this long
  int spin_in_connect_ms = 0;  // every connect() call takes this long
  // Every connect() moves the clock of a FakeClock forward this far.
  double connect_takes_ms = 0;
  std::string reply = "HTTP/1.1 200 OK\r\n\r\nok";
  int recv_errno = 0;  // after the reply, -1 with this (0: the peer closes)

  std::vector<int> connect_ms, send_ms, recv_ms;
  int opened = 0, closed = 0, resolved = 0, freed = 0;

  void install(SocketOpsGuard&) {
    current() = this;
    socket_ops.resolve = [](const char*, const char*, const addrinfo*, addrinfo** list) {
      TimedPeer* p = current();
      p->resolved++;
      *list = &p->addrs[0];
      return 0;
    };
    socket_ops.free_list = [](addrinfo* list) {
      if (list) current()->freed++;
    };
    socket_ops.open = [](int, int, int) {
      TimedPeer* p = current();
      spin(p->spin_in_open_ms);
      const int at = p->opened++;
      if (p->open_errno[at]) {
        errno = p->open_errno[at];
        return -1;
      }
      return 100 + at;
    };
    socket_ops.connect = [](int fd, const sockaddr*, socklen_t, int timeout_ms) {
      TimedPeer* p = current();
      spin(p->spin_in_connect_ms);
      FakeClock::now += p->connect_takes_ms / 1000.0;
      p->connect_ms.push_back(timeout_ms);
      if (p->connect_errno[fd - 100]) {
        errno = p->connect_errno[fd - 100];
        return -1;
      }
      return 0;
    };
    socket_ops.send = [](int, const void*, size_t len, int timeout_ms) -> ssize_t {
      current()->send_ms.push_back(timeout_ms);
      return static_cast<ssize_t>(len);
    };
    socket_ops.recv = [](int, void* buf, size_t len, int timeout_ms) -> ssize_t {
      TimedPeer* p = current();
      p->recv_ms.push_back(timeout_ms);
      if (!p->reply.empty()) {
        size_t n = std::min(len, p->reply.size());
        memcpy(buf, p->reply.data(), n);
        p->reply.erase(0, n);
        return static_cast<ssize_t>(n);
      }
      if (p->recv_errno) {
        errno = p->recv_errno;
        return -1;
      }
      return 0;
    };
    socket_ops.close = [](int) { return current()->closed++, 0; };
  }

  std::vector<int> all_waits() const {
    std::vector<int> all = connect_ms;
    all.insert(all.end(), send_ms.begin(), send_ms.end());
    all.insert(all.end(), recv_ms.begin(), recv_ms.end());
    return all;
  }

  TimedPeer() {
    for (int i = 0; i < 2; i++) {
      memset(&sa[i], 0, sizeof sa[i]);
      sa[i].sin_family = AF_INET;
      sa[i].sin_port = htons(8080);
      addrs[i] = addrinfo{};
      addrs[i].ai_family = AF_INET;
      addrs[i].ai_socktype = SOCK_STREAM;
      addrs[i].ai_protocol = IPPROTO_TCP;
      addrs[i].ai_addrlen = sizeof sa[i];
      addrs[i].ai_addr = reinterpret_cast<sockaddr*>(&sa[i]);
    }
    addrs[0].ai_next = &addrs[1];
  }
  TimedPeer(const TimedPeer&) = delete;
  TimedPeer& operator=(const TimedPeer&) = delete;

 private:
  static TimedPeer*& current() {
    static TimedPeer* peer = nullptr;
    return peer;
  }
  sockaddr_in sa[2];
  addrinfo addrs[2];
};

constexpr const char* kUrl = "http://twohomes.example:8080/";

TEST(Waits, EachCallGetsTheTimeOutOrWhatIsLeftOfTheDeadline) {
  struct Case {
    const char* what;
    int32_t timeout, deadline;
    int low, high;  // every wait given lies in [low, high]
  } cases[] = {
      {"neither", 0, 0, 0, 0},
      {"time-out only", 250, 0, 250, 250},
      // A far deadline leaves the time-out as it is.
      {"time-out below what is left", 250, 60000, 250, 250},
      // A near one cuts each wait to the milliseconds left (rounded up).
      {"time-out above what is left", 60000, 5000, 4000, 5000},
      {"deadline only", 0, 5000, 4000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitsGuard limits;
    HTTP_set_timeout(c.timeout);
    HTTP_set_deadline(c.deadline);
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    ASSERT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, "x", 1), 1);
    EXPECT_EQ(req.failed, 0) << req.message();
    EXPECT_EQ(req.body(), "ok");
    std::vector<int> waits = peer.all_waits();
    EXPECT_EQ(peer.connect_ms.size(), 1u);
    EXPECT_EQ(peer.send_ms.size(), 2u);  // the header, then the data
    EXPECT_EQ(peer.recv_ms.size(), 2u);  // the reply, then the close
    for (int w : waits) {
      EXPECT_GE(w, c.low);
      EXPECT_LE(w, c.high);
    }
    // The deadline's waits shrink as time goes on.
    for (size_t i = 1; i < waits.size(); i++) EXPECT_LE(waits[i], waits[i - 1]);
    // The address list lives as long as the request.
    EXPECT_EQ(peer.freed, 0);
    HTTP_Request_destroy(&req);
    EXPECT_EQ(peer.freed, 1);
  }
}

// A call that times out is the deadline's doing only when its wait was cut
// to the deadline; a per-call time-out that ran out is told as such.
TEST(Waits, ATimedOutCallNamesTheDeadlineOnlyWhenItWasCutToIt) {
  struct Case {
    const char* what;
    int32_t timeout, deadline;
    std::string message;
  } cases[] = {
      {"time-out only", 250, 0, "recv(twohomes.example) error: Connection timed out"},
      {"time-out below what is left", 250, 60000,
       "recv(twohomes.example) error: Connection timed out"},
      {"time-out above what is left", 60000, 5000,
       "recv(twohomes.example) error: deadline of 5000 ms passed"},
      {"deadline only", 0, 5000, "recv(twohomes.example) error: deadline of 5000 ms passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitsGuard limits;
    HTTP_set_timeout(c.timeout);
    HTTP_set_deadline(c.deadline);
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.reply = "HTTP/1.1 200 OK\r\n";
    peer.recv_errno = ETIMEDOUT;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    ASSERT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 1);
    std::vector<std::string> errors = reports.at(errError);
    ASSERT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
    EXPECT_EQ(errors[0], c.message);
    EXPECT_EQ(errors[1], "Couldn't find end of HTTP header");  // what arrived is still read
    EXPECT_EQ(req.status, 200);
    EXPECT_EQ(peer.closed, 1);
  }
}

// Any other error of a call is the system's, even with a deadline set.
TEST(Waits, OtherErrorsKeepTheSystemTextUnderADeadline) {
  LimitsGuard limits;
  HTTP_set_deadline(60000);
  SocketOpsGuard guard;
  TimedPeer peer;
  peer.reply = "";
  peer.recv_errno = socket_errors().reset;
  peer.install(guard);
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 1);
  std::vector<std::string> errors = reports.at(errError);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "recv(twohomes.example) error: " + system_socket_text(socket_errors().reset));
}

// A wait never ends before the deadline: what is left is rounded up, so
// with 2 ms to go and little of it used the first wait is the whole 2 ms.
TEST(Waits, AWaitCoversAllTheTimeLeft) {
  LimitsGuard limits;
  HTTP_set_deadline(2);
  SocketOpsGuard guard;
  TimedPeer peer;
  peer.install(guard);
  static double at_connect;
  static int given;
  at_connect = -1;
  given = -1;
  socket_ops.connect = [](int, const sockaddr*, socklen_t, int timeout_ms) {
    at_connect = rt_timer();
    given = timeout_ms;
    return 0;
  };
  CapturedReports reports;
  Request req;
  const double before = rt_timer();
  HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0);
  if (given < 0) {
    // The 2 ms went by before the connect (a busy machine): it is not tried.
    EXPECT_EQ(req.message(), "connect(twohomes.example) error: deadline of 2 ms passed");
    return;
  }
  const double used_ms = (at_connect - before) * 1000.0;
  // At least the 2 ms less what had gone by, in whole milliseconds up.
  EXPECT_GE(given, static_cast<int>(std::ceil(2.0 - used_ms - 1e-6))) << used_ms << " ms used";
  EXPECT_GE(given, 1);
  EXPECT_LE(given, 2);
}

// A wait of exactly the time left is cut to the deadline too: when it
// times out, the deadline is what passed, and no other address is tried.
TEST(Waits, ATimeOutEqualToTheTimeLeftIsTheDeadlines) {
  LimitsGuard limits;
  HTTP_set_timeout(2);
  HTTP_set_deadline(2);
  SocketOpsGuard guard;
  TimedPeer peer;
  peer.connect_errno[0] = peer.connect_errno[1] = ETIMEDOUT;
  peer.install(guard);
  CapturedReports reports;
  Request req;
  EXPECT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 0);
  ASSERT_FALSE(peer.connect_ms.empty());
  if (peer.connect_ms[0] == 2) {  // else 1 ms had gone by: a shorter cut wait
    EXPECT_EQ(req.message(), "connect(twohomes.example) error: deadline of 2 ms passed");
    EXPECT_EQ(peer.connect_ms.size(), 1u);
  }
  EXPECT_LE(peer.connect_ms[0], 2);
}

TEST(Limits, SettingsReadBackAndNeverGoNegative) {
  LimitsGuard limits;
  struct Case {
    int64_t set, get;
  } cases[] = {{100, 100}, {1, 1}, {0, 0}, {-1, 0}, {int64_t{1} << 40, int64_t{1} << 40}};
  for (const Case& c : cases) {
    HTTP_set_max_response(c.set);
    EXPECT_EQ(HTTP_get_max_response(), c.get) << c.set;
    HTTP_set_deadline(static_cast<int32_t>(c.set > INT32_MAX ? INT32_MAX : c.set));
    EXPECT_EQ(HTTP_get_deadline(), c.get > INT32_MAX ? INT32_MAX : c.get) << c.set;
  }
}

// A service table entry of port 0 is used as it is.
TEST(ServicePort, PortZeroFromTheTableIsUsed) {
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {"HTTP/1.1 200 OK\r\n\r\n"};
  peer.install(guard);
  socket_ops.service_port = [](const char*, const char*) { return 0; };
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, "zero://127.0.0.1/", "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(reports.at(errError), std::vector<std::string>{});
  EXPECT_NE(peer.sent.find("\r\nHost: 127.0.0.1:0\r\n"), std::string::npos) << peer.sent;
}

// On a clock that moves only while connecting, each later wait is what is
// left of a 10 ms deadline, rounded up to whole milliseconds, down to the
// last fraction of one; with nothing left the send is not tried. A
// per-call time-out below what is left is kept, and its running out is no
// deadline's doing.
TEST(Waits, WhatIsLeftOfTheDeadlineToItsLastFraction) {
  const std::string recv_deadline = "recv(twohomes.example) error: deadline of 10 ms passed";
  const std::string send_deadline = "send(twohomes.example) error: deadline of 10 ms passed";
  struct Case {
    int32_t timeout;
    double connect_takes_ms;
    int connect_wait, wait;  // wait: of the send and the receive; -1 when none is made
    std::string message;
  } cases[] = {
      {0, 8.0, 10, 2, recv_deadline},
      {0, 8.5, 10, 2, recv_deadline},
      {0, 9.5, 10, 1, recv_deadline},
      {0, 9.999, 10, 1, recv_deadline},
      {0, 10.0, 10, -1, send_deadline},
      {0, 12.0, 10, -1, send_deadline},
      {1, 8.0, 1, 1, "recv(twohomes.example) error: Connection timed out"},
      {2, 8.0, 2, 2, recv_deadline},
      {3, 8.0, 3, 2, recv_deadline},
      {11, 0.0, 10, 10, recv_deadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time-out " << c.timeout << ", connect takes "
                                    << c.connect_takes_ms << " ms");
    LimitsGuard limits;
    HTTP_set_timeout(c.timeout);
    HTTP_set_deadline(10);
    FakeClock clock;
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.connect_takes_ms = c.connect_takes_ms;
    peer.reply = "";
    peer.recv_errno = ETIMEDOUT;  // a wait that runs out
    peer.install(guard);
    CapturedReports reports;
    Request req;
    HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0);
    EXPECT_EQ(peer.connect_ms, std::vector<int>{c.connect_wait});
    const std::vector<int> waits = c.wait < 0 ? std::vector<int>{} : std::vector<int>{c.wait};
    EXPECT_EQ(peer.send_ms, waits);
    EXPECT_EQ(peer.recv_ms, waits);
    std::vector<std::string> errors = reports.at(errError);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], c.message);
    EXPECT_EQ(peer.closed, 1);
  }
}

// A connect refused when the clock stands exactly at the deadline: the
// deadline has passed, and the second address is not tried; a moment
// before it, the second address is tried in what is left.
TEST(Waits, AFailureAtTheDeadlineItselfIsTheDeadlines) {
  struct Case {
    double connect_takes_ms;
    std::vector<int> connect_waits;
    std::string message;
  } cases[] = {
      {10.0, {10}, "connect(twohomes.example) error: deadline of 10 ms passed"},
      {9.5, {10, 1}, "connect(twohomes.example) error: deadline of 10 ms passed"},
      {4.0, {10, 6}, "connect(twohomes.example) error: " + system_socket_text(socket_errors().refused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect_takes_ms);
    LimitsGuard limits;
    HTTP_set_deadline(10);
    FakeClock clock;
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.connect_takes_ms = c.connect_takes_ms;
    peer.connect_errno[0] = peer.connect_errno[1] = socket_errors().refused;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    EXPECT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 0);
    EXPECT_EQ(peer.connect_ms, c.connect_waits);
    EXPECT_EQ(peer.opened, static_cast<int>(c.connect_waits.size()));
    EXPECT_EQ(req.message(), c.message);
  }
}

// A deadline that passes between two receives ends the response there
// with a failure, not as if the server had closed: no receive is made.
TEST(Waits, ADeadlinePassedWhileReceivingIsAFailure) {
  LimitsGuard limits;
  HTTP_set_deadline(10);
  FakeClock clock;
  SocketOpsGuard guard;
  TimedPeer peer;
  peer.reply = "HTTP/1.1 200 OK\r\n\r\npart";
  peer.install(guard);
  static int receives;
  receives = 0;
  socket_ops.recv = [](int, void* buf, size_t len, int) -> ssize_t {
    ++receives;
    const std::string first = "HTTP/1.1 200 OK\r\n\r\npart";
    if (receives > 1 || len < first.size()) return 0;
    memcpy(buf, first.data(), first.size());
    FakeClock::now += 0.010;  // the deadline passes meanwhile
    return static_cast<ssize_t>(first.size());
  };
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(receives, 1);
  EXPECT_EQ(req.failed, 1);
  EXPECT_EQ(req.message(), "recv(twohomes.example) error: deadline of 10 ms passed");
  EXPECT_EQ(req.body(), "part");  // what arrived is kept
}

// Once the deadline has passed no further call is made: the request fails
// at the step it got to, naming the deadline.
TEST(Waits, NoCallStartsAfterTheDeadline) {
  {
    SCOPED_TRACE("passed while connecting: nothing is sent");
    LimitsGuard limits;
    HTTP_set_deadline(2);
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.spin_in_connect_ms = 5;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    EXPECT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 0);
    EXPECT_EQ(req.message(), "send(twohomes.example) error: deadline of 2 ms passed");
    EXPECT_EQ(peer.connect_ms.size(), 1u);
    EXPECT_TRUE(peer.send_ms.empty());
    EXPECT_TRUE(peer.recv_ms.empty());
    EXPECT_EQ(peer.closed, 1);
  }
  {
    SCOPED_TRACE("a refused first address: the second is not tried");
    LimitsGuard limits;
    HTTP_set_deadline(2);
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.spin_in_connect_ms = 5;
    peer.connect_errno[0] = socket_errors().refused;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    EXPECT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 0);
    EXPECT_EQ(req.message(), "connect(twohomes.example) error: deadline of 2 ms passed");
    EXPECT_EQ(peer.opened, 1);
    EXPECT_EQ(peer.closed, 1);
    EXPECT_TRUE(peer.send_ms.empty());
  }
  {
    SCOPED_TRACE("passed while the first socket failed: the second is not connected");
    LimitsGuard limits;
    HTTP_set_deadline(2);
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.spin_in_open_ms = 5;
    peer.open_errno[0] = socket_errors().family_unsupported;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    EXPECT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 0);
    EXPECT_EQ(req.message(), "connect(twohomes.example) error: deadline of 2 ms passed");
    EXPECT_EQ(peer.opened, 2);
    EXPECT_TRUE(peer.connect_ms.empty());
    EXPECT_EQ(peer.closed, 1);
  }
}

// Without a deadline every address is tried, and the failure names the
// call that failed last with the system's text.
TEST(Connection, FailureNamesTheLastCallThatFailed) {
  const int refused = socket_errors().refused;
  const int af = socket_errors().family_unsupported;
  const int down = socket_errors().network_down;
  struct Case {
    const char* what;
    int open0, connect0, open1, connect1;
    std::string message;
    int connects;
  } cases[] = {
      {"refused, then no socket", 0, refused, af, 0,
       "socket(twohomes.example) error: " + system_socket_text(af), 1},
      {"no socket, then refused", af, 0, 0, refused,
       "connect(twohomes.example) error: " + system_socket_text(refused), 1},
      {"refused, then network down", 0, refused, 0, down,
       "connect(twohomes.example) error: " + system_socket_text(down), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitsGuard limits;
    HTTP_set_deadline(0);
    SocketOpsGuard guard;
    TimedPeer peer;
    peer.open_errno[0] = c.open0;
    peer.open_errno[1] = c.open1;
    peer.connect_errno[0] = c.connect0;
    peer.connect_errno[1] = c.connect1;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    EXPECT_EQ(HTTP_request(&req, kUrl, "GET", nullptr, nullptr, 0), 0);
    EXPECT_EQ(req.failed, 1);
    EXPECT_EQ(req.message(), c.message);
    EXPECT_EQ(static_cast<int>(peer.connect_ms.size()), c.connects);
    EXPECT_EQ(peer.closed, c.connects);  // each socket that was opened
  }
}

// With standard input closed the system hands out descriptor 0 for the
// socket: it is used like any other.
TEST(Connection, DescriptorZeroIsASocket) {
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {"HTTP/1.1 200 OK\r\n\r\nzero"};
  peer.install(guard);
  socket_ops.open = [](int, int, int) { return 0; };
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, "http://127.0.0.1:8080/", "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(req.failed, 0) << req.message();
  EXPECT_EQ(req.body(), "zero");
  EXPECT_EQ(peer.closed, 1);
}

// ---- The status line at its edges -------------------------------------------

// The answer of a peer that sends `reply` and closes.
struct Answer {
  SocketOpsGuard guard;
  FakePeer peer;
  CapturedReports reports;
  Request req;
  explicit Answer(const std::string& reply) {
    peer.chunks = {reply};
    peer.install(guard);
    EXPECT_EQ(HTTP_request(&req, "http://127.0.0.1:8080/", "GET", nullptr, nullptr, 0), 1);
  }
};

TEST(StatusEdges, TabsCountAsBlanksAndTheLargestCodeFits) {
  struct Case {
    std::string reply;
    int32_t status;
    std::string reason;
  } cases[] = {
      {"HTTP/1.1\t200\tTabbed\r\n\r\n", 200, "Tabbed"},
      {"HTTP/1.1 2147483647 Big\r\n\r\n", 2147483647, "Big"},
      {"HTTP/1.1 0000000000200 Zeros\r\n\r\n", 200, "Zeros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    Answer a(c.reply);
    EXPECT_EQ(a.req.failed, 0) << a.req.message();
    EXPECT_EQ(a.req.status, c.status);
    EXPECT_EQ(a.req.reason(), c.reason);
  }
}

TEST(StatusEdges, ACodeOnePastTheLargestOrEndingInAWordDoesNotParse) {
  for (std::string reply : {"HTTP/1.1 2147483648 Big\r\n\r\n", "HTTP/1.1 21474836470 Big\r\n\r\n",
                            "HTTP/1.1 200x\r\n\r\n", "HTTP/1.1 200-OK\r\n\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(reply));
    Answer a(reply);
    EXPECT_EQ(a.req.failed, 1);
    EXPECT_EQ(a.req.status, 0);
    EXPECT_EQ(a.req.message().rfind("Couldn't parse HTTP header line: ", 0), 0u) << a.req.message();
  }
}

// A bare line feed ends the status line too (the header end is then not
// found).
TEST(StatusEdges, ALineFeedEndsTheCodeAndTheReason) {
  Answer a("HTTP/1.1 302\nLocation: x\n\n");
  EXPECT_EQ(a.req.status, 302);
  EXPECT_EQ(a.req.reason(), "");
  EXPECT_EQ(a.req.message(), "Couldn't find end of HTTP header");
  Answer b("HTTP/1.1 302 Found\nLocation: x\r\n\r\n");
  EXPECT_EQ(b.req.status, 302);
  EXPECT_EQ(b.req.reason(), "Found");
  EXPECT_EQ(b.req.failed, 0);
}

// Every byte outside printable ASCII is escaped, printable ones are not:
// the edges of the range, and each of the named escapes.
TEST(StatusEdges, ShownBytesEscapeExactlyTheUnprintable) {
  Answer a(std::string("\x1f !~\x7f\x80\t\r\n\x00\\", 11));
  const std::string shown = "\\x1f !~\\x7f\\x80\\t\\r\\n\\x00\\\\";
  EXPECT_EQ(a.req.message(),
            "Couldn't parse HTTP header line: " + std::string(50 - shown.size(), ' ') + shown);
}

// A request that received nothing at all (no buffer) is unparsable, with
// nothing to show.
TEST(StatusEdges, NoResponseBufferShowsNothing) {
  CapturedReports reports;
  HTTPRequest req;
  HTTP_Request_init(&req);
  http_parse_response(&req);
  EXPECT_EQ(req.failed, 1);
  ASSERT_NE(req.failmsg, nullptr);
  EXPECT_EQ(std::string(req.failmsg), "Couldn't parse HTTP header line: " + std::string(50, ' '));
  EXPECT_EQ(req.response, nullptr);
  HTTP_Request_destroy(&req);
}

// ---- A response that fills the limit ----------------------------------------

// With the buffer full to the limit, a single byte is asked for to learn
// whether the server has more: more is a failure, the close is not, and an
// error is told as such.
TEST(FullBuffer, OneByteIsAskedForToSeeWhetherMoreComes) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string reply = head + std::string(100 - head.size(), 'f');
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    int recv_errno;
    std::vector<std::string> errors;
  } cases[] = {
      {"the server closes", {reply}, 0, {}},
      {"one byte more", {reply, "!"}, 0, {"recv(127.0.0.1) error: response longer than 100 bytes"}},
      {"many bytes more",
       {reply, std::string(50, '!')},
       0,
       {"recv(127.0.0.1) error: response longer than 100 bytes"}},
      {"a reset",
       {reply},
       socket_errors().reset,
       {"recv(127.0.0.1) error: " + system_socket_text(socket_errors().reset)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitsGuard limits;
    HTTP_set_max_response(100);
    SocketOpsGuard guard;
    FakePeer peer;
    peer.chunks = c.chunks;
    peer.recv_errno = c.recv_errno;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    ASSERT_EQ(HTTP_request(&req, "http://127.0.0.1:8080/", "GET", nullptr, nullptr, 0), 1);
    EXPECT_EQ(peer.asked, (std::vector<size_t>{100, 1}));
    EXPECT_EQ(reports.at(errError), c.errors);
    EXPECT_EQ(req.failed, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(req.status, 200);
    EXPECT_EQ(req.body(), reply.substr(head.size()));
  }
}

// The buffer grows only when less than 4 KiB are free: with exactly 4 KiB
// free the next receive asks for them (less the zero byte).
TEST(FullBuffer, ExactlyFourKiBFreeIsEnough) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string first = head + std::string(4096 - head.size(), 'a');
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {first, "tail"};
  peer.install(guard);
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, "http://127.0.0.1:8080/", "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(peer.asked, (std::vector<size_t>{8191, 4095, 12283}));
  EXPECT_EQ(req.body(), first.substr(head.size()) + "tail");
}

// ---- The boundary of a body built elsewhere ---------------------------------

// The boundary is what follows the first "\r\n--" up to a line break, a
// dash or a quote, or the end, and at most 70 characters.
TEST(BodyBoundary, ReadFromTheFirstDelimiter) {
  const std::string b70(70, 'q');
  struct Case {
    std::string body;
    std::string boundary;
  } cases[] = {
      {"\r\n--abc\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", "abc"},
      {"preamble\r\n--xyz--\r\n", "xyz"},
      {"\r\n--q\"uoted", "q"},
      {"\r\n--atTheEnd", "atTheEnd"},
      {"\r\n--", ""},
      {"\r\n-abc\r\n", ""},
      {"--abc\r\n", ""},
      {"\r\n--" + b70 + "\r\n", b70},
      {"\r\n--" + b70 + "rest\r\n", b70},
      {"\r\n--" + b70.substr(1) + "\r\n", b70.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    EXPECT_EQ(multipart_boundary(c.body), c.boundary);
  }
}

// Parts added to such a body use its boundary.
TEST(BodyBoundary, PartsAddedToABodyKeepItsBoundary) {
  std::string body = "\r\n--made-elsewhere";
  POST_add_text_part(body, "n", "v");
  POST_add_final_part(body);
  EXPECT_EQ(body,
            "\r\n--made-elsewhere"
            "\r\n--made\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv"
            "\r\n--made--\r\n");
}

// ---- The socket library's start and clean-up --------------------------------

// Every request that started the socket library cleans it up once, when
// destroyed, and leaves the record empty.
TEST(SocketLibrary, EachStartIsCleanedUpOnceByDestroy) {
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {"HTTP/1.1 200 OK\r\n\r\nbody"};
  peer.install(guard);
  static int starts, cleanups;
  starts = cleanups = 0;
  socket_ops.startup = [] { return starts++, 0; };
  socket_ops.cleanup = [] { return cleanups++, 0; };
  CapturedReports reports;
  HTTPRequest req;
  HTTP_Request_init(&req);
  ASSERT_EQ(HTTP_request(&req, "http://127.0.0.1:8080/", "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(req.started, 1);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(cleanups, 0);
  HTTP_Request_destroy(&req);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(req.started, 0);
  EXPECT_EQ(req.response, nullptr);
  EXPECT_EQ(req.response_buf, nullptr);
  EXPECT_EQ(req.status_string, nullptr);
  EXPECT_EQ(req.addr, nullptr);
  EXPECT_EQ(req.status, 0);
  HTTP_Request_destroy(&req);  // a second time: nothing left to clean up
  EXPECT_EQ(cleanups, 1);
}

}  // namespace
