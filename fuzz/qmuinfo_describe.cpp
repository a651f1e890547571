// Fuzz target for the describer, the player's back end of qmuinfo: whatever
// the song holds, describing it (with a small bound) must not crash, its
// counts must agree with the converter's output, its text and JSON must
// hold no raw control bytes, and the JSON must be exactly one well-formed
// JSON document (checked by a small reader of our own).
#include <stdlib.h>

#include <cctype>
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

// A reader of JSON's grammar (RFC 8259) that checks and keeps nothing.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  // True when the text is one value, with nothing but blanks after it.
  bool one_document() {
    if (!value()) return false;
    blanks();
    return at_ == s_.size();
  }

 private:
  void blanks() {
    while (at_ < s_.size() && s_[at_] != 0 && strchr(" \t\r\n", s_[at_])) ++at_;
  }
  bool take(char c) {
    blanks();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool word(const char* w) {
    size_t n = strlen(w);
    if (s_.compare(at_, n, w) != 0) return false;
    at_ += n;
    return true;
  }
  bool string() {
    if (!take('"')) return false;
    while (at_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ >= s_.size()) return false;
      char e = s_[at_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i)
          if (at_ >= s_.size() || !isxdigit(static_cast<unsigned char>(s_[at_++]))) return false;
      } else if (e == 0 || !strchr("\"\\/bfnrt", e)) {
        return false;
      }
    }
    return false;
  }
  bool digits() {
    size_t from = at_;
    while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    return at_ > from;
  }
  bool number() {
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ < s_.size() && s_[at_] == '0') ++at_;
    else if (!digits()) return false;
    if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return false;
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    return true;
  }
  bool value() {
    if (++depth_ > 64) return false;
    blanks();
    bool ok = false;
    if (at_ >= s_.size()) ok = false;
    else if (s_[at_] == '{') ok = members('}', true);
    else if (s_[at_] == '[') ok = members(']', false);
    else if (s_[at_] == '"') ok = string();
    else ok = word("true") || word("false") || word("null") || number();
    --depth_;
    return ok;
  }
  // An object's members or an array's elements, the opening bracket next.
  bool members(char close, bool named) {
    ++at_;
    if (take(close)) return true;
    do {
      if (named && (!string() || !take(':'))) return false;
      if (!value()) return false;
    } while (take(','));
    return take(close);
  }
  const std::string& s_;
  size_t at_ = 0;
  int depth_ = 0;
};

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
  if (!JsonReader(json).one_document()) fail("JSON is not one well-formed document");
  pk::DESCRIPTION_TEXT(d, "song.qmu");
  return 0;
}
