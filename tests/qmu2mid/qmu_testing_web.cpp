// The converter tests' system side in the web build: a wasm program under
// node starts no other program, so MIDI files are read by the tests' own
// strict reader (midi_reader.cpp), as on Windows, and no tool can run: the
// tests that run one stay out of the web suite (cmake/Web.cmake).
#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/qmu_testing_system.h"

namespace qmutest {

int run_program(const std::vector<std::string>&, const std::string&, const std::string&,
                const std::string&, long long, bool) {
  return -1;
}

int read_midi_as_csv(const std::string& path, const std::string& out_path,
                     const std::string& err_path) {
  return read_midi_as_csv_here(path, out_path, err_path);
}

bool can_run_python() { return false; }

}  // namespace qmutest
