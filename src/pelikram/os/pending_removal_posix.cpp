// POSIX side of pending removal: handlers for SIGINT, SIGTERM and SIGHUP
// that remove the files held and raise the signal again with its default
// action.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "pelikram/os/pending_removal.h"
#include "pelikram/os/pending_removal_internal.h"

namespace pk {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int sig) { pending_removal_on_signal(sig); }

}  // namespace

void pending_removal_on_signal(int sig) {
  const int saved = errno;
  pending_removal_remove_all();
  // SA_RESETHAND put the default action back, SA_NODEFER left the signal
  // unblocked: raising it ends the process here.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

void pending_removal_install_handlers() {
  for (int sig : kSignals) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;  // ignored, or the host's
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

intptr_t pending_removal_handle_of(int) { return -1; }

void pending_removal_remove_file(const char* path, intptr_t) { (void)unlink(path); }

int pending_removal_on_console_event(unsigned long) { return 0; }

}  // namespace pk
