// Small text files the library reads for itself: the user-directories file,
// the mount table, the process's command line.
//
// A file stream is not used for these: it throws when a read fails (a
// directory where a file was expected, a /proc file of a process that has
// gone), and such an exception would escape to the host.
//
// Thread safety: safe to call from any thread.
#pragma once

#include <string>

namespace pk {

// The whole file's bytes. "" when it cannot be opened; what was read before
// a failed read. Never throws except std::bad_alloc.
std::string os_read_text_file(const std::string& path);

}  // namespace pk
