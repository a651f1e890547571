// Directory services of the operating-system layer: the current and the
// executable's directory, reading a directory's entries with their
// attributes, creating and removing single directories, and telling a
// symbolic link from what it points to.
//
// The path and file utilities build their listings, tree walks and
// temporary directories on these; nothing above this layer calls the
// platform's directory functions itself.
//
// Thread safety: every call may run on any thread; none keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pk {

// Directory entry attribute bits, as a directory search reports them.
enum DirAttr : int32_t {
  DIRATTR_READONLY = 1,
  DIRATTR_HIDDEN = 2,
  DIRATTR_SYSTEM = 4,
  DIRATTR_VOLUME = 8,
  DIRATTR_DIRECTORY = 16,
  DIRATTR_ARCHIVE = 32,
  DIRATTR_DEVICE = 64,
  DIRATTR_NORMAL = 128,
};

struct DirEntry {
  std::string name;
  // DIRATTR_DIRECTORY, DIRATTR_DEVICE (devices, fifos, sockets) or
  // DIRATTR_ARCHIVE (regular files) for the kind of entry the name leads to,
  // plus DIRATTR_HIDDEN for a name starting with ".". A symbolic link is
  // classified by its target (a dangling one as ARCHIVE) and flagged in
  // is_link. The read-only bit is left out: it never decides a listing.
  int32_t attrs = 0;
  bool is_link = false;
};

// The process's working directory, without a trailing separator except
// for the root "/"; empty when it cannot be read.
std::string os_current_dir();

// The directory of the running executable (no trailing separator); empty
// when it cannot be found.
std::string os_exe_dir();

// The entries of `dir` other than "." and "..", in the order the system
// gives them. False (and `out` empty) when the directory cannot be opened;
// the directory is closed again before the call returns.
bool os_read_dir(const std::string& dir, std::vector<DirEntry>* out);

// The size in bytes of the entry `path` names, without following a
// symbolic link (a link counts with its own size); -1 when there is none.
int64_t os_entry_size(const std::string& path);

// True when `path` exists and is read-only (its owner may not write it).
// This is the read-only attribute: it holds for every user, root included.
bool os_is_readonly(const std::string& path);

// Makes `dest` a symbolic link with the same target text as the link
// `src`. 0 on success, else the system's error number.
int os_copy_symlink(const std::string& src, const std::string& dest);

// True when `path` itself is a symbolic link (whether or not its target
// exists).
bool os_is_symlink(const std::string& path);

// Creates one directory with the given permission bits (before the umask).
// 0 on success, else the system's error number (EEXIST when any entry of
// that name exists already).
int os_make_dir(const std::string& path, unsigned mode = 0777);

// Removes one empty directory (never a symbolic link). 0 on success, else
// the system's error number.
int os_remove_dir(const std::string& path);

}  // namespace pk
