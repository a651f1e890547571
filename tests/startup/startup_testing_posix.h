// Child processes of the POSIX start-up tests that the test talks to while
// they run (keys typed into a pseudo-terminal, signals).
#pragma once

#include <sys/types.h>

#include <string>

#include "startup_testing.h"

namespace sttest {

// A running child whose standard output and standard error are pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};
Child start(const Spawn& s);

// One line from `fd` without its line feed; "<timeout>" when none came within
// `timeout_ms`, "<eof>" at end of input.
std::string read_line(int fd, int timeout_ms = 5000);

// Everything left on `fd` until end of input.
std::string read_all(int fd);

// Waits for the child: its exit code, or 128 + the signal that ended it.
int wait_exit(pid_t pid);

// The scheduler state letter of a process ('R', 'S', 'Z', ...), or '?'.
char process_state(pid_t pid);

}  // namespace sttest
