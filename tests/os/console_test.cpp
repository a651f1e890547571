// Console keys taken one at a time out of what standard input gives: the
// bytes read ahead are kept for the next key, a sequence cut short waits a
// moment for the rest, a lone byte stands for itself once nothing more
// comes. The reads are scripted here; the decoding itself is in
// tests/startup/keys_test.cpp, the real terminal in keys_posix_test.cpp.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pelikram/os/console.h"
#include "pelikram/os/console_internal.h"
#include "pelikram/runtime/rt_keys.h"

using namespace pk;

namespace {

// What each read gives (DATA appends its bytes), and the time limit each
// read was asked for.
struct Read {
  ConsoleRead result;
  std::string bytes;
};
std::deque<Read> g_reads;
std::vector<int> g_timeouts;

ConsoleRead scripted_read(std::string& buf, int timeout_ms) {
  g_timeouts.push_back(timeout_ms);
  if (g_reads.empty()) return ConsoleRead::END;
  Read r = g_reads.front();
  g_reads.pop_front();
  if (r.result == ConsoleRead::DATA) buf += r.bytes;
  return r.result;
}

Read data(const std::string& bytes) { return {ConsoleRead::DATA, bytes}; }
const Read kTimeout = {ConsoleRead::TIMEOUT, ""};
const Read kEnd = {ConsoleRead::END, ""};

class ConsoleKeys : public testing::Test {
 protected:
  // Nothing read ahead is left from an earlier test.
  void SetUp() override { drain(); }
  void TearDown() override { drain(); }
  static void drain() {
    g_reads.clear();
    while (!next_key_from_bytes(scripted_read).empty()) {
    }
    g_timeouts.clear();
  }
  // The keys the reads give, up to the end of input.
  static std::vector<std::string> keys(std::deque<Read> reads) {
    g_reads = std::move(reads);
    g_timeouts.clear();
    std::vector<std::string> got;
    for (std::string k; !(k = next_key_from_bytes(scripted_read)).empty();) got.push_back(k);
    return got;
  }
};

TEST_F(ConsoleKeys, KeysComeOneAtATimeInTheOrderTyped) {
  const std::string up = rt_key_code(SC_UP), f5 = rt_key_code(SC_F5);
  struct Case {
    const char* what;
    std::deque<Read> reads;
    std::vector<std::string> keys;
    std::vector<int> timeouts;  // of every read, the one that found the end included
  } cases[] = {
      {"one read, several keys", {data("ab\x1b[A\xc3\xa9")}, {"a", "b", up, "\xc3\xa9"}, {-1, -1}},
      {"a sequence in two reads", {data("\x1b["), data("A")}, {up}, {-1, 100, -1}},
      {"a sequence in three reads", {data("\x1b"), data("[1"), data("5~x")}, {f5, "x"},
       {-1, 100, 100, -1}},
      {"a lone Esc", {data("\x1b"), kTimeout, data("q")}, {"\x1b", "q"}, {-1, 100, -1, -1}},
      // The bytes after the Esc are keys of their own, without another read.
      {"a sequence cut short", {data("\x1b["), kTimeout}, {"\x1b", "["}, {-1, 100, -1}},
      {"a character cut short", {data("\xe2\x82"), kTimeout}, {"\xe2", "\x82"}, {-1, 100, -1}},
      {"the end in a sequence", {data("\x1bO"), kEnd}, {"\x1b", "O"}, {-1, 100, -1}},
      // A sequence naming no key is skipped, whatever came with it.
      {"an unknown sequence", {data("\x1b[Zq")}, {"q"}, {-1, -1}},
      {"only an unknown sequence", {data("\x1b[99~"), data("r")}, {"r"}, {-1, -1, -1}},
      {"no input", {}, {}, {-1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys(c.reads), c.keys) << c.what;
    EXPECT_EQ(g_timeouts, c.timeouts) << c.what;
  }
}

// A key is handed out as soon as it is whole: what follows it waits for
// the next call, also across the end of input.
TEST_F(ConsoleKeys, BytesReadAheadWaitForTheNextCall) {
  g_reads = {data("xy"), kEnd};
  EXPECT_EQ(next_key_from_bytes(scripted_read), "x");
  EXPECT_EQ(g_timeouts, std::vector<int>{-1});
  EXPECT_EQ(next_key_from_bytes(scripted_read), "y");
  EXPECT_EQ(g_timeouts, std::vector<int>{-1});  // no read for a key already read
  EXPECT_EQ(next_key_from_bytes(scripted_read), "");
  EXPECT_EQ(g_timeouts, (std::vector<int>{-1, -1}));
  g_reads = {data("z")};
  EXPECT_EQ(next_key_from_bytes(scripted_read), "z");  // input after an end
}

}  // namespace
