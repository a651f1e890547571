// Open filters for the file layer (set_OPEN_hook): which files it should
// watch ("hook") so that changes to unlumped game data are noticed.
//
// INWORKINGDIR hooks the files under WORKINGDIR and refuses to open them for
// writing while the file layer does not allow writes to hooked files;
// HOOK_ALL_FILES hooks everything. Both leave debug logs ("..._debug.txt")
// alone.
//
// Thread safety: the filters may run on any thread that opens files; set
// WORKINGDIR before installing INWORKINGDIR and leave it alone afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/files/filelayer.h"

namespace pk {

// The directory that holds the unlumped data (set by the host; empty: every
// file counts as inside it).
extern std::string WORKINGDIR;

// DONT_HOOK for debug logs, ".tmp" files and names outside WORKINGDIR (a
// byte-exact prefix test); otherwise HOOK, or DENY (after a bug report) when
// the file is opened for writing while WRITES_ALLOWED is false.
FilterActionEnum INWORKINGDIR(const std::string& FILENAME, int32_t WRITABLE,
                              int32_t WRITES_ALLOWED);
// DONT_HOOK for names ending in "_debug.txt", HOOK for every other file.
FilterActionEnum HOOK_ALL_FILES(const std::string& FILENAME, int32_t WRITABLE,
                                int32_t WRITES_ALLOWED);

}  // namespace pk
