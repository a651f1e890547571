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
// program replaces it (a limit to set, a user to become). IN_CHILD answers ""
// when its step worked, else what failed. When that step or the start of the
// program fails, the error file gets one line "could not start PROGRAM: WHY"
// and the answer is -1, never an exit code the program could have given.
int run_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path,
                 const std::function<std::string()>& in_child);

// POSIX only: when this process runs as root, makes it the unprivileged user
// "nobody" (user and group 65534, no supplementary groups) so that file
// permissions apply to it, for good; does nothing otherwise. Answers "" when
// done, else the step that failed with the system's reason. For a child
// process.
std::string become_unprivileged();

// POSIX only: "" when a process of these tests can be made unprivileged
// (always, when they do not run as root); else one line naming what this
// machine lacks, for the test that needs it to skip with. Tried once, in a
// child process.
const std::string& unprivileged_user_missing();

// POSIX only: starts the program as run_to_files does (a failed step or
// start is said in the error file and ends the child with 127) and answers
// its process id at once (-1 when it cannot be started); wait_for_status
// then waits for it and answers its wait status (-1 when there is none).
int start_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& out_path, const std::string& err_path,
                   const std::function<std::string()>& in_child = {});
int wait_for_status(int pid);
// POSIX only: starts ARGV in CWD (its output thrown away), waits up to a
// minute until a file in FOLDER whose name starts with PREFIX and ends with
// ".tmp" holds bytes, stops the program (SIGSTOP), sends it SIG and lets it
// go on. Its wait status; -1 when no such file showed, or when the file was
// gone once the program had stopped (it ended the write first).
int signal_mid_write(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& folder, const std::string& prefix, int sig);

// Makes LINK (not there yet) a link to the folder TARGET: a symbolic link
// on POSIX; on Windows a junction (no rights needed), and under Wine,
// which makes none, a symbolic link of the host made by its ln (Wine shows
// it as a reparse point). False when it cannot.
bool make_folder_link(const std::string& target, const std::string& link);

}  // namespace pk_test
