// Pipe channels on Windows: a write to a peer that has gone, and C streams
// over system handles. What every system runs is in channel_test.cpp.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "os/channel_fixture.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/channel_internal.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Channel = pk_test::ChannelTest;

const std::string kName = pk_test::test_pipe_name();

// Only the start of the report is checked: the code for a peer that has
// gone (ERROR_NO_DATA on Windows) need not be the same under Wine.
TEST_F(Channel, WritingToAPeerThatHasGoneCloses) {
  IPCChannel server = connected_server({"client", kName, "exit", "0"});
  EXPECT_EQ(finish_child(), 0);
  CaptureStdout();
  EXPECT_EQ(channel_write_line(server, "x"), NO);
  const std::string said = GetCapturedStdout();
  EXPECT_EQ(said.rfind("channel_write error (closing) (wrote 0 of 2): ", 0), 0u) << said;
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(channel_write_line(server, "x"), NO);  // a null channel stays quiet
}

TEST(ChannelStreams, HandlesAndReadiness) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "data\r\n", 6, &n, nullptr));
  FILE* f = file_handle_to_readable_FILE(reinterpret_cast<SysHandle>(r), "test");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(get_file_handle(f), reinterpret_cast<SysHandle>(r));
  EXPECT_EQ(file_ready_to_read(_fileno(f)), NO);  // no such test on this system
  char buf[16];
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "data\r\n");
  CloseHandle(w);
  fclose(f);
  EXPECT_EQ(get_file_handle(nullptr), -1);
  CaptureStdout();
  EXPECT_EQ(file_handle_to_readable_FILE(-1, "test"), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "test: _open_osfhandle failed\n");
}

}  // namespace
