// Helpers for the start-up tests: running the built probe program (and
// others) as a child process with chosen arguments, environment and working
// directory, and reading what it prints. Starting children and waiting for
// them are the system's (startup_testing_posix.cpp, _win32.cpp); the
// matching of what they print is shared (startup_testing.cpp).
#pragma once

#include <string>
#include <vector>

namespace sttest {

struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "NAME=value" entries added to (or replacing) ours
  std::vector<std::string> unset_env;
  std::string cwd;    // "" keeps ours
  int stdin_fd = -1;  // -1: the null device
  // POSIX: a process group of its own. Stop signals reach a child only
  // while its group has a parent outside it in the same session; the test
  // runner's own group may lack one (a runner started detached), and the
  // kernel then discards SIGTSTP.
  bool own_process_group = false;
};

struct Result {
  int code = -1;  // the exit code; on POSIX 128 + the signal that ended it
  std::string out, err;
};
// Runs a program to its end (killed after `timeout_s` seconds).
Result run(const Spawn& s, int timeout_s = 60);

// Our environment with the Spawn's changes, as "NAME=value" entries sorted
// by name.
std::vector<std::string> merged_env(const Spawn& s);

// True when the whole of `text` matches `pattern`, in which "*" stands for
// any run of bytes (within one line: no line feed), "%" for one or more
// decimal digits and every other byte for itself.
bool matches(const std::string& text, const std::string& pattern);
// True when some line of `text` matches `pattern` whole.
bool has_line(const std::string& text, const std::string& pattern);

// True when the ELF or PE file at `path` carries DWARF debug information (a
// .debug_info section), from which crash reports name files and lines.
bool has_debug_info(const std::string& path);

}  // namespace sttest
