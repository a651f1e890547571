// Runs an outside program (gzip, python3, sha1sum) for the tests that check
// our formats against other implementations.
#pragma once

#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace pk_test {

#if defined(_WIN32)
// The outside programs are Linux programs, which the Windows build's tests
// (Windows programs under Wine) cannot start: none is there, and the tests
// that compare with them skip.
inline std::string run_tool(const std::string&, int* exit_code) {
  *exit_code = -1;
  return "";
}
inline bool have_tool(const std::string&) { return false; }
#else

// Runs `command` through the shell; answers its standard output and sets
// *exit_code (-1 when it could not be run or did not exit normally).
inline std::string run_tool(const std::string& command, int* exit_code) {
  std::string out;
  *exit_code = -1;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
  return out;
}

// True when `program` can be found on the search path.
inline bool have_tool(const std::string& program) {
  int code;
  run_tool("command -v " + program + " >/dev/null 2>&1", &code);
  return code == 0;
}
#endif

}  // namespace pk_test

// Goes on with the test when `program` can be run. The Windows build's
// tests cannot run Linux programs: they skip, saying so. On Linux
// scripts/setup-debian.sh installs every program the tests compare with, so
// one missing fails the test: the machine was not set up.
#if defined(_WIN32)
#define PK_NEED_TOOL(program) GTEST_SKIP() << "a Windows program cannot run " << (program)
#else
#define PK_NEED_TOOL(program)                                                                     \
  do {                                                                                            \
    if (!pk_test::have_tool(program))                                                             \
      FAIL() << (program) << " is not installed (bash scripts/setup-debian.sh installs it)";     \
  } while (0)
#endif
