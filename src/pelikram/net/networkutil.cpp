// The HTTP client and multipart form posts: see networkutil.h.
#include "pelikram/net/networkutil.h"

#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pelikram/base/debug.h"
#include "pelikram/net/networkutil_internal.h"
#include "pelikram/net/os_sockets_internal.h"
#include "pelikram/num/random.h"

namespace pk {

namespace {

std::string make_boundary() {
  char buf[40];
  snprintf(buf, sizeof buf, "%.16g", RANDO());
  return buf;
}

}  // namespace

const std::string BOUNDARY = make_boundary();
size_t http_response_limit = INT32_MAX;

namespace {

std::atomic<int32_t> g_timeout_ms{0};

constexpr size_t kFirstBuffer = 8192;
constexpr size_t kMinFree = 4096;

addrinfo* addr_list(const HTTPRequest* req) { return reinterpret_cast<addrinfo*>(req->addr); }

// A C-heap copy of `n` bytes plus a zero byte; null when out of memory.
char* heap_copy(const char* s, size_t n) {
  char* p = static_cast<char*>(malloc(n + 1));
  if (!p) return nullptr;
  memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// ---- URL ------------------------------------------------------------------

struct Target {
  std::string scheme;  // empty without "://"
  bool has_scheme = false;
  std::string host;         // as given to the resolver
  std::string host_header;  // as written in the Host line (IPv6 in brackets)
  std::string port;
  bool has_port = false;
  std::string path;
};

Target split_url(std::string_view url) {
  Target t;
  size_t start = 0;
  size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    t.scheme = url.substr(0, sep);
    t.has_scheme = true;
    start = sep + 3;
  }
  size_t slash = url.find('/', start);
  std::string_view server = url.substr(start, slash == std::string_view::npos ? slash : slash - start);
  t.path = slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));

  size_t close = server.find(']');
  if (!server.empty() && server[0] == '[' && close != std::string_view::npos &&
      (close + 1 == server.size() || server[close + 1] == ':')) {
    t.host = server.substr(1, close - 1);
    t.host_header = server.substr(0, close + 1);
    server.remove_prefix(close + 1);
    if (!server.empty()) {
      t.port = server.substr(1);
      t.has_port = true;
    }
    return t;
  }
  size_t colon = server.find(':');
  t.host = server.substr(0, colon);
  t.host_header = t.host;
  if (colon != std::string_view::npos) {
    t.port = server.substr(colon + 1);
    t.has_port = true;
  }
  return t;
}

// The port to use when the URL names none: the scheme's service port, or
// "80" (after an error report when the scheme is unknown).
std::string default_port(const Target& t) {
  if (!t.has_scheme) return "80";
  int port = socket_ops.service_port(t.scheme.c_str(), "tcp");
  if (port < 0) {
    PK_REPORT(errError, "getservbyname(%s) failed: %s", t.scheme.c_str(), "unknown service");
    return "80";
  }
  return std::to_string(port);
}

// ---- Checks before anything is sent ---------------------------------------

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool refuse_field(HTTPRequest* req, const char* what, std::string_view value) {
  if (!has_line_break_or_nul(value)) return false;
  req_log_fail(req, "HTTP_request: the %s contains CR, LF or NUL", what);
  return true;
}

// ---- Connection -----------------------------------------------------------

// Resolves the target and connects to the first address that accepts;
// answers the socket, or -1 after recording the failure.
int open_connection(HTTPRequest* req, const Target& t, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  errno = 0;
  int rc = socket_ops.resolve(t.host.c_str(), t.port.c_str(), &hints, &list);
  if (rc != 0) {
    req_log_fail(req, "getaddrinfo(%s) failed: %s", t.host.c_str(), resolver_error_text(rc, errno));
    return -1;
  }
  req->addr = reinterpret_cast<HTTPAddrList*>(list);

  // A name may resolve to addresses the server does not listen on (such as
  // ::1 before 127.0.0.1): each is tried in order, and the last error told.
  const char* call = "connect";
  int err = EADDRNOTAVAIL;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = socket_ops.open(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      call = "socket";
      err = errno;
      continue;
    }
    if (socket_ops.connect(fd, ai->ai_addr, ai->ai_addrlen, timeout_ms) == 0) return fd;
    call = "connect";
    err = errno;
    socket_ops.close(fd);
  }
  req_log_fail(req, "%s(%s) error: %s", call, t.host.c_str(), socket_error_text(err));
  return -1;
}

std::string request_header(const Target& t, std::string_view verb, const std::string_view* content_type,
                           const char* data, int32_t datalen) {
  std::string h;
  h.reserve(128 + t.path.size() + t.host_header.size());
  h.append(verb).append(" ").append(t.path).append(" HTTP/1.1\r\n");
  h.append("Host: ").append(t.host_header).append(":").append(t.port).append("\r\n");
  h.append("User-Agent: PELIKRAM\r\n");
  // Asks the server to close after the response, which is how the end of
  // the response is found. The client does not half-close its side to say
  // the same: nginx takes that for a client that went away and cuts every
  // response longer than the socket buffers.
  h.append("Connection: close\r\n");
  if (content_type) h.append("Content-Type: ").append(*content_type).append("\r\n");
  if (data) h.append("Content-Length: ").append(std::to_string(datalen)).append("\r\n");
  h.append("\r\n");
  return h;
}

bool send_all(int fd, const char* p, size_t n, int timeout_ms) {
  while (n > 0) {
    ssize_t sent = socket_ops.send(fd, p, n, timeout_ms);
    if (sent < 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads until the server closes. The buffer starts at 8 KiB and doubles
// whenever less than 4 KiB of it are free, up to the response limit plus
// the zero byte.
void receive_all(HTTPRequest* req, int fd, const std::string& host, int timeout_ms) {
  const size_t limit = http_response_limit;
  size_t cap = kFirstBuffer < limit + 1 ? kFirstBuffer : limit + 1;
  size_t len = 0;
  char* buf = static_cast<char*>(malloc(cap));
  if (!buf) {
    req_log_fail(req, "recv(%s) error: %s", host.c_str(), socket_error_text(ENOMEM));
    return;
  }
  for (;;) {
    if (cap - len < kMinFree && cap < limit + 1) {
      size_t grown = cap > (limit + 1) / 2 ? limit + 1 : cap * 2;
      char* bigger = static_cast<char*>(realloc(buf, grown));
      if (!bigger) {
        req_log_fail(req, "recv(%s) error: %s", host.c_str(), socket_error_text(ENOMEM));
        break;
      }
      buf = bigger;
      cap = grown;
    }
    size_t room = cap - len - 1;
    if (room == 0) {
      // Full: one more byte from the server means the response is too long.
      char probe;
      ssize_t n = socket_ops.recv(fd, &probe, 1, timeout_ms);
      if (n > 0)
        req_log_fail(req, "recv(%s) error: response longer than %zu bytes", host.c_str(), limit);
      else if (n < 0)
        req_log_fail(req, "recv(%s) error: %s", host.c_str(), socket_error_text(errno));
      break;
    }
    ssize_t n = socket_ops.recv(fd, buf + len, room, timeout_ms);
    if (n < 0) {
      req_log_fail(req, "recv(%s) error: %s", host.c_str(), socket_error_text(errno));
      break;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  buf[len] = 0;
  req->response_buf = buf;
  req->response_len = static_cast<int32_t>(len);
}

// ---- Status line ----------------------------------------------------------

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer as scanf's %d reads it: leading white space, a sign, digits.
// False when there is none or it does not fit 32 bits.
bool scan_int(const char*& p, int32_t* value) {
  while (is_c_space(*p)) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (!is_digit(*p)) return false;
  int64_t v = 0;
  for (; is_digit(*p); p++)
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');  // stops growing once too big
  if (v > INT32_MAX) return false;
  if (value) *value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// "HTTP/<n>.<n> <code> <reason>": any version, the code, and the reason
// text up to the end of the line (at most 63 characters kept; it may be
// empty, and it never reaches into the next header line).
bool parse_status_line(const char* p, int32_t* status, std::string* reason) {
  if (strncmp(p, "HTTP/", 5) != 0) return false;
  p += 5;
  if (!scan_int(p, nullptr) || *p++ != '.' || !scan_int(p, nullptr) || !scan_int(p, status)) return false;
  while (*p == ' ' || *p == '\t') p++;
  size_t n = 0;
  while (n < 63 && p[n] && p[n] != '\r' && p[n] != '\n') n++;
  reason->assign(p, n);
  return true;
}

// ---- The request ----------------------------------------------------------

// Clears the request and starts the socket library; false after recording
// the failure.
bool begin(HTTPRequest* req) {
  HTTP_Request_init(req);
  int rc = socket_ops.startup();
  if (rc != 0) {
    req_log_fail(req, "WSAStartup failed: %s", socket_error_text(rc));
    return false;
  }
  req->started = 1;
  return true;
}

// The request after begin().
int32_t request(HTTPRequest* req, std::string_view url, std::string_view verb,
                const std::string_view* content_type, const char* data, int64_t datalen) {
  if (refuse_field(req, "URL", url) || refuse_field(req, "verb", verb) ||
      (content_type && refuse_field(req, "content type", *content_type)))
    return 0;
  if (data && (datalen < 0 || datalen > INT32_MAX)) {
    req_log_fail(req, "HTTP_request: invalid data length %lld", static_cast<long long>(datalen));
    return 0;
  }

  Target t = split_url(url);
  if (!t.has_port) t.port = default_port(t);
  PK_REPORT(errInfo, "server %s port %s path %s", t.host.c_str(), t.port.c_str(), t.path.c_str());

  const int timeout_ms = HTTP_get_timeout();
  int fd = open_connection(req, t, timeout_ms);
  if (fd < 0) return 0;

  std::string header = request_header(t, verb, content_type, data, static_cast<int32_t>(datalen));
  if (!send_all(fd, header.data(), header.size(), timeout_ms) ||
      (data && datalen > 0 && !send_all(fd, data, static_cast<size_t>(datalen), timeout_ms))) {
    req_log_fail(req, "send(%s) error: %s", t.host.c_str(), socket_error_text(errno));
    socket_ops.close(fd);
    return 0;
  }
  receive_all(req, fd, t.host, timeout_ms);
  http_parse_response(req);
  socket_ops.close(fd);
  return 1;
}

// Writes `s` with the characters in `from` replaced by %XX.
void append_escaped(std::string& out, const std::string& s, std::string_view from) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : s) {
    if (from.find(c) == from.npos) {
      out += c;
    } else {
      out += '%';
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
    }
  }
}

void append_part_start(std::string& buffer, const std::string& name) {
  buffer.append("\r\n--").append(BOUNDARY).append("\r\nContent-Disposition: form-data; name=\"");
  append_escaped(buffer, name, "\"\r\n");
  buffer += '"';
}

}  // namespace

void HTTP_Request_init(HTTPRequest* req) {
  if (!req) return;
  *req = HTTPRequest{};
}

void HTTP_Request_destroy(HTTPRequest* req) {
  if (!req || !req->started) return;
  free(req->failmsg);
  free(req->response_buf);
  free(req->status_string);
  socket_ops.free_list(addr_list(req));
  HTTP_Request_init(req);
  socket_ops.cleanup();
}

int32_t HTTP_request(HTTPRequest* req, const char* url, const char* verb, const char* content_type,
                     const char* data, int32_t datalen) {
  if (!req) {
    PK_REPORT(errShowBug, "HTTP_request: no request record");
    return 0;
  }
  if (!begin(req)) return 0;
  if (!url || !verb) {
    req_log_fail(req, "HTTP_request: no %s", url ? "verb" : "URL");
    return 0;
  }
  std::string_view ct = content_type ? std::string_view(content_type) : std::string_view();
  return request(req, url, verb, content_type ? &ct : nullptr, data, datalen);
}

void req_log_fail(HTTPRequest* req, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  get_debug_hook()(errError, buf);
  if (!req) return;
  req->failed = 1;
  free(req->failmsg);
  req->failmsg = heap_copy(buf, strlen(buf));
}

void HTTP_set_timeout(int32_t milliseconds) { g_timeout_ms = milliseconds > 0 ? milliseconds : 0; }

int32_t HTTP_get_timeout() { return g_timeout_ms; }

void http_parse_response(HTTPRequest* req) {
  const char* buf = req->response_buf ? req->response_buf : "";
  size_t len = req->response_buf ? static_cast<size_t>(req->response_len) : 0;
  int32_t status = 0;
  std::string reason;
  if (!parse_status_line(buf, &status, &reason)) {
    req_log_fail(req, "Couldn't parse HTTP header line: %50s", buf);
    return;
  }
  req->status = status;
  free(req->status_string);
  req->status_string = heap_copy(reason.data(), reason.size());
  const char* end = static_cast<const char*>(memmem(buf, len, "\r\n\r\n", 4));
  if (!end) {
    req_log_fail(req, "Couldn't find end of HTTP header");
    return;
  }
  req->response = req->response_buf + (end + 4 - buf);
  req->response_len = static_cast<int32_t>(len - static_cast<size_t>(end + 4 - buf));
}

void POST_add_text_part(std::string& BUFFER, const std::string& NAME, const std::string& CONTENTS) {
  append_part_start(BUFFER, NAME);
  BUFFER.append("\r\n\r\n").append(CONTENTS);
}

void POST_add_file_part(std::string& BUFFER, const std::string& NAME, const std::string& FILENAME,
                        const std::string& CONTENT_TYPE, const std::string& CONTENTS) {
  append_part_start(BUFFER, NAME);
  BUFFER.append("; filename=\"");
  append_escaped(BUFFER, FILENAME, "\"\r\n");
  BUFFER.append("\"\r\nContent-Type: ");
  append_escaped(BUFFER, CONTENT_TYPE, "\r\n");
  BUFFER.append("\r\nContent-Transfer-Encoding: binary\r\n\r\n").append(CONTENTS);
}

void POST_add_final_part(std::string& BUFFER) { BUFFER.append("\r\n--").append(BOUNDARY).append("--\r\n"); }

int32_t multipart_POST_request(HTTPRequest& REQ, const std::string& URL, const std::string& BUFFER) {
  const std::string content_type = "multipart/form-data; boundary=\"" + BOUNDARY + "\"";
  std::string_view ct = content_type;
  if (!begin(&REQ)) return 0;
  return request(&REQ, URL, "POST", &ct, BUFFER.data(), static_cast<int64_t>(BUFFER.size()));
}

}  // namespace pk
