// Helpers for the start-up tests: running the built probe program (and
// others) as a child process with chosen arguments, environment, standard
// input and working directory, and reading what it prints.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sttest {

struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "NAME=value" entries added to (or replacing) ours
  std::vector<std::string> unset_env;
  std::string cwd;    // "" keeps ours
  int stdin_fd = -1;  // -1: /dev/null
  // A process group of its own. Stop signals reach a child only while its
  // group has a parent outside it in the same session; the test runner's own
  // group may lack one (a runner started detached), and the kernel then
  // discards SIGTSTP.
  bool own_process_group = false;
};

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

struct Result {
  int code = -1;
  std::string out, err;
};
// Runs a program to its end (killed after `timeout_s` seconds).
Result run(const Spawn& s, int timeout_s = 60);

// True when the whole of `text` matches `pattern`, in which "*" stands for
// any run of bytes (within one line: no line feed), "%" for one or more
// decimal digits and every other byte for itself.
bool matches(const std::string& text, const std::string& pattern);
// True when some line of `text` matches `pattern` whole.
bool has_line(const std::string& text, const std::string& pattern);

// True when the ELF file at `path` carries DWARF debug information (a
// .debug_info section), from which crash reports name files and lines.
bool has_debug_info(const std::string& path);

// The scheduler state letter of a process ('R', 'S', 'Z', ...), or '?'.
char process_state(pid_t pid);

}  // namespace sttest
