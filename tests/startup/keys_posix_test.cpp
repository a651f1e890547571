// READKEY in a real process on POSIX: a probe reading keys from a
// pseudo-terminal the test types into (raw mode, restored on every way
// out, stop and resume) and from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "startup_testing_posix.h"

namespace {

// A probe process reading keys from the slave side of a pseudo-terminal that
// the test types into.
class PtyKeys : public testing::Test {
 protected:
  void SetUp() override {
    // A machine without /dev/ptmx, or without /dev/pts mounted (a bare
    // chroot), has no pseudo-terminals to give.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) GTEST_SKIP() << "no pseudo-terminal: posix_openpt: " << strerror(errno);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const char* name = ptsname(master_);
    ASSERT_NE(name, nullptr);
    const std::string slave = name;
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) GTEST_SKIP() << "no pseudo-terminal: " << slave << ": " << strerror(errno);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
    ASSERT_TRUE(cooked_.c_lflag & ICANON);
    ASSERT_TRUE(cooked_.c_lflag & ECHO);
  }
  void TearDown() override {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      sttest::wait_exit(child_.pid);
    }
    if (child_.out >= 0) close(child_.out);
    if (child_.err >= 0) close(child_.err);
    close(slave_);
    close(master_);
  }
  void start(int keys) {
    sttest::Spawn s;
    s.argv = {PK_STARTUP_PROBE, "readkey", std::to_string(keys)};
    s.stdin_fd = slave_;
    s.own_process_group = true;
    child_ = sttest::start(s);
  }
  // Raw: byte by byte, no echo, no signal keys, and a read that waits for
  // a byte without a time limit.
  bool raw() {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && !(t.c_lflag & (ICANON | ECHO | ISIG)) &&
           t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
  }
  // Waits until the probe has put the terminal into raw mode for a read.
  bool wait_raw() {
    for (int i = 0; i < 500; ++i) {
      if (raw()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool restored() {
    struct termios t;
    if (tcgetattr(slave_, &t) != 0) return false;
    return t.c_lflag == cooked_.c_lflag && t.c_iflag == cooked_.c_iflag &&
           t.c_cc[VMIN] == cooked_.c_cc[VMIN] && t.c_cc[VTIME] == cooked_.c_cc[VTIME];
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  std::string next() { return sttest::read_line(child_.out); }

  int master_ = -1, slave_ = -1;
  struct termios cooked_;
  sttest::Child child_;
};

TEST_F(PtyKeys, KeysAndSpecialKeysComeBackAsTheirCodes) {
  struct Step {
    std::string typed;
    const char* keys[2];  // hex of the keys READKEY returns for it
  } steps[] = {
      {"a", {"61"}},
      {"\x1b[A", {"ff48"}},         // Up
      {"\x1bOP", {"ff3b"}},         // F1
      {"\x1b[24~", {"ff58"}},       // F12
      {"\x1b[3~", {"ff53"}},        // Delete
      {"\x1b[5~", {"ff49"}},        // Page Up
      {"\x1b[1;5C", {"ff4d"}},      // Ctrl+Right
      {"\r", {"0d"}},               // Enter stays CR
      {"\x7f", {"08"}},             // Backspace
      {"\x03", {"03"}},             // Ctrl+C is a key, not a signal, while reading
      {"\xc3\xa9", {"c3a9"}},       // one UTF-8 character
      {"xy", {"78", "79"}},         // two keys typed at once: the second is kept
      {"\x1b[99~q", {"71"}},        // an unknown sequence is skipped
  };
  int total = 0;
  for (const Step& s : steps) total += s.keys[1] ? 2 : 1;
  start(total);
  for (const Step& s : steps) {
    ASSERT_TRUE(wait_raw()) << "the probe never put the terminal into raw mode";
    type(s.typed);
    for (const char* k : s.keys) {
      if (k) {
        EXPECT_EQ(next(), k) << testing::PrintToString(s.typed);
      }
    }
  }
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
  EXPECT_TRUE(restored()) << "the terminal was left in raw mode";
}

TEST_F(PtyKeys, ALoneEscIsEscOnceNothingFollows) {
  start(2);
  ASSERT_TRUE(wait_raw());
  type("\x1b");
  EXPECT_EQ(next(), "1b");
  ASSERT_TRUE(wait_raw());
  type("[A");  // typed later: ordinary keys, not the rest of a sequence
  EXPECT_EQ(next(), "5b");
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
  // The wait for the rest of a sequence kept the settings saved before it.
  EXPECT_TRUE(restored());
}

TEST_F(PtyKeys, WaitsAsleepInTheReadAndRestoresTheTerminal) {
  start(1);
  ASSERT_TRUE(wait_raw());
  // A reader that polled in a loop would be seen running; one that blocks in
  // the read is asleep every time we look.
  int asleep = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    asleep += sttest::process_state(child_.pid) == 'S';
  }
  EXPECT_EQ(asleep, 20);
  type("k");
  EXPECT_EQ(next(), "6b");
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
  EXPECT_TRUE(restored());
}

TEST_F(PtyKeys, SignalsThatEndOrStopTheProcessRestoreTheTerminalFirst) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    start(1);
    ASSERT_TRUE(wait_raw());
    kill(child_.pid, sig);
    EXPECT_EQ(sttest::wait_exit(child_.pid), 128 + sig) << strsignal(sig);
    child_.pid = -1;
    close(child_.out);
    close(child_.err);
    child_.out = child_.err = -1;
    EXPECT_TRUE(restored()) << strsignal(sig);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked_), 0);
  }
}

// Stopped twice: the second stop must give the terminal back as well.
TEST_F(PtyKeys, AStoppedReaderGivesTheTerminalBackAndResumesRaw) {
  start(1);
  ASSERT_TRUE(wait_raw());
  for (int stop = 1; stop <= 2; ++stop) {
    kill(child_.pid, SIGTSTP);
    for (int i = 0; i < 500 && sttest::process_state(child_.pid) != 'T'; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sttest::process_state(child_.pid), 'T') << "stop " << stop;
    EXPECT_TRUE(restored()) << "stopped with the terminal in raw mode, stop " << stop;
    kill(child_.pid, SIGCONT);
    ASSERT_TRUE(wait_raw()) << "raw mode not resumed after SIGCONT, stop " << stop;
  }
  type("z");
  EXPECT_EQ(next(), "7a");
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
}

// Resumed after a stop, the reader guards the stop again and leaves the
// other signals as guarded before: one that ends the process still ends it.
TEST_F(PtyKeys, AfterAStopAnEndingSignalStillEndsTheReader) {
  start(1);
  ASSERT_TRUE(wait_raw());
  kill(child_.pid, SIGTSTP);
  for (int i = 0; i < 500 && sttest::process_state(child_.pid) != 'T'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sttest::process_state(child_.pid), 'T');
  kill(child_.pid, SIGCONT);
  ASSERT_TRUE(wait_raw());
  kill(child_.pid, SIGTERM);
  EXPECT_EQ(sttest::wait_exit(child_.pid), 128 + SIGTERM);
  child_.pid = -1;
  EXPECT_TRUE(restored());
}

TEST_F(PtyKeys, EndOfInputGivesAnEmptyKey) {
  start(1);
  ASSERT_TRUE(wait_raw());
  close(master_);  // the terminal hangs up
  master_ = open("/dev/null", O_RDONLY);
  std::string line = next();
  int code = sttest::wait_exit(child_.pid);
  child_.pid = -1;
  // A hang-up is either seen as the end of input or ends the process by SIGHUP.
  if (code == 0)
    EXPECT_EQ(line, "end");
  else
    EXPECT_EQ(code, 128 + SIGHUP);
}

TEST(ReadKey, FromAPipeWithoutATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "q\x1b[B", 4), 4);
  close(p[1]);
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE, "readkey", "3"};
  s.stdin_fd = p[0];
  sttest::Result r = sttest::run(s);
  close(p[0]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "71\nff50\nend\n");
}

}  // namespace
