// Servers that misbehave (close early, garbage, no blank line, a reset,
// silence), connections that fail, and requests refused before anything is
// sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_test_util.h"
#include "net/net_platform.h"
#include "pelikram/net/networkutil.h"

using namespace pk;
using namespace pk_test;

namespace {

// Restores the process-wide time-out.
struct TimeoutGuard {
  // Read when the guard is created, so the guard must be declared before the test calls
  // HTTP_set_timeout; otherwise it would save and restore the test's own value.
  int32_t saved = HTTP_get_timeout();
  ~TimeoutGuard() { HTTP_set_timeout(saved); }
};

// A test server in `mode`, or a skip.
#define START_SERVER(server, ...)                                                        \
  TestServer server;                                                                     \
  {                                                                                      \
    std::string why_;                                                                    \
    if (!server.start({__VA_ARGS__}, &why_)) GTEST_SKIP() << "no test server: " << why_; \
  }

// The path that makes the "reply" server answer `reply`.
std::string reply_path(const std::string& reply) {
  static const char hex[] = "0123456789abcdef";
  // Each byte becomes two lower-case hex digits after the slash, so a reply of "\r\n" gives
  // "/0d0a" and an empty reply gives just "/". This way any byte can travel in a URL, even the
  // line breaks that HTTP_request refuses.
  std::string path = "/";
  // The unsigned type matters: with a signed char, a byte of 0x80 or more would shift to a
  // negative index into the digit table.
  for (unsigned char c : reply) (path += hex[c >> 4]) += hex[c & 0xF];
  return path;
}

TEST(MisbehavingServer, RepliesThatAreNotHttp) {
  START_SERVER(server, "reply");
  // The offending line is shown right-aligned in 50 columns. An empty line is therefore 50 spaces,
  // while the SMTP greeting takes 30 characters once its CR and LF are escaped to four, which
  // leaves the 20 spaces of pad.substr(30).
  const std::string pad(50, ' ');
  struct Case {
    std::string reply;
    int32_t status;
    std::string message;
  } cases[] = {
      // Closes after reading the request, without a word.
      {"", 0, "Couldn't parse HTTP header line: " + pad},
      // The server's bytes are shown escaped.
      {"220 smtp.example.org ESMTP\r\n", 0,
       "Couldn't parse HTTP header line: " + pad.substr(30) + "220 smtp.example.org ESMTP\\r\\n"},
      // Closes in the middle of the header: no blank line.
      {"HTTP/1.1 200 OK\r\nContent-Le", 200, "Couldn't find end of HTTP header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    // Created anew for each case, which empties the shared list, so the check below can demand
    // exactly one error.
    CapturedReports reports;
    Request req;
    std::string url = loopback_url(server.port(), reply_path(c.reply));
    // The result is 1 although the request failed: here the exchange itself took place, and the
    // trouble with the reply is told by `failed` and the message.
    EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
    EXPECT_EQ(req.failed, 1);
    EXPECT_EQ(req.message(), c.message);
    EXPECT_EQ(reports.at(errError), std::vector<std::string>{c.message});
    // In the truncated case the status line was complete, so 200 is kept even though the header
    // never ended.
    EXPECT_EQ(req.status, c.status);
    // `response` stays null as no body was found, while the raw bytes remain readable through
    // response_buf and response_len.
    EXPECT_EQ(req.response, nullptr);
    EXPECT_EQ(std::string(req.response_buf, req.response_len), c.reply);
  }
}

TEST(MisbehavingServer, ResetAfterTheRequestIsAReceiveError) {
  START_SERVER(server, "reset");
  CapturedReports reports;
  Request req;
  std::string url = loopback_url(server.port(), "/");
  // An error while receiving still gives 1, unlike an error while sending, which gives 0.
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(req.failed, 1);
  std::vector<std::string> errors = reports.at(errError);
  // The size is asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "recv(127.0.0.1) error: " + system_socket_text(socket_errors().reset));
  // The request keeps just its latest failure, so the receive error can be found in the reports
  // but no longer in the message.
  EXPECT_EQ(errors[1], req.message());  // then nothing to parse
}

TEST(MisbehavingServer, ClosingBeforeReadingFailsTheSend) {
  START_SERVER(server, "drop");
  CapturedReports reports;
  Request req;
  // Far more than the socket buffers hold, so the send meets the closed end.
  std::string data(64 << 20, 'u');
  std::string url = loopback_url(server.port(), "/");
  // 64 << 20 is 67108864 bytes, which fits the int32_t length. The result is 0 because the request
  // never went out whole.
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "POST", nullptr, data.data(),
                         static_cast<int32_t>(data.size())),
            0);
  EXPECT_EQ(req.failed, 1);
  std::string m = req.message();
  // Which error comes depends on timing: a send can meet the pending reset itself, or come after
  // the connection is already known to be broken. Both are accepted.
  EXPECT_TRUE(m == "send(127.0.0.1) error: " + system_socket_text(socket_errors().broken_pipe) ||
              m == "send(127.0.0.1) error: " + system_socket_text(socket_errors().reset))
      << m;
}

TEST(MisbehavingServer, SilentServerTimesOut) {
  START_SERVER(server, "silent");
  TimeoutGuard timeout;
  HTTP_set_timeout(200);
  CapturedReports reports;
  Request req;
  std::string url = loopback_url(server.port(), "/");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
  auto took = std::chrono::steady_clock::now() - start;
  // The bound is far above the 200 ms time-out so that a busy machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(10));  // not the default of waiting for ever
  EXPECT_EQ(req.failed, 1);
  std::vector<std::string> errors = reports.at(errError);
  ASSERT_FALSE(errors.empty());
  // Just the first report is compared, since a failure to parse the missing reply may follow it
  // and replace the message.
  EXPECT_EQ(errors[0], "recv(127.0.0.1) error: Connection timed out");
}

// A peer that stops reading: the send waits for room only as long as the
// time-out, even when the socket was ready for part of the data.
TEST(MisbehavingServer, SendToAPeerThatStopsReadingTimesOut) {
  START_SERVER(server, "deaf");
  TimeoutGuard timeout;
  HTTP_set_timeout(300);
  CapturedReports reports;
  Request req;
  std::string data(64 << 20, 'u');  // far more than the socket buffers hold
  std::string url = loopback_url(server.port(), "/");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "POST", nullptr, data.data(),
                         static_cast<int32_t>(data.size())),
            0);
  // A generous bound again: it tells a send that gives up from one that hangs, and does not
  // measure the 300 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(req.message(), "send(127.0.0.1) error: Connection timed out");
}

// Restores the request limits.
struct LimitsGuard {
  int32_t deadline = HTTP_get_deadline();
  int64_t max_response = HTTP_get_max_response();
  // Both limits are process-wide, so leaving either one set would cut off requests in later tests.
  ~LimitsGuard() {
    HTTP_set_deadline(deadline);
    HTTP_set_max_response(max_response);
  }
};

// A server that sends a byte every 200 ms never runs into the time-out of
// each receive; the overall deadline cuts it off.
TEST(Limits, ADrippingServerIsCutAtTheDeadline) {
  START_SERVER(server, "drip");
  LimitsGuard limits;
  // Checked before the limit is changed; it holds in a shared process only if earlier tests put
  // the deadline back.
  EXPECT_EQ(HTTP_get_deadline(), 0) << "off by default";
  // At one byte every 200 ms, about five bytes arrive before the deadline, and each receive
  // succeeds well within its own time.
  HTTP_set_deadline(1000);
  CapturedReports reports;
  Request req;
  std::string url = loopback_url(server.port(), "/");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the deadline and not some earlier error ended the request; the 100
  // ms of slack allows for differences in timing.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5)) << "the server drips for 20 s";
  EXPECT_EQ(req.failed, 1);
  EXPECT_EQ(req.message(), "recv(127.0.0.1) error: deadline of 1000 ms passed");
  // Exactly one report: after the deadline no parse error follows, so the message still names the
  // real cause. A reset connection, by contrast, reports twice.
  EXPECT_EQ(reports.at(errError), std::vector<std::string>{req.message()});
}

TEST(Limits, AResponseLargerThanTheMaximumIsCut) {
  START_SERVER(server, "echo");
  LimitsGuard limits;
  EXPECT_EQ(HTTP_get_max_response(), 0) << "off by default";
  std::string url = loopback_url(server.port(), "/a-path-that-makes-the-echo-long-enough");
  {
    Request req;
    EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
    EXPECT_EQ(req.failed, 0) << req.message();
  }
  HTTP_set_max_response(100);
  CapturedReports reports;
  Request req;
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(req.failed, 1);
  EXPECT_EQ(req.message(), "recv(127.0.0.1) error: response longer than 100 bytes");
  EXPECT_EQ(strlen(req.response_buf), 100u);
  HTTP_set_max_response(-1);
  EXPECT_EQ(HTTP_get_max_response(), 0);
  HTTP_set_deadline(-1);
  EXPECT_EQ(HTTP_get_deadline(), 0);
  HTTP_set_deadline(1);
  EXPECT_EQ(HTTP_get_deadline(), 1);
}

TEST(Timeout, SettingIsProcessWideAndNeverNegative) {
  TimeoutGuard timeout;
  struct Case {
    int32_t set, get;
  } cases[] = {{0, 0}, {1, 1}, {200, 200}, {-5, 0}, {INT32_MAX, INT32_MAX}};
  for (const Case& c : cases) {
    HTTP_set_timeout(c.set);
    EXPECT_EQ(HTTP_get_timeout(), c.get) << c.set;
  }
}

TEST(Timeout, ConnectThatHangsTimesOut) {
  StuckListener listener;
  if (!listener.start()) GTEST_SKIP() << "this system accepts connections beyond a full backlog";
  TimeoutGuard timeout;
  HTTP_set_timeout(200);
  CapturedReports reports;
  Request req;
  std::string url = loopback_url(listener.port(), "/");
  // The time-out covers connecting too, and a connection that was never made gives 0.
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 0);
  EXPECT_EQ(req.message(), "connect(127.0.0.1) error: Connection timed out");
}

TEST(Connection, RefusedPortFailsWithTheSystemText) {
  int port = closed_loopback_port();
  // Port 0 would mean that there is no closed port to try, and the rest of the test would prove
  // nothing.
  ASSERT_NE(port, 0);
  CapturedReports reports;
  Request req;
  std::string url = loopback_url(port, "/");
  EXPECT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 0);
  EXPECT_EQ(req.failed, 1);
  EXPECT_EQ(req.message(), "connect(127.0.0.1) error: " + system_socket_text(socket_errors().refused));
  EXPECT_EQ(req.response_buf, nullptr);
  // The address list is kept until destroy, which frees it with the rest.
  EXPECT_NE(req.addr, nullptr);
  // Destroyed by hand to look at the fields afterwards. The destructor of `req` destroys it once
  // more, so a second call must find null pointers and `started` at 0 and do no harm.
  HTTP_Request_destroy(&req);
  EXPECT_EQ(req.addr, nullptr);
  EXPECT_EQ(req.failmsg, nullptr);
  EXPECT_EQ(req.started, 0);
}

// Two addresses that both fail, in either order: the message tells the
// error of the last one.
TEST(Connection, FailureNamesTheLastAddressError) {
  // Static, like v6_first below, so that the resolver lambda can read it without a capture.
  static int port;
  port = closed_loopback_port();
  static bool v6_first;
  SocketOpsGuard guard;
  socket_ops.resolve = [](const char*, const char*, const addrinfo*, addrinfo** list) {
    // One IPv4 and one IPv6 entry (made by hand: the system may lack IPv6).
    static sockaddr_in v4;
    // The entries are static because the list is used after the resolver has returned. They are
    // filled again on each call, as the two cases link them in opposite orders.
    static sockaddr_in6 v6;
    static addrinfo a, b;
    v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v6 = {};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    a = {};
    a.ai_family = AF_INET;
    a.ai_socktype = SOCK_STREAM;
    a.ai_addr = reinterpret_cast<sockaddr*>(&v4);
    a.ai_addrlen = sizeof v4;
    // The copy takes over the socket type; the family, address and length are then replaced.
    b = a;
    b.ai_family = AF_INET6;
    b.ai_addr = reinterpret_cast<sockaddr*>(&v6);
    b.ai_addrlen = sizeof v6;
    addrinfo* first = v6_first ? &b : &a;
    addrinfo* second = v6_first ? &a : &b;
    // Both links are set on each call, so no link from the previous order can turn the list into a
    // loop.
    first->ai_next = second;
    second->ai_next = nullptr;
    *list = first;
    return 0;
  };
  // The entries are static and were not allocated by getaddrinfo, so the system's own release
  // function must not get them.
  socket_ops.free_list = [](addrinfo*) {};
  // IPv6 sockets cannot be made here.
  socket_ops.open = [](int family, int type, int protocol) {
    if (family == AF_INET6) {
      errno = socket_errors().family_unsupported;
      return -1;
    }
    // Goes to the system's table and not through socket_ops.open, which is this very function and
    // would call itself without end.
    return system_socket_ops().open(family, type, protocol);
  };
  struct Case {
    bool v6_first;
    std::string message;
  } cases[] = {
      {true, "connect(localhost) error: " + system_socket_text(socket_errors().refused)},
      {false, "socket(localhost) error: " +
                  system_socket_text(socket_errors().family_unsupported)},
  };
  for (const Case& c : cases) {
    // With IPv6 first, the socket error comes first and the refused IPv4 connection last, so the
    // message names connect. The other way round, the socket error is last and wins.
    v6_first = c.v6_first;
    CapturedReports reports;
    Request req;
    // The port in the URL plays no part, since the resolver above puts the closed port into both
    // addresses.
    EXPECT_EQ(HTTP_request(&req, "http://localhost:1/", "GET", nullptr, nullptr, 0), 0);
    EXPECT_EQ(req.message(), c.message);
  }
}

TEST(Connection, ResolverFailureTellsTheResolverText) {
  SocketOpsGuard guard;
  socket_ops.resolve = [](const char*, const char*, const addrinfo*, addrinfo**) {
    return resolver_system_failure(socket_errors().network_down);
  };
  CapturedReports reports;
  Request req;
  EXPECT_EQ(HTTP_request(&req, "http://example.org/", "GET", nullptr, nullptr, 0), 0);
  // The expected text is that of the underlying system error, after the host name from the URL.
  EXPECT_EQ(req.message(), "getaddrinfo(example.org) failed: " +
                               system_socket_text(socket_errors().network_down));
}

// ---- Refused before anything is sent -----------------------------------------

TEST(Refusal, LineBreaksAndBadLengthsNeverReachTheNetwork) {
  SocketOpsGuard guard;
  static int resolved;
  // Reset by hand because a static keeps its count when the test is repeated in one process.
  resolved = 0;
  socket_ops.resolve = [](const char*, const char*, const addrinfo*, addrinfo**) {
    ++resolved;
    // Failing here stops a request that does get this far before it opens a socket.
    return EAI_NONAME;
  };
  struct Case {
    const char* url;
    const char* verb;
    const char* content_type;
    const char* data;
    int32_t datalen;
    const char* message;
  } cases[] = {
      {"http://h/a\r\nX-Injected: 1", "GET", nullptr, nullptr, 0,
       "HTTP_request: the URL contains CR, LF or NUL"},
      {"http://h\n.example/", "GET", nullptr, nullptr, 0,
       "HTTP_request: the URL contains CR, LF or NUL"},
      {"http://h:80\r/", "GET", nullptr, nullptr, 0,
       "HTTP_request: the URL contains CR, LF or NUL"},
      {"http://h/", "GET /x HTTP/1.0\r\n\r\nGET", nullptr, nullptr, 0,
       "HTTP_request: the verb contains CR, LF or NUL"},
      {"http://h/", "POST", "text/plain\r\nX-Injected: 1", "d", 1,
       "HTTP_request: the content type contains CR, LF or NUL"},
      {"http://h/", "POST", nullptr, "d", -1, "HTTP_request: invalid data length -1"},
      {nullptr, "GET", nullptr, nullptr, 0, "HTTP_request: no URL"},
      {"http://h/", nullptr, nullptr, nullptr, 0, "HTTP_request: no verb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CapturedReports reports;
    Request req;
    // The first three cases put the line break in the path, the host and the port in turn, so a
    // check of just one part of the URL would not pass.
    EXPECT_EQ(HTTP_request(&req, c.url, c.verb, c.content_type, c.data, c.datalen), 0);
    EXPECT_EQ(req.failed, 1);
    EXPECT_EQ(req.message(), c.message);
    EXPECT_EQ(reports.at(errError), std::vector<std::string>{c.message});
    // No informational report either: the refusal comes before the request announces anything.
    EXPECT_TRUE(reports.at(errInfo).empty());
  }
  EXPECT_EQ(resolved, 0);
  // A negative length without data is not used at all.
  Request req;
  // With data "d" a length of -1 was refused above; with null data it passes the checks, and the
  // single call to the resolver proves it.
  HTTP_request(&req, "http://h/", "GET", nullptr, nullptr, -1);
  EXPECT_EQ(resolved, 1);
}

TEST(Refusal, NullRequestIsABug) {
  CapturedReports reports;
  EXPECT_EQ(HTTP_request(nullptr, "http://h/", "GET", nullptr, nullptr, 0), 0);
  // There is no record to hold a failure, so the report at the bug level and the result of 0 are
  // the only signs.
  EXPECT_EQ(reports.at(errShowBug), std::vector<std::string>{"HTTP_request: no request record"});
}

// ---- Recording failures ------------------------------------------------------

TEST(FailureRecord, KeepsTheLastTextCutAt255) {
  CapturedReports reports;
  Request req;
  req.started = 1;  // so that destroy frees what is recorded
  req_log_fail(&req, "first %d", 1);
  req_log_fail(&req, "second %s", "text");
  EXPECT_EQ(req.failed, 1);
  EXPECT_EQ(req.message(), "second text");
  std::string long_text(300, 'L');
  req_log_fail(&req, "%s", long_text.c_str());
  // 300 characters are cut to 255, and the new text replaces the shorter one recorded before.
  EXPECT_EQ(req.message(), std::string(255, 'L'));
  // The request keeps one text, but each of the three calls makes its own report.
  ASSERT_EQ(reports.at(errError).size(), 3u);
  EXPECT_EQ(reports.at(errError)[1], "second text");
}

// The socket library would not start: the failure text is the request's
// only belonging, and destroy frees it.
TEST(Lifecycle, DestroyFreesTheFailureOfARequestWhoseSocketsDidNotStart) {
  SocketOpsGuard guard;
  // A non-zero result from startup makes the request fail before `started` is set.
  socket_ops.startup = [] { return 10091; };
  CapturedReports reports;
  // A plain record rather than the self-cleaning Request, so that the one call to destroy below is
  // the call under test.
  HTTPRequest req;
  HTTP_Request_init(&req);
  EXPECT_EQ(HTTP_request(&req, "http://127.0.0.1:9/", "GET", nullptr, nullptr, 0), 0);
  EXPECT_EQ(req.started, 0);
  ASSERT_NE(req.failmsg, nullptr);
  HTTP_Request_destroy(&req);
  EXPECT_EQ(req.failmsg, nullptr);
}

// Every start of the socket library is matched by one clean-up, when the
// request is destroyed: also after a request that failed once started,
// never for one whose start failed.
TEST(Lifecycle, EveryStartIsMatchedByOneCleanup) {
  static int starts, cleanups;
  starts = cleanups = 0;
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {"HTTP/1.1 200 OK\r\n\r\n"};
  peer.install(guard);
  socket_ops.startup = [] { return ++starts, 0; };
  socket_ops.cleanup = [] { return ++cleanups, 0; };
  CapturedReports reports;
  {
    Request req;
    EXPECT_EQ(HTTP_request(&req, "http://127.0.0.1:9/", "GET", nullptr, nullptr, 0), 1);
    EXPECT_EQ(cleanups, 0);
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(cleanups, 1);
  {
    Request req;
    EXPECT_EQ(HTTP_request(&req, "http://127.0.0.1:9/", "GET\r\n", nullptr, nullptr, 0), 0);
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(cleanups, 2);
  socket_ops.startup = [] { return ++starts, 10091; };
  {
    Request req;
    EXPECT_EQ(HTTP_request(&req, "http://127.0.0.1:9/", "GET", nullptr, nullptr, 0), 0);
  }
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(cleanups, 2);
}

TEST(Lifecycle, DestroyOfAnUnstartedRequestDoesNothing) {
  HTTPRequest req;
  HTTP_Request_init(&req);
  EXPECT_EQ(req.failed, 0);
  EXPECT_EQ(req.failmsg, nullptr);
  EXPECT_EQ(req.response, nullptr);
  EXPECT_EQ(req.response_buf, nullptr);
  EXPECT_EQ(req.status_string, nullptr);
  EXPECT_EQ(req.addr, nullptr);
  // A marker: destroy must leave a request that never started as it is, so the 7 has to survive.
  req.status = 7;
  HTTP_Request_destroy(&req);
  EXPECT_EQ(req.status, 7);
}

}  // namespace
