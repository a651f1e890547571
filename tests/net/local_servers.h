// Servers on the loopback interface for the HTTP client's tests and
// benchmark: Debian's nginx with a configuration of its own in a temporary
// directory, and the Python test server (http_test_server.py beside this
// file). Both run as child processes that end with the object, and also
// when the test program dies (parent-death signal, or for the Python server
// the end of its standard input).
//
// Header-only so that the benchmark can use it without the test support
// library.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace pk_test {

// A port on 127.0.0.1 that was free a moment ago (0 when none was found).
inline int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// True when something accepts connections on 127.0.0.1:port.
inline bool loopback_port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The first executable among `candidates` (absolute paths) or on PATH.
inline std::string find_program(const std::string& name, std::vector<std::string> candidates = {}) {
  if (const char* path = getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      if (end > start) candidates.push_back(p.substr(start, end - start) + "/" + name);
      start = end + 1;
    }
  }
  for (const std::string& c : candidates)
    if (access(c.c_str(), X_OK) == 0) return c;
  return "";
}

// A child process with pipes to its standard input and output.
class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] with the arguments; standard error goes to `errfile`
  // (or is inherited when empty). False when it could not be started.
  bool start(const std::vector<std::string>& argv, const std::string& errfile = "") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!errfile.empty()) {
        int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e >= 0) dup2(e, 2);
      }
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
      close(in[1]);
      close(out[0]);
      return false;
    }
    stdin_ = in[1];
    stdout_ = out[0];
    return true;
  }

  // One line of the child's output without its line feed; empty when none
  // came within `timeout_ms` or the child closed its output.
  std::string read_line(int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{stdout_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return "";
      char c;
      if (read(stdout_, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Ends the child (SIGTERM, then SIGKILL after two seconds) and reaps it.
  void stop() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    stdin_ = stdout_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 200; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

inline bool write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// The last line of a text file that has one, "" otherwise: what a server
// said last in its log.
inline std::string last_line_of(const std::string& path) {
  std::string text, line;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// nginx serving the files of `root` on a free port of 127.0.0.1, with its
// configuration, logs and temporary files in `workdir`.
class NginxServer {
 public:
  static std::string program() { return find_program("nginx", {"/usr/sbin/nginx"}); }

  // False (with the reason in `why`) when nginx is missing or did not start.
  bool start(const std::string& root, const std::string& workdir, std::string* why) {
    std::string nginx = program();
    if (nginx.empty()) {
      *why = "nginx is not installed";
      return false;
    }
    for (int attempt = 0; attempt < 5; attempt++) {
      port_ = free_loopback_port();
      std::string conf = workdir + "/nginx.conf";
      if (!write_text(conf, config(root, workdir))) {
        *why = "cannot write " + conf;
        return false;
      }
      if (!child_.start({nginx, "-p", workdir, "-c", conf, "-e", workdir + "/error.log"},
                        workdir + "/stderr.log")) {
        *why = "cannot start " + nginx;
        return false;
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (child_.running() && std::chrono::steady_clock::now() < deadline) {
        if (loopback_port_answers(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      child_.stop();  // most likely the port was taken meanwhile: try another
    }
    *why = "nginx did not start: " + last_line_of(workdir + "/error.log");
    return false;
  }

  void stop() { child_.stop(); }
  int port() const { return port_; }

 private:
  std::string config(const std::string& root, const std::string& dir) const {
    std::string p = std::to_string(port_);
    // As root nginx hands its temporary folders to the user it would run
    // workers as ("nobody"), which a machine without a second user (a user
    // namespace mapping root alone) refuses; this nginx has no workers.
    return std::string(geteuid() == 0 ? "user root;\n" : "") +
           "daemon off;\n"
           "master_process off;\n"
           "pid " + dir + "/nginx.pid;\n"
           "error_log " + dir + "/error.log;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log " + dir + "/access.log;\n"
           "  client_body_temp_path " + dir + "/client_body;\n"
           "  proxy_temp_path " + dir + "/proxy;\n"
           "  fastcgi_temp_path " + dir + "/fastcgi;\n"
           "  uwsgi_temp_path " + dir + "/uwsgi;\n"
           "  scgi_temp_path " + dir + "/scgi;\n"
           "  default_type application/octet-stream;\n"
           "  sendfile on;\n"
           "  server {\n"
           "    listen 127.0.0.1:" + p + ";\n"
           "    root " + root + ";\n"
           "  }\n"
           "}\n";
  }

  Child child_;
  int port_ = 0;
};

// The Python test server in one of its modes (see http_test_server.py).
class PyServer {
 public:
  static std::string program() { return find_program("python3", {"/usr/bin/python3"}); }

  // False (with the reason in `why`) when python3 is missing or the server
  // did not report its port.
  bool start(const std::vector<std::string>& args, std::string* why) {
    std::string python = program();
    if (python.empty()) {
      *why = "python3 is not installed";
      return false;
    }
    std::vector<std::string> argv = {python, PK_SOURCE_DIR "/tests/net/http_test_server.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child_.start(argv)) {
      *why = "cannot start " + python;
      return false;
    }
    std::string line = child_.read_line(20000);
    port_ = atoi(line.c_str());
    if (port_ <= 0) {
      *why = "the test server did not report its port";
      child_.stop();
      return false;
    }
    return true;
  }

  void stop() { child_.stop(); }
  int port() const { return port_; }

 private:
  Child child_;
  int port_ = 0;
};

}  // namespace pk_test
