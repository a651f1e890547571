// unlump: extracts, lists or salvages the lumps of a lumped archive.
//
// Problems go to standard error, one line each; the library's own log
// lines stay on standard output. Exit status: 0 done, 1 the job failed,
// 2 the archive is damaged.
#include <cstdio>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/rt_errors.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/lumps/salvage.h"
#include "pelikram/runtime/rt_error.h"

using pk::NO;
using pk::YES;

namespace {

const char kUsage[] =
    "Usage: unlump [--list | --mask <pattern> | --recover] <archive> [<directory>]\n"
    "Extracts the lumps of a lumped archive into <directory> (default: the archive's\n"
    "name without its extension), as lower-case file names.\n"
    "  --list            list the lumps with their positions and lengths, extract nothing\n"
    "  --mask <pattern>  extract only the lumps whose names match <pattern> (* and ?);\n"
    "                    without a wildcard, only the first lump of that name\n"
    "  --recover         salvage a damaged archive: every lump that can still be found\n"
    "                    is written; skipped bytes and missing game lumps are shown\n"
    "Exit status: 0 done, 1 failed, 2 the archive is damaged (the lumps before the\n"
    "damage were extracted).\n";

enum class Mode { Extract, List, Recover };

struct Args {
  Mode mode = Mode::Extract;
  bool has_mask = false;
  std::string mask, archive, directory;
};

// Control bytes (from names in a damaged archive) are written as \xNN, so
// that a problem always takes exactly one line.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 32 || c == 127) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int problem(const std::string& msg, int code) {
  fflush(stdout);
  fprintf(stderr, "unlump: %s\n", printable(msg).c_str());
  return code;
}

// Fills `a`; answers "" or what is wrong with the command line.
std::string parse(int argc, char** argv, Args& a) {
  std::vector<std::string> plain;
  int modes = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--list") {
      a.mode = Mode::List;
      ++modes;
    } else if (options && arg == "--recover") {
      a.mode = Mode::Recover;
      ++modes;
    } else if (options && arg == "--mask") {
      if (i + 1 >= argc) return "--mask needs a pattern";
      a.mask = argv[++i];
      a.has_mask = true;
      ++modes;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else {
      plain.push_back(arg);
    }
  }
  if (modes > 1) return "--list, --mask and --recover cannot be combined";
  if (plain.empty()) return "no archive given";
  if (plain.size() > 2) return "too many arguments (an archive and a directory at most)";
  if (a.has_mask && a.mask.empty()) return "--mask needs a pattern";
  a.archive = plain[0];
  if (plain.size() == 2) a.directory = plain[1];
  return "";
}

// The target directory, created when missing; answers "" or the problem.
std::string prepare_directory(Args& a) {
  if (a.directory.empty()) {
    a.directory = pk::TRIMEXTENSION(a.archive);
    if (a.directory == a.archive) return a.archive + " has no extension: name the directory to extract into";
  }
  if (pk::ISDIR(a.directory)) return "";
  if (pk::IS_NOT_FILE(a.directory) && pk::MAKEDIR_RECURSE(a.directory) == 0) return "";
  return "cannot create the directory " + a.directory;
}

int corrupt(const Args& a, const std::string& what, const std::string& advice) {
  return problem(a.archive + " appears to be corrupt: " + what + advice, 2);
}

int run(Args& a) {
  if (pk::ISDIR(a.archive)) return problem(a.archive + " is a directory, not an archive", 1);
  if (!pk::REAL_ISFILE(a.archive)) return problem("cannot read " + a.archive + ": no such file", 1);
  if (a.mode == Mode::List) {
    std::string what = pk::unlumpfile_walk(a.archive, "", "", NO, YES, NO, nullptr);
    if (what == "Can't open file") return problem("cannot read " + a.archive, 1);
    return what.empty() ? 0 : corrupt(a, what, "");
  }
  if (std::string why = prepare_directory(a); !why.empty()) return problem(why, 1);
  if (a.mode == Mode::Recover) {
    std::string what = pk::unlumpfile_walk(a.archive, "", "", NO, NO, NO, nullptr);
    if (what == "Can't open file") return problem("cannot read " + a.archive, 1);
    pk::RECOVER_LUMPED_FILE(a.archive, pk::ADD_TRAILING_SLASH(a.directory));
    if (what.empty()) return 0;
    return problem(a.archive + " is damaged (" + what + "); what could be found is in " + a.directory, 2);
  }
  pk::UnlumpReport report;
  std::string what = pk::unlumpfile_walk(a.archive, a.mask, a.directory, NO, NO, YES, &report);
  if (what == "Can't open file") return problem("cannot read " + a.archive, 1);
  for (const std::string& path : report.unwritten) problem("could not write " + path, 1);
  if (!what.empty()) return corrupt(a, what, "; 'unlump --recover' salvages what follows it");
  if (!report.unwritten.empty()) return 1;
  if (a.has_mask && report.written.empty()) return problem("no lump matches " + a.mask, 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pk::hook_fb_End();
  if (argc < 2) {
    fputs(kUsage, stdout);
    pk::rt_end(1);
  }
  Args a;
  std::string why = parse(argc, argv, a);
  int code = why.empty() ? run(a) : problem(why + " (run unlump without arguments for help)", 1);
  pk::rt_end(code);
}
