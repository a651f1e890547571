// The program's arguments on POSIX: handed over by the C library before
// main, or read from /proc/self/cmdline.
#include "pelikram/os/textfile.h"
#include "pelikram/startup/startup_internal.h"

namespace pk {

namespace {

// What the C library handed to the program. Plain values, so that they are
// valid before any constructor of this file has run.
int g_argc = 0;
char** g_argv = nullptr;

// The C library calls the functions of .init_array with the program's
// arguments before main (and before the constructors that depend on this
// file).
void record_args(int argc, char** argv, char**) {
  g_argc = argc;
  g_argv = argv;
}
__attribute__((section(".init_array"), used)) void (*g_record_args)(int, char**,
                                                                    char**) = record_args;

std::vector<std::string> from_proc_cmdline() {
  std::string all = os_read_text_file("/proc/self/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::vector<std::string> os_program_args() {
  if (!g_argv) return from_proc_cmdline();
  std::vector<std::string> args;
  for (int i = 0; i < g_argc && g_argv[i]; ++i) args.emplace_back(g_argv[i]);
  return args;
}

}  // namespace pk
