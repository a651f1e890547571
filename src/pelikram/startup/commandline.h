// The process's command line: its arguments, recorded when the program
// starts, option flags, and the walk that hands flags to a handler and
// collects the other arguments.
//
// An option flag is an argument starting with one of FLAG_PREFIXES: "-"
// here, where an argument starting with "/" is an absolute path (-log
// /tmp/x hands /tmp/x to the handler); "-" or "/" in the Windows build. Its
// name is the argument without that character, and without a "-" right
// after it (so -x and --x name x, and in the Windows build /x and /-x too).
// Argument lists are index-ranged string arrays (pelikram/runtime/rt_array.h).
//
// Thread safety: the recorded arguments are written before main runs (or
// by set_process_args, which a host calls before threads use them) and only
// read afterwards. The other functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// The characters that start an option flag on this platform.
#ifdef _WIN32
inline constexpr const char* FLAG_PREFIXES = "-/";
#else
inline constexpr const char* FLAG_PREFIXES = "-";
#endif

// An option handler: given a flag's name and the argument after it (or ""
// when there is none or it is itself a flag), answers how many entries it
// used: 0 (not a flag it knows), 1 (the flag) or 2 (the flag and ARG).
using FnOptHandler = int32_t (*)(const std::string& OPT, const std::string& ARG);

// The process's arguments, argument 0 (the command) first, as the program
// received them; the list lives as long as the process (until
// set_process_args). Recorded before main runs; read from
// /proc/self/cmdline when the C library did not hand them over (empty when
// that cannot be read either). On Windows the C run-time library's split
// of the command line (__argv).
const std::vector<std::string>& process_args();
// Replaces the recorded arguments (for a host that embeds the library and
// passes its own command line).
void set_process_args(const std::vector<std::string>& ARGS);

// YES and OPT reduced to the flag's name when OPT is an option flag; NO and
// OPT unchanged otherwise.
int32_t COMMANDLINE_FLAG(std::string& OPT);

// Appends the process's arguments after the command to CMDARGS, in order,
// empty arguments included. When ARGS_FILE is not empty and names an
// existing file, CMDARGS is first replaced by the file's lines (one argument
// per line, indices 0 up after the placeholder at -1) and
// "Reading additional commandline arguments from <ARGS_FILE>" is logged.
void GET_COMMANDLINE_ARGS(RArray<std::string>& CMDARGS, const std::string& ARGS_FILE);

// Collects the arguments (GET_COMMANDLINE_ARGS) and walks them in order:
// each option flag goes to OPT_HANDLER with the entry after it (unless that
// entry is a flag too), and the walk skips as many entries as the handler
// used; every entry the handler did not use (an ordinary argument, or a
// flag it answered 0 for) is appended unchanged to NONOPTION_ARGS, which
// starts empty (unallocated, so the arguments land at 0 up).
void PROCESSCOMMANDLINE(RArray<std::string>& NONOPTION_ARGS, FnOptHandler OPT_HANDLER,
                        const std::string& ARGS_FILE);

}  // namespace pk
