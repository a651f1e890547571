// The library's one way to name temporary files and folders, and its source
// of unpredictable characters.
//
// A temporary name is a readable prefix (so that a left-over file says
// whose it is), characters drawn from the operating system's random source
// and a suffix. The file or folder is created exclusively (O_EXCL,
// mkdir): a name somebody else holds, or a link planted there, is never
// taken over; another name is drawn instead.
//
// Thread safety: every call may run on any thread; none keeps state.
#pragma once

#include <cstddef>
#include <string>

namespace pk {

// COUNT characters from [A-Za-z0-9] drawn from the operating system's
// random source (getrandom; BCryptGenRandom on Windows), not the
// library's seeded generator (the same on every run when seeded alike).
// Never fails: without the system source the process ends, as any name it
// made could be guessed.
std::string os_random_chars(size_t count);

// Fills LEN bytes at OUT from the operating system's random source; the
// same failure as above.
void os_random_bytes(void* out, size_t len);

// Creates a new, empty file DIR/PREFIX<eight random characters>SUFFIX with
// O_EXCL, mode 0600, close-on-exec, never through a link (on Windows
// DIR\PREFIX..., _O_EXCL, not inherited). The open
// descriptor (the caller closes it) with the name in *PATH; or -1 with
// errno set (EEXIST only after 100 names in a row were taken).
int os_create_temp_file(const std::string& dir, const std::string& prefix,
                        const std::string& suffix, std::string* path);

// The same inside the folder open as DIRFD (AT_FDCWD: the current one):
// the name made, relative to that folder, in *NAME. POSIX only: Windows
// has no folder descriptors.
int os_create_temp_file_at(int dirfd, const std::string& prefix, const std::string& suffix,
                           std::string* name);

// Creates a new folder PARENT/PREFIX<eight random characters>SUFFIX, mode
// 0700. 0 with the name (no trailing slash) in *PATH, or an errno value
// (*PATH then holds the last name tried).
int os_create_temp_dir(const std::string& parent, const std::string& prefix,
                       const std::string& suffix, std::string* path);

}  // namespace pk
