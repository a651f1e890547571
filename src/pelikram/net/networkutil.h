// A minimal blocking HTTP/1.1 client and multipart/form-data posts.
//
// One request per call and one connection per request: the client sends the
// request (asking with "Connection: close" that the server close after the
// response) and reads until the server closes, keeping the whole response in
// memory split into status code, reason text and body. No TLS, redirects,
// chunked decoding or keep-alive.
//
// A request is used once:
//   HTTPRequest req;
//   HTTP_Request_init(&req);
//   HTTP_request(&req, "http://example.org:8080/x", "GET", nullptr, nullptr, 0);
//   ... read req.failed, req.status, req.response, req.response_len ...
//   HTTP_Request_destroy(&req);
// A form post builds its body with POST_add_text_part / POST_add_file_part,
// ends it with POST_add_final_part and sends it with multipart_POST_request.
//
// Failures are recorded in the request (failed = 1, failmsg) and reported at
// errError through the debug hook; nothing throws.
//
// Thread safety: a request belongs to one thread at a time; different
// requests may run on different threads. The time-out setting is
// process-wide and may be changed from any thread; a request reads it once
// when it starts.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// The resolver's address list, kept by a request (opaque).
struct HTTPAddrList;

struct HTTPRequest {
  int32_t failed;        // 1 after the first recorded failure
  char* failmsg;         // text of the last recorded failure, or null (owned)
  int32_t started;       // the socket library was started: destroy must run
  char* response;        // start of the body inside response_buf, or null
  int32_t response_len;  // bytes received; after a good parse, the body's length
  char* response_buf;    // everything received plus a zero byte (owned)
  int32_t status;        // the status code of the status line
  char* status_string;   // the reason text, at most 63 characters (owned)
  HTTPAddrList* addr;    // the resolved addresses (owned)
};

// The multipart boundary of the body BUFFER (what follows its first
// "\r\n--"), or "" when it has none yet. Every body gets its own: 32
// characters from [A-Za-z0-9] drawn from the operating system's random
// source when its first part is added, never found in any part's bytes
// (when an added part holds it, another is drawn and every delimiter of the
// body rewritten), so no part can forge a delimiter or a field.
std::string multipart_boundary(const std::string& BUFFER);

// Clears every field (null pointers, zero numbers). Owns nothing afterwards.
void HTTP_Request_init(HTTPRequest* req);
// When `started` is set: frees failmsg, response_buf, status_string and the
// address list, clears every field and shuts the socket library down;
// otherwise frees only failmsg (the failure of a socket library that could
// not start) and sets it to null.
void HTTP_Request_destroy(HTTPRequest* req);

// Sends one request and reads the whole response. `url` is
// [scheme://]host[:port][/path]; a host in brackets is an IPv6 address.
// Without a port the scheme's port from the system's service table is used
// (80 for no scheme, or, after an error report, for an unknown one).
// `content_type` (or null) gives a Content-Type line; `data` (or null)
// with `datalen` bytes gives a body and a Content-Length line.
// Answers 1 when the request was sent and a response was read: check
// `failed` (a receive error, an unparsable status line or a missing header
// end), `status` and `response`. The status line is the first line only,
// its code never negative; an unparsable one is reported with the server's
// bytes escaped ("\r", "\n", "\xNN"). Answers 0 when it failed before that
// (refused arguments: a URL, verb or content type with CR, LF or NUL, a
// negative length; name resolution; connecting; sending), with `failed` and
// `failmsg` set. Clears `req` first: destroy a used request before reusing it.
int32_t HTTP_request(HTTPRequest* req, const char* url, const char* verb, const char* content_type,
                     const char* data, int32_t datalen);

// Formats the message (at most 255 characters kept), reports it at errError
// through the debug hook, sets `failed` and keeps a copy in `failmsg`.
void req_log_fail(HTTPRequest* req, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The process-wide time-out in milliseconds for connecting and for each
// send and receive; 0 (the default) waits without limit. Negative values
// count as 0. A request that times out fails with the system's text for
// ETIMEDOUT ("Connection timed out").
void HTTP_set_timeout(int32_t milliseconds);
int32_t HTTP_get_timeout();

// Limits of a whole request, process-wide like the time-out and read once
// when a request starts; both off (0) by default. The deadline bounds
// connecting, sending and receiving together, so a server that drips its
// response a byte at a time is cut off; the request then fails with
// "<call>(<host>) error: deadline of <ms> ms passed". The maximum response
// size bounds the bytes kept (header included); one byte more fails the
// request with "recv(<host>) error: response longer than <bytes> bytes".
// Values below 1 switch a limit off.
void HTTP_set_deadline(int32_t milliseconds);
int32_t HTTP_get_deadline();
void HTTP_set_max_response(int64_t bytes);
int64_t HTTP_get_max_response();

// Append one part of a multipart/form-data body to BUFFER, delimited by
// the body's boundary (see multipart_boundary). A double quote,
// CR or LF in NAME or FILENAME is written as %22, %0D or %0A (the HTML form
// rule), CR and LF in CONTENT_TYPE as %0D and %0A, so that no name can end
// its header or add one. CONTENTS is copied unchanged.
void POST_add_text_part(std::string& BUFFER, const std::string& NAME, const std::string& CONTENTS);
void POST_add_file_part(std::string& BUFFER, const std::string& NAME, const std::string& FILENAME,
                        const std::string& CONTENT_TYPE, const std::string& CONTENTS);
// Appends the closing boundary.
void POST_add_final_part(std::string& BUFFER);

// Posts BUFFER with the multipart/form-data content type announcing its
// boundary (multipart_boundary). Result and failures as HTTP_request; a body longer than
// 2147483647 bytes is refused.
int32_t multipart_POST_request(HTTPRequest& REQ, const std::string& URL, const std::string& BUFFER);

}  // namespace pk
