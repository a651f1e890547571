// Build identification and start-up values.
//
// The build strings are fixed when the program is built (date and revision
// from git, compilers, build machine) and assigned before main runs. The two
// start-up values are written once by the start-up sequence.
//
// Thread safety: read-only once the start-up sequence has run; write the
// start-up values only from the main thread before other threads start.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

extern std::string SHORT_VERSION;
extern std::string VERSION_CODE;
extern std::string VERSION_BUILD;
extern std::string VERSION_BUILDNAME;
extern std::string VERSION_ARCH;
extern int32_t VERSION_REVISION;
extern int32_t VERSION_DATE;
extern std::string VERSION_RELEASE_TAG;
extern std::string VERSION_BRANCH;
extern int32_t VERSION_BRANCH_REVISION;
extern std::string LONG_VERSION;
extern std::string SUPPORTED_GFX_BACKENDS;

// Monotonic clock value (seconds) when the process started; 0 until set.
extern double PROGRAM_START_TIMER;
// The executable's file name without directory and extension; empty until set.
extern std::string EXENAME;

}  // namespace pk
