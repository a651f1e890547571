// Entry point of qmuinfo: describes a QMU song, as text or as JSON.
#include <cstdio>
#include <cstring>
#include <string>

#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/startup/startup.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/tool_text.h"
#include "qmuinfo/describe.h"

namespace {

const char kUsage[] =
    "Usage: qmuinfo [--json] <input>\n"
    "Describes a QMU song: channels, voices, labels and jumps, play time\n";

const char kHelp[] =
    "\n"
    "Prints the song's size, its play time as the MIDI file plays it, each\n"
    "channel with its notes, each voice with the bank row that recognises it\n"
    "(voices in neither bank also as rows ready to paste into the banks), the\n"
    "labels and jumps, whether it loops for ever and how many MIDI events\n"
    "qmu2mid writes for it. --json prints the same as one JSON object.\n"
    "\n"
    "Exit codes: 0 described; 1 no such input or not a QMU (one line says\n"
    "which); 2 a bad command line.\n";

int usage_error(const std::string& why) {
  printf("qmuinfo: %s (see qmuinfo --help)\n", why.c_str());
  return 2;
}

int run(int argc, char** argv) {
  bool json = false;
  std::string input;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") return fputs(kUsage, stdout), fputs(kHelp, stdout), 0;
    if (a == "--version") return puts(pk::TOOL_VERSION("qmuinfo").c_str()), 0;
    if (a == "--json") json = true;
    else if (a.size() > 1 && a[0] == '-') return usage_error("unknown option " + a);
    else break;
  }
  if (i >= argc) return argc > 1 ? usage_error("no input named") : (fputs(kUsage, stdout), 0);
  input = argv[i];
  pk::SAY_IGNORED_ARGUMENTS("qmuinfo", argc, argv, i + 1);
  int fnum = 0;
  if (pk::OPENFILE(input, pk::FOR_BINARY | pk::ACCESS_READ | pk::OR_ERROR, fnum) != 0) return 1;
  pk::FileSource src(fnum);
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, src.size());
  pk::rt_file_close(fnum);
  if (d.play.outcome == pk::QmuPlay::NOT_QMU) {
    puts(("File " + input + " is not a QMU.").c_str());
    return 1;
  }
  std::string out = json ? pk::DESCRIPTION_JSON(d, input) : pk::DESCRIPTION_TEXT(d, input);
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pk::LOWLEVEL_INIT();
  pk::rt_end(run(argc, argv));
}
