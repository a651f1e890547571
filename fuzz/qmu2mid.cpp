// Fuzz target for the song converter: whatever the file holds, converting
// it (with a small bound, so endless songs end quickly) must not crash and
// must give either no output at all or a well-formed MIDI file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qmu2mid/qmu2mid.h"

namespace {

std::string g_dir;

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

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void remove_dir() {
  unlink((g_dir + "/in.qmu").c_str());
  unlink((g_dir + "/out.mid").c_str());
  rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pk::SET_QMU2MID_TRACK_LIMIT(4096);
  char templ[] = "/tmp/fuzz_qmu2mid_XXXXXX";
  if (!mkdtemp(templ)) fail("mkdtemp");
  g_dir = templ;
  atexit(remove_dir);
  // The converter's one-line refusals would only slow the fuzzer down.
  if (!freopen("/dev/null", "w", stdout)) fail("freopen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in = g_dir + "/in.qmu", out = g_dir + "/out.mid";
  FILE* f = fopen(in.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) fail("cannot write input");
  unlink(out.c_str());
  pk::QMU2MID(in, out);
  bool is_song = size >= 4 && memcmp(data, "CBMF", 4) == 0;
  if (access(out.c_str(), F_OK) == 0) {
    if (!is_song) fail("output written for a file that is not a song");
    check_midi(read_all(out));
  } else if (is_song) {
    fail("no output for a song");
  }
  return 0;
}
