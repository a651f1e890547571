// Entry point of qmu2mid: start-up, the command line and the usage text.
#include <cstdio>
#include <cstring>
#include <string>

#include "pelikram/runtime/rt_error.h"
#include "pelikram/startup/startup.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/tool_text.h"

namespace {

// The process start-up: the library's whole start-up sequence. (x86-64
// processors are all 686-class, so the run-time layer's older processor
// check has nothing to refuse here; LOWLEVEL_INIT checks for SSE2.)
void start_up() { pk::LOWLEVEL_INIT(); }

const char kHelp[] =
    "Usage: qmu2mid <input> [<output>]\n"
    "Converts a QMU song into a Standard MIDI File.\n"
    "\n"
    "Without <output>, the output is the input's name with a final \".qmu\"\n"
    "(any letter case) replaced by \".mid\", or with \".mid\" appended. The\n"
    "output is written beside its final name and renamed into place when\n"
    "complete, so a failed conversion leaves the old file as it was. A song\n"
    "that would play for ever is cut, its notes ended, and said so.\n"
    "\n"
    "Exit codes:\n"
    "  0  the conversion was done, or refused with one line saying why\n"
    "     (no such input, not a QMU, an output that cannot be written)\n"
    "  1  a run-time error, such as a failed read or write, after an\n"
    "     \"ERROR: \" report that names the file and the reason\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

}  // namespace

int main(int argc, char** argv) {
  start_up();
  std::string infile = argc > 1 ? argv[1] : "";
  if (infile == "--help" || infile == "--version") {
    if (infile == "--help")
      fputs(kHelp, stdout);
    else
      puts(pk::TOOL_VERSION("qmu2mid").c_str());
    pk::rt_end(0);
  }
  std::string outfile = argc > 2 ? argv[2] : "";
  if (infile.empty()) {
    puts("Usage: qmu2mid filename");
    puts("Converts a QMU file into MIDI format");
    pk::rt_end(0);
  }
  pk::SAY_IGNORED_ARGUMENTS("qmu2mid", argc, argv, 3);
  if (outfile.empty()) outfile = pk::DERIVE_MIDI_NAME(infile);
  pk::QMU2MID(infile, outfile);
  pk::rt_end(0);
}
