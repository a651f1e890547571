// Child processes, what every system shares: the Windows command-line rules
// (splitting, and quoting that the splitting undoes) and the names of piped
// children's channels.
#include "pelikram/os/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/num/random.h"
#include "pelikram/os/channel.h"
#include "pelikram/os/process_internal.h"

using namespace pk;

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
  for (int held_names : {1, 3, 64}) {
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

}  // namespace
