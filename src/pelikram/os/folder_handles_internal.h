// Windows: names reached relative to an open folder, never through a
// reparse point (a junction or a symbolic link), for the walks of
// fs_win32.cpp and the folder form of file replacement. Once a folder is
// open, swapping it (or a folder above it) for a junction changes nothing
// that is done through its handle. Not installed; Windows only.
//
// Every handle answered here is the caller's to close (CloseHandle).
// Errors are the system's codes (GetLastError's), as win_error_str takes
// them.
//
// Thread safety: each call is one or two system calls on the caller's
// handles; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pk {

// What a relative open makes of a name.
enum class RelOpen {
  kExisting,   // open what is there
  kNew,        // make it; fails with ERROR_FILE_EXISTS when the name is taken
};
// What the name must be.
enum class RelKind {
  kAny,
  kFile,    // not a folder (a reparse point to a folder counts as one)
  kFolder,  // a folder, or a reparse point that is one
};

// Opens the folder PATH for a walk (listing, relative opens, deletion of
// its entries). With NO_LINK a folder that is a reparse point itself is
// refused with ERROR_CANT_ACCESS_FILE; without it PATH is followed (the
// caller named it). INVALID_HANDLE_VALUE with *ERR set on failure.
HANDLE open_walk_folder(const std::string& path, bool no_link, DWORD* err);

// Opens NAME, a plain name inside the open folder DIR, with ACCESS (plus
// SYNCHRONIZE, for synchronous reads and writes) and sharing for all,
// never following a reparse point: one there is opened itself. ATTRIBUTES
// apply to a new file. INVALID_HANDLE_VALUE with *ERR set on failure.
HANDLE open_relative(HANDLE dir, const std::string& name, DWORD access, RelOpen how, RelKind kind,
                     DWORD attributes, DWORD* err);

// The attributes of the open H (FILE_ATTRIBUTE_*), or
// INVALID_FILE_ATTRIBUTES with the thread's last error set.
DWORD handle_attributes(HANDLE h);

// Marks the open H (opened with DELETE) for deletion when its last handle
// closes; an empty folder, a file or a reparse point itself. 0 or the code.
DWORD delete_by_handle(HANDLE h);

// Renames the open H (opened with DELETE) to NAME inside the open folder
// DIR, replacing what is there when REPLACE (a reparse point there is
// replaced, not followed). 0 or the code.
DWORD rename_by_handle(HANDLE h, HANDLE dir, const std::string& name, bool replace);

// The names of the open folder DIR with their attributes, "." and ".."
// left out, in the system's order; false with *ERR set when it cannot be
// read.
struct RelEntry {
  std::string name;
  DWORD attributes = 0;
};
bool list_folder_handle(HANDLE dir, std::vector<RelEntry>* out, DWORD* err);

}  // namespace pk
