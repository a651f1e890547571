// What the HTTP client's tests need from the system itself: loopback
// sockets the test makes without the library, the system's own texts for
// socket and resolver errors (read without the library, to check what it
// reports), and the servers the tests talk to.
//
// POSIX (net_platform_posix.cpp): servers are child processes of the test
// (local_servers.h). Windows (net_platform_win32.cpp, run under Wine): the
// test cannot start Linux servers, so a CTest fixture on the host starts
// them once (server_fixture.py) and the test reads their ports from the
// list it writes.
//
// Thread safety: for a test's own thread; none of it is shared state
// except the server list, which is read-only once loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pk_test {

// Socket error codes as the socket layer reports them in errno: errno
// values on POSIX, Winsock codes on Windows.
struct SocketErrors {
  int refused;             // nobody listens
  int reset;               // the peer reset the connection
  int broken_pipe;         // sent to a peer that has gone
  int family_unsupported;  // no sockets of that address family
  int network_down;
};
const SocketErrors& socket_errors();

// The system's text for a socket error code of socket_errors() (strerror;
// on Windows FormatMessageA without its line end, or "error <code>" when
// the system has none).
std::string system_socket_text(int code);
// The system's text for the resolver's "no such name" result.
std::string system_no_such_name_text();
// A resolver result meaning "the system failed with `code`" (EAI_SYSTEM
// with errno set on POSIX; the code itself on Windows).
int resolver_system_failure(int code);
// The port of "http"/"tcp" in the system's service table, or -1.
int system_http_port();
// The Debian package that brings the service table, which the machine's
// setup installs (POSIX: "netbase"); null where the system itself has it.
extern const char* const kServiceTablePackage;

// "" when the name "localhost" resolves, as on every machine with an
// /etc/hosts (or Wine's); else one line saying it does not, for the tests
// that use the name to skip with.
std::string localhost_missing();

// A port on 127.0.0.1 where nobody listened a moment ago (0 when none was
// found).
int closed_loopback_port();

// A listening socket on 127.0.0.1 whose backlog is full, so that a new
// connection to it hangs.
class StuckListener {
 public:
  StuckListener();
  ~StuckListener();
  StuckListener(const StuckListener&) = delete;
  StuckListener& operator=(const StuckListener&) = delete;
  // False when this system accepted every connection tried.
  bool start();
  int port() const { return port_; }

 private:
  std::vector<uintptr_t> sockets_;  // the listener first, then the fillers
  int port_ = 0;
};

// The test server (http_test_server.py) in one mode; `args` as its
// command line, such as {"echo"} or {"--ipv6", "echo"}. The "reply" mode
// answers the bytes written in hexadecimal as the request's path.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  // False (with the reason in `why`) when the server is not there.
  bool start(const std::vector<std::string>& args, std::string* why);
  int port() const { return port_; }

 private:
  struct Child;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// nginx serving the files that publish() puts in its folder.
class NginxSite {
 public:
  NginxSite();
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;
  bool start(std::string* why);
  // Writes `bytes` as the file `name` and answers its URL.
  std::string publish(const std::string& name, const std::string& bytes);
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string www_;
  int port_ = 0;
};

}  // namespace pk_test
