// Windows side of the HTTP client's test helpers: see net_platform.h.
//
// The servers are the host's: server_fixture.py, run by CTest as the
// fixture of these tests, lists their ports in PK_NET_SERVERS_FILE.
#include "net/net_platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_dir.h"

namespace pk_test {

namespace {

// Winsock for the test's own sockets, started once for the program.
bool winsock_started() {
  // The lambda runs at the first call only, so a failed start stays failed for the whole program;
  // callers turn it into their own result, such as port 0 or -1.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET as_socket(uintptr_t s) { return static_cast<SOCKET>(s); }

// "KEY PORT" lines of the fixture's list, and "www PATH".
const std::map<std::string, std::string>& server_list() {
  // Read once, at the first lookup. A file that cannot be opened gives an empty map, and
  // listed_port() then reports the server as absent.
  static const std::map<std::string, std::string> list = [] {
    std::map<std::string, std::string> out;
    std::ifstream in(PK_NET_SERVERS_FILE);
    std::string line;
    while (std::getline(in, line)) {
      // A key may hold spaces itself, so the last one splits: "--ipv6 echo 8081" becomes key
      // "--ipv6 echo" and value "8081".
      size_t space = line.rfind(' ');
      // Here the value is the part that may hold spaces, so the split is at the first one, index
      // 3: "www /tmp/a b" keeps "/tmp/a b" whole.
      if (line.compare(0, 4, "www ") == 0) space = 3;
      if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
  }();
  return list;
}

// The port the fixture listed for `key`, or 0 with the reason in `why`.
int listed_port(const std::string& key, std::string* why) {
  auto found = server_list().find(key);
  // atoi gives 0 for text that does not start with a number, so such an entry ends up like a
  // missing one.
  int port = found == server_list().end() ? 0 : atoi(found->second.c_str());
  if (port <= 0)
    *why = "no \"" + key + "\" server in " PK_NET_SERVERS_FILE
           " (the host's server fixture, server_fixture.py, starts them)";
  return port;
}

}  // namespace

const SocketErrors& socket_errors() {
  // Winsock has no EPIPE of its own; the broken_pipe field holds WSAECONNABORTED.
  static const SocketErrors errors{WSAECONNREFUSED, WSAECONNRESET, WSAECONNABORTED,
                                   WSAEAFNOSUPPORT, WSAENETDOWN};
  return errors;
}

std::string system_socket_text(int code) {
  char buf[512];
  // No arguments are passed for placeholders such as %1, so they have to be left in the text as
  // they are. The result `n` does not count the final zero.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
  // Wine has no texts for most Winsock codes: the layer then names the code.
  if (n == 0) return "error " + std::to_string(code);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// On Windows EAI_NONAME is itself a Winsock error number, so the same message lookup serves it.
std::string system_no_such_name_text() { return system_socket_text(EAI_NONAME); }

int resolver_system_failure(int code) { return code; }

int system_http_port() {
  if (!winsock_started()) return -1;
  // The entry belongs to Winsock and is not freed here; its port is in network byte order.
  servent* found = getservbyname("http", "tcp");
  return found ? ntohs(static_cast<u_short>(found->s_port)) : -1;
}

// Null makes the service table test skip, rather than fail, when there is no http entry.
const char* const kServiceTablePackage = nullptr;

std::string localhost_missing() {
  if (!winsock_started()) return "no name for localhost: Winsock did not start";
  addrinfo* found = nullptr;
  const int failed = getaddrinfo("localhost", nullptr, nullptr, &found);
  if (failed == 0) {
    freeaddrinfo(found);
    return "";
  }
  return "no name for localhost: resolver error " + std::to_string(failed);
}

int closed_loopback_port() {
  if (!winsock_started()) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  int port = 0;
  // Binding to port 0 reserves a free port, and getsockname tells which. The socket never listens,
  // so the port refuses connections; after closesocket another program may take it.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  closesocket(s);
  return port;
}

StuckListener::StuckListener() = default;

StuckListener::~StuckListener() {
  for (uintptr_t s : sockets_) closesocket(as_socket(s));
}

bool StuckListener::start() {
  if (!winsock_started()) return false;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  // Kept at once, so that the destructor closes it even when a later step fails.
  sockets_.push_back(static_cast<uintptr_t>(listener));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 0) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  for (int i = 0; i < 16; i++) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (c == INVALID_SOCKET) return false;
    sockets_.push_back(static_cast<uintptr_t>(c));
    // Without this, connect would itself wait on the full queue, and the 300 ms limit of WSAPoll
    // would never come into play.
    u_long nonblocking = 1;
    ioctlsocket(c, FIONBIO, &nonblocking);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    WSAPOLLFD p{c, POLLWRNORM, 0};
    if (WSAPoll(&p, 1, 300) == 0) return true;  // this one hangs: the queue is full
  }
  return false;
}

// Empty because the host owns the server process, but it must be a complete type before the
// destructor below, where unique_ptr deletes it.
struct TestServer::Child {};

TestServer::TestServer() = default;
TestServer::~TestServer() = default;

bool TestServer::start(const std::vector<std::string>& args, std::string* why) {
  std::string key;
  // Joins the arguments with single spaces: {"--ipv6", "echo"} gives "--ipv6 echo". Order and
  // spelling must match the key in the fixture's list.
  for (const std::string& a : args) key += (key.empty() ? "" : " ") + a;
  port_ = listed_port(key, why);
  return port_ > 0;
}

struct NginxSite::Impl {};

NginxSite::NginxSite() = default;
NginxSite::~NginxSite() = default;

bool NginxSite::start(std::string* why) {
  port_ = listed_port("nginx", why);
  auto www = server_list().find("www");
  if (www != server_list().end()) www_ = www->second;
  return port_ > 0;
}

std::string NginxSite::publish(const std::string& name, const std::string& bytes) {
  // The host's folder, seen through the drive Wine maps to the root.
  write_file("Z:" + www_ + "/" + name, bytes);
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace pk_test
