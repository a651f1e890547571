// Pipe channels on Windows: the line protocol between two real processes
// over named pipes, the byte counters, and every closing path, with the
// system's own error codes.
#include <windows.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "os/win32_child.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/channel_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::TempDir;
using pk_test::Win32Child;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Pipe names are seen by every process: each test program has its own.
const std::string kName = "\\\\.\\pipe\\TestPipe." + std::to_string(GetCurrentProcessId());

std::string why(DWORD code) { return win_error_str(static_cast<int>(code)); }

DWORD handle_count() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
}

class Channel : public testing::Test {
 protected:
  void SetUp() override { channel_sys = channel_sys_default; }
  void TearDown() override {
    channel_sys = channel_sys_default;
    for (Win32Child& c : children_)
      if (c.process) {
        TerminateProcess(c.process, 99);
        pk_test::finish_win32_child(c);
      }
  }

  Win32Child& start_child(const std::vector<std::string>& script) {
    children_.push_back(pk_test::start_win32_child(script, files_.file("child.out")));
    EXPECT_NE(children_.back().process, nullptr);
    return children_.back();
  }
  int finish_child() { return pk_test::finish_win32_child(children_.back()); }
  std::string child_output() { return pk_test::read_file(files_.file("child.out")); }

  // A server waiting for the child, connected; fails the test otherwise.
  IPCChannel connected_server(const std::vector<std::string>& script) {
    IPCChannel server = nullptr;
    EXPECT_EQ(channel_open_server(server, kName), YES);
    start_child(script);
    CaptureStdout();
    EXPECT_EQ(channel_wait_for_client_connection(server, 20000), YES);
    std::string said = GetCapturedStdout();
    EXPECT_EQ(said.rfind("Channel connection received (after ", 0), 0u) << said;
    EXPECT_EQ(said.substr(said.size() - 4), "ms)\n");
    return server;
  }

  static bool accepted(IPCChannel& server) {
    CaptureStdout();
    int32_t r = channel_wait_for_client_connection(server, 20000);
    std::string said = GetCapturedStdout();
    return r == YES && said.rfind("Channel connection received (after ", 0) == 0;
  }

  // Polls until a line comes or the channel closes.
  static bool poll_line(IPCChannel& c, std::string& line) {
    for (int i = 0; i < 20000 && c; ++i) {
      if (channel_input_line(c, line)) return true;
      Sleep(1);
    }
    return false;
  }
  // Waits until bytes can be read from the channel, or its peer has gone.
  static void wait_readable(IPCChannel c) {
    for (int i = 0; i < 20000; ++i) {
      DWORD n = 0;
      if (!PeekNamedPipe(c->READFH, nullptr, 0, nullptr, &n, nullptr) || n > 0) return;
      Sleep(1);
    }
  }

  TempDir files_;
  std::vector<Win32Child> children_;
};

TEST_F(Channel, HelloFromAnotherProcessArrivesAsSixBytes) {
  IPCChannel server = connected_server({"client", kName, "line", "hello"});
  std::string line = "stale";
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "hello");
  EXPECT_EQ(server->AVAILABLE, 6);
  EXPECT_EQ(server->READAMOUNT, 6);
  EXPECT_EQ(finish_child(), 0);

  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : " + why(ERROR_BROKEN_PIPE) + "\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(line, "");
}

TEST_F(Channel, WriteLineSendsTheTextAndOneLineFeed) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  HANDLE peer = CreateFileA(kName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(peer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(accepted(server));
  EXPECT_EQ(channel_write_line(server, "hello"), YES);
  EXPECT_EQ(channel_write_line(server, ""), YES);
  char buf[64];
  DWORD n = 0;
  std::string got;
  while (got.size() < 7 && ReadFile(peer, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  EXPECT_EQ(got, "hello\n\n");
  CloseHandle(peer);
  channel_close(server);
}

TEST_F(Channel, LinesTravelBothWaysBetweenProcesses) {
  IPCChannel server = connected_server({"client", kName, "echo"});
  for (const std::string& text :
       std::vector<std::string>{"hello", "", "second line", std::string(700, 'w')}) {
    ASSERT_EQ(channel_write_line(server, text), YES);
    std::string line;
    ASSERT_TRUE(poll_line(server, line));
    EXPECT_EQ(line, "got:" + text);
  }
  channel_close(server);
  EXPECT_EQ(finish_child(), 0);
}

TEST_F(Channel, LongLinesComeWholeFromOneCall) {
  const std::string x1000(1000, 'x'), y600(600, 'y'), y400(400, 'y');
  struct Case {
    const char* what;
    std::vector<std::string> sends;
    std::string line;
  } cases[] = {
      {"one write", {"big", "1000", "x"}, x1000},
      {"two writes", {"write", y600, "sleep", "300", "write", y400 + "\\nafter\\n"}, y600 + y400},
  };
  for (const Case& c : cases) {
    std::vector<std::string> script = {"client", kName};
    script.insert(script.end(), c.sends.begin(), c.sends.end());
    IPCChannel server = connected_server(script);
    wait_readable(server);
    std::string line;
    ASSERT_EQ(channel_input_line(server, line), 1) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_EQ(server->READAMOUNT, 1001) << c.what;
    if (std::string(c.what) == "two writes") {
      ASSERT_TRUE(poll_line(server, line));
      EXPECT_EQ(line, "after");
    }
    EXPECT_EQ(finish_child(), 0);
    channel_close(server);
  }
}

int g_peeks = 0;
int counting_peek(void* h, uint32_t* available) {
  ++g_peeks;
  return channel_sys_default.peek_named_pipe(h, available);
}

TEST_F(Channel, TwoLinesSentTogetherNeedOnePeek) {
  IPCChannel server = connected_server({"client", kName, "write", "one\\ntwo\\n", "sleep", "20000"});
  wait_readable(server);
  Sleep(20);
  g_peeks = 0;
  channel_sys.peek_named_pipe = counting_peek;
  std::string line;
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(g_peeks, 1);
  EXPECT_EQ(server->AVAILABLE, 8);
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(g_peeks, 1);
  EXPECT_EQ(server->READAMOUNT, 8);
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(g_peeks, 2);
  channel_close(server);
}

TEST_F(Channel, PeerClosingInTheMiddleOfALine) {
  IPCChannel server = connected_server({"client", kName, "write", "partial", "exit", "0"});
  EXPECT_EQ(finish_child(), 0);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "pipe read error (closing): " + why(ERROR_BROKEN_PIPE) + "\n");
  EXPECT_EQ(server, nullptr);
}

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

TEST_F(Channel, ClientOfAServerInAnotherProcess) {
  start_child({"server", kName, "echo"});
  for (int i = 0; i < 20000 && child_output().find("listening\n") == std::string::npos; ++i) Sleep(1);
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_client(client, kName), YES) << child_output();
  EXPECT_EQ(client->HASCONNECTED, NO);
  ASSERT_EQ(channel_write_line(client, "ping"), YES);
  std::string line;
  ASSERT_TRUE(poll_line(client, line));
  EXPECT_EQ(line, "got:ping");
  channel_close(client);
  EXPECT_EQ(finish_child(), 0);
  EXPECT_NE(child_output().find("Channel connection received (after "), std::string::npos);
}

TEST_F(Channel, ConnectCompletesWithoutWaiting) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_EQ(channel_write_line(client, "to server"), YES);
  std::string line;
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "to server");
  EXPECT_EQ(server->HASCONNECTED, NO);
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 0), YES);
  // No waiting, only the look at the event (a round trip to the server
  // under Wine, a millisecond or so on a busy machine).
  const std::string said = GetCapturedStdout();
  int ms = -1;
  EXPECT_EQ(sscanf(said.c_str(), "Channel connection received (after %dms)", &ms), 1) << said;
  EXPECT_TRUE(ms >= 0 && ms < 100) << said;
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 0), YES);
  EXPECT_EQ(GetCapturedStdout(), "");
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, NothingWaitingAnswersZeroAtOnce) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  for (IPCChannel* c : {&server, &client}) {
    std::string line = "stale";
    EXPECT_EQ(channel_input_line(*c, line), 0);
    EXPECT_EQ(line, "");
    EXPECT_NE(*c, nullptr);
  }
  IPCChannel none = nullptr;
  std::string line = "stale";
  EXPECT_EQ(channel_input_line(none, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(channel_write(none, "x", 1), NO);
  channel_close(none);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, OpeningOverAnOpenChannelClosesItFirst) {
  const std::string other = kName + ".other";
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  ASSERT_EQ(channel_open_server(server, other), YES);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_server: forgot to close\n");
  IPCChannel again = nullptr;
  EXPECT_EQ(channel_open_server(again, kName), YES);  // the first name is free again
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_client(client, other), YES);
  CaptureStdout();
  ASSERT_EQ(channel_open_client(client, kName), YES);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: forgot to close\n");
  channel_close(client);
  channel_close(again);
  channel_close(server);
}

TEST_F(Channel, NameInUseAndConnectionFailures) {
  IPCChannel first = nullptr, second = nullptr;
  ASSERT_EQ(channel_open_server(first, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(second, kName), NO);
  const std::string said = GetCapturedStdout();
  EXPECT_EQ(said.rfind("Could not open IPC channel: ", 0), 0u) << said;
  EXPECT_EQ(second, nullptr);
  channel_close(first);

  IPCChannel client = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(client, kName), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_open_client: could not open: " + why(ERROR_FILE_NOT_FOUND) + "\n");

  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 50), NO);
  EXPECT_EQ(GetCapturedStdout(), "timeout while waiting for channel connection\n");
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  // One client per pipe: the name takes no other.
  IPCChannel late = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(late, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: " + why(ERROR_PIPE_BUSY) + "\n");
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(client, 10), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "error waiting for channel connection: " + why(ERROR_INVALID_PARAMETER) + "\n");
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, ServerUseBeforeAClientConnectsClosesIt) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_write(server, "abc", 3), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_write error (closing) (wrote 0 of 3): " + why(ERROR_PIPE_LISTENING) + "\n");
  EXPECT_EQ(server, nullptr);
  ASSERT_EQ(channel_open_server(server, kName), YES);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  // Windows says the pipe is listening, Wine that it is a bad pipe.
  const std::string said = GetCapturedStdout();
  EXPECT_TRUE(said == "PeekNamedPipe error (closing) : " + why(ERROR_PIPE_LISTENING) + "\n" ||
              said == "PeekNamedPipe error (closing) : " + why(ERROR_BAD_PIPE) + "\n")
      << said;
  EXPECT_EQ(server, nullptr);
}

int write_three_then_fail(void* h, const void* buf, uint32_t len, uint32_t* written) {
  channel_sys_default.write_file(h, buf, len < 3 ? len : 3, written);
  SetLastError(ERROR_WRITE_FAULT);
  return 0;
}
int failing_peek(void*, uint32_t*) {
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}
FILE* failing_fdopen(int, const char*) { return nullptr; }

TEST_F(Channel, InjectedSystemFailuresCloseTheChannel) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  channel_sys.write_file = write_three_then_fail;
  CaptureStdout();
  EXPECT_EQ(channel_write_line(client, "hello"), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_write error (closing) (wrote 3 of 6): " + why(ERROR_WRITE_FAULT) + "\n");
  EXPECT_EQ(client, nullptr);
  channel_sys.peek_named_pipe = failing_peek;
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "PeekNamedPipe error (closing) : " + why(ERROR_INVALID_HANDLE) + "\n");
  EXPECT_EQ(server, nullptr);

  channel_sys = channel_sys_default;
  const DWORD handles = handle_count();
  ASSERT_EQ(channel_open_server(server, kName), YES);
  channel_sys.fdopen = failing_fdopen;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(client, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: _fdopen failed\n");
  channel_close(server);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(server, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_server: _fdopen failed\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(handle_count(), handles);
}

int two_bytes_peek(void* h, uint32_t* available) {
  int r = channel_sys_default.peek_named_pipe(h, available);
  if (r && *available > 2) *available = 2;
  return r;
}

TEST_F(Channel, BytesTheStreamTookInAfterAPeekAreNotLost) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_EQ(channel_write(client, "a\nb\n", 4), YES);
  wait_readable(server);
  channel_sys.peek_named_pipe = two_bytes_peek;
  std::string line;
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(server->AVAILABLE, 2);
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(server->AVAILABLE, 4);
  EXPECT_EQ(channel_input_line(server, line), 0);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, CountersKeepWorkingWhenTheyWrapAround) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  server->AVAILABLE = server->READAMOUNT = INT32_MAX - 2;
  std::string line;
  for (const char* text : {"first", "second"}) {
    ASSERT_EQ(channel_write_line(client, text), YES);
    ASSERT_TRUE(poll_line(server, line));
    EXPECT_EQ(line, text);
    EXPECT_EQ(channel_input_line(server, line), 0);
  }
  EXPECT_EQ(server->READAMOUNT, server->AVAILABLE);
  EXPECT_LT(server->READAMOUNT, 0);
  channel_close(client);
  channel_close(server);
}

// The stream reads bytes as they came: no CR LF or Ctrl-Z translation.
TEST_F(Channel, ZeroBytesCarriageReturnsAndCtrlZStayInTheLine) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  const std::string text("a\0b\x1a\r", 5);
  ASSERT_EQ(channel_write_line(client, text), YES);
  std::string line;
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, text);
  EXPECT_EQ(server->READAMOUNT, 6);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, ClosingReleasesEveryHandleAndName) {
  const DWORD handles = handle_count();
  for (int round = 0; round < 3; ++round) {
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_EQ(channel_open_server(server, kName), YES);
    ASSERT_EQ(channel_open_client(client, kName), YES);
    ASSERT_EQ(channel_write_line(client, "x"), YES);
    std::string line;
    ASSERT_TRUE(poll_line(server, line));
    channel_close(server);
    channel_close(client);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(handle_count(), handles);
  }
  // A server closed before any client came (its connect still pending).
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  channel_close(server);
  EXPECT_EQ(handle_count(), handles);
  // No channel handle is inherited by a child.
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  for (IPCChannel c : {server, client}) {
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(c->FH, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
  channel_close(client);
  channel_close(server);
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
