// What the crash handler writes on POSIX: its text goes to standard error
// whole and once. The handler itself runs in the start-up tests
// (tests/startup/crash_posix_test.cpp), in processes that crash.
#include "pelikram/os/crash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Standard error into a pipe while the test writes, then what came.
class StderrCapture {
 public:
  StderrCapture() {
    if (pipe(pipe_) != 0) return;
    saved_ = dup(2);
    dup2(pipe_[1], 2);
  }
  ~StderrCapture() { finish(); }
  std::string finish() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      close(pipe_[1]);
      char buf[256];
      for (ssize_t n; (n = read(pipe_[0], buf, sizeof buf)) > 0;)
        got_.append(buf, static_cast<size_t>(n));
      close(pipe_[0]);
    }
    return got_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string got_;
};

// An interrupted call before leaves EINTR in errno: a write that succeeds
// is not taken for an interrupted one and repeated.
TEST(CrashOutput, TextGoesToStandardErrorWholeAndOnce) {
  StderrCapture err;
  errno = EINTR;
  pk::os_write_stderr("abc", 3);
  pk::os_write_stderr("ignored", 0);
  errno = EINTR;
  pk::os_show_crash_message("Title\nWhat happened\n");
  EXPECT_EQ(err.finish(), "abcTitle\nWhat happened\n");
}

}  // namespace
