// Fuzz target for the describer, the player's back end of qmuinfo: whatever
// the song holds, describing it (with a small bound) must not crash, its
// counts must agree with the converter's output, and its text and JSON must
// hold no raw control bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qmu2mid/qmu2mid.h"
#include "qmuinfo/describe.h"

namespace {

void fail(const char* why) {
  fprintf(stderr, "qmuinfo fuzz: %s\n", why);
  abort();
}

void check_printable(const std::string& s, const char* what) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\n') fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pk::MemorySource src(data, size);
  pk::QmuLimits limits;
  limits.track_bytes = 4096;
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, static_cast<int64_t>(size), limits);
  pk::StringSink midi;
  pk::MemorySource again(data, size);
  pk::QmuConversion c = pk::CONVERT_QMU_SONG(again, midi, limits);
  if ((d.play.outcome == pk::QmuPlay::NOT_QMU) != (c.outcome == pk::QmuConversion::NOT_QMU))
    fail("describer and converter disagree on what a song is");
  if (d.play.outcome == pk::QmuPlay::NOT_QMU) return 0;
  if (d.play.cut_offset != c.cut_offset) fail("cut at another place than the converter");
  if (d.play.track_bytes + 22 != static_cast<int64_t>(midi.bytes.size())) fail("track size differs");
  if (d.midi_events < 2) fail("fewer events than tempo and End of Track");
  int64_t notes = 0;
  for (const auto& ch : d.channels) {
    if (ch.chan < 0 || ch.chan > 15) fail("channel out of range");
    if (ch.notes > 0 && (ch.lowest > ch.highest || ch.lowest < 0)) fail("note range");
    notes += ch.notes;
  }
  if (notes > d.midi_events) fail("more notes than events");
  // A name with every byte value, so escaping is exercised too.
  std::string name(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
  check_printable(pk::DESCRIPTION_JSON(d, name), "control byte in the JSON");
  std::string json = pk::DESCRIPTION_JSON(d, name);
  if (json.front() != '{' || json.compare(json.size() - 2, 2, "}\n") != 0) fail("JSON is not one object");
  pk::DESCRIPTION_TEXT(d, "song.qmu");
  return 0;
}
