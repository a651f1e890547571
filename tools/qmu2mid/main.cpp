// Entry point of qmu2mid (usage text until the converter lands).
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || !argv[1][0]) {
    puts("Usage: qmu2mid filename");
    puts("Converts a QMU file into MIDI format");
  }
  return 0;
}
