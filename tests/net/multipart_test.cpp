// Multipart form bodies: their exact bytes, names that could break a part,
// and posts that Python's own MIME parser takes apart again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_test_util.h"
#include "net/net_platform.h"
#include "pelikram/net/networkutil.h"
#include "pelikram/num/random.h"

using namespace pk;
using namespace pk_test;

namespace {

// Bodies are built with the POST_add_* calls and checked in two ways: against a complete expected
// string, and by sending them to a local server. The boundary is random, so B() reads it back from
// the body, and does so after the last part is added, because adding a part may change the
// boundary of the parts before it. For the round trip, parse_description() and from_hex() turn the
// server's line-based answer into Part records, which are compared with the ones sent. Tests that
// need a server are skipped when it does not start.
std::string B(const std::string& body) { return multipart_boundary(body); }

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa". `what` must not be empty, since an empty string is found at every position and at the
// end.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Boundary, FreshForEveryBodyFromTheSystemsRandomSource) {
  std::string first, second;
  // Both bodies start from the same seed and the same part. A boundary drawn from the seeded
  // generator would come out equal twice and fail the comparison below.
  RESEED_PRNG(42);
  POST_add_text_part(first, "a", "1");
  RESEED_PRNG(42);  // the seeded generator plays no part
  POST_add_text_part(second, "a", "1");
  EXPECT_NE(B(first), B(second));
  for (const std::string& b : {B(first), B(second)}) {
    // Letters and digits need no escaping between the quotes of the Content-Type header, where the
    // boundary is also announced.
    EXPECT_EQ(b.size(), 32u) << b;
    EXPECT_EQ(b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos)
        << b;
  }
  // A body without parts has no boundary yet, and asking for it gives an empty string.
  EXPECT_EQ(B(""), "");
}

// A file that holds "\r\n--<boundary>" and a part header cannot forge a
// field: the body draws another boundary and rewrites its delimiters, so
// the boundary occurs only as the delimiters.
TEST(Boundary, APartHoldingTheBoundaryCannotForgeAField) {
  std::string body;
  POST_add_text_part(body, "a", "1");
  // A copy, taken now because adding the file part below replaces this boundary throughout the
  // body.
  const std::string before = B(body);
  const std::string forged =
      "\r\n--" + before + "\r\nContent-Disposition: form-data; name=\"forged\"\r\n\r\nevil";
  POST_add_file_part(body, "upload", "x.bin", "application/octet-stream", forged);
  POST_add_final_part(body);
  const std::string after = B(body);
  EXPECT_NE(after, before);
  EXPECT_EQ(count_of(body, after), 3u) << "two parts and the end";
  // The first part's delimiter used the old boundary too. Had it not been rewritten, the count
  // would be 2.
  EXPECT_EQ(count_of(body, before), 1u) << "only inside the file's bytes";
  EXPECT_EQ(body, "\r\n--" + after + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1" +
                      "\r\n--" + after +
                      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"x.bin\""
                      "\r\nContent-Type: application/octet-stream"
                      "\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                      forged + "\r\n--" + after + "--\r\n");
}

TEST(MultipartBody, OneTextPartAndTheEnd) {
  std::string body;
  POST_add_text_part(body, "comment", "hello there");
  POST_add_final_part(body);
  // The line break in front of a delimiter belongs to the delimiter, so the value ends exactly at
  // "there". The closing delimiter differs only by the "--" and line break after the boundary.
  EXPECT_EQ(body, "\r\n--" + B(body) +
                      "\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nhello there" +
                      "\r\n--" + B(body) + "--\r\n");
}

TEST(MultipartBody, FilePartKeepsItsBytes) {
  // The length 6 is needed because the literal starts with a zero byte; without it the string
  // would be empty. The bytes include the start of a delimiter, "\r\n--", which must pass through
  // unchanged.
  const std::string contents = std::string("\0\x01\r\n--", 6) + "\xff";
  // The part is appended to whatever the string holds, and the boundary is still found behind text
  // that is not a part.
  std::string body = "prefix";
  POST_add_file_part(body, "upload", "song.qmu", "application/octet-stream", contents);
  EXPECT_EQ(body, "prefix\r\n--" + B(body) +
                      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"song.qmu\""
                      "\r\nContent-Type: application/octet-stream"
                      "\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                      contents);
}

TEST(MultipartBody, QuotesAndLineBreaksInNamesArePercentEncoded) {
  struct Case {
    std::string name, filename, content_type;
    std::string name_out, filename_out, content_type_out;
  } cases[] = {
      {"plain", "a.txt", "text/plain", "plain", "a.txt", "text/plain"},
      {"a\"b", "x\".txt", "text/plain", "a%22b", "x%22.txt", "text/plain"},
      {"line\r\nX-Injected: 1", "f\nname\r", "text/plain\r\nX-Evil: 1", "line%0D%0AX-Injected: 1",
       "f%0Aname%0D", "text/plain%0D%0AX-Evil: 1"},
      // Percent signs and other bytes stay as they are (the HTML form rule).
      {"100%", "caf\xc3\xa9 'q'.txt", "text/plain; charset=\"utf-8\"", "100%",
       "caf\xc3\xa9 'q'.txt", "text/plain; charset=\"utf-8\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, file;
    POST_add_text_part(text, c.name, "v");
    EXPECT_EQ(text, "\r\n--" + B(text) + "\r\nContent-Disposition: form-data; name=\"" +
                        c.name_out + "\"\r\n\r\nv");
    POST_add_file_part(file, c.name, c.filename, c.content_type, "v");
    // The content type stands outside quotes, so its own quotes stay, as in charset="utf-8", while
    // its line breaks are encoded. In the name and filename a quote becomes %22. CR and LF are
    // encoded one by one, so "f\nname\r" gives f%0Aname%0D.
    EXPECT_EQ(file, "\r\n--" + B(file) + "\r\nContent-Disposition: form-data; name=\"" +
                        c.name_out + "\"; filename=\"" + c.filename_out + "\"\r\nContent-Type: " +
                        c.content_type_out + "\r\nContent-Transfer-Encoding: binary\r\n\r\nv");
  }
}

// ---- Posts parsed by Python's email package --------------------------------

struct Part {
  // Values after hex decoding. has_filename tells a part without a filename from one whose
  // filename is empty.
  std::string name, filename, type, data;
  bool has_filename = false;
};

std::string from_hex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "6131" gives "a1". A single leftover character is dropped, which
  // turns the "-" of a missing filename into an empty string.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// Reads the form server's description of the parts it found.
std::vector<Part> parse_description(const std::string& text, std::string* trouble) {
  std::vector<Part> parts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line break is still read; `pos` then lies past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "part") {
      // Each "part" line opens a record, and the lines after it fill that record. Anything before
      // the first "part" line goes to `trouble`.
      parts.emplace_back();
    } else if (parts.empty()) {
      *trouble += line + "\n";
    } else if (key == "name") {
      parts.back().name = from_hex(value);
    } else if (key == "filename") {
      parts.back().has_filename = value != "-";
      parts.back().filename = from_hex(value);
    } else if (key == "type") {
      parts.back().type = from_hex(value);
    } else if (key == "data") {
      parts.back().data = from_hex(value);
    } else {
      *trouble += line + "\n";
    }
  }
  return parts;
}

class FormServer : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.start({"form"}, &why)) GTEST_SKIP() << "no form server: " << why;
  }
  TestServer server_;
};

TEST_F(FormServer, PartsArriveWithTheirNamesTypesAndBytes) {
  std::string binary;
  // Since 7 is odd, each run of 256 bytes holds every byte value once. Adding i / 256 shifts each
  // run by one, so the 16 runs differ and a swapped block would show.
  for (int i = 0; i < 4096; i++) binary += static_cast<char>((i * 7 + i / 256) & 0xFF);
  std::vector<Part> sent = {
      {"title", "", "text/plain", "A song", false},
      {"song", "ode to joy.qmu", "application/octet-stream", binary, true},
      {"notes", "notes.txt", "text/plain", "line one\r\nline two\r\n\r\nlast\r", true},
      // Text that looks like a boundary (another boundary, this body's
      // boundary as it stands before the part is added, with and without
      // its line break, a final delimiter of another boundary).
      {"lookalike", "b.txt", "text/plain", "", true},
      {"empty", "empty.bin", "application/octet-stream", "", true},
      {"quote\"name", "we\"ird\r\nname.txt", "text/plain", "q", true},
      {"", "", "text/plain", "", false},
  };
  std::string body;
  // By reference, because the lookalike's data is filled in here and compared with the answer
  // later.
  for (Part& p : sent) {
    if (p.name == "lookalike")
      p.data = "\r\n--0.123456789\r\n--" + B(body) + "x\r\n" + B(body) + "--\r\n\r\n--" + B(body) +
               "\r\nContent-Disposition: form-data; name=\"forged\"\r\n\r\n--0.5--\r\n";
    if (p.has_filename)
      POST_add_file_part(body, p.name, p.filename, p.type, p.data);
    else
      POST_add_text_part(body, p.name, p.data);
  }
  POST_add_final_part(body);

  Request req;
  ASSERT_EQ(multipart_POST_request(req, loopback_url(server_.port(), "/form"), body), 1)
      << req.message();
  ASSERT_EQ(req.failed, 0) << req.message();
  ASSERT_EQ(req.status, 200);
  std::string trouble;
  std::vector<Part> got = parse_description(req.body(), &trouble);
  EXPECT_EQ(trouble, "");
  // The loop below indexes `got` by the positions in `sent`, so a differing count has to end the
  // test here.
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    SCOPED_TRACE(i);
    std::string name = sent[i].name, filename = sent[i].filename;
    // What the escaping made of them.
    if (i == 5) {
      name = "quote%22name";
      filename = "we%22ird%0D%0Aname.txt";
    }
    EXPECT_EQ(got[i].name, name);
    EXPECT_EQ(got[i].has_filename, sent[i].has_filename);
    if (sent[i].has_filename) {
      EXPECT_EQ(got[i].filename, filename);
    }
    // Text parts are written without a Content-Type line. They still compare equal to
    // "text/plain", which is the MIME default for a part that names no type.
    EXPECT_EQ(got[i].type, sent[i].type);
    EXPECT_EQ(got[i].data, sent[i].data);
  }
}

TEST(MultipartPost, AnnouncesTheBoundaryInTheContentType) {
  TestServer echo;
  std::string why;
  if (!echo.start({"echo"}, &why)) GTEST_SKIP() << "no echo server: " << why;
  // Two requests, two boundaries.
  std::string announced[2];
  for (std::string& boundary : announced) {
    std::string body;
    POST_add_text_part(body, "a", "1");
    POST_add_final_part(body);
    Request req;
    ASSERT_EQ(multipart_POST_request(req, loopback_url(echo.port(), "/up"), body), 1)
        << req.message();
    std::string p = std::to_string(echo.port());
    // Content-Length covers the whole body, including the line break before its first delimiter.
    EXPECT_EQ(req.body(), "POST /up HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                              "\r\nUser-Agent: PELIKRAM\r\nConnection: close\r\nContent-Type: "
                              "multipart/form-data; boundary=\"" +
                              B(body) + "\"\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body);
    boundary = B(body);
  }
  EXPECT_NE(announced[0], announced[1]);
}

TEST(MultipartPost, UrlWithAZeroByteIsRefused) {
  SocketOpsGuard guard;
  // Static because the lambda below captures nothing and could not reach an ordinary local. It is
  // set to zero separately, so that a repeated run in one process starts afresh.
  static int opened;
  opened = 0;
  socket_ops.open = [](int, int, int) { return ++opened, -1; };
  CapturedReports reports;
  Request req;
  // The length 22 keeps the zero byte and the "b" after it; without it the string would end at
  // "/a".
  std::string url("http://127.0.0.1:9/a\0b", 22);
  EXPECT_EQ(multipart_POST_request(req, url, "body"), 0);
  EXPECT_EQ(req.failed, 1);
  EXPECT_EQ(req.message(), "HTTP_request: the URL contains CR, LF or NUL");
  // The URL is refused before a socket is opened.
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(reports.at(errError), std::vector<std::string>{req.message()});
}

}  // namespace
