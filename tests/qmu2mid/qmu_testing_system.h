// The converter tests' system side: running a program and reading a MIDI
// file as midicsv's text (qmu_testing_posix.cpp, qmu_testing_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace qmutest {

// Runs a program, its standard output and error going to the two files;
// answers the exit code, or -1 when it could not be run (the error file
// then says why) or did not exit. file_size_limit >= 0 makes writes beyond
// that size fail; unprivileged runs it as the user "nobody" when the tests
// run as root, from a copy in a temporary folder open to everyone (the
// caller checks pk_test::unprivileged_user_missing() first). Where the
// system has neither (Windows), asking for them answers -1.
int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, const std::string& err_path,
                long long file_size_limit, bool unprivileged);

// Writes midicsv's reading of the MIDI file at `path` to out_path, its
// complaints to err_path; answers its exit code, 127 when there is no
// reader.
int read_midi_as_csv(const std::string& path, const std::string& out_path,
                     const std::string& err_path);

}  // namespace qmutest
