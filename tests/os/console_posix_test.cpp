// A console key read in this process from a pseudo-terminal as standard
// input: afterwards the terminal's settings and the handlers of the
// signals guarded during the read are what they were. The reads in a
// process of their own (raw mode, signals, stops) are in
// tests/startup/keys_posix_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "pelikram/os/console.h"

namespace {

void host_handler(int) {}

TEST(ConsoleKeysOnATerminal, SettingsAndSignalHandlersComeBackAfterTheRead) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal: posix_openpt: " << strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
  }
  struct termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);

  const int guarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
  struct sigaction host = {}, before[5], after[5];
  host.sa_handler = host_handler;
  sigemptyset(&host.sa_mask);
  for (int i = 0; i < 5; ++i) sigaction(guarded[i], &host, &before[i]);
  const int saved_input = fcntl(0, F_DUPFD_CLOEXEC, 3);
  dup2(slave, 0);
  ASSERT_EQ(write(master, "qr", 2), 2);
  const std::string first = pk::os_read_console_key();
  const std::string second = pk::os_read_console_key();  // read ahead with the first
  struct termios now;
  tcgetattr(slave, &now);
  for (int i = 0; i < 5; ++i) sigaction(guarded[i], nullptr, &after[i]);
  if (saved_input >= 0) {
    dup2(saved_input, 0);
    close(saved_input);
  } else {
    close(0);
  }
  for (int i = 0; i < 5; ++i) sigaction(guarded[i], &before[i], nullptr);
  close(slave);
  close(master);

  EXPECT_EQ(first, "q");
  EXPECT_EQ(second, "r");
  EXPECT_EQ(now.c_lflag, cooked.c_lflag);
  EXPECT_EQ(now.c_iflag, cooked.c_iflag);
  EXPECT_EQ(now.c_cc[VMIN], cooked.c_cc[VMIN]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i].sa_handler, host_handler) << guarded[i];
}

// The terminal hangs up (its other end closes) while a key is awaited: the
// read that gets nothing is the end of input, whatever an earlier call left
// in errno, and no key comes.
TEST(ConsoleKeysOnATerminal, AHangUpWhileWaitingIsTheEndOfInput) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal: posix_openpt: " << strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
  }
  const int saved_input = fcntl(0, F_DUPFD_CLOEXEC, 3);
  dup2(slave, 0);
  std::thread hang_up([master] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(master);
  });
  errno = EAGAIN;
  const std::string key = pk::os_read_console_key();
  hang_up.join();
  if (saved_input >= 0) {
    dup2(saved_input, 0);
    close(saved_input);
  } else {
    close(0);
  }
  close(slave);
  EXPECT_EQ(key, "");
}

}  // namespace
