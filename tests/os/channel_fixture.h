// The fixture of the channel tests: channel_test.cpp (what every system
// runs) and channel_posix_test.cpp / channel_win32_test.cpp (what only one
// has) share it, so that their tests form one suite. Each test gets its own
// channel directory (POSIX), the real system calls, and the child program.
//
// Thread safety: the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os/os_sys.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace pk_test {

// Pipe names are seen by every process on Windows: each test program has
// its own.
inline std::string test_pipe_name() {
  return "\\\\.\\pipe\\TestPipe." + std::to_string(pk::get_process_id());
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class ChannelTest : public testing::Test {
 protected:
  void SetUp() override { pk::channel_sys = pk::channel_sys_default; }
  void TearDown() override {
    pk::channel_sys = pk::channel_sys_default;
    for (Child& c : children_) kill_child(c);
  }

  std::string channel_directory() const { return runtime_.path() + "/pelikram"; }

  // Starts the child program with a script; its standard output goes to a
  // file of the test's directory.
  Child& start_child(const std::vector<std::string>& script) {
    children_.push_back(pk_test::start_child(script, files_.file("child.out")));
    EXPECT_NE(children_.back().pid, 0);
    return children_.back();
  }
  // The exit code of the child started last, once it has ended.
  int finish_child() { return pk_test::finish_child(children_.back()); }
  std::string child_output() { return read_file(files_.file("child.out")); }

  // A server waiting for the child, connected; fails the test otherwise.
  pk::IPCChannel connected_server(const std::vector<std::string>& script) {
    pk::IPCChannel server = nullptr;
    EXPECT_EQ(pk::channel_open_server(server, test_pipe_name()), pk::YES);
    start_child(script);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pk::channel_wait_for_client_connection(server, 20000), pk::YES);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.rfind("Channel connection received (after ", 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("ms)\n")) << said;
    return server;
  }

  // A server on the test's pipe name and a client of it, both open.
  static bool open_pair(pk::IPCChannel& server, pk::IPCChannel& client) {
    return pk::channel_open_server(server, test_pipe_name()) == pk::YES &&
           pk::channel_open_client(client, test_pipe_name()) == pk::YES;
  }
  // Waits for the client of a server, which is reported once.
  static bool accepted(pk::IPCChannel& server) {
    testing::internal::CaptureStdout();
    int32_t r = pk::channel_wait_for_client_connection(server, 20000);
    std::string said = testing::internal::GetCapturedStdout();
    return r == pk::YES && said.rfind("Channel connection received (after ", 0) == 0;
  }

  // Polls until a line comes or the channel closes.
  static bool poll_line(pk::IPCChannel& c, std::string& line) {
    for (int i = 0; i < 20000 && c; ++i) {
      if (pk::channel_input_line(c, line)) return true;
      sleep_ms(1);
    }
    return false;
  }
  // Waits until bytes can be read from the channel, or its peer has gone.
  static void wait_readable(pk::IPCChannel c) {
    for (int i = 0; i < 20000 && !channel_readable(c); ++i) sleep_ms(1);
  }

  TempDir runtime_, files_;
  EnvVar runtime_var_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  std::vector<Child> children_;
};

}  // namespace pk_test
