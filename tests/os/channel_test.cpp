// Pipe channels, what every system runs: the line protocol between two real
// processes, the byte counters, every closing path, and the failures of
// the system's calls injected through the channel's call table. The
// system's error codes come from os_sys.h.
#include "pelikram/os/channel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "os/channel_fixture.h"
#include "os/os_sys.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"
#include "support/sys.h"

using namespace pk;
using namespace pk_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Channel = pk_test::ChannelTest;

// Every test here uses this one name and hands it to child processes as an argument, so a test
// must release it before the next can open a server: a second server on a name in use is refused.
const std::string kName = test_pipe_name();

std::string why(int code) { return win_error_str(code); }

// The line starts as "stale" so that the test sees it overwritten, and the server reads what a
// real second process wrote rather than its own output.
TEST_F(Channel, HelloFromAnotherProcessArrivesAsSixBytes) {
  IPCChannel server = connected_server({"client", kName, "line", "hello"});
  std::string line = "stale";
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "hello");
  // AVAILABLE counts the bytes announced by peeks and READAMOUNT those consumed as lines. "hello"
  // and its line feed make 6, although the line handed back has lost the line feed. Equal counters
  // mean that no announced byte is still unread.
  EXPECT_EQ(server->AVAILABLE, 6);
  EXPECT_EQ(server->READAMOUNT, 6);
  EXPECT_EQ(finish_child(), 0);

  // The client has gone: the next read reports it and closes the channel.
  CaptureStdout();
  // The child must have ended before this call. With its end still open, the peek would find an
  // empty but living pipe, and the call would answer 0 without closing anything.
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : " + why(kSysBrokenPipe) + "\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(line, "");
}

TEST_F(Channel, WriteLineSendsTheTextAndOneLineFeed) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  SysHandle peer = raw_client(kName);
  ASSERT_NE(peer, -1);
  ASSERT_TRUE(accepted(server));
  EXPECT_EQ(channel_write(server, "x", 0), YES);  // sends nothing
  EXPECT_EQ(channel_write_line(server, "hello"), YES);
  EXPECT_EQ(channel_write_line(server, ""), YES);
  EXPECT_EQ(raw_read(peer, 7), "hello\n\n");
  // A negative length is no length: refused, and the channel closed.
  CaptureStdout();
  EXPECT_EQ(channel_write(server, "x", -1), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_write error (closing) (wrote 0 of -1): " + why(kSysInvalidArgument) + "\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(raw_read(peer, 1), "");  // nothing sent, and the peer sees the end
  raw_close(peer);
  channel_close(server);
}

TEST_F(Channel, LinesTravelBothWaysBetweenProcesses) {
  IPCChannel server = connected_server({"client", kName, "echo"});
  // Each reply is awaited before the next line goes out, so one line is under way at a time. The
  // empty text must come back as "got:", and the 700-letter text as 704 letters before its line
  // feed.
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
      // The second half comes later: the call waits for it. The next line
      // must still be seen although its first half was never announced.
      {"two writes", {"write", y600, "sleep", "300", "write", y400 + "\\nafter\\n"}, y600 + y400},
  };
  for (const Case& c : cases) {
    std::vector<std::string> script = {"client", kName};
    script.insert(script.end(), c.sends.begin(), c.sends.end());
    IPCChannel server = connected_server(script);
    // Waiting happens here, outside the call under test, so that a single channel_input_line can
    // be required to answer 1. Polling would hide a call that gave up on half a line.
    wait_readable(server);
    std::string line;
    ASSERT_EQ(channel_input_line(server, line), 1) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    // The counter includes the line feed: 1000 + 1, or 600 + 400 + 1. In the second case a peek
    // may have announced just the first 600, yet all 1001 must be counted. Each case opens a new
    // channel, so the counters start afresh.
    EXPECT_EQ(server->READAMOUNT, 1001) << c.what;
    // The second write carries "after\n" directly behind the long line, so the stream may already
    // hold it when the first line is returned. Counters left wrong by the long read would make
    // this line unreachable.
    if (std::string(c.what) == "two writes") {
      ASSERT_TRUE(poll_line(server, line));
      EXPECT_EQ(line, "after");
    }
    EXPECT_EQ(finish_child(), 0);
    channel_close(server);
  }
}

// The replacement below is a plain function with no state of its own, so its count lives here, and
// the test has to set it to zero before use.
int g_peeks = 0;
int counting_bytes_waiting(SysHandle h, uint32_t* count) {
  ++g_peeks;
  // The real call is taken from channel_sys_default. Going through channel_sys would call this
  // function again without end, as the test has put it there.
  return channel_sys_default.bytes_waiting(h, count);
}

TEST_F(Channel, TwoLinesSentTogetherNeedOnePeek) {
  // The long sleep keeps the child's end open, so the third read below meets an empty pipe and not
  // a closed one.
  IPCChannel server = connected_server({"client", kName, "write", "one\\ntwo\\n", "sleep", "20000"});
  wait_readable(server);
  // The peek counted below has to see both lines, so all 8 bytes are given a moment to arrive.
  sleep_ms(20);
  g_peeks = 0;
  channel_sys.bytes_waiting = counting_bytes_waiting;
  std::string line;
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(g_peeks, 1);
  // The single peek announced "one\n" and "two\n", 4 + 4 bytes, although the call returned just
  // the first line.
  EXPECT_EQ(server->AVAILABLE, 8);
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "two");
  // After the first line READAMOUNT is 4 and AVAILABLE 8, so the second call knows that bytes are
  // left and reads without asking the system.
  EXPECT_EQ(g_peeks, 1);
  EXPECT_EQ(server->READAMOUNT, 8);
  // Both counters now stand at 8, so this call has to peek again. It finds nothing, clears the
  // line and leaves the channel open.
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(g_peeks, 2);
  channel_close(server);
}

// The child sends 7 bytes without a line feed and exits. Those bytes make the peek succeed, so the
// broken pipe shows up in the stream's read, with a different message from the one for a pipe that
// is already empty.
TEST_F(Channel, PeerClosingInTheMiddleOfALine) {
  IPCChannel server = connected_server({"client", kName, "write", "partial", "exit", "0"});
  wait_readable(server);
  EXPECT_EQ(finish_child(), 0);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  EXPECT_EQ(GetCapturedStdout(), "pipe read error (closing): " + why(kSysBrokenPipe) + "\n");
  EXPECT_EQ(server, nullptr);
}

TEST_F(Channel, ClientOfAServerInAnotherProcess) {
  Child& child = start_child({"server", kName, "echo"});
  // Connecting only once the server is open makes its wait see the client
  // arrive (a client that came while the server was opening would count as
  // connected already, and the wait would say nothing).
  for (int i = 0; i < 20000 && child_output().find("listening\n") == std::string::npos; ++i)
    sleep_ms(1);
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_client(client, kName), YES) << child_output();
  // The flag stays NO on a client although its reads and writes work: it records the outcome of a
  // server's wait, not whether the pipe is usable.
  EXPECT_EQ(client->HASCONNECTED, NO);
  ASSERT_EQ(channel_write_line(client, "ping"), YES);
  std::string line;
  ASSERT_TRUE(poll_line(client, line));
  EXPECT_EQ(line, "got:ping");
  channel_close(client);
  // The child is finished before its output is searched, so the report it printed has fully
  // arrived.
  EXPECT_EQ(pk_test::finish_child(child), 0);
  EXPECT_NE(child_output().find("Channel connection received (after "), std::string::npos);
}

TEST_F(Channel, ConnectCompletesWithoutWaiting) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_EQ(channel_write_line(client, "to server"), YES);
  std::string line;
  ASSERT_TRUE(poll_line(server, line));
  EXPECT_EQ(line, "to server");
  // Traffic does not set the flag: a line has already come through and it is still NO. The wait
  // below is what notes the connection, which is why the second wait prints nothing.
  EXPECT_EQ(server->HASCONNECTED, NO);
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 0), YES);
  // No waiting, only a look whether the client came.
  const std::string said = GetCapturedStdout();
  int ms = -1;
  // sscanf answers 1 as soon as the number is read, whatever follows it. The whole text is
  // therefore rebuilt from that number and compared.
  ASSERT_EQ(sscanf(said.c_str(), "Channel connection received (after %dms)", &ms), 1) << said;
  EXPECT_EQ(said, "Channel connection received (after " + std::to_string(ms) + "ms)\n");
  EXPECT_TRUE(ms >= 0 && ms <= kQuickConnectMaxMs) << said;
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(server, 0), YES);  // quietly, once connected
  EXPECT_EQ(GetCapturedStdout(), "");
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, NothingWaitingAnswersZeroAtOnce) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_TRUE(accepted(server));
  // The loop goes through pointers to the two variables because a failing read sets the caller's
  // channel to null; a copy would hide that from the checks and the closing calls.
  for (IPCChannel* c : {&server, &client}) {
    std::string line = "stale";
    EXPECT_EQ(channel_input_line(*c, line), 0);
    EXPECT_EQ(line, "");
    EXPECT_NE(*c, nullptr);
  }
  // A null channel is accepted by each of these calls: the read answers 0 and still clears the
  // line, the write answers NO and the close does nothing.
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
  // The client first connects to the moved server, then to the one opened again under the first
  // name. Both servers must be listening by now, or the second open would fail for want of a pipe
  // rather than show the closing.
  ASSERT_EQ(channel_open_client(client, other), YES);
  CaptureStdout();
  ASSERT_EQ(channel_open_client(client, kName), YES);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: forgot to close\n");
  channel_close(client);
  channel_close(again);
  channel_close(server);
}

// One name goes through its states in turn: held by a server, free, waiting for a client, and
// taken by one. Each state gives its own failure, so the order of the opens and closes matters.
TEST_F(Channel, NameInUseAndConnectionFailures) {
  IPCChannel first = nullptr, second = nullptr;
  ASSERT_EQ(channel_open_server(first, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_open_server(second, kName), NO);
  const std::string said = GetCapturedStdout();
  // Just the start is compared, as the system's reason after it is left open here. A result of 0
  // from rfind with position 0 means that the text begins with the prefix.
  EXPECT_EQ(said.rfind("Could not open IPC channel: ", 0), 0u) << said;
  EXPECT_EQ(second, nullptr);
  channel_close(first);

  IPCChannel client = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(client, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: " + why(kSysNotFound) + "\n");

  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  // A timeout is not a failure of the channel: it stays open, and the same server accepts the
  // client that connects next.
  EXPECT_EQ(channel_wait_for_client_connection(server, 50), NO);
  EXPECT_EQ(GetCapturedStdout(), "timeout while waiting for channel connection\n");
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  // One client per pipe: the name takes no other.
  IPCChannel late = nullptr;
  CaptureStdout();
  EXPECT_EQ(channel_open_client(late, kName), NO);
  EXPECT_EQ(GetCapturedStdout(), "channel_open_client: could not open: " + why(kSysPipeBusy) + "\n");
  CaptureStdout();
  EXPECT_EQ(channel_wait_for_client_connection(client, 10), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "error waiting for channel connection: " + why(kSysInvalidArgument) + "\n");
  channel_close(client);
  channel_close(server);
}

// The failed write closes the channel and frees its name, so the same variable can open the same
// name again for the read.
TEST_F(Channel, ServerUseBeforeAClientConnectsClosesIt) {
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  CaptureStdout();
  EXPECT_EQ(channel_write(server, "abc", 3), NO);
  EXPECT_EQ(GetCapturedStdout(),
            "channel_write error (closing) (wrote 0 of 3): " + why(kSysNotConnected) + "\n");
  EXPECT_EQ(server, nullptr);
  ASSERT_EQ(channel_open_server(server, kName), YES);
  std::string line;
  CaptureStdout();
  EXPECT_EQ(channel_input_line(server, line), 0);
  const std::string said = GetCapturedStdout();
  // The system may give either of two codes for a peek at a pipe without a client, so both
  // messages are accepted.
  EXPECT_TRUE(said == "PeekNamedPipe error (closing) : " + why(kSysNotConnected) + "\n" ||
              said == "PeekNamedPipe error (closing) : " + why(kSysNotConnectedPeek) + "\n")
      << said;
  EXPECT_EQ(server, nullptr);
  EXPECT_TRUE(channel_files_left().empty());
}

// The send that took the first three bytes fails (fail_at_once), or it
// succeeds and the next one fails.
int g_sends = 0;
// Chooses between two shapes of the same failure for a 6-byte "hello\n": true reports 3 bytes and
// the fault in one call, false reports 3 bytes as a success and the fault in the next call.
bool g_fail_at_once = false;
int send_three_then_fail(SysHandle h, const void* buf, size_t len, size_t* sent) {
  *sent = 0;
  // The counter must be zero when a round starts, since the first call alone passes bytes on.
  // Later calls leave *sent at 0, so the total stays 3 of 6 in both rounds.
  if (g_sends++ == 0) {
    int err = channel_sys_default.send(h, buf, len < 3 ? len : 3, sent);
    if (err || !g_fail_at_once) return err;
  }
  return kSysWriteFault;
}
int failing_bytes_waiting(SysHandle, uint32_t*) { return kSysBadHandle; }
// Returns null without touching the descriptor, so the opening code still owns it and has to close
// it itself; the handle count below checks that.
FILE* failing_fdopen(int, const char*) { return nullptr; }

TEST_F(Channel, InjectedSystemFailuresCloseTheChannel) {
  for (bool at_once : {true, false}) {
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_TRUE(open_pair(server, client));
    g_sends = 0;
    g_fail_at_once = at_once;
    channel_sys.send = send_three_then_fail;
    CaptureStdout();
    EXPECT_EQ(channel_write_line(client, "hello"), NO);
    // A write that took fewer bytes than given fails as a write fault on
    // Windows; POSIX sends the rest, and that fails.
    EXPECT_EQ(GetCapturedStdout(),
              "channel_write error (closing) (wrote 3 of 6): " + why(kSysWriteFault) + "\n")
        << at_once;
    EXPECT_EQ(client, nullptr);
    channel_sys.bytes_waiting = failing_bytes_waiting;
    std::string line;
    CaptureStdout();
    EXPECT_EQ(channel_input_line(server, line), 0);
    EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : " + why(kSysBadHandle) + "\n");
    EXPECT_EQ(server, nullptr);
    // The whole table goes back to the real calls, because open_pair in the next round needs them
    // to work.
    channel_sys = channel_sys_default;
  }

  IPCChannel server = nullptr, client = nullptr;
  // Counted before either open, so one comparison at the end covers both the failed client and the
  // failed server.
  const size_t handles = open_handle_count();
  // The server is opened before fdopen is replaced, since opening a server uses that call too, as
  // the second failure shows.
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
  EXPECT_EQ(open_handle_count(), handles);
  EXPECT_TRUE(channel_files_left().empty());
}

int two_bytes_waiting(SysHandle h, uint32_t* count) {
  int err = channel_sys_default.bytes_waiting(h, count);
  // With the 4 bytes of "a\nb\n" waiting, 2 are reported; smaller counts and errors pass through
  // unchanged.
  if (!err && *count > 2) *count = 2;
  return err;
}

TEST_F(Channel, BytesTheStreamTookInAfterAPeekAreNotLost) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  ASSERT_EQ(channel_write(client, "a\nb\n", 4), YES);
  wait_readable(server);
  // The peek sees only the first line, as if the second came just after it;
  // the stream's read takes in both.
  channel_sys.bytes_waiting = two_bytes_waiting;
  std::string line;
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(server->AVAILABLE, 2);
  // "b\n" has left the pipe and sits in the stream's buffer, so asking the pipe alone would find
  // nothing. The bytes held by the stream must be counted as well, which takes AVAILABLE from 2 to
  // 4.
  ASSERT_EQ(channel_input_line(server, line), 1);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(server->AVAILABLE, 4);
  EXPECT_EQ(channel_input_line(server, line), 0);
  channel_close(client);
  channel_close(server);
}

TEST_F(Channel, CountersKeepWorkingWhenTheyWrapAround) {
  IPCChannel server = nullptr, client = nullptr;
  ASSERT_TRUE(open_pair(server, client));
  // Equal values mean nothing is pending, so the start is valid. "first\n" adds 6 and carries both
  // counters past INT32_MAX to INT32_MIN + 3; "second\n" adds 7 and leaves them at INT32_MIN + 10.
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
  ASSERT_TRUE(open_pair(server, client));
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after "a". With the line feed its 5 bytes count as 6 below.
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
  const size_t handles = open_handle_count();
  // Repeating the round makes a handle lost in any of them show against the count taken at the
  // start, and a name left behind would stop the next open.
  for (int round = 0; round < 3; ++round) {
    IPCChannel server = nullptr, client = nullptr;
    ASSERT_TRUE(open_pair(server, client));
    ASSERT_EQ(channel_write_line(client, "x"), YES);
    std::string line;
    ASSERT_TRUE(poll_line(server, line));
    channel_close(server);
    channel_close(client);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(open_handle_count(), handles);
    EXPECT_TRUE(channel_files_left().empty());
  }
  // A server closed before any client came (its connect still pending).
  IPCChannel server = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  channel_close(server);
  EXPECT_EQ(open_handle_count(), handles);
  EXPECT_TRUE(channel_files_left().empty());
  // No handle of a channel is inherited by a child.
  IPCChannel client = nullptr;
  ASSERT_EQ(channel_open_server(server, kName), YES);
  ASSERT_EQ(channel_open_client(client, kName), YES);
  ASSERT_TRUE(accepted(server));
  for (IPCChannel c : {server, client})
    for (SysHandle h : channel_handles(c)) EXPECT_FALSE(inherited_by_children(h)) << h;
  channel_close(client);
  channel_close(server);
}

}  // namespace
