// The program's arguments in the web build: emscripten hands them to main
// only (its start-up has no .init_array hook with them, and there is no
// /proc), and a page has none. Programs that have some give them to
// set_process_args.
#include "pelikram/startup/startup_internal.h"

namespace pk {

std::vector<std::string> os_program_args() { return {}; }

}  // namespace pk
