// The converter tests' own strict reader of the MIDI files the converter
// writes, which prints midicsv's text for the events it writes: for the
// systems where the tests cannot run midicsv (Windows, the web build).
#include <cstdint>
#include <cstdio>
#include <string>

#include "qmu2mid/qmu_testing_system.h"
#include "support/temp_dir.h"

namespace qmutest {

namespace {

// A midicsv line for a text meta event: printable bytes as they are, a
// quote doubled, others as octal escapes.
std::string quoted_text(const std::string& t) {
  std::string s = "\"";
  // The bytes are taken as unsigned so that 0xFF becomes \377 and not a negative number. The
  // backslash is escaped as well, as \134, which keeps it apart from the start of an escape.
  for (unsigned char c : t) {
    if (c == '"') {
      s += "\"\"";
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\%03o", c);
      s += esc;
    }
  }
  return s + "\"";
}

// midicsv's text of a one-track file, or "" with *problem set.
std::string csv_of(const std::string& m, std::string* problem) {
  // Does no bounds check of its own: each use needs its offset checked first.
  auto byte = [&](size_t at) { return static_cast<uint8_t>(m[at]); };
  // 22 bytes are the 14-byte header chunk and the 8-byte track header; testing the size first
  // keeps the reads of the header fields below in range.
  if (m.size() < 22 || m.compare(0, 4, "MThd") != 0 || m.compare(14, 4, "MTrk") != 0) {
    *problem = "not a MIDI file";
    return "";
  }
  const int format = byte(8) << 8 | byte(9), tracks = byte(10) << 8 | byte(11);
  const int division = byte(12) << 8 | byte(13);
  std::string out = "0, 0, Header, " + std::to_string(format) + ", " + std::to_string(tracks) + ", " +
                    std::to_string(division) + "\n1, 0, Start_track\n";
  size_t p = 22;
  long long tick = 0;
  while (p < m.size()) {
    long long delta = 0;
    // Each byte adds 7 bits, high group first, until one has its top bit clear: 0x84 0x00 is 4 *
    // 128 = 512.
    do {
      if (p >= m.size()) return *problem = "cut delta", "";
      delta = delta << 7 | (byte(p) & 0x7F);
    } while (byte(p++) & 0x80);
    tick += delta;
    if (p >= m.size()) return *problem = "cut event", "";
    const uint8_t status = byte(p++);
    const std::string at = "1, " + std::to_string(tick) + ", ";
    const int chan = status & 0x0F;
    // Steps over n data bytes only when all are there, so the callers read them back from p - n.
    auto data = [&](size_t n) {
      if (p + n > m.size()) return false;
      p += n;
      return true;
    };
    switch (status & 0xF0) {
      case 0x80:
      case 0x90:
      case 0xB0: {
        if (!data(2)) return *problem = "cut event", "";
        const char* kind = status < 0x90 ? "Note_off_c" : status < 0xA0 ? "Note_on_c" : "Control_c";
        out += at + kind + ", " + std::to_string(chan) + ", " + std::to_string(byte(p - 2)) + ", " +
               std::to_string(byte(p - 1)) + "\n";
        continue;
      }
      case 0xC0:
        if (!data(1)) return *problem = "cut event", "";
        out += at + "Program_c, " + std::to_string(chan) + ", " + std::to_string(byte(p - 1)) + "\n";
        continue;
      default:
        break;
    }
    if (status != 0xFF || p + 1 >= m.size()) {
      // The length of such an event is not known, so reading cannot go on after it. A data byte
      // where a status is due also ends here, as running status is not accepted.
      out += at + "Unknown_event\n";
      return out;
    }
    const uint8_t type = byte(p), len = byte(p + 1);
    // The length is read as a single byte, so one with its top bit set, which would go on into the
    // next byte, is refused.
    if (len & 0x80 || p + 2 + len > m.size()) return *problem = "bad meta event", "";
    const std::string body = m.substr(p + 2, len);
    // Moved before the type is looked at, so the tempo's three bytes lie at p - 3 to p - 1: 07 A1
    // 20 gives 500000.
    p += 2 + len;
    if (type == 0x2F) {
      out += at + "End_track\n";
      break;
    } else if (type == 0x51 && len == 3) {
      out += at + "Tempo, " + std::to_string(byte(p - 3) << 16 | byte(p - 2) << 8 | byte(p - 1)) + "\n";
    } else if (type == 0x01 || type == 0x06) {
      out += at + (type == 0x01 ? "Text_t, " : "Marker_t, ") + quoted_text(body) + "\n";
    } else {
      out += at + "Unknown_meta_event\n";
    }
  }
  return out + "0, 0, End_of_file\n";
}

}  // namespace

// Writes both files in either case: after a problem the text is empty and the error file has one
// line, and the result is 1 instead of 0.
int read_midi_as_csv_here(const std::string& path, const std::string& out_path,
                          const std::string& err_path) {
  std::string problem;
  std::string csv = csv_of(pk_test::read_file(path), &problem);
  pk_test::write_file(out_path, csv);
  pk_test::write_file(err_path, problem.empty() ? "" : path + ": " + problem + "\n");
  return problem.empty() ? 0 : 1;
}

}  // namespace qmutest
