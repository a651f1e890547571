// Helpers for the converter's tests: songs built command by command,
// temporary folders, running the built tool, and checking MIDI files with
// Debian's midicsv (a reader written elsewhere) plus our own byte checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qmutest {

// Temporary folders and whole-file helpers are the shared test ones.
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

// The names of the entries of a folder.
std::set<std::string> names_in(const std::string& dir);

// Whether this test program can run the Linux programs the checks use
// (python3): not from a Windows program under Wine, where the same bytes
// are checked against the Linux build's instead.
bool can_run_python();

// Bytes from a list of byte values.
std::string bytes(std::initializer_list<int> values);

// A QMU song, built command by command; starts with the signature.
class Song {
 public:
  Song() : data_("CBMF") {}
  Song& raw(std::initializer_list<int> values);
  Song& note_on(int chan, int note) { return raw({0x10 | chan, note}); }
  Song& note_off(int chan) { return raw({0x20 | chan}); }
  Song& instrument(int chan, const uint8_t* voice);
  Song& label(int n) { return raw({0x50 | n}); }
  Song& jump(int n, int count) { return raw({0x60 | n, count}); }
  Song& ret() { return raw({0x70}); }
  // Delay bytes adding up to `ticks` (a multiple of 4).
  Song& delay(int ticks);
  // A closing byte: the last byte of a file is never played.
  Song& end() { return raw({0x00}); }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// The whole MIDI file the converter writes for the given track events
// (the events after the tempo event, End of Track included).
std::string midi_file(const std::string& events);

// midicsv's reading of a MIDI file, one string per line; checks that
// midicsv read it without complaint and that the file is well formed.
struct CsvReading {
  std::vector<std::string> lines;
  std::string problem;  // empty when the file is sound
};
CsvReading read_with_midicsv(const std::string& path);
testing::AssertionResult IsSoundMidi(const std::string& path);

// The track lines of midicsv's reading, without the header, track start,
// tempo, end of track and end of file lines.
std::vector<std::string> song_lines(const CsvReading& r);
// The absolute tick of the End of Track.
long long end_tick(const CsvReading& r);

// Runs QMU2MID in this process on `song` (written as in.qmu in a fresh
// folder) and reads back out.mid, which must be sound MIDI.
struct Conversion {
  std::string printed;  // what the converter printed
  std::string midi;     // the output file (empty when none was written)
  CsvReading csv;
};
Conversion convert(const std::string& song);

// Runs the built qmu2mid in `dir` with the arguments; stdout and exit code.
// file_size_limit >= 0 makes writes beyond that size fail; unprivileged
// runs the tool as the user "nobody" when the tests run as root, so that
// file permissions apply (the directory must then be open to everyone).
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args,
                 long long file_size_limit = -1, bool unprivileged = false);
// The same for another program (qmuinfo, qmu2wav).
ToolRun run_exe(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                long long file_size_limit = -1, bool unprivileged = false);

// Checks one refusal to open a file: qmu2mid run with ARGS in DIR prints
// one line naming FILE with strerror(ERR), exits 0 and leaves DIR's names
// as they were. WHAT names the case in failures.
void expect_open_refused(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& file, int err, const std::string& what,
                         bool unprivileged = false);
// Checks that "qmu2mid a.qmu OUTPUT" in DIR is refused as writing over its
// own input, and that a.qmu and OUTPUT still hold SONG.
void expect_refused_as_input(const TempDir& dir, const std::string& output, const std::string& song,
                             const std::string& what);

}  // namespace qmutest
