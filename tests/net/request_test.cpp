// The request as it goes on the wire, checked byte for byte by a server that
// echoes what it received; URL splitting and the port of the scheme's
// service; address lists where the first address does not answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/http_test_util.h"
#include "net/net_platform.h"
#include "pelikram/net/networkutil.h"

using namespace pk;
using namespace pk_test;

namespace {

// Checks what HTTP_request sends, and which address and port it picks. The EchoServer tests share
// one server that returns the received request as the response body, so a request can be compared
// as text; without that server they are skipped. Some tests hold a SocketOpsGuard while they
// replace entries of the global socket_ops, to put a failing address first or to shorten receives.
// The UrlSplitting tests connect to nothing: their resolver records its arguments and fails, and
// the results are read from last_resolved() and the captured reports.
class EchoServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer;
    std::string why;
    if (!server_->start({"echo"}, &why)) {
      delete server_;
      server_ = nullptr;
      why_ = why;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Skipping here keeps the test body from running, so port() and port_text() can rely on
    // server_ being set.
    if (!server_) GTEST_SKIP() << "no echo server: " << why_;
  }
  static int port() { return server_->port(); }
  static std::string port_text() { return std::to_string(server_->port()); }

  static TestServer* server_;
  static std::string why_;
};
TestServer* EchoServer::server_ = nullptr;
std::string EchoServer::why_;

TEST_F(EchoServer, SendsTheHeaderLinesExactly) {
  const std::string p = port_text();
  const std::string long_path = "/" + std::string(3000, 'p');
  // The length is given because the text holds a zero byte, where a plain C string would end. The
  // seven bytes are a, zero, b, CR, LF, c and 0xff.
  const std::string binary("a\0b\r\nc\xff", 7);
  struct Case {
    std::string url;
    const char* verb;
    const char* content_type;
    const char* data;
    int32_t datalen;
    std::string expected;
  } cases[] = {
      {"http://127.0.0.1:" + p + "/some/path?q=1", "GET", nullptr, nullptr, 0,
       "GET /some/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\n\r\n"},
      // No scheme and no path: the path is "/" and the port still in Host.
      {"127.0.0.1:" + p, "GET", nullptr, nullptr, 0,
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\n\r\n"},
      {"http://127.0.0.1:" + p + "/form", "POST", "application/x-www-form-urlencoded", "a=1&b=2", 7,
       "POST /form HTTP/1.1\r\nHost: 127.0.0.1:" + p +
           "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 7\r\n\r\na=1&b=2"},
      // A body without a content type: Content-Length only.
      {"http://127.0.0.1:" + p + "/", "PUT", nullptr, binary.data(), 7,
       "PUT / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\nContent-Length: 7\r\n\r\n" +
           binary},
      // Data of length 0 still announces its length; no data, no length.
      {"http://127.0.0.1:" + p + "/", "POST", "text/plain", "", 0,
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + p +
           "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
      {"http://127.0.0.1:" + p + "/", "POST", "text/plain", "x", 1,
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + p +
           "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx"},
      // Far beyond 512 bytes of header: nothing is cut.
      {"http://127.0.0.1:" + p + long_path, "DELETE", nullptr, nullptr, 0,
       "DELETE " + long_path + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, so that the 3000-character path does not fill the failure message.
    SCOPED_TRACE(c.url.substr(0, 60));
    CapturedReports reports;
    Request req;
    ASSERT_EQ(HTTP_request(&req, c.url.c_str(), c.verb, c.content_type, c.data, c.datalen), 1);
    EXPECT_EQ(req.failed, 0) << req.message();
    EXPECT_EQ(req.failmsg, nullptr);
    EXPECT_EQ(req.started, 1);
    EXPECT_EQ(req.status, 200);
    EXPECT_EQ(req.reason(), "OK");
    // The body is the request exactly as the server received it, so header order, line ends and
    // data are all checked at once.
    EXPECT_EQ(req.body(), c.expected);
    EXPECT_EQ(req.response[req.response_len], '\0');
    EXPECT_TRUE(reports.at(errError).empty());
  }
}

TEST_F(EchoServer, ReportsServerPortAndPath) {
  if (const std::string why = localhost_missing(); !why.empty()) GTEST_SKIP() << why;
  CapturedReports reports;
  Request req;
  std::string url = "http://localhost:" + port_text() + "/a/b?c";
  ASSERT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
  // A successful request leaves exactly one report in all, whatever its level, and this is it.
  ASSERT_EQ(reports.all().size(), 1u);
  EXPECT_EQ(reports.all()[0].level, errInfo);
  EXPECT_EQ(reports.all()[0].text, "server localhost port " + port_text() + " path /a/b?c");
}

TEST_F(EchoServer, LargeBodyIsSentAndTheWholeAnswerRead) {
  // Several megabytes both ways: the send loop and the growing receive
  // buffer, with bytes that differ from position to position.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  uint32_t state = 12345;
  // Keeps the top byte of the state, bits 24 to 31, which repeats far later than the low bits
  // would.
  for (char& c : data) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  Request req;
  std::string url = loopback_url(port(), "/upload");
  ASSERT_EQ(HTTP_request(&req, url.c_str(), "POST", nullptr, data.data(), static_cast<int32_t>(data.size())), 1);
  EXPECT_EQ(req.failed, 0) << req.message();
  std::string body = req.body();
  // The echoed request holds header lines as well as the data, so it must be longer. This also
  // keeps the subtraction below from wrapping around.
  ASSERT_GT(body.size(), data.size());
  EXPECT_TRUE(body.compare(body.size() - data.size(), data.size(), data) == 0);
  EXPECT_EQ(req.response[req.response_len], '\0');
}

TEST_F(EchoServer, AddressesThatFailAreSkippedInOrder) {
  // The name resolves to ::1 (nobody listens there), another refusing
  // address, and only then 127.0.0.1, where the server is.
  static std::string port;
  // The two replacements below capture nothing, so what they share with the test, this port and
  // `tail`, has to be static.
  port = port_text();
  static addrinfo* tail = nullptr;
  SocketOpsGuard guard;
  socket_ops.resolve = [](const char* host, const char*, const addrinfo* hints, addrinfo** list) {
    int rc = system_socket_ops().resolve("::1", "9", hints, list);
    if (rc != 0) rc = system_socket_ops().resolve("127.0.0.3", "9", hints, list);
    if (rc != 0) return rc;
    rc = system_socket_ops().resolve("127.0.0.1", port.c_str(), hints, &tail);
    if (rc != 0) return rc;
    addrinfo* last = *list;
    while (last->ai_next) last = last->ai_next;
    // Joins the two results into one list, with the server's address last, so it is reached only
    // after those before it have failed.
    last->ai_next = tail;
    return 0;
  };
  socket_ops.free_list = [](addrinfo* list) {
    // The joined list came from two resolver calls, and each result must be freed on its own.
    // Cutting the link first keeps the first free from running on into `tail`, which the second
    // one releases.
    for (addrinfo* a = list; a; a = a->ai_next)
      if (a->ai_next == tail) a->ai_next = nullptr;
    system_socket_ops().free_list(list);
    system_socket_ops().free_list(tail);
  };
  {
    Request req;
    // The addresses that failed on the way leave no trace in the result: the call answers 1 and
    // `failed` is 0.
    ASSERT_EQ(HTTP_request(&req, "http://localhost/x", "GET", nullptr, nullptr, 0), 1) << req.message();
    EXPECT_EQ(req.failed, 0);
    EXPECT_EQ(req.status, 200);
    EXPECT_EQ(req.body().substr(0, 9), "GET /x HT");
  }
}

// A name, without a scheme: it goes into Host as written.
TEST_F(EchoServer, LocalhostReachesAServerOnIPv4) {
  if (const std::string why = localhost_missing(); !why.empty()) GTEST_SKIP() << why;
  const std::string p = port_text();
  Request req;
  std::string url = "localhost:" + p + "/x";
  ASSERT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1) << req.message();
  EXPECT_EQ(req.status, 200);
  EXPECT_EQ(req.body(),
            "GET /x HTTP/1.1\r\nHost: localhost:" + p + "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\n\r\n");
}

TEST_F(EchoServer, SmallReceivesAddUp) {
  // Receives that hand over at most a few bytes at a time.
  SocketOpsGuard guard;
  socket_ops.recv = [](int fd, void* buf, size_t len, int timeout) {
    // With at most 7 bytes a call, the 20000 bytes of data alone take at least 2858 receives, so
    // the response must be put together from many small pieces.
    return system_socket_ops().recv(fd, buf, len < 7 ? len : 7, timeout);
  };
  std::string data(20000, 'd');
  Request req;
  std::string url = loopback_url(port(), "/");
  ASSERT_EQ(HTTP_request(&req, url.c_str(), "POST", nullptr, data.data(), 20000), 1);
  EXPECT_EQ(req.failed, 0) << req.message();
  std::string body = req.body();
  // A body shorter than the data would make the start position below wrap around and substr throw,
  // so the test stops here instead.
  ASSERT_GE(body.size(), data.size());
  EXPECT_EQ(body.substr(body.size() - data.size()), data);
}

// Starts its own server, because the shared one is not in IPv6 mode; a machine where that fails
// skips the test. The brackets of the URL must come back in Host, though the resolver gets the
// address without them, as the UrlSplitting cases show.
TEST(Ipv6Server, BracketedAddressIsResolvedAndSentInHost) {
  TestServer server;
  std::string why;
  if (!server.start({"--ipv6", "echo"}, &why)) GTEST_SKIP() << "no IPv6 loopback server: " << why;
  std::string p = std::to_string(server.port());
  Request req;
  std::string url = "http://[::1]:" + p + "/six";
  ASSERT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1) << req.message();
  EXPECT_EQ(req.body(), "GET /six HTTP/1.1\r\nHost: [::1]:" + p + "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\n\r\n");
}

// ---- URL splitting and ports, seen through the report and the resolver ----

struct Resolved {
  std::string host, port;
};

// Resolution that records what it was asked and fails, so that nothing is
// connected.
Resolved& last_resolved() {
  // Static, so that a replacement that captures nothing can reach it. It keeps its values from one
  // request to the next, and each resolution overwrites both.
  static Resolved r;
  return r;
}

// The unused parameter makes the caller hold a guard, since the replaced entry stays in socket_ops
// after this function returns.
void record_resolution(SocketOpsGuard&) {
  socket_ops.resolve = [](const char* host, const char* port, const addrinfo*, addrinfo**) {
    // Copies both texts into strings, so that they can be read after the request has ended.
    last_resolved() = {host, port};
    return EAI_NONAME;
  };
}

TEST(UrlSplitting, HostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"http://example.org:8080/x/y", "example.org", "8080", "/x/y"},
      {"example.org:8080/x", "example.org", "8080", "/x"},
      {"example.org", "example.org", "80", "/"},
      {"example.org/", "example.org", "80", "/"},
      {"gopher://example.org:70", "example.org", "70", "/"},
      {"http://example.org:8080/a:b//c?d=e://f", "example.org", "8080", "/a:b//c?d=e://f"},
      {"http://[::1]:81/v6", "::1", "81", "/v6"},
      {"[fe80::1]/v6", "fe80::1", "80", "/v6"},
      {"http://", "", "80", "/"},
  };
  SocketOpsGuard guard;
  record_resolution(guard);
  // Fixes http at 80 whatever the machine's service table says. Other names get -1, so the gopher
  // URL yields 70 only through its explicit port.
  socket_ops.service_port = [](const char* name, const char*) { return strcmp(name, "http") == 0 ? 80 : -1; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CapturedReports reports;
    Request req;
    // The answer is 0 for each case because the resolver always fails; the splitting has been done
    // and reported by then.
    EXPECT_EQ(HTTP_request(&req, c.url, "GET", nullptr, nullptr, 0), 0);
    std::string port = c.port;
    std::vector<std::string> info = reports.at(errInfo);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], std::string("server ") + c.host + " port " + port + " path " + c.path);
    EXPECT_EQ(last_resolved().host, c.host);
    EXPECT_EQ(last_resolved().port, port);
    EXPECT_EQ(req.message(), std::string("getaddrinfo(") + c.host + ") failed: " + system_no_such_name_text());
  }
}

TEST(UrlSplitting, SchemeWithoutPortUsesItsServicePort) {
  SocketOpsGuard guard;
  record_resolution(guard);
  socket_ops.service_port = [](const char* name, const char* proto) {
    EXPECT_STREQ(proto, "tcp");
    // Even http is unknown here, so 70 can come only from looking up the URL's own scheme.
    return strcmp(name, "gopher") == 0 ? 70 : -1;
  };
  CapturedReports reports;
  Request req;
  HTTP_request(&req, "gopher://example.org/1", "GET", nullptr, nullptr, 0);
  EXPECT_EQ(last_resolved().port, "70");
  EXPECT_TRUE(reports.at(errError).size() == 1);  // only the resolver's failure
}

TEST(UrlSplitting, UnknownSchemeFallsBackTo80AfterAnError) {
  SocketOpsGuard guard;
  // Only the resolver is replaced; the scheme is looked up by the regular service_port, with a
  // name that no service table should hold.
  record_resolution(guard);
  CapturedReports reports;
  Request req;
  HTTP_request(&req, "nosuchscheme-pk://example.org/", "GET", nullptr, nullptr, 0);
  EXPECT_EQ(last_resolved().port, "80");
  std::vector<std::string> errors = reports.at(errError);
  // The failed service lookup is reported first and does not end the request; the resolver's
  // failure with port 80 is the second error.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "getservbyname(nosuchscheme-pk) failed: unknown service");
}

TEST(UrlSplitting, HttpSchemeUsesTheSystemServiceTable) {
  const int http_port = system_http_port();
  // A missing entry is a reason to skip only where no package could supply it. Where
  // kServiceTablePackage names one, the assertion below fails instead and tells what to install.
  if (http_port < 0 && !kServiceTablePackage)
    GTEST_SKIP() << "the system's service table has no http entry";
  ASSERT_GE(http_port, 0) << "the system's service table has no http entry: Debian's " << kServiceTablePackage
                          << " is not installed (bash scripts/setup-debian.sh installs it)";
  SocketOpsGuard guard;
  record_resolution(guard);
  CapturedReports reports;
  Request req;
  HTTP_request(&req, "http://example.org/", "GET", nullptr, nullptr, 0);
  // Compared with the port read straight from the system rather than a fixed 80, so the test
  // follows the machine's own table.
  EXPECT_EQ(last_resolved().port, std::to_string(http_port));
  EXPECT_EQ(reports.at(errError).size(), 1u);  // no service lookup error
}

}  // namespace
