// The process's arguments and option flags.
#include "pelikram/startup/commandline.h"

#include <cstring>
#include <mutex>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/lists.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/wholefile.h"
#include "pelikram/startup/startup_internal.h"

namespace pk {

namespace {

// Built on the first call, so static constructors in other files can use the list whatever order
// they run in.
std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}
std::once_flag g_args_once;

// The empty test matters: strchr also finds the terminating zero, so "" would otherwise count as a
// flag.
bool is_flag(const std::string& s) { return !s.empty() && strchr(FLAG_PREFIXES, s[0]); }

}  // namespace

const std::vector<std::string>& process_args() {
  std::call_once(g_args_once, [] {
    std::vector<std::string>& args = args_store();
    if (args.empty()) args = os_program_args();
  });
  return args_store();
}

void set_process_args(const std::vector<std::string>& ARGS) {
  // Uses up the once flag, so a later process_args cannot put the system's arguments over ARGS,
  // even when ARGS is empty.
  std::call_once(g_args_once, [] {});
  args_store() = ARGS;
}

int32_t COMMANDLINE_FLAG(std::string& OPT) {
  if (!is_flag(OPT)) return NO;
  OPT.erase(0, 1);
  // At most one more "-" goes: "--x" gives "x", "---x" gives "-x", and a lone "-" gives an empty
  // name.
  if (!OPT.empty() && OPT[0] == '-') OPT.erase(0, 1);
  return YES;
}

void GET_COMMANDLINE_ARGS(RArray<std::string>& CMDARGS, const std::string& ARGS_FILE) {
  if (!ARGS_FILE.empty() && ISFILE(ARGS_FILE)) {
    DEBUGINFO("Reading additional commandline arguments from " + ARGS_FILE);
    LINES_FROM_FILE(CMDARGS, ARGS_FILE, YES);
  }
  // Every argument counts, an empty one too: a list that stopped at the
  // first empty argument would silently drop the ones after it.
  const std::vector<std::string>& args = process_args();
  for (size_t i = 1; i < args.size(); ++i) A_APPEND(CMDARGS, args[i].c_str());
}

void PROCESSCOMMANDLINE(RArray<std::string>& NONOPTION_ARGS, FnOptHandler OPT_HANDLER,
                        const std::string& ARGS_FILE) {
  NONOPTION_ARGS.erase();
  RArray<std::string> cmdargs;
  GET_COMMANDLINE_ARGS(cmdargs, ARGS_FILE);
  for (int i = 0; i <= cmdargs.ub();) {
    int32_t used = 0;
    // A copy, since COMMANDLINE_FLAG strips the prefix and an unused entry must be passed on
    // whole.
    std::string opt = cmdargs[i];
    if (COMMANDLINE_FLAG(opt) && OPT_HANDLER) {
      std::string arg;
      // A value such as "-5" counts as a flag here, so the handler gets "" instead.
      if (i + 1 <= cmdargs.ub() && !is_flag(cmdargs[i + 1])) arg = cmdargs[i + 1];
      used = OPT_HANDLER(opt, arg);
    }
    if (used <= 0) {  // unknown (a negative answer would walk backwards forever)
      A_APPEND(NONOPTION_ARGS, cmdargs[i].c_str());
      used = 1;
    }
    // With "-log f a", an answer of 2 moves from 0 to 2; an answer of 1 leaves "f" to be walked as
    // an ordinary argument.
    i += used;
  }
}

}  // namespace pk
