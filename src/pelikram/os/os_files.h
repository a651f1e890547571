// File-system calls that sit beside the numbered-file layer: identity of
// two names and removal.
//
// Thread safety: both calls may run on any thread.
#pragma once

#include <string>

namespace pk {

// True when both names exist and are the same file (same device and
// inode; on Windows the same volume and file index), whatever the spelling
// of the paths or the links between them.
bool os_same_file(const std::string& a, const std::string& b);

// Removes a file (not a directory). True when it is gone afterwards,
// including when it did not exist. A read-only file (owner write bit
// clear; on Windows the read-only attribute) is not removed, whoever asks:
// false with errno EACCES, as for a directory (EISDIR).
bool os_remove_file(const std::string& path);

}  // namespace pk
