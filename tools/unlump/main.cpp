// unlump: extracts, lists or salvages the lumps of a lumped archive.
//
// What was done goes to standard output; each problem is one line on
// standard error, with its reason, and names are shown with every byte
// outside printable ASCII escaped, so a damaged archive cannot garble the
// terminal or split a line. Exit status: 0 done, 1 the job failed, 2 the
// archive is damaged.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/rt_errors.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/lumps/salvage.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/text/strutil.h"
#include "qmu2mid/tool_text.h"

using pk::NO;
using pk::YES;
namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "Usage: unlump [--list | --mask <pattern> | --recover] <archive> [<directory>]\n"
    "Extracts the lumps of a lumped archive into <directory> (default: the archive's\n"
    "name without its extension), as lower-case file names.\n"
    "  --list            list the lumps with their positions and lengths, extract nothing\n"
    "  --mask <pattern>  extract only the lumps whose names match <pattern> (* and ?);\n"
    "                    without a wildcard, only the first lump of that name\n"
    "  --recover         salvage a damaged archive: every lump that can still be found\n"
    "                    is written, and what happened to every byte is shown\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "Exit status: 0 done, 1 failed, 2 the archive is damaged (the lumps before the\n"
    "damage were extracted).\n";

enum class Mode { Extract, List, Recover, Help, Version };

struct Args {
  Mode mode = Mode::Extract;
  bool has_mask = false;
  std::string mask, archive, directory;
};

// Text for a line: control bytes escaped. Names from an archive are shown
// with every byte outside printable ASCII escaped (archived()): they are
// outside input, while paths given on the command line keep their letters.
std::string shown(const std::string& s) { return pk::escape_unprintable(s, true); }
std::string archived(const std::string& name) { return pk::escape_unprintable(name); }

void say(const std::string& line) {
  const std::string text = shown(line) + "\n";
  fwrite(text.data(), 1, text.size(), stdout);
}

void complain(const std::string& msg) {
  fflush(stdout);
  fprintf(stderr, "unlump: %s\n", shown(msg).c_str());
}

int problem(const std::string& msg, int code) {
  complain(msg);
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
    } else if (options && (arg == "--help" || arg == "-h")) {
      a.mode = Mode::Help;
      return "";
    } else if (options && arg == "--version") {
      a.mode = Mode::Version;
      return "";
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

// The target directory and the folders this run created for it, so that a
// run that writes nothing can take them away again.
class Target {
 public:
  // Creates the directory (and missing parents); "" or the problem.
  std::string prepare(const std::string& dir) {
    std::error_code ec;
    // From the root ("/", or a drive's "C:\"), which always exists: a
    // drive name alone ("C:") is no folder to make.
    const fs::path target(dir);
    fs::path sofar = target.root_path();
    for (const fs::path& part : target.relative_path()) {
      sofar /= part;
      if (fs::is_directory(sofar, ec)) continue;
      if (fs::exists(fs::symlink_status(sofar, ec)))
        return "cannot extract into " + dir + ": " + sofar.string() + " is not a directory";
      if (!fs::create_directory(sofar, ec)) {
        return "cannot create the directory " + sofar.string() + ": " +
               (ec ? ec.message() : std::string("it appeared meanwhile"));
      }
      created_.push_back(sofar);
    }
    return "";
  }
  // Removes the folders created here that are still empty, deepest first.
  void remove_if_empty() {
    std::error_code ec;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      if (fs::is_empty(*it, ec)) fs::remove(*it, ec);
  }

 private:
  std::vector<fs::path> created_;
};

// Opens the archive for reading into `fnum`, once for the whole run: what
// cannot be read is told before anything is made, and the file read is the
// one that was checked. "" or the problem.
std::string open_archive(const std::string& archive, int& fnum) {
  std::error_code ec;
  if (fs::is_directory(archive, ec)) return archive + " is a directory, not an archive";
  errno = ENOENT;  // no file has the empty name
  if (!archive.empty() && pk::OPENFILE(archive, pk::FOR_BINARY | pk::ACCESS_READ, fnum) == 0) return "";
  return "cannot read " + archive + ": " + strerror(errno);
}

int corrupt(const Args& a, const std::string& what, const std::string& advice) {
  return problem(a.archive + " appears to be corrupt: " + archived(what) + advice, 2);
}

// ---- --recover ----

std::string bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One line for a lump the salvage found: what went where.
std::string salvaged_line(const pk::SalvagedLump& l, const std::string& path, bool last) {
  std::string line = "lump '" + l.name + "' (" + bytes(l.declared) + " at " + std::to_string(l.position) + ")";
  if (!l.saved) return line + " found, but not written";
  if (l.written < l.declared) {
    return line + " cut short by the end of the file: its " + bytes(l.written) + " there written to " + path;
  }
  line += " written to " + path;
  if (l.written > l.declared) {
    line += " with the " + bytes(l.written - l.declared) + " unclaimed after it, up to " +
            (last ? "the end of the file" : "the next lump header");
  }
  return line;
}

// The expected-lump check, explained: the lumps a game archive would hold
// and did not, listed for a game archive; otherwise one summary line.
void tell_expected_lumps(const pk::SalvageReport& report, const std::string& dir) {
  const std::vector<std::string> names = pk::lower_case_names(report);
  const int32_t lastmap = pk::highest_map_number(names);
  const size_t expected = pk::game_archive_lumps(lastmap).size();
  const std::vector<std::string> missing = pk::missing_game_lumps(names);
  const std::string found = std::to_string(names.size()) + " lump" + (names.size() == 1 ? "" : "s") +
                            " found, written to " + dir + "; ";
  const std::string maps = lastmap == 0 ? "one map" : "maps 0 to " + std::to_string(lastmap) +
                                                         " (the highest map number among them)";
  const std::string game = "a game archive with " + maps + " holds " + std::to_string(expected) + " lumps";
  const std::string held = std::to_string(expected - missing.size()) + " of them";
  if (!pk::is_game_archive(names)) {
    say(found + game + " and this archive had " + held + ": not a game archive, so no list of game lumps it lacks");
  } else if (missing.empty()) {
    say(found + game + ", and all of them are here");
  } else {
    say(found + game + "; this one had " + held + " and lacks the " + std::to_string(missing.size()) +
        " below (lost to the damage, or never in it):");
    for (const std::string& name : missing) say("Didn't see " + name);
  }
}

int recover(const Args& a, int fnum, Target& target) {
  const std::string damage = pk::unlumpfile_walk_open(fnum, a.archive, "", "", NO, NO, NO, nullptr);
  const std::string dir = pk::ADD_TRAILING_SLASH(a.directory);
  pk::SalvageReport report;
  pk::salvage_lumps(fnum, a.archive, dir, report);
  if (report.lumps.empty()) {
    say("no lump header found in the " + std::to_string(report.length) + " bytes of " + a.archive +
        ": nothing written");
  } else if (report.leading > 0) {
    say("the " + bytes(report.leading) + " before the first lump header belong to no lump: not written");
  }
  int unwritten = 0;
  for (const pk::SalvagedLump& l : report.lumps) {
    const std::string path = dir + pk::LCASE(l.name);
    say(salvaged_line(l, path, &l == &report.lumps.back()));
    if (!l.saved) {
      complain("could not write " + path + ": " + l.why_not_saved);
      ++unwritten;
    }
  }
  if (!report.lumps.empty()) tell_expected_lumps(report, a.directory);
  target.remove_if_empty();
  if (!damage.empty())
    return problem(a.archive + " is damaged (" + archived(damage) + "); what could be found is in " + a.directory, 2);
  return unwritten ? 1 : 0;
}

// ---- extraction ----

int extract(const Args& a, int fnum, Target& target) {
  pk::UnlumpReport report;
  std::string what = pk::unlumpfile_walk_open(fnum, a.archive, a.mask, a.directory, NO, NO, YES, &report);
  target.remove_if_empty();
  for (const auto& u : report.unwritten) complain("could not write " + archived(u.path) + ": " + u.reason);
  if (!what.empty()) return corrupt(a, what, "; 'unlump --recover' salvages what follows it");
  if (!report.unwritten.empty()) return 1;
  if (a.has_mask && report.written.empty()) return problem("no lump matches " + a.mask, 1);
  return 0;
}

int run(Args& a) {
  int fnum;
  if (std::string why = open_archive(a.archive, fnum); !why.empty()) return problem(why, 1);
  if (a.mode == Mode::List) {
    std::string what = pk::unlumpfile_walk_open(fnum, a.archive, "", "", NO, YES, NO, nullptr);
    return what.empty() ? 0 : corrupt(a, what, "");
  }
  if (a.directory.empty()) {
    a.directory = pk::TRIMEXTENSION(a.archive);
    if (a.directory == a.archive)
      return problem(a.archive + " has no extension: name the directory to extract into", 1);
  }
  Target target;
  if (std::string why = target.prepare(a.directory); !why.empty()) return problem(why, 1);
  return a.mode == Mode::Recover ? recover(a, fnum, target) : extract(a, fnum, target);
}

}  // namespace

int main(int argc, char** argv) {
  pk::hook_fb_End();
  pk::os_plain_standard_streams();
  if (argc < 2) {
    fputs(kUsage, stdout);
    pk::rt_end(1);
  }
  Args a;
  std::string why = parse(argc, argv, a);
  if (why.empty() && (a.mode == Mode::Help || a.mode == Mode::Version)) {
    fputs(a.mode == Mode::Help ? kUsage : (pk::TOOL_VERSION("unlump") + "\n").c_str(), stdout);
    pk::rt_end(0);
  }
  int code = why.empty() ? run(a) : problem(why + " (run unlump without arguments for help)", 1);
  pk::rt_end(code);
}
