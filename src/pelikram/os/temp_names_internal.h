// The system's side of temporary names. Not installed.
//
// Thread safety: os_random_source is changed by tests only, while no other
// thread makes a temporary name.
#pragma once

#include <cstddef>
#include <string>

namespace pk {

// Where os_random_chars takes its bytes: os_random_bytes, unless a test
// puts a source of its own here (and puts the system's back).
extern void (*os_random_source)(void* out, size_t len);

// Creates the new, empty file PATH exclusively (never taking over a name
// that exists, nor following a link there), for reading and writing, mode
// 0600, not inherited by child processes. The descriptor, or -1 with errno
// set (EEXIST when the name is taken).
int os_open_new_file(const std::string& path);

}  // namespace pk
