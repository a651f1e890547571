// Reading the response: the status line, the header end, the growing
// receive buffer and its limit, driven by a scripted peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/http_test_util.h"
#include "net/net_platform.h"
#include "pelikram/net/networkutil.h"
#include "pelikram/net/networkutil_internal.h"

using namespace pk;
using namespace pk_test;
using namespace std::string_literals;

namespace {

// Runs one request against a peer that answers `reply` in one piece.
struct Exchange {
  SocketOpsGuard guard;
  FakePeer peer;
  CapturedReports reports;
  Request req;
  int32_t result = -1;

  explicit Exchange(std::vector<std::string> chunks, int recv_errno = 0) {
    peer.chunks = std::move(chunks);
    peer.recv_errno = recv_errno;
    peer.install(guard);
    result = HTTP_request(&req, "http://127.0.0.1:8080/p", "GET", nullptr, nullptr, 0);
  }
  std::vector<std::string> errors() const { return reports.at(errError); }
};

TEST(StatusLine, ParsesCodeReasonAndBody) {
  const std::string reason70(70, 'r');
  struct Case {
    std::string reply;
    int32_t status;
    std::string reason;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello", 200, "OK", "hello"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", 404, "Not Found", ""},
      {"HTTP/2.5 301 Moved Permanently\r\nLocation: /x\r\n\r\n<a>", 301, "Moved Permanently",
       "<a>"},
      // An empty reason stays empty instead of reaching into the next line.
      {"HTTP/1.1 204 \r\nServer: x\r\n\r\n", 204, "", ""},
      {"HTTP/1.1 204\r\nServer: x\r\n\r\n", 204, "", ""},
      // At most 63 characters of reason.
      {"HTTP/1.1 500 " + reason70 + "\r\n\r\nb", 500, reason70.substr(0, 63), "b"},
      // Zero bytes: in a header line (the end is still found) and in the body.
      {"HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\nbo\0dy"s, 200, "OK", "bo\0dy"s},
      // The first blank line ends the header; later ones are body.
      {"HTTP/1.1 200 OK\r\n\r\n\r\n\r\n", 200, "OK", "\r\n\r\n"},
      // Leniencies of the pattern: spaces around numbers, any version.
      {"HTTP/ 10. 0   200   Fine\r\n\r\n", 200, "Fine", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply.substr(0, 40)));
    Exchange x({c.reply});
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(x.req.failed, 0) << x.req.message();
    EXPECT_EQ(x.req.status, c.status);
    EXPECT_EQ(x.req.reason(), c.reason);
    ASSERT_NE(x.req.response, nullptr);
    EXPECT_EQ(x.req.body(), c.body);
    EXPECT_EQ(x.req.response + x.req.response_len, x.req.response_buf + c.reply.size());
    EXPECT_EQ(x.req.response[x.req.response_len], '\0');
  }
}

// The message shows the server's bytes escaped, right-aligned in 50
// columns as before: no raw line break or terminal control reaches a log.
std::string unparsable(const std::string& shown) {
  return "Couldn't parse HTTP header line: " +
         std::string(shown.size() < 50 ? 50 - shown.size() : 0, ' ') + shown;
}

TEST(StatusLine, UnparsableLineIsRecordedAndTheDataKept) {
  struct Case {
    std::string reply;
    std::string message;
  } cases[] = {
      {"", unparsable("")},
      {"SSH-2.0-OpenSSH\r\n", unparsable("SSH-2.0-OpenSSH\\r\\n")},
      {"HTTP/1.1 OK 200\r\n\r\n", unparsable("HTTP/1.1 OK 200\\r\\n\\r\\n")},
      {"http/1.1 200 OK\r\n\r\n", unparsable("http/1.1 200 OK\\r\\n\\r\\n")},
      {"HTTP/1 200 OK\r\n\r\n", unparsable("HTTP/1 200 OK\\r\\n\\r\\n")},
      // A code too large for 32 bits does not parse.
      {"HTTP/1.1 99999999999 OK\r\n\r\n", unparsable("HTTP/1.1 99999999999 OK\\r\\n\\r\\n")},
      // Nor a negative one, or one on the next line.
      {"HTTP/1.1 -7 odd\r\n\r\n", unparsable("HTTP/1.1 -7 odd\\r\\n\\r\\n")},
      {"HTTP/1.1 +200 OK\r\n\r\n", unparsable("HTTP/1.1 +200 OK\\r\\n\\r\\n")},
      {"HTTP/1.1\r\n200 OK\r\n\r\n", unparsable("HTTP/1.1\\r\\n200 OK\\r\\n\\r\\n")},
      {"HTTP/1.1 200OK\r\n\r\n", unparsable("HTTP/1.1 200OK\\r\\n\\r\\n")},
      // Control bytes and other bytes outside printable ASCII are escaped.
      {"\x1b[2J\xff\\", unparsable("\\x1b[2J\\xff\\\\")},
      // The message keeps at most 255 characters.
      {std::string(400, 'z'), "Couldn't parse HTTP header line: " + std::string(255 - 33, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply.substr(0, 40)));
    Exchange x({c.reply});
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(x.req.failed, 1);
    EXPECT_EQ(x.req.message(), c.message);
    EXPECT_EQ(x.errors(), std::vector<std::string>{c.message});
    EXPECT_EQ(x.req.response, nullptr);
    EXPECT_EQ(x.req.status, 0);
    EXPECT_EQ(x.req.status_string, nullptr);
    EXPECT_EQ(x.req.response_len, static_cast<int32_t>(c.reply.size()));
    ASSERT_NE(x.req.response_buf, nullptr);
    EXPECT_EQ(std::string(x.req.response_buf, x.req.response_len), c.reply);
  }
}

TEST(StatusLine, MissingHeaderEndKeepsStatusButNoBody) {
  for (std::string reply :
       {"HTTP/1.1 200 OK\r\nServer: x\r\n", "HTTP/1.1 200 OK\n\nbody", "HTTP/1.1 200 OK\r\n\r"}) {
    SCOPED_TRACE(testing::PrintToString(reply));
    Exchange x({reply});
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(x.req.failed, 1);
    EXPECT_EQ(x.req.message(), "Couldn't find end of HTTP header");
    EXPECT_EQ(x.req.status, 200);
    EXPECT_EQ(x.req.response, nullptr);
    EXPECT_EQ(x.req.response_len, static_cast<int32_t>(reply.size()));
  }
}

TEST(Receive, BufferStartsAt8KiBAndDoublesWhenLessThan4KiBAreFree) {
  // Each receive asks for all free space but one byte.
  std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  std::vector<std::string> chunks = {head + std::string(3000 - head.size(), 'a'),
                                     std::string(2000, 'b'), std::string(11383, 'c'),
                                     std::string(1, 'd')};
  Exchange x(chunks);
  // 8192: 3000 used, 5192 free; then 5000 used and 3192 free: 16384;
  // then 16383 used: 32768.
  EXPECT_EQ(x.peer.asked, (std::vector<size_t>{8191, 5191, 11383, 16384, 16383}));
  EXPECT_EQ(x.req.failed, 0) << x.req.message();
  EXPECT_EQ(x.req.response_len, 3000 + 2000 + 11383 + 1 - static_cast<int32_t>(head.size()));
}

// Near the limit the buffer still doubles while that stays within the
// limit, and only then takes the last byte for the zero: with a limit of
// twice the first buffer, 8 KiB -> 16 KiB -> 16 KiB + 1.
TEST(Receive, TheBufferDoublesUpToTheLimitThenTakesTheZeroByte) {
  struct LimitGuard {
    size_t saved = http_response_limit;
    ~LimitGuard() { http_response_limit = saved; }
  } limit_guard;
  http_response_limit = 16384;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  Exchange x({head + std::string(5000 - head.size(), 'a'), std::string(11383, 'b'), "c"});
  // 5000 used of 8192: 16384, of which 11383 are asked for; then 16385.
  EXPECT_EQ(x.peer.asked, (std::vector<size_t>{8191, 11383, 1, 1}));
  EXPECT_EQ(x.req.failed, 0) << x.req.message();
  EXPECT_EQ(x.req.response_len, 16384 - static_cast<int32_t>(head.size()));
}

TEST(Receive, ReceiveErrorKeepsWhatArrived) {
  Exchange x({"HTTP/1.1 200 OK\r\n\r\npartial"}, socket_errors().reset);
  EXPECT_EQ(x.result, 1);
  EXPECT_EQ(x.req.failed, 1);
  EXPECT_EQ(x.errors(),
            std::vector<std::string>{"recv(127.0.0.1) error: " +
                                     system_socket_text(socket_errors().reset)});
  EXPECT_EQ(x.req.body(), "partial");
  EXPECT_EQ(x.req.status, 200);
}

TEST(Receive, ResponseLongerThanTheLimitEndsWithAFailure) {
  struct LimitGuard {
    size_t saved = http_response_limit;
    ~LimitGuard() { http_response_limit = saved; }
  } limit_guard;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string reply = head + std::string(20000 - head.size(), 'x');
  struct Case {
    size_t limit;
    bool too_long;
  } cases[] = {{20000, false}, {20001, false}, {100000, false},
               {19999, true},  {1000, true},   {8192, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    http_response_limit = c.limit;
    // Delivered in pieces, so that the buffer has to grow towards the limit.
    std::vector<std::string> chunks;
    for (size_t i = 0; i < reply.size(); i += 3000) chunks.push_back(reply.substr(i, 3000));
    Exchange x(chunks);
    EXPECT_EQ(x.result, 1);
    size_t kept = c.too_long ? c.limit : reply.size();
    EXPECT_EQ(std::string(x.req.response_buf, kept), reply.substr(0, kept));
    EXPECT_EQ(x.req.response_buf[kept], '\0');
    if (c.too_long) {
      EXPECT_EQ(x.req.failed, 1);
      EXPECT_EQ(x.errors(),
                std::vector<std::string>{"recv(127.0.0.1) error: response longer than " +
                                         std::to_string(c.limit) + " bytes"});
      EXPECT_EQ(x.req.body(), reply.substr(head.size(), kept - head.size()));
    } else {
      EXPECT_EQ(x.req.failed, 0) << x.req.message();
      EXPECT_EQ(x.req.response_len, static_cast<int32_t>(reply.size() - head.size()));
    }
  }
}

TEST(Receive, DefaultLimitIsWhatResponseLenCanCount) {
  EXPECT_EQ(http_response_limit, 2147483647u);
}

// ---- The conversation with the peer ----------------------------------------

TEST(Conversation, HeaderThenBodyThenReceiveThenClose) {
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {"HTTP/1.1 201 Created\r\n\r\n"};
  peer.install(guard);
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, "127.0.0.1:81/new", "PUT", "text/plain", "body!", 5), 1);
  EXPECT_EQ(peer.sent,
            "PUT /new HTTP/1.1\r\nHost: 127.0.0.1:81\r\nUser-Agent: PELIKRAM\r\nConnection: "
            "close\r\nContent-Type: text/plain\r\n"
            "Content-Length: 5\r\n\r\nbody!");
  EXPECT_FALSE(peer.sent_after_receive);
  EXPECT_EQ(peer.opened, 1);
  EXPECT_EQ(peer.closed, 1);
  EXPECT_EQ(req.status, 201);
}

// Descriptor 0 is a socket like any other (a program whose standard input
// is closed gets it), and every call goes to the one opened.
TEST(Conversation, DescriptorZeroIsASocketLikeAnyOther) {
  SocketOpsGuard guard;
  FakePeer peer;
  peer.descriptor = 0;
  peer.chunks = {"HTTP/1.1 200 OK\r\n\r\nbody"};
  peer.install(guard);
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, "127.0.0.1:81/", "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(req.failed, 0) << req.message();
  EXPECT_EQ(req.status, 200);
  EXPECT_EQ(std::string(req.response, req.response_len), "body");
  EXPECT_EQ(peer.closed, 1);
  EXPECT_FALSE(peer.other_descriptor);
}

TEST(Conversation, FailedSendClosesAndAnswers0) {
  struct Case {
    size_t fail_after;
    int err;
    std::string message;
  } cases[] = {
      {0, socket_errors().broken_pipe,  // in the header
       "send(127.0.0.1) error: " + system_socket_text(socket_errors().broken_pipe)},
      {70, socket_errors().reset,  // in the body
       "send(127.0.0.1) error: " + system_socket_text(socket_errors().reset)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SocketOpsGuard guard;
    FakePeer peer;
    peer.send_fail_after = c.fail_after;
    peer.send_errno = c.err;
    peer.install(guard);
    CapturedReports reports;
    Request req;
    std::string data(1000, 'q');
    EXPECT_EQ(HTTP_request(&req, "127.0.0.1:81/", "POST", nullptr, data.data(), 1000), 0);
    EXPECT_EQ(req.failed, 1);
    EXPECT_EQ(req.message(), c.message);
    EXPECT_EQ(peer.closed, 1);
    EXPECT_TRUE(peer.asked.empty());
  }
}

TEST(Conversation, PartialSendsAreRepeatedUntilAllIsOut) {
  SocketOpsGuard guard;
  FakePeer peer;
  peer.chunks = {"HTTP/1.1 200 OK\r\n\r\n"};
  peer.max_send = 3;
  peer.install(guard);
  CapturedReports reports;
  Request req;
  std::string data(1001, 'w');
  ASSERT_EQ(HTTP_request(&req, "127.0.0.1:81/", "POST", nullptr, data.data(), 1001), 1);
  EXPECT_EQ(peer.sent,
            "POST / HTTP/1.1\r\nHost: 127.0.0.1:81\r\nUser-Agent: PELIKRAM\r\nConnection: "
            "close\r\nContent-Length: 1001\r\n\r\n" +
                data);
  EXPECT_EQ(req.failed, 0) << req.message();
}

}  // namespace
