// The program's arguments on Windows: the C run-time library's split of
// the command line (__argc, __argv), in the ANSI code page.
#include <stdlib.h>

#include "pelikram/startup/startup_internal.h"

namespace pk {

std::vector<std::string> os_program_args() {
  std::vector<std::string> args;
  for (int i = 0; i < __argc && __argv && __argv[i]; ++i) args.emplace_back(__argv[i]);
  return args;
}

}  // namespace pk
