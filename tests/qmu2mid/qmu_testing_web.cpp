// The converter tests' system side in the web build: a wasm program under
// node starts no other program, so there is no midicsv to read MIDI files
// and no tool to run. The tests that need them stay out of the web suite
// (cmake/Web.cmake); this side answers as the header says for a system
// that cannot run the program.
#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/qmu_testing_system.h"

namespace qmutest {

int run_program(const std::vector<std::string>&, const std::string&, const std::string&,
                const std::string&, long long, bool) {
  return -1;
}

int read_midi_as_csv(const std::string&, const std::string&, const std::string&) { return 127; }

bool can_run_python() { return false; }

}  // namespace qmutest
