// A small host application: reports through the library, opens a file
// through OPENFILE and reads its first line.
#include <cstdio>
#include <string>

#include <pelikram/base/build_info.h>
#include <pelikram/base/debug.h>
#include <pelikram/files/filelayer.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: consumer <text file>\n");
    return 2;
  }
  pk::DEBUGINFO("consumer linked against " + pk::SHORT_VERSION);
  int fnum = 0;
  // OR_ERROR: a file that cannot be opened is reported with the reason.
  if (pk::OPENFILE(argv[1], pk::FOR_INPUT | pk::OR_ERROR, fnum) != 0) return 1;
  std::string line;
  pk::file_line_input(fnum, &line);
  pk::lazyclose(fnum);
  std::printf("first line: %s\n", line.c_str());
  return 0;
}
