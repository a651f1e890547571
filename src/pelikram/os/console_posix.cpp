// Console keys on POSIX: the terminal in raw mode while a key is read.
#include "pelikram/os/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pelikram/os/console_internal.h"

namespace pk {

namespace {

// ---- Raw mode and the signals that must not leave it behind ----

constexpr int kGuardedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
constexpr int kMaxSignal = 32;

struct termios g_saved_mode;
volatile sig_atomic_t g_raw_fd = -1;  // the terminal while it is in raw mode
struct sigaction g_prev[kMaxSignal];
bool g_guarding = false;

void restore_mode() {
  int fd = g_raw_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_raw_fd = -1;
  }
}

void on_guarded_signal(int sig) {
  int saved_errno = errno;
  restore_mode();
  // Let the signal take its previous course once this handler returns.
  sigaction(sig, &g_prev[sig], nullptr);
  raise(sig);
  errno = saved_errno;
}

// Installs the handler for every guarded signal that lacks it. A handler
// that ran (a stop, then SIGCONT) put the previous one back, so re-entering
// raw mode must guard that signal again.
void guard_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_guarded_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the read returns EINTR and re-enters raw mode
  for (int s : kGuardedSignals) {
    struct sigaction cur;
    if (g_guarding && sigaction(s, nullptr, &cur) == 0 && cur.sa_handler == on_guarded_signal)
      continue;
    sigaction(s, &sa, &g_prev[s]);
  }
  g_guarding = true;
}

void unguard_signals() {
  if (!g_guarding) return;
  for (int s : kGuardedSignals) {
    struct sigaction cur;
    // A handler that ran has already put the previous one back.
    if (sigaction(s, nullptr, &cur) == 0 && cur.sa_handler == on_guarded_signal)
      sigaction(s, &g_prev[s], nullptr);
  }
  g_guarding = false;
}

bool enter_raw_mode(int fd) {
  if (g_raw_fd >= 0) return true;
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  g_saved_mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  guard_signals();
  g_raw_fd = fd;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    g_raw_fd = -1;
    return false;
  }
  return true;
}

// Restores the terminal and the signal handlers when the read is over.
struct RawModeScope {
  ~RawModeScope() {
    restore_mode();
    unguard_signals();
  }
};

bool g_terminal = false;  // standard input is a terminal

// Appends what standard input has to `buf`, waiting up to `timeout_ms`
// (forever when negative).
ConsoleRead read_more(std::string& buf, int timeout_ms) {
  const int fd = 0;
  const bool terminal = g_terminal;
  for (;;) {
    if (terminal) enter_raw_mode(fd);
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ConsoleRead::END;
    if (r == 0) return ConsoleRead::TIMEOUT;
    char tmp[64];
    ssize_t n = read(fd, tmp, sizeof(tmp));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return ConsoleRead::END;
    buf.append(tmp, static_cast<size_t>(n));
    return ConsoleRead::DATA;
  }
}

}  // namespace

std::string os_read_console_key() {
  g_terminal = isatty(0);
  RawModeScope scope;
  return next_key_from_bytes(read_more);
}

}  // namespace pk
