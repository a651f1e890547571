// Fuzz target for the song converter's core: whatever the song holds,
// converting it (with a small bound, so endless songs end quickly) must not
// crash and must give either no output at all or a well-formed MIDI file.
// Songs and MIDI files stay in memory.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qmu2mid/qmu2mid.h"

namespace {

void fail(const char* why) {
  fprintf(stderr, "qmu2mid fuzz: %s\n", why);
  abort();
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The converter writes every event with its status byte, data bytes below
// 0x80, deltas of at most 4 bytes, and ends with End of Track exactly at the
// length its header gives.
void check_midi(const std::string& m) {
  static const char kHead[] = "MThd\0\0\0\6\0\0\0\1\0\x25MTrk";
  if (m.size() < 33 || memcmp(m.data(), kHead, 18) != 0) fail("bad header");
  if (be32(m, 18) != m.size() - 22) fail("track length does not match");
  if (memcmp(m.data() + 22, "\0\xFF\x51\x03\x07\xA1\x20", 7) != 0) fail("no tempo event");
  size_t p = 29;
  auto at = [&](size_t i) -> uint8_t {
    if (i >= m.size()) fail("event cut off");
    return static_cast<uint8_t>(m[i]);
  };
  for (;;) {
    int n = 0;
    while (at(p) & 0x80) ++p, ++n;
    if (n > 3) fail("delta too long");
    uint8_t status = at(++p);
    ++p;
    if (status == 0xFF) {
      uint8_t type = at(p), len = at(p + 1);
      p += 2 + len;
      if (type == 0x2F) {
        if (p != m.size()) fail("bytes after End of Track");
        return;
      }
      if (type != 0x01 || len != 0) fail("unexpected meta event");
      continue;
    }
    size_t data = (status & 0xF0) == 0xC0 ? 1 : 2;
    uint8_t kind = status & 0xF0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0 && kind != 0xC0) fail("bad status");
    for (size_t i = 0; i < data; ++i, ++p)
      if (at(p) & 0x80) fail("bad data byte");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pk::MemorySource src(data, size);
  pk::StringSink sink;
  pk::QmuLimits limits;
  limits.track_bytes = 4096;
  pk::QmuConversion r = pk::CONVERT_QMU_SONG(src, sink, limits);
  bool is_song = size >= 4 && memcmp(data, "CBMF", 4) == 0;
  if (!is_song) {
    if (r.outcome != pk::QmuConversion::NOT_QMU || !sink.bytes.empty())
      fail("output written for a file that is not a song");
    return 0;
  }
  if (r.outcome == pk::QmuConversion::NOT_QMU) fail("no output for a song");
  if ((r.outcome == pk::QmuConversion::CUT) != (r.cut_offset >= 0)) fail("cut offset");
  if (r.cut_offset >= static_cast<int64_t>(size)) fail("cut past the end of the song");
  check_midi(sink.bytes);
  // The limit, the last event, End of Track, and a cut song's note-offs
  // for the notes it left sounding (at most 16 channels of 256 note bytes).
  if (sink.bytes.size() > 22 + 4096 + 16 + 16 * 256 * 4) fail("track longer than its limit");
  return 0;
}
