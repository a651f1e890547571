// A small program the start-up tests run as a separate process: it reads
// console keys, crashes on purpose, or reports what the start-up did, as its
// first argument asks, and prints its findings on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelikram/base/commandline.h"
#include "pelikram/base/keys.h"

namespace {

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof(b), "%02x", c);
    out += b;
  }
  return out;
}

// readkey N: N keys, one line of hex bytes each ("end" when input ended).
int read_keys(int n) {
  for (int i = 0; i < n; ++i) {
    std::string k = pk::READKEY();
    printf("%s\n", k.empty() ? "end" : hex(k).c_str());
    fflush(stdout);
  }
  return 0;
}

// args: the recorded arguments, each followed by "|".
int print_args() {
  for (const std::string& a : pk::process_args()) printf("%s|", a.c_str());
  printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "readkey" && argc > 2) return read_keys(atoi(argv[2]));
  if (cmd == "args") return print_args();
  fprintf(stderr, "Usage: startup_probe readkey N\n");
  return 2;
}
