// Helpers for the converter's tests.
#include "qmu2mid/qmu_testing.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing_system.h"

namespace qmutest {

// Builds songs and expected MIDI bytes, runs the converter in this process or as a built program,
// and checks what comes out. A MIDI file is read twice, by midicsv as text and by a strict byte
// walk here, and the two must count the same events. IsSoundMidi and convert both rest on that
// double reading. The refusal checks go through run_tool and run_exe, which keep captured output
// in a folder of their own, so a listing of the folder under test shows only what the tool did
// there.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

Song& Song::raw(std::initializer_list<int> values) {
  data_ += bytes(values);
  return *this;
}

// `chan` must be 0 to 15: it is ORed into the command byte, so 16 would silently give channel 0
// (0x30 | 0x10 is 0x30). `voice` must point to at least 11 bytes.
Song& Song::instrument(int chan, const uint8_t* voice) {
  data_.push_back(static_cast<char>(0x30 | chan));
  data_.append(reinterpret_cast<const char*>(voice), 11);
  return *this;
}

Song& Song::delay(int ticks) {
  // 0xFF is the longest single delay, 512 ticks. What remains, 4 to 508, becomes 0x80 to 0xFE:
  // delay(520) gives 0xFF, then 127 + 8 / 4 = 0x81. A remainder below 4 would give 0x7F, which is
  // no delay byte, hence the multiple of 4.
  for (; ticks >= 512; ticks -= 512) data_.push_back(static_cast<char>(0xFF));
  if (ticks > 0) data_.push_back(static_cast<char>(127 + ticks / 4));
  return *this;
}

std::string midi_file(const std::string& events) {
  // Delta 0, then a tempo of 0x07A120 = 500000 microseconds a quarter note. These 7 bytes count in
  // the track length: with a bare 4-byte End of Track the field holds 11.
  std::string track = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + events;
  uint32_t n = static_cast<uint32_t>(track.size());
  return bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x25, 'M', 'T', 'r', 'k'}) +
         bytes({static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)}) +
         track;
}

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    // Drops the CR of a CRLF ending, so that the exact line comparisons hold for either kind of
    // text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The caller makes sure that at + 3 is inside the string. Going through uint8_t keeps a byte of
// 0x80 or more from being sign-extended over the higher bytes.
uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// Walks the track strictly: every event has a status byte (the converter
// never uses running status), data bytes are below 0x80, and the End of
// Track is the last event and ends the file. Answers a problem or "".
std::string walk_track(const std::string& m, size_t* events) {
  static const std::string kHead =
      bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x25, 'M', 'T', 'r', 'k'});
  // 22 is the 14-byte header chunk plus the track's 8-byte tag and length. Testing the size first
  // keeps the read of the length field at 18 in bounds.
  if (m.size() < 22 || m.compare(0, kHead.size(), kHead) != 0) return "bad header";
  if (be32(m, 18) != m.size() - 22) return "track length field does not match the file";
  size_t p = 22;
  *events = 0;
  auto byte = [&](size_t at) { return static_cast<uint8_t>(m[at]); };
  while (p < m.size()) {
    int n = 0;
    while (p < m.size() && (byte(p) & 0x80)) ++p, ++n;
    // `n` counts the continuation bytes; a MIDI quantity has at most four bytes, so at most three
    // may have the high bit set.
    if (p >= m.size() || n > 3) return "bad delta at " + std::to_string(p);
    ++p;
    if (p >= m.size()) return "missing status at " + std::to_string(p);
    uint8_t status = byte(p++);
    // Counted before the event is checked, so the tempo event and End of Track are included; the
    // comparison with midicsv's lines depends on it.
    ++*events;
    size_t data = 0;
    switch (status & 0xF0) {
      case 0x80: case 0x90: case 0xB0: data = 2; break;
      case 0xC0: data = 1; break;
      default: break;
    }
    if (status == 0xFF) {
      if (p + 1 >= m.size()) return "cut meta event";
      uint8_t type = byte(p);
      uint8_t len = byte(p + 1);
      if (len & 0x80) return "unexpected long meta event";
      // `p` stands at the type byte, so this passes type, length and data: 5 bytes for a tempo
      // event, landing on the next delta.
      p += 2 + len;
      if (p > m.size()) return "cut meta event";
      if (type == 0x2F) return p == m.size() ? "" : "bytes after End of Track";
      continue;
    }
    if (data == 0) return "unexpected status byte at " + std::to_string(p - 1);
    for (size_t i = 0; i < data; ++i, ++p)
      if (p >= m.size() || (byte(p) & 0x80)) return "bad data byte at " + std::to_string(p);
  }
  return "no End of Track";
}

}  // namespace

CsvReading read_with_midicsv(const std::string& path) {
  CsvReading r;
  TempDir capture;
  std::string out = capture.file("csv"), err = capture.file("err");
  int code = read_midi_as_csv(path, out, err);
  std::string errors = read_file(err);
  r.lines = split_lines(read_file(out));
  if (code == 127) return r.problem = "midicsv could not be run (Debian package midicsv)", r;
  // Any complaint on standard error fails the file, even when the exit code is 0.
  if (code != 0 || !errors.empty())
    return r.problem = "midicsv failed (" + std::to_string(code) + "): " + errors, r;
  size_t n = r.lines.size();
  if (n < 4 || r.lines[0] != "0, 0, Header, 0, 1, 37" || r.lines[1] != "1, 0, Start_track" ||
      r.lines[n - 1] != "0, 0, End_of_file" ||
      r.lines[n - 2].find(", End_track") == std::string::npos)
    return r.problem = "midicsv read an unexpected structure", r;
  for (size_t i = 0; i + 2 < n; ++i)
    if (r.lines[i].find("Unknown_event") != std::string::npos ||
        r.lines[i].find("End_track") != std::string::npos)
      return r.problem = "midicsv read a bad event: " + r.lines[i], r;
  size_t events = 0;
  std::string walk = walk_track(read_file(path), &events);
  if (!walk.empty()) return r.problem = walk, r;
  // Header, Start_track and End_of_file are not events. Six lines with a tempo, one note and
  // End_track between them make 3 events.
  if (events != n - 3) return r.problem = "midicsv saw another number of events", r;
  return r;
}

testing::AssertionResult IsSoundMidi(const std::string& path) {
  CsvReading r = read_with_midicsv(path);
  if (r.problem.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << path << ": " << r.problem;
}

std::vector<std::string> song_lines(const CsvReading& r) {
  std::vector<std::string> lines;
  // Written as i + 2 < size because size() - 2 would wrap around on an empty reading.
  for (size_t i = 2; i + 2 < r.lines.size(); ++i)
    if (r.lines[i].find(", Tempo, ") == std::string::npos) lines.push_back(r.lines[i]);
  return lines;
}

long long end_tick(const CsvReading& r) {
  if (r.lines.size() < 2) return -1;
  // Skips the "1, " track number; atoll then stops at the next comma, so "1, 524, End_track" gives
  // 524.
  return std::atoll(r.lines[r.lines.size() - 2].c_str() + 3);
}

Conversion convert(const std::string& song) {
  Conversion c;
  TempDir dir;
  std::string in = dir.file("in.qmu"), out = dir.file("out.mid");
  write_file(in, song);
  testing::internal::CaptureStdout();
  pk::QMU2MID(in, out);
  c.printed = testing::internal::GetCapturedStdout();
  // With no output file, `midi` and the reading stay empty and nothing fails here, so a test
  // expecting a refusal checks `printed` and `midi` itself.
  if (file_exists(out)) {
    c.midi = read_file(out);
    c.csv = read_with_midicsv(out);
    if (!c.csv.problem.empty()) ADD_FAILURE() << "output is not sound MIDI: " << c.csv.problem;
  }
  return c;
}

ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args,
                 long long file_size_limit, bool unprivileged) {
  return run_exe(PK_QMU2MID_EXE, dir, args, file_size_limit, unprivileged);
}

ToolRun run_exe(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                long long file_size_limit, bool unprivileged) {
  ToolRun r;
  TempDir capture;
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  r.exit_code =
      run_program(argv, dir, capture.file("out"), capture.file("err"), file_size_limit, unprivileged);
  r.out = read_file(capture.file("out"));
  r.err = read_file(capture.file("err"));
  return r;
}

void expect_open_refused(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& file, int err, const std::string& what,
                         bool unprivileged) {
  // Taken before the run, so that a file created or removed by the refused conversion shows up as
  // a difference.
  std::set<std::string> before = names_in(dir.path());
  ToolRun r = run_tool(dir.path(), args, -1, unprivileged);
  EXPECT_EQ(r.exit_code, 0) << what << "; its errors: " << r.err;
  EXPECT_EQ(r.out, "ERROR:        Couldn't open file " + file + ": " + strerror(err) + "\n") << what;
  EXPECT_EQ(names_in(dir.path()), before) << what;
}

void expect_refused_as_input(const TempDir& dir, const std::string& output, const std::string& song,
                             const std::string& what) {
  ToolRun r = run_tool(dir.path(), {"a.qmu", output});
  EXPECT_EQ(r.exit_code, 0) << what;
  EXPECT_EQ(r.out, "File a.qmu is not converted: the output " + output + " is the input file itself.\n")
      << what;
  EXPECT_EQ(read_file(dir.file("a.qmu")), song) << what;
  // The output may be another name for the input, so the song is read back through both names;
  // `output` must already exist in the folder.
  EXPECT_EQ(read_file(dir.file(output)), song) << what;
}

}  // namespace qmutest
