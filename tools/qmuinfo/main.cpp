// Entry point of qmuinfo: describes a QMU song, as text or as JSON. With
// --json, standard output holds the one JSON document and nothing else:
// every note, refusal and report goes to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/startup/startup.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/tool_text.h"
#include "qmuinfo/describe.h"

namespace {

// Printed alone when there are no arguments, and ahead of kHelp for --help.
const char kUsage[] =
    "Usage: qmuinfo [--json] <input>\n"
    "Describes a QMU song: channels, voices, labels and jumps, play time\n";

const char kHelp[] =
    "\n"
    "Prints the song's size, its play time as the MIDI file plays it, each\n"
    "channel with its notes, each voice with the bank row that recognises it\n"
    "(voices in neither bank also as rows ready to paste into the banks), the\n"
    "labels and jumps, whether it loops for ever and how many MIDI events\n"
    "qmu2mid writes for it. --json prints the same as one JSON object on\n"
    "standard output, and every note on standard error. Options may come\n"
    "anywhere before a \"--\".\n"
    "\n"
    "Exit codes: 0 described; 1 no such input or not a QMU (one line says\n"
    "which); 2 a bad command line.\n";

// Where notes go: standard output for text, standard error beside JSON.
FILE* g_notes = stdout;

// Reports as the library prints them ("ERROR: " in a 14-column zone), on
// standard error. A fatal one still ends the process after it.
void report_to_stderr(pk::ErrorLevel level, const char* msg) {
  if (level >= pk::errError) fputs("ERROR:        ", stderr);
  fprintf(stderr, "%s\n", msg);
}

int usage_error(const std::string& why) {
  fprintf(g_notes, "qmuinfo: %s (see qmuinfo --help)\n", why.c_str());
  return 2;
}

int describe(const std::string& input, bool json) {
  int fnum = 0;
  if (pk::OPENFILE(input, pk::FOR_BINARY | pk::ACCESS_READ | pk::OR_ERROR, fnum) != 0) return 1;
  pk::FileSource src(fnum);
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, src.size());
  pk::rt_file_close(fnum);
  if (d.play.outcome == pk::QmuPlay::NOT_QMU) {
    fprintf(g_notes, "File %s is not a QMU.\n", input.c_str());
    return 1;
  }
  if (!pk::WRITE_DESCRIPTION(d, input, json, stdout) || fflush(stdout) != 0) {
    fprintf(stderr, "qmuinfo: could not write the description: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}

bool json_asked(const pk::ToolArguments& args) {
  for (const auto& o : args.options)
    if (o.name == "--json") return true;
  return false;
}

// With --json, notes go to standard error from the start: start-up's own
// reports (a locale the system lacks) must not reach the document either.
void route_notes(int argc, char** argv) {
  if (!json_asked(pk::SPLIT_TOOL_ARGUMENTS(argc, argv, {}))) return;
  g_notes = stderr;
  pk::set_debug_hook(report_to_stderr);
}

int run(int argc, char** argv) {
  if (argc < 2) return fputs(kUsage, stdout), 0;
  pk::ToolArguments args = pk::SPLIT_TOOL_ARGUMENTS(argc, argv, {});
  const bool json = json_asked(args);
  for (const auto& o : args.options) {
    if (o.name == "--help") return fputs(kUsage, stdout), fputs(kHelp, stdout), 0;
    if (o.name == "--version") return puts(pk::TOOL_VERSION("qmuinfo").c_str()), 0;
    if (o.name != "--json") return usage_error("unknown option " + o.name);
  }
  if (args.operands.empty()) return usage_error("no input named");
  pk::SAY_IGNORED_ARGUMENTS("qmuinfo", {args.operands.begin() + 1, args.operands.end()}, g_notes);
  return describe(args.operands[0], json);
}

}  // namespace

int main(int argc, char** argv) {
  route_notes(argc, argv);
  pk::LOWLEVEL_INIT();
  pk::rt_end(run(argc, argv));
}
