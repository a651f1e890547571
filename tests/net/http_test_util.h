// Helpers for the HTTP client's tests: a request that cleans up after
// itself, captured reports, and a scripted peer that stands in for the
// socket calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pelikram/base/debug.h"
#include "pelikram/net/networkutil.h"
#include "pelikram/net/os_sockets_internal.h"

namespace pk_test {

// An HTTPRequest that is initialised on creation and destroyed with the
// object.
struct Request : pk::HTTPRequest {
  Request() { pk::HTTP_Request_init(this); }
  ~Request() { pk::HTTP_Request_destroy(this); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string body() const { return response ? std::string(response, response_len) : std::string(); }
  std::string message() const { return failmsg ? failmsg : ""; }
  std::string reason() const { return status_string ? status_string : ""; }
};

struct Report {
  pk::ErrorLevel level;
  std::string text;
};

// Collects every report made while it lives (instead of printing them).
class CapturedReports {
 public:
  CapturedReports() : old_(pk::get_debug_hook()) {
    list().clear();
    pk::set_debug_hook(&record);
  }
  ~CapturedReports() { pk::set_debug_hook(old_); }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  const std::vector<Report>& all() const { return list(); }
  // The texts reported at `level`, in order.
  std::vector<std::string> at(pk::ErrorLevel level) const {
    std::vector<std::string> out;
    for (const Report& r : list())
      if (r.level == level) out.push_back(r.text);
    return out;
  }

 private:
  static std::vector<Report>& list() {
    static std::vector<Report> reports;
    return reports;
  }
  static void record(pk::ErrorLevel level, const char* msg) { list().push_back({level, msg}); }

  pk::FnDebugHook old_;
};

// Puts the socket operation table back when it goes.
class SocketOpsGuard {
 public:
  SocketOpsGuard() : saved_(pk::socket_ops) {}
  ~SocketOpsGuard() { pk::socket_ops = saved_; }
  SocketOpsGuard(const SocketOpsGuard&) = delete;
  SocketOpsGuard& operator=(const SocketOpsGuard&) = delete;

 private:
  pk::SocketOps saved_;
};

// A peer without a network: the socket calls of the table answer from this
// script. Resolution stays real (use numeric addresses).
struct FakePeer {
  // Successive receives return these chunks (each cut to what was asked),
  // then 0 (the peer closed), or -1 with recv_errno when it is set.
  std::vector<std::string> chunks;
  int recv_errno = 0;
  // A send fails with send_errno once this many bytes went out.
  size_t send_fail_after = SIZE_MAX;
  int send_errno = EPIPE;
  // The most bytes one send takes.
  size_t max_send = SIZE_MAX;
  // The descriptor the open answers.
  int descriptor = 1000;

  // What happened.
  std::string sent;
  std::vector<size_t> asked;  // the length of every receive
  int opened = 0, closed = 0;
  bool sent_after_receive = false;
  bool other_descriptor = false;  // a send, receive or close of another one

  // Installs the script for the life of `guard`.
  void install(SocketOpsGuard&) {
    current() = this;
    pk::socket_ops.open = [](int, int, int) { return current()->opened++, current()->descriptor; };
    pk::socket_ops.connect = [](int, const sockaddr*, socklen_t, int) { return 0; };
    pk::socket_ops.send = [](int fd, const void* data, size_t len, int) -> ssize_t {
      FakePeer* p = current();
      p->other_descriptor |= fd != p->descriptor;
      if (!p->asked.empty()) p->sent_after_receive = true;
      if (p->sent.size() >= p->send_fail_after) {
        errno = p->send_errno;
        return -1;
      }
      size_t n = std::min({len, p->send_fail_after - p->sent.size(), p->max_send});
      p->sent.append(static_cast<const char*>(data), n);
      return static_cast<ssize_t>(n);
    };
    pk::socket_ops.recv = [](int fd, void* buf, size_t len, int) -> ssize_t {
      FakePeer* p = current();
      p->other_descriptor |= fd != p->descriptor;
      p->asked.push_back(len);
      if (p->next < p->chunks.size()) {
        std::string& c = p->chunks[p->next];
        size_t n = std::min(len, c.size());
        memcpy(buf, c.data(), n);
        c.erase(0, n);
        if (c.empty()) p->next++;
        return static_cast<ssize_t>(n);
      }
      if (p->recv_errno) {
        errno = p->recv_errno;
        return -1;
      }
      return 0;
    };
    pk::socket_ops.close = [](int fd) {
      current()->other_descriptor |= fd != current()->descriptor;
      return current()->closed++, 0;
    };
  }

 private:
  static FakePeer*& current() {
    static FakePeer* peer = nullptr;
    return peer;
  }
  size_t next = 0;
};

inline std::string loopback_url(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace pk_test
