// Child processes, what every system shares: the Windows command-line rules
// (splitting, and quoting that the splitting undoes), the names of piped
// children's channels, and the failures of the system's calls injected
// through the process call table.
#include "pelikram/os/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os/os_sys.h"
#include "pelikram/base/debug.h"
#include "pelikram/num/random.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process_internal.h"

using namespace pk;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    std::string args;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\ta\t", {"a"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\\\\b", {"a\\\\b"}},           // backslashes not before a quote are literal
      {"a\\\"b", {"a\"b"}},             // one backslash escapes the quote
      {"a\\\\\\\"b", {"a\\\"b"}},       // three: one backslash and a quote
      {"a\\\\\"b c\"", {"a\\b c"}},     // two: one backslash, the quote opens
      {"\"a\"\"b\" c", {"a\"b", "c"}},  // two quotes inside quotes: one quote
      {"\"a\"\"", {"a\""}},            // also as the last two bytes
      {"\"open to the end", {"open to the end"}},
      {"C:\\dir\\ \"x\"", {"C:\\dir\\", "x"}},
      {"\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}},
      {"'single quotes' are; plain $HOME `x`",
       {"'single", "quotes'", "are;", "plain", "$HOME", "`x`"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.args), c.words) << c.args;
}

// Any word, quoted, comes back alone and unchanged from the splitting.
TEST(QuoteCommandWord, TheSplitGivesTheWordBack) {
  struct Case {
    std::string word, quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"two words", "\"two words\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"back\\slash", "\"back\\slash\""},
      {"\t tab \"\" % ^ & |", "\"\t tab \\\"\\\" % ^ & |\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_command_word(c.word), c.quoted) << c.word;
    EXPECT_EQ(split_command_line(quote_command_word(c.word)), std::vector<std::string>{c.word})
        << c.word;
    EXPECT_EQ(split_command_line("x " + quote_command_word(c.word) + " y"),
              (std::vector<std::string>{"x", c.word, "y"}))
        << c.word;
  }
}

TEST(PipedChannel, Names) {
  struct Case {
    double r;
    std::string name;
  } cases[] = {
      {0.5, "\\\\.\\pipe\\AnonPipe.50000"},
      {0.0, "\\\\.\\pipe\\AnonPipe.0"},
      {0.00001, "\\\\.\\pipe\\AnonPipe.1"},
      {0.123456789, "\\\\.\\pipe\\AnonPipe.12345.6789"},
      {0.1234567890123456789, "\\\\.\\pipe\\AnonPipe.12345.67890123457"},
  };
  for (const Case& c : cases) EXPECT_EQ(piped_channel_name(c.r), c.name) << c.r;
}

// Programs that never reseed draw the same pipe names, so a child's channel
// may find its name held by another process: it draws on, says nothing, and
// the two ends it opens are connected to each other. When every name it
// draws is held it gives up and says why.
TEST(PipedChannel, ANameHeldElsewhereIsPassedOver) {
  for (int held_names : {1, 3, 63, 64}) {  // 64 draws: the last one free, or none
    RESEED_PRNG(7);
    std::vector<IPCChannel> held(held_names, nullptr);
    for (IPCChannel& h : held) ASSERT_EQ(channel_open_server(h, piped_channel_name(RANDO())), YES);
    RESEED_PRNG(7);
    IPCChannel server = nullptr, client = nullptr;
    testing::internal::CaptureStdout();
    bool opened = open_child_channel(server, client);
    const std::string said = testing::internal::GetCapturedStdout();
    if (held_names < 64) {
      ASSERT_TRUE(opened) << said;
      EXPECT_EQ(said, "");
      ASSERT_EQ(channel_write_line(client, "over"), YES);
      std::string line;
      for (int i = 0; i < 5000 && !channel_input_line(server, line); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(line, "over");
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(said.rfind("Could not open IPC channel: ", 0), 0u) << said;
      EXPECT_TRUE(said.ends_with("\nopen_piped_process failed.\n")) << said;
      EXPECT_EQ(server, nullptr);
      EXPECT_EQ(client, nullptr);
    }
    channel_close(client);
    channel_close(server);
    for (IPCChannel& h : held) channel_close(h);
  }
}

// The parent's end opened, the child's cannot be: the parent's is closed
// too, and its name free again.
int g_fdopens = 0;
FILE* second_fdopen_fails(int fd, const char* mode) {
  return ++g_fdopens == 2 ? nullptr : channel_sys_default.fdopen(fd, mode);
}

TEST(PipedChannel, AChildsEndThatCannotBeOpenedClosesTheParentsToo) {
  RESEED_PRNG(11);
  const std::string name = piped_channel_name(RANDO());
  RESEED_PRNG(11);
  g_fdopens = 0;
  channel_sys.fdopen = second_fdopen_fails;
  IPCChannel server = nullptr, client = nullptr;
  CaptureStdout();
  const bool opened = open_child_channel(server, client);
  const std::string said = GetCapturedStdout();
  channel_sys = channel_sys_default;
  EXPECT_FALSE(opened);
  EXPECT_EQ(said, "channel_open_client: _fdopen failed\nopen_piped_process failed.\n");
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(client, nullptr);
  IPCChannel again = nullptr;
  EXPECT_EQ(channel_open_server(again, name), YES);
  channel_close(again);
}

const std::string kChild = PK_OS_CHILD;

std::string why(int code) { return win_error_str(code); }

// Every test gets the real system calls.
class ProcessSysFailures : public testing::Test {
 protected:
  void SetUp() override {
    CREATEPROC_OPTS = 0;
    process_sys = process_sys_default;
  }
  void TearDown() override { process_sys = process_sys_default; }
};

int refuse_terminate(ProcessInfo*) { return pk_test::kSysNotPermitted; }

TEST_F(ProcessSysFailures, FailedKillIsReported) {
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  process_sys.terminate = refuse_terminate;
  CaptureStdout();
  kill_process(p);
  EXPECT_EQ(GetCapturedStdout(), "TerminateProcess failed: " + why(pk_test::kSysNotPermitted) +
                                     "\ncouldn't wait for process to quit: 258 \n");
  int32_t code = 0;
  EXPECT_EQ(process_running(p, &code), YES);
  process_sys = process_sys_default;
  EXPECT_EQ(wait_for_process(p, 0), -2);
}

int failing_wait(ProcessInfo*, int32_t, int* err) {
  *err = pk_test::kSysBadHandle;
  return kWaitFailed;
}

TEST_F(ProcessSysFailures, AFailedWaitIsAFailure) {
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  const int64_t pid = p->pid;
  process_sys.wait = failing_wait;
  int32_t code = 99;
  CaptureStdout();
  EXPECT_EQ(_process_running(p, &code, 10), NO);
  EXPECT_EQ(GetCapturedStdout(), "process_running failed: " + why(pk_test::kSysBadHandle) + "\n");
  EXPECT_EQ(code, 99);
  CaptureStdout();
  EXPECT_EQ(wait_for_process(p, 20000), -1);
  EXPECT_EQ(GetCapturedStdout(), "process_running failed: " + why(pk_test::kSysBadHandle) + "\n");
  EXPECT_EQ(p, nullptr);
  process_sys = process_sys_default;
  EXPECT_TRUE(pk_test::end_process(pid));  // released, not ended
}

// The kill is sent, but the wait for its end fails: both the failure and
// its cause are said, and the process has still ended, with exit code 1.
TEST_F(ProcessSysFailures, AKillWhoseWaitFailsIsReported) {
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  process_sys.wait = failing_wait;
  CaptureStdout();
  kill_process(p);
  EXPECT_EQ(GetCapturedStdout(), "couldn't wait for process to quit: 4294967295 " +
                                     why(pk_test::kSysBadHandle) + "\n");
  process_sys = process_sys_default;
  EXPECT_EQ(wait_for_process(p, 20000), 1);
}

}  // namespace
