// The probe's system side on POSIX: signal handlers, dl_iterate_phdr, a
// bus error through mmap.
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "probe_sys.h"

namespace {

// The path of a loaded library whose file name ends in `suffix`, or "".
std::string loaded_library_path(const char* suffix) {
  struct Search {
    const char* suffix;
    std::string found;
  } s = {suffix, ""};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        Search* s = static_cast<Search*>(data);
        size_t n = strlen(info->dlpi_name), m = strlen(s->suffix);
        if (n >= m && strcmp(info->dlpi_name + n - m, s->suffix) == 0) s->found = info->dlpi_name;
        return 0;
      },
      &s);
  return s.found;
}

}  // namespace

bool crash_handler_installed() {
  // SIGTRAP: the sanitizers, when present, handle only the others.
  struct sigaction sa;
  sigaction(SIGTRAP, nullptr, &sa);
  return sa.sa_handler != SIG_DFL;
}

bool library_loaded(const char* name) { return !loaded_library_path(name).empty(); }

void* loaded_symbol(const char* lib_suffix, const char* name) {
  std::string path = loaded_library_path(lib_suffix);
  void* lib = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  return lib ? dlsym(lib, name) : nullptr;
}

NO_SANITIZE void crash_with_bus_error() {
  char name[] = "/tmp/pk-probe-bus.XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  // A mapping of an empty file: touching it is a bus error.
  volatile char* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (p == MAP_FAILED) raise(SIGBUS);
  (void)p[0];
}

void raise_arithmetic_fault() { raise(SIGFPE); }

void binary_stdout() {}
