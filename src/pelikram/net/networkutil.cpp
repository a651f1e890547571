// The HTTP client and multipart form posts: see networkutil.h.
#include "pelikram/net/networkutil.h"


#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pelikram/base/debug.h"
#include "pelikram/net/networkutil_internal.h"
#include "pelikram/net/os_sockets_internal.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

size_t http_response_limit = INT32_MAX;
double (*http_clock)() = rt_timer;

namespace {

std::atomic<int32_t> g_timeout_ms{0};
std::atomic<int32_t> g_deadline_ms{0};
std::atomic<int64_t> g_max_response{0};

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
  std::string_view server =
      url.substr(start, slash == std::string_view::npos ? slash : slash - start);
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

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

bool refuse_field(HTTPRequest* req, const char* what, std::string_view value) {
  if (!has_line_break_or_nul(value)) return false;
  req_log_fail(req, "HTTP_request: the %s contains CR, LF or NUL", what);
  return true;
}

// The waits of one request: the per-call time-out, cut to what is left of
// the overall deadline when one is set.
struct Clock {
  int timeout_ms = 0;   // per call; 0 without limit
  int deadline_ms = 0;  // overall; 0 without limit
  double end = 0;       // http_clock() value of the deadline

  mutable bool cut = false;  // the last wait was cut to the deadline

  // The time-out for the next call, or -1 when the deadline has passed.
  int next() const {
    cut = false;
    if (!deadline_ms) return timeout_ms;
    const double left_ms = (end - http_clock()) * 1000.0;
    cut = true;
    if (left_ms <= 0) return -1;
    const int left = left_ms < 1 ? 1 : static_cast<int>(std::ceil(left_ms));
    if (timeout_ms && timeout_ms < left) {
      cut = false;
      return timeout_ms;
    }
    return left;
  }
  // True when the failure ERR of the last wait is the deadline's doing.
  bool passed(int err) const {
    return deadline_ms && (http_clock() >= end || (err == ETIMEDOUT && cut));
  }
};

Clock start_clock() {
  Clock c;
  c.timeout_ms = HTTP_get_timeout();
  c.deadline_ms = HTTP_get_deadline();
  c.end = http_clock() + c.deadline_ms / 1000.0;
  return c;
}

// The text of a failed network call: the deadline when it has passed,
// else the system's.
const char* failure_text(const Clock& clock, int err) {
  static thread_local char text[64];
  if (!clock.passed(err)) return socket_error_text(err);
  snprintf(text, sizeof text, "deadline of %d ms passed", clock.deadline_ms);
  return text;
}

// ---- Connection -----------------------------------------------------------

// Resolves the target and connects to the first address that accepts;
// answers the socket, or -1 after recording the failure.
int open_connection(HTTPRequest* req, const Target& t, const Clock& clock) {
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
    const int timeout_ms = clock.next();
    if (timeout_ms >= 0 && socket_ops.connect(fd, ai->ai_addr, ai->ai_addrlen, timeout_ms) == 0)
      return fd;
    call = "connect";
    err = timeout_ms < 0 ? ETIMEDOUT : errno;
    socket_ops.close(fd);
    if (clock.passed(err)) break;
  }
  req_log_fail(req, "%s(%s) error: %s", call, t.host.c_str(), failure_text(clock, err));
  return -1;
}

std::string request_header(const Target& t, std::string_view verb,
                           const std::string_view* content_type, const char* data,
                           int32_t datalen) {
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

bool send_all(int fd, const char* p, size_t n, const Clock& clock) {
  while (n > 0) {
    const int timeout_ms = clock.next();
    if (timeout_ms < 0) {
      errno = ETIMEDOUT;
      return false;
    }
    ssize_t sent = socket_ops.send(fd, p, n, timeout_ms);
    if (sent < 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// The most bytes a response may have: the set maximum, the test limit and
// what response_len can count, whichever is least.
size_t response_limit() {
  const int64_t max = g_max_response.load();
  size_t limit = http_response_limit;
  if (max > 0 && static_cast<uint64_t>(max) < limit) limit = static_cast<size_t>(max);
  return limit;
}

// One receive within the clock: the bytes, 0 at the end, or -1 with errno.
ssize_t receive_some(int fd, char* buf, size_t room, const Clock& clock) {
  const int timeout_ms = clock.next();
  if (timeout_ms < 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  return socket_ops.recv(fd, buf, room, timeout_ms);
}

// Reads until the server closes. The buffer starts at 8 KiB and doubles
// whenever less than 4 KiB of it are free, up to the response limit plus
// the zero byte.
void receive_all(HTTPRequest* req, int fd, const std::string& host, const Clock& clock) {
  const size_t limit = response_limit();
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
      ssize_t n = receive_some(fd, &probe, 1, clock);
      if (n > 0)
        req_log_fail(req, "recv(%s) error: response longer than %s bytes", host.c_str(),
                     std::to_string(limit).c_str());
      else if (n < 0)
        req_log_fail(req, "recv(%s) error: %s", host.c_str(), failure_text(clock, errno));
      break;
    }
    ssize_t n = receive_some(fd, buf + len, room, clock);
    if (n < 0) {
      req_log_fail(req, "recv(%s) error: %s", host.c_str(), failure_text(clock, errno));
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number of the status line: blanks, then digits (no sign: a status code
// is never negative). False when there is none or it does not fit 32 bits.
// Never reads past the end of the line.
bool scan_int(const char*& p, int32_t* value) {
  while (*p == ' ' || *p == '\t') p++;
  if (!is_digit(*p)) return false;
  int64_t v = 0;
  for (; is_digit(*p); p++)
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');  // stops growing once too big
  if (v > INT32_MAX) return false;
  if (value) *value = static_cast<int32_t>(v);
  return true;
}

// "HTTP/<n>.<n> <code> <reason>", all on the first line: any version, the
// code, and the reason text up to the end of the line (at most 63
// characters kept; it may be empty).
bool parse_status_line(const char* p, int32_t* status, std::string* reason) {
  if (strncmp(p, "HTTP/", 5) != 0) return false;
  p += 5;
  if (!scan_int(p, nullptr) || *p++ != '.' || !scan_int(p, nullptr) || !scan_int(p, status))
    return false;
  // The code ends at a blank or the end of the line, not inside a word.
  if (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  while (*p == ' ' || *p == '\t') p++;
  size_t n = 0;
  while (n < 63 && p[n] && p[n] != '\r' && p[n] != '\n') n++;
  reason->assign(p, n);
  return true;
}

// Bytes as C escapes them: printable ASCII stays (a backslash doubled),
// \r \n \t as such, every other byte as \xNN.
std::string escaped_bytes(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out += '\\';
      out += c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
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

  const Clock clock = start_clock();
  int fd = open_connection(req, t, clock);
  if (fd < 0) return 0;

  std::string header = request_header(t, verb, content_type, data, static_cast<int32_t>(datalen));
  if (!send_all(fd, header.data(), header.size(), clock) ||
      (data && datalen > 0 && !send_all(fd, data, static_cast<size_t>(datalen), clock))) {
    req_log_fail(req, "send(%s) error: %s", t.host.c_str(), failure_text(clock, errno));
    socket_ops.close(fd);
    return 0;
  }
  receive_all(req, fd, t.host, clock);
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

constexpr size_t kBoundaryChars = 32;

// A boundary found in none of TEXTS, drawn from the system's random source.
std::string fresh_boundary(std::initializer_list<std::string_view> texts) {
  for (;;) {
    std::string b = os_random_chars(kBoundaryChars);
    bool clash = false;
    for (std::string_view t : texts) clash = clash || t.find(b) != t.npos;
    if (!clash) return b;
  }
}

// The boundary of BUFFER for the part PART about to be added: the one it
// has (or a fresh one), drawn again, with every use in BUFFER replaced,
// when PART holds it. Every occurrence of a body's boundary is then one of
// its delimiters: no part's bytes can end a part or start one.
std::string boundary_for(std::string& buffer, std::string_view part) {
  std::string b = multipart_boundary(buffer);
  if (b.empty()) return fresh_boundary({buffer, part});
  if (part.find(b) == part.npos) return b;
  const std::string redrawn = fresh_boundary({buffer, part});
  std::string out;
  out.reserve(buffer.size());
  size_t from = 0;
  for (size_t at; (at = buffer.find(b, from)) != buffer.npos; from = at + b.size())
    out.append(buffer, from, at - from).append(redrawn);
  out.append(buffer, from, buffer.npos);
  buffer.swap(out);
  return redrawn;
}

// Appends one whole part: the delimiter with BUFFER's boundary, then PART
// (its headers and contents).
void append_part(std::string& buffer, const std::string& part) {
  const std::string b = boundary_for(buffer, part);
  buffer.append("\r\n--").append(b).append(part);
}

std::string part_start(const std::string& name) {
  std::string part = "\r\nContent-Disposition: form-data; name=\"";
  append_escaped(part, name, "\"\r\n");
  part += '"';
  return part;
}

}  // namespace

void HTTP_Request_init(HTTPRequest* req) {
  if (!req) return;
  *req = HTTPRequest{};
}

void HTTP_Request_destroy(HTTPRequest* req) {
  if (!req) return;
  // A request whose sockets could not start still holds its failure text.
  if (!req->started) {
    free(req->failmsg);
    req->failmsg = nullptr;
    return;
  }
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

void HTTP_set_deadline(int32_t milliseconds) {
  g_deadline_ms = milliseconds > 0 ? milliseconds : 0;
}

int32_t HTTP_get_deadline() { return g_deadline_ms; }

void HTTP_set_max_response(int64_t bytes) { g_max_response = bytes > 0 ? bytes : 0; }

int64_t HTTP_get_max_response() { return g_max_response; }

void http_parse_response(HTTPRequest* req) {
  const char* buf = req->response_buf ? req->response_buf : "";
  size_t len = req->response_buf ? static_cast<size_t>(req->response_len) : 0;
  int32_t status = 0;
  std::string reason;
  if (!parse_status_line(buf, &status, &reason)) {
    // The server's bytes as text that cannot steer a log or a terminal.
    const std::string shown = escaped_bytes(std::string_view(buf, len < 256 ? len : 256));
    req_log_fail(req, "Couldn't parse HTTP header line: %50s", shown.c_str());
    return;
  }
  req->status = status;
  free(req->status_string);
  req->status_string = heap_copy(reason.data(), reason.size());
  const size_t blank = std::string_view(buf, len).find("\r\n\r\n");
  const char* end = blank == std::string_view::npos ? nullptr : buf + blank;
  if (!end) {
    req_log_fail(req, "Couldn't find end of HTTP header");
    return;
  }
  req->response = req->response_buf + (end + 4 - buf);
  req->response_len = static_cast<int32_t>(len - static_cast<size_t>(end + 4 - buf));
}

std::string multipart_boundary(const std::string& BUFFER) {
  const size_t start = BUFFER.find("\r\n--");
  if (start == std::string::npos) return "";
  const size_t from = start + 4;
  size_t end = from;
  while (end < BUFFER.size() && end - from < 70 && BUFFER[end] != '\r' && BUFFER[end] != '-' &&
         BUFFER[end] != '"')
    ++end;
  return BUFFER.substr(from, end - from);
}

void POST_add_text_part(std::string& BUFFER, const std::string& NAME, const std::string& CONTENTS) {
  append_part(BUFFER, part_start(NAME) + "\r\n\r\n" + CONTENTS);
}

void POST_add_file_part(std::string& BUFFER, const std::string& NAME, const std::string& FILENAME,
                        const std::string& CONTENT_TYPE, const std::string& CONTENTS) {
  std::string part = part_start(NAME);
  part.append("; filename=\"");
  append_escaped(part, FILENAME, "\"\r\n");
  part.append("\"\r\nContent-Type: ");
  append_escaped(part, CONTENT_TYPE, "\r\n");
  part.append("\r\nContent-Transfer-Encoding: binary\r\n\r\n").append(CONTENTS);
  append_part(BUFFER, part);
}

void POST_add_final_part(std::string& BUFFER) { append_part(BUFFER, "--\r\n"); }

int32_t multipart_POST_request(HTTPRequest& REQ, const std::string& URL,
                               const std::string& BUFFER) {
  std::string boundary = multipart_boundary(BUFFER);
  if (boundary.empty()) boundary = fresh_boundary({BUFFER});
  const std::string content_type = "multipart/form-data; boundary=\"" + boundary + "\"";
  std::string_view ct = content_type;
  if (!begin(&REQ)) return 0;
  return request(&REQ, URL, "POST", &ct, BUFFER.data(), static_cast<int64_t>(BUFFER.size()));
}

}  // namespace pk
