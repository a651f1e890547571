// The converter tests' system side on Windows: programs run through the
// shared test runner (CreateProcessA). midicsv is a Linux program that a
// Windows program cannot run, so MIDI files are read by the tests' own
// strict reader (midi_reader.cpp); the Linux build reads the same bytes
// with midicsv, and the Windows tools check compares the bytes of the two
// builds.
#include <cstdint>
#include <cstdio>
#include <string>

#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/qmu_testing_system.h"
#include "support/sys.h"
#include "support/temp_dir.h"

namespace qmutest {

int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, const std::string& err_path,
                long long file_size_limit, bool unprivileged) {
  if (file_size_limit >= 0 || unprivileged) return -1;
  return pk_test::run_to_files(argv, cwd, out_path, err_path);
}

int read_midi_as_csv(const std::string& path, const std::string& out_path,
                     const std::string& err_path) {
  return read_midi_as_csv_here(path, out_path, err_path);
}

bool can_run_python() { return false; }

}  // namespace qmutest
