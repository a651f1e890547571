// Fuzzes how the HTTP client reads a response: raw bytes from a scripted
// server go through the receive loop (in pieces of a size the input picks,
// sometimes against a low response limit) and the status-line and
// header-end parsing, and the request's fields are checked for consistency.
//
// Input: byte 0 picks the piece size, byte 1 the response limit, the rest
// is what the server sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>

#include "pelikram/base/debug.h"
#include "pelikram/net/networkutil.h"
#include "pelikram/net/networkutil_internal.h"
#include "pelikram/net/os_sockets_internal.h"

using namespace pk;

namespace {

const uint8_t* g_data;
size_t g_left;
size_t g_piece;
size_t g_received;

void quiet(ErrorLevel, const char*) {}

void install_fake_server() {
  socket_ops.resolve = [](const char*, const char*, const addrinfo*, addrinfo** list) {
    static sockaddr_in addr;
    static addrinfo entry;
    addr.sin_family = AF_INET;
    entry.ai_family = AF_INET;
    entry.ai_socktype = SOCK_STREAM;
    entry.ai_addr = reinterpret_cast<sockaddr*>(&addr);
    entry.ai_addrlen = sizeof addr;
    *list = &entry;
    return 0;
  };
  socket_ops.free_list = [](addrinfo*) {};
  socket_ops.open = [](int, int, int) { return 1000; };
  socket_ops.connect = [](int, const sockaddr*, socklen_t, int) { return 0; };
  socket_ops.send = [](int, const void*, size_t len, int) { return static_cast<ssize_t>(len); };
  socket_ops.recv = [](int, void* buf, size_t len, int) {
    size_t n = len < g_piece ? len : g_piece;
    if (n > g_left) n = g_left;
    memcpy(buf, g_data, n);
    g_data += n;
    g_left -= n;
    g_received += n;
    return static_cast<ssize_t>(n);
  };
  socket_ops.close = [](int) { return 0; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (install_fake_server(), set_debug_hook(quiet), true);
  (void)ready;
  if (size < 2) return 0;
  g_piece = data[0] == 0 ? SIZE_MAX : data[0];
  http_response_limit = data[1] < 16 ? 1 + data[1] * 1000u : INT32_MAX;
  g_data = data + 2;
  g_left = size - 2;
  g_received = 0;

  HTTPRequest req;
  HTTP_Request_init(&req);
  if (HTTP_request(&req, "http://fuzz/", "GET", nullptr, nullptr, 0) != 1) abort();
  // One byte past the limit is read (and dropped) to find that there is more.
  if (g_received > http_response_limit + 1) abort();
  const bool too_long = g_received > http_response_limit;
  const size_t total = too_long ? http_response_limit : g_received;
  if (too_long && !req.failed) abort();
  if (memcmp(req.response_buf, data + 2, total) != 0 || req.response_buf[total] != 0) abort();
  if (req.response) {
    if (req.response < req.response_buf || req.response + req.response_len != req.response_buf + total) abort();
    if (req.response_len < 0 || memcmp(req.response - 4, "\r\n\r\n", 4) != 0) abort();
  } else {
    if (static_cast<size_t>(req.response_len) != total || !req.failed) abort();
  }
  if (req.status_string && (strlen(req.status_string) > 63 || strpbrk(req.status_string, "\r\n"))) abort();
  if (req.failed && !req.failmsg) abort();
  HTTP_Request_destroy(&req);
  return 0;
}
