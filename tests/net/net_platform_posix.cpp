// POSIX side of the HTTP client's test helpers: see net_platform.h.
#include "net/net_platform.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "net/local_servers.h"
#include "support/temp_dir.h"

namespace pk_test {

// Answers the shared declarations with POSIX calls: error codes and their texts come from errno
// values, strerror and gai_strerror, while the servers are objects the test itself owns.
// TestServer and NginxSite build their hidden part in start(), which has to succeed before port()
// or publish() gives anything useful, and that part goes away with the object. StuckListener holds
// plain descriptors instead and closes them in its destructor.
const SocketErrors& socket_errors() {
  static const SocketErrors errors{ECONNREFUSED, ECONNRESET, EPIPE, EAFNOSUPPORT, ENETDOWN};
  return errors;
}

std::string system_socket_text(int code) { return strerror(code); }

std::string system_no_such_name_text() { return gai_strerror(EAI_NONAME); }

int resolver_system_failure(int code) {
  // EAI_SYSTEM only sends the caller to errno, so the code must still be there when the caller
  // reads it.
  errno = code;
  return EAI_SYSTEM;
}

int system_http_port() {
  servent entry, *found = nullptr;
  char scratch[1024];
  // A missing entry can also come back as 0 with `found` null, hence both tests.
  if (getservbyname_r("http", "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found)
    return -1;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

const char* const kServiceTablePackage = "netbase";

std::string localhost_missing() {
  addrinfo* found = nullptr;
  const int failed = getaddrinfo("localhost", nullptr, nullptr, &found);
  if (failed == 0) {
    freeaddrinfo(found);
    return "";
  }
  return std::string("no name for localhost: ") + gai_strerror(failed) + " (no localhost entry in /etc/hosts)";
}

int closed_loopback_port() { return free_loopback_port(); }

StuckListener::StuckListener() = default;

StuckListener::~StuckListener() {
  for (uintptr_t s : sockets_) close(static_cast<int>(s));
}

bool StuckListener::start() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Stored before the next call can fail, so that the destructor closes it on every path.
  sockets_.push_back(static_cast<uintptr_t>(fd));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the system choose; getsockname then writes the chosen port into `a`, which the
  // connects below reuse.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  for (int i = 0; i < 16; i++) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0) return false;
    sockets_.push_back(static_cast<uintptr_t>(c));
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{c, POLLOUT, 0};
    // poll answers 0 only on timeout: after 300 ms the connection is neither made nor refused.
    if (poll(&p, 1, 300) == 0) return true;  // this one hangs: the queue is full
  }
  return false;
}

namespace {

// nginx and python3 come with the machine's setup: one missing fails the
// test that needs it instead of letting it skip.
void expect_installed(const std::string& found, const char* program) {
  if (found.empty()) ADD_FAILURE() << program << " is not installed (bash scripts/setup-debian.sh installs it)";
}

}  // namespace

struct TestServer::Child {
  PyServer server;
};

TestServer::TestServer() = default;
TestServer::~TestServer() = default;

bool TestServer::start(const std::vector<std::string>& args, std::string* why) {
  child_ = std::make_unique<Child>();
  expect_installed(PyServer::program(), "python3");
  if (!child_->server.start(args, why)) return false;
  port_ = child_->server.port();
  return true;
}

struct NginxSite::Impl {
  // Declared before the server, so destroyed after it: the folder outlasts the server that uses
  // it.
  TempDir dir;
  NginxServer server;
};

NginxSite::NginxSite() = default;
NginxSite::~NginxSite() = default;

bool NginxSite::start(std::string* why) {
  impl_ = std::make_unique<Impl>();
  expect_installed(NginxServer::program(), "nginx");
  www_ = impl_->dir.file("www");
  mkdir(www_.c_str(), 0755);
  if (!impl_->server.start(www_, impl_->dir.path(), why)) return false;
  port_ = impl_->server.port();
  return true;
}

std::string NginxSite::publish(const std::string& name, const std::string& bytes) {
  write_file(www_ + "/" + name, bytes);
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace pk_test
