// Pieces of the HTTP client that tests and the fuzz target reach directly.
//
// Not installed: internals of networkutil.cpp.
//
// Thread safety: http_parse_response as for a request (one thread per
// request); http_response_limit and http_clock are for single-threaded
// test set-up only.
#pragma once

#include <cstddef>

#include "pelikram/net/networkutil.h"

namespace pk {

// Parses what `req` received (response_buf with response_len bytes and a
// zero byte after them): sets status and status_string from the status
// line, then response and response_len from the header end. Records
// "Couldn't parse HTTP header line: ..." or "Couldn't find end of HTTP
// header" when the response has no such parts.
void http_parse_response(HTTPRequest* req);

// The most bytes one response may have (2147483647, the most response_len
// can count). A server that sends more ends the receive with a recorded
// failure; tests lower it to show that without sending gigabytes.
extern size_t http_response_limit;

// The clock the deadline is measured on, in seconds (rt_timer). Tests
// replace it to make a call at a chosen moment of a deadline.
extern double (*http_clock)();

}  // namespace pk
