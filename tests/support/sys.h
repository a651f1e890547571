// The system calls of the shared test helpers, on POSIX (sys_posix.cpp) and
// Windows (sys_win32.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pk_test {

// Sets (value non-null) or removes an environment variable.
void set_env(const char* name, const char* value);

// Makes a new private directory in the system's temporary directory and
// answers its path; throws std::runtime_error when it cannot.
std::string make_temp_dir();

// The file's bytes through plain system calls; "" when it cannot be
// opened, what was read before a failed read.
std::string read_file_plain(const std::string& path);

// The system's error codes, as the library's reports take them (errno
// values on POSIX, system error codes on Windows): a missing file, a denied
// access.
extern const int kSysNotFound;
extern const int kSysAccessDenied;

// Sets or clears the read-only state of a file: the owner write bit on
// POSIX, the read-only attribute on Windows. False when it cannot.
bool set_readonly(const std::string& path, bool readonly);

// Runs argv[0] (searched in PATH on POSIX) with the other words as its
// arguments, in `cwd` ("" for this process's folder), its standard output
// and error written to the two files; waits for it. Answers its exit code,
// or -1 when it could not be started or did not exit.
int run_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path);
// POSIX only: the same, with IN_CHILD run in the new process just before the
// program replaces it (a limit to set, a user to become); it ends the
// process with _exit(127) when its step fails.
int run_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path,
                 const std::function<void()>& in_child);

// Makes LINK (not there yet) a link to the folder TARGET: a symbolic link
// on POSIX; on Windows a junction (no rights needed), and under Wine,
// which makes none, a symbolic link of the host made by its ln (Wine shows
// it as a reparse point). False when it cannot.
bool make_folder_link(const std::string& target, const std::string& link);

}  // namespace pk_test
