// Directory services of the operating-system layer: the current and the
// executable's directory, creating and removing single directories, and
// symbolic links seen as themselves rather than as what they point to.
//
// The path and file utilities build their tree walks and temporary
// directories on these; nothing above this layer calls the platform's
// directory functions itself.
//
// Thread safety: every call may run on any thread; none keeps state.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// The process's working directory, without a trailing separator except
// for the root "/"; empty when it cannot be read.
std::string os_current_dir();

// The directory of the running executable (no trailing separator); empty
// when it cannot be found.
std::string os_exe_dir();

// The size in bytes of the entry `path` names, without following a
// symbolic link (a link counts with its own size); -1 when there is none.
int64_t os_entry_size(const std::string& path);

// True when `path` itself is a symbolic link (whether or not its target
// exists).
bool os_is_symlink(const std::string& path);

// Creates one directory with the given permission bits (before the umask).
// 0 on success, else the system's error number (EEXIST when any entry of
// that name exists already).
int os_make_dir(const std::string& path, unsigned mode = 0777);

// Creates one directory that only its owner may enter, read or write
// (mode 0700, whatever the umask). 0 on success, else the system's error
// number; EEXIST when any entry of that name exists already, so a
// directory somebody else made (or a link planted in its place) is never
// taken over.
int os_make_private_dir(const std::string& path);

// Removes one empty directory (never a symbolic link). 0 on success, else
// the system's error number.
int os_remove_dir(const std::string& path);

}  // namespace pk
