// Waiting for a reply line: the line wanted, lines discarded before it, the
// time-out and a channel that closes.
#include "pelikram/lumps/channelwait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lumps/lumps_testing.h"
#include "pelikram/os/process.h"
#include "pelikram/runtime/rt_error.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using lumptest::stdout_of;

namespace {

// A connected pair of channels in a private channel directory (a pipe
// name of this process alone where pipe names are shared, on Windows).
class ChannelWait : public testing::Test {
 protected:
  // Order matters: the server end must exist before the client can connect to it, and only then
  // can the server wait for that connection, for up to 10 seconds. The log of the setup is
  // captured so that it does not mix with what the tests check.
  void SetUp() override {
    const std::string name = "\\\\.\\pipe\\wait_test." + std::to_string(get_process_id());
    stdout_of([&] {
      ASSERT_EQ(channel_open_server(server, name), YES);
      ASSERT_EQ(channel_open_client(client, name), YES);
      ASSERT_EQ(channel_wait_for_client_connection(server, 10000), YES);
    });
  }
  // Also runs after tests that closed an end themselves, so either channel may already be null
  // here.
  void TearDown() override {
    channel_close(server);
    channel_close(client);
  }
  // Declared before runtime_var_, which takes its path, so it is built first and destroyed last.
  pk_test::TempDir runtime_;
  pk_test::EnvVar runtime_var_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  IPCChannel server = nullptr, client = nullptr;
};

TEST_F(ChannelWait, DiscardsOtherLinesUntilThePrefixComes) {
  ASSERT_EQ(channel_write_line(client, "HELLO"), YES);
  ASSERT_EQ(channel_write_line(client, "OK done"), YES);
  ASSERT_EQ(channel_write_line(client, "OK later"), YES);
  std::string line;
  std::string log = stdout_of([&] { EXPECT_EQ(CHANNEL_WAIT_FOR_MSG(server, "OK", line, 5000), YES); });
  EXPECT_EQ(line, "OK done");
  EXPECT_EQ(log, "warning: channel_wait_for_msg discarding message: HELLO\n");
  // The next line stays for the next reader.
  EXPECT_EQ(CHANNEL_WAIT_FOR_MSG(server, "", line, 5000), YES);
  EXPECT_EQ(line, "OK later");
}

TEST_F(ChannelWait, WaitsForALineThatComesLater) {
  // The line is sent about 100 ms after the thread starts, so the wait begins on an empty channel.
  // The lower limit of 0.09 seconds leaves some slack because the clock is read only after the
  // thread was started. The 20 seconds are just an upper limit.
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    channel_write_line(client, "READY 1");
  });
  std::string line;
  const double start = rt_timer();
  EXPECT_EQ(CHANNEL_WAIT_FOR_MSG(server, "READY", line, 20000), YES);
  writer.join();
  EXPECT_EQ(line, "READY 1");
  EXPECT_GE(rt_timer() - start, 0.09);
}

// A line with the wrong prefix is discarded and does not end the wait, which still runs its full
// 150 ms. The old text in line is cleared, so a caller cannot take it for a reply.
TEST_F(ChannelWait, TimesOut) {
  ASSERT_EQ(channel_write_line(client, "NOPE"), YES);
  std::string line = "stale";
  const double start = rt_timer();
  std::string log = stdout_of([&] { EXPECT_EQ(CHANNEL_WAIT_FOR_MSG(server, "OK", line, 150), NO); });
  EXPECT_GE(rt_timer() - start, 0.15);
  EXPECT_EQ(log,
            "warning: channel_wait_for_msg discarding message: NOPE\n"
            "channel_wait_for_msg timed out\n");
  EXPECT_EQ(line, "");
  EXPECT_NE(server, nullptr) << "a time-out leaves the channel open";
}

// The wait notices that the other end is gone and sets the caller's channel to null. Calling again
// with a null channel gives the same message and result, so a caller may repeat the call.
TEST_F(ChannelWait, ClosedChannelEndsTheWait) {
  channel_close(client);
  std::string line;
  std::string log = stdout_of([&] { EXPECT_EQ(CHANNEL_WAIT_FOR_MSG(server, "OK", line, 20000), NO); });
  EXPECT_EQ(server, nullptr);
  EXPECT_NE(log.find("channel_wait_for_msg: channel closed\n"), std::string::npos) << log;
  IPCChannel none = nullptr;
  log = stdout_of([&] { EXPECT_EQ(CHANNEL_WAIT_FOR_MSG(none, "OK", line, 20000), NO); });
  EXPECT_EQ(log, "channel_wait_for_msg: channel closed\n");
}

}  // namespace
