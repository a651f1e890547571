// Downloads from Debian's nginx, started with its own configuration in a
// temporary directory: files around the first receive buffer's size and one
// of 50 MiB, checked byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "net/http_test_util.h"
#include "net/net_platform.h"
#include "pelikram/net/networkutil.h"

using namespace pk;
using namespace pk_test;

namespace {

// Bytes that differ from position to position, so that a lost, doubled or
// moved piece shows.
std::string file_bytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t state = seed;
  // Keeps bits 23 to 30 of the state, because the low bits of such a generator repeat after short
  // runs. The unsigned arithmetic wraps, and the same seed gives the same bytes again.
  for (char& c : s) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
  return s;
}

// One nginx serves the whole suite. When it cannot start, server_ goes back to null and why_ keeps
// the reason, which SetUp() shows as it skips each test; the test bodies can therefore use server_
// without checking it.
class Nginx : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new NginxSite;
    if (!server_->start(&why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "nginx tests skipped: " << why_;
  }

  static std::string publish(const std::string& name, const std::string& bytes) {
    return server_->publish(name, bytes);
  }

  static NginxSite* server_;
  static std::string why_;
};
NginxSite* Nginx::server_ = nullptr;
std::string Nginx::why_;

TEST_F(Nginx, FilesAroundTheBufferSizeArriveWhole) {
  for (size_t size : {0u, 1u, 8191u, 8192u, 8193u, 4096u * 3 + 1}) {
    SCOPED_TRACE(size);
    // The seed follows the size, so each file has its own content and an answer with another
    // file's bytes would not match.
    std::string bytes = file_bytes(size, static_cast<uint32_t>(size) + 1);
    std::string url = publish("f" + std::to_string(size), bytes);
    CapturedReports reports;
    Request req;
    ASSERT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
    EXPECT_EQ(req.failed, 0) << req.message();
    EXPECT_EQ(req.status, 200);
    EXPECT_EQ(req.reason(), "OK");
    EXPECT_EQ(req.response_len, static_cast<int32_t>(size));
    // Compared as a plain condition, so that a mismatch does not print thousands of raw bytes.
    EXPECT_TRUE(req.body() == bytes);
    // The zero after the body is not counted in response_len, also for the empty file.
    EXPECT_EQ(req.response[req.response_len], '\0');
  }
}

TEST_F(Nginx, FiftyMebibytesArriveWhole) {
  const std::string bytes = file_bytes(50u << 20, 50);
  std::string url = publish("big", bytes);
  CapturedReports reports;
  Request req;
  ASSERT_EQ(HTTP_request(&req, url.c_str(), "GET", nullptr, nullptr, 0), 1);
  EXPECT_EQ(req.failed, 0) << req.message();
  EXPECT_EQ(req.status, 200);
  // Stops the test on a wrong length, before the comparison below reads that many bytes from the
  // response.
  ASSERT_EQ(req.response_len, static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(bytes.compare(0, bytes.size(), req.response, req.response_len) == 0);
  EXPECT_EQ(req.response[req.response_len], '\0');
}

TEST_F(Nginx, StatusAndReasonOfOtherAnswers) {
  publish("here", "x");
  struct Case {
    const char* verb;
    std::string path;
    int32_t status;
    const char* reason;
    bool empty_body;
  } cases[] = {
      {"GET", "/missing", 404, "Not Found", false},
      {"HEAD", "/here", 200, "OK", true},
      {"BREW", "/here", 405, "Not Allowed", false},
      {"get", "/here", 400, "Bad Request", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + c.path);
    CapturedReports reports;
    Request req;
    std::string url = "127.0.0.1:" + std::to_string(server_->port()) + c.path;
    // An error status is still a completed exchange: the call answers 1 and `failed` stays 0 even
    // for 404. The verb goes out as given, which is why "get" earns a 400.
    ASSERT_EQ(HTTP_request(&req, url.c_str(), c.verb, nullptr, nullptr, 0), 1);
    EXPECT_EQ(req.failed, 0) << req.message();
    EXPECT_EQ(req.status, c.status);
    EXPECT_EQ(req.reason(), c.reason);
    // Even the empty answer to HEAD has a response pointer; only its length is 0.
    ASSERT_NE(req.response, nullptr);
    EXPECT_EQ(req.response_len == 0, c.empty_body);
  }
}

}  // namespace
