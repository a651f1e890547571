// Helpers for the lumped-archive tests: archive bytes built by hand, running
// programs (the tools, the independent Python reader), listing directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumptest {

// The four size bytes of the archive layout for n (high half first, each
// half little-endian).
std::string size_field(uint32_t n);
// One lump record: name, 0, size field, data.
std::string record(const std::string& name, const std::string& data);
// `n` bytes of a repeatable pseudo-random pattern chosen by `seed`.
std::string pattern(size_t n, uint32_t seed);

struct RunResult {
  int code = -1;  // exit code, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};
// Runs argv[0] (searched in PATH) with the arguments; waits for it.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd = "");

// The name of a folder entry as the library's byte-string names spell it
// (on Windows in the ANSI code page, as the system's "A" calls take names).
std::string entry_name(const std::filesystem::path& entry);

// Makes `link` a symbolic link to `target`; false where the system has no
// links the tests may make (Windows), which the tests then skip.
bool try_symlink(const std::string& target, const std::string& link);

// Makes a fifo at `path`; false where the system has none (Windows).
bool try_fifo(const std::string& path);

// The regular files of `dir` by name with their contents (no subdirectories).
std::map<std::string, std::string> files_in(const std::string& dir);

// The independent reader/writer of the archive layout, tests/lumps/lumparchive.py.
std::string python_tool();

// Standard output written while `fn` runs.
template <class Fn>
std::string stdout_of(Fn fn);

}  // namespace lumptest

#include <gtest/gtest.h>

template <class Fn>
std::string lumptest::stdout_of(Fn fn) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
