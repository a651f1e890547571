// The build identification strings, composed from what the build supplied.
#include "pelikram/base/build_info.h"

#ifndef PK_BUILD_DATE
// Each fallback applies on its own, so the build may supply any subset. Date and revision must be
// plain integers, since they initialise int32_t values and go through std::to_string; the others
// must be string literals.
#define PK_BUILD_DATE 0
#endif
#ifndef PK_BUILD_REVISION
#define PK_BUILD_REVISION 0
#endif
#ifndef PK_BUILD_BRANCH
#define PK_BUILD_BRANCH "wip"
#endif
#ifndef PK_BUILD_COMPILERS
#define PK_BUILD_COMPILERS "unknown compiler"
#endif
#ifndef PK_BUILD_ARCH
#define PK_BUILD_ARCH "unknown"
#endif
#ifndef PK_BUILD_HOST
#define PK_BUILD_HOST "unknown"
#endif

namespace pk {

namespace {
// This build has no graphics or music back end: the tool is a console program.
constexpr const char* kGfx = "console";
constexpr const char* kMusic = "music_none";
// Strings in this file are built from top to bottom, so this one has to stay above VERSION_BUILD
// and LONG_VERSION, which read it. Date 5 and revision 7 give "5.7".
const std::string kDateRev =
    std::to_string(PK_BUILD_DATE) + "." + std::to_string(PK_BUILD_REVISION);
}  // namespace

std::string SHORT_VERSION = std::string("PELIKRAM ") + PK_BUILD_BRANCH + " " +
                            std::to_string(PK_BUILD_DATE);
std::string VERSION_CODE = std::string("PELIKRAM Editor version ") + PK_BUILD_BRANCH;
// With the fallback values this reads "0.0 console music_none".
std::string VERSION_BUILD = kDateRev + " " + kGfx + " " + kMusic;
std::string VERSION_BUILDNAME = "";
std::string VERSION_ARCH = PK_BUILD_ARCH;
int32_t VERSION_REVISION = PK_BUILD_REVISION;
int32_t VERSION_DATE = PK_BUILD_DATE;
std::string VERSION_RELEASE_TAG = std::string("-") + PK_BUILD_BRANCH;
std::string VERSION_BRANCH = PK_BUILD_BRANCH;
int32_t VERSION_BRANCH_REVISION = PK_BUILD_REVISION;
// Reads VERSION_BUILDNAME while being built, so that definition must come first. Later changes to
// it do not reach this string.
std::string LONG_VERSION = std::string("PELIKRAM ") + PK_BUILD_BRANCH + " " + kDateRev + " " +
                           kGfx + "/" + kMusic + " " + PK_BUILD_COMPILERS + " " + PK_BUILD_ARCH +
                           " SSE2 buildname=" + VERSION_BUILDNAME + "  Built on " + PK_BUILD_HOST;
std::string SUPPORTED_GFX_BACKENDS = std::string(kGfx) + " ";

double PROGRAM_START_TIMER = 0;
std::string EXENAME;

}  // namespace pk
