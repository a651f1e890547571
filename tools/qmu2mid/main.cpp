// Entry point of qmu2mid: start-up, the command line and the usage text.
#include <cstdio>
#include <string>

#include "pelikram/startup/startup.h"
#include "qmu2mid/qmu2mid.h"
#include "pelikram/runtime/rt_error.h"

namespace {

// The process start-up: the library's whole start-up sequence. (x86-64
// processors are all 686-class, so the run-time layer's older processor
// check has nothing to refuse here; LOWLEVEL_INIT checks for SSE2.)
void start_up() { pk::LOWLEVEL_INIT(); }

}  // namespace

int main(int argc, char** argv) {
  start_up();
  std::string infile = argc > 1 ? argv[1] : "";
  std::string outfile = argc > 2 ? argv[2] : "";
  if (infile.empty()) {
    puts("Usage: qmu2mid filename");
    puts("Converts a QMU file into MIDI format");
    pk::rt_end(0);
  }
  if (outfile.empty()) outfile = pk::DERIVE_MIDI_NAME(infile);
  pk::QMU2MID(infile, outfile);
  pk::rt_end(0);
}
