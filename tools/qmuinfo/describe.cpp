// The describer.
#include "qmuinfo/describe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "pelikram/runtime/rt_utf8.h"
#include "qmu2mid/qmu2mid.h"

namespace pk {

namespace {

// Counts what the MIDI writer writes and keeps none of it.
class DiscardingSink : public MidiSink {
 public:
  // Both calls drop their bytes; only the writer's own event count is wanted, and
  // DESCRIBE_QMU_SONG reads that once the song has played.
  void append(const uint8_t*, size_t) override {}
  void patch(int64_t, const uint8_t*, size_t) override {}
};

// Where each distinct voice is in the description's list: open addressing
// over the voices' places, keyed by their bytes.
class VoiceIndex {
 public:
  // Room for `expected` voices before the table first grows. The table is
  // calloc'ed, so a song with fewer voices never touches the rest of it.
  explicit VoiceIndex(size_t expected) {
    size_t n = 64;
    while (n < 2 * expected) n *= 2;
    make(n);
  }
  // The place of `v` in `voices`; voices.size() when it is new (then it is
  // taken to be added there).
  size_t find_or_add(const VOICE& v, const std::vector<SongDescription::Voice>& voices) {
    if (2 * (count_ + 1) > size_) grow(voices);
    const size_t mask = size_ - 1;
    const uint64_t h = hash(v);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.place == 0) {
        s = {static_cast<uint32_t>(++count_), tag};
        return voices.size();
      }
      if (s.tag == tag && memcmp(voices[s.place - 1].voice.VBYTE, v.VBYTE, VOICE_BYTES) == 0)
        return s.place - 1;
    }
  }

 private:
  struct Slot {
    uint32_t place;  // 0 free, else the voice's place + 1
    uint32_t tag;    // the hash's high half: most misses need no look at the voice
  };
  struct Free {
    void operator()(Slot* p) const { free(p); }
  };
  // The 11 bytes as two overlapping words, mixed: a byte-by-byte hash
  // would be a chain of eleven multiplications for every voice.
  static uint64_t hash(const VOICE& v) {
    uint64_t a, b;
    memcpy(&a, v.VBYTE, 8);
    memcpy(&b, v.VBYTE + VOICE_BYTES - 8, 8);
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b >> 16 | b << 48) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ h >> 32;
  }
  void make(size_t n) {
    Slot* p = static_cast<Slot*>(calloc(n, sizeof(Slot)));
    if (!p) throw std::bad_alloc();
    slots_.reset(p);
    size_ = n;
  }
  void grow(const std::vector<SongDescription::Voice>& voices) {
    make(2 * size_);
    const size_t mask = size_ - 1;
    for (size_t k = 0; k < count_; ++k) {
      uint64_t h = hash(voices[k].voice);
      size_t i = h & mask;
      while (slots_[i].place) i = (i + 1) & mask;
      slots_[i] = {static_cast<uint32_t>(k + 1), static_cast<uint32_t>(h >> 32)};
    }
  }
  std::unique_ptr<Slot[], Free> slots_;
  size_t size_ = 0;
  size_t count_ = 0;
};

// Hears the song for the description and passes every call on to the MIDI
// writer, so the event count is the converter's own.
class Describer : public QmuBackEnd {
 public:
  Describer(SongDescription& d, MidiWriter& midi, size_t expected_voices)
      : d_(d), midi_(midi), voice_index_(expected_voices) {
    d_.voices.reserve(expected_voices);  // untouched until used, and never copied as it grows
  }
  void event(const QmuEvent& e) override {
    if (e.kind == QmuEvent::INSTRUMENT) return add_voice(e);
    midi_.event(e);
    if (e.kind == QmuEvent::MARKER) return;  // the loop point, on no channel
    SongDescription::Channel& c = channel(e.chan);
    if (e.kind == QmuEvent::NOTE_ON) {
      ++c.notes;
      c.lowest = c.lowest < 0 ? e.note : std::min<int>(c.lowest, e.note);
      c.highest = std::max<int>(c.highest, e.note);
    }
  }
  void label(int n, int64_t offset, int64_t) override {
    auto& l = labels_[offset];
    l.label = n, l.offset = offset, ++l.met;
  }
  void jump(const QmuJump& j) override {
    auto& k = jumps_[j.offset];
    k.label = j.label, k.count = j.count, k.offset = j.offset, ++k.met;
    if (j.taken) ++k.taken;
    if (j.taken && j.count == 255) d_.loops_forever = true;
  }
  void end(int64_t tick, bool cut) override {
    midi_.end(tick, cut);
    if (cut) d_.loops_forever = true;
    for (int chan = 0; chan < 16; ++chan)
      if (heard_ >> chan & 1) d_.channels.push_back(channels_[chan]);
    for (auto& [offset, l] : labels_) d_.labels.push_back(l);
    for (auto& [offset, j] : jumps_) d_.jumps.push_back(j);
  }

 private:
  // The player's channels are 0..15 (a command's low nibble).
  SongDescription::Channel& channel(int chan) {
    chan &= 15;
    heard_ = static_cast<uint16_t>(heard_ | 1u << chan);
    channels_[chan].chan = chan;
    return channels_[chan];
  }
  // Voices are found by their 11 bytes in a hash table (a search through
  // the list would be quadratic), and each distinct one is looked up in
  // the banks once: its program also goes to the MIDI writer.
  void add_voice(const QmuEvent& e) {
    channel(e.chan);
    size_t at = voice_index_.find_or_add(e.voice, d_.voices);
    if (at == d_.voices.size()) {
      SongDescription::Voice& v = d_.voices.emplace_back();
      v.voice = e.voice;
      v.row = FIND_VOICE_ROW(e.voice);
      v.first_tick = e.tick, v.first_offset = e.offset;
    }
    SongDescription::Voice& it = d_.voices[at];
    ++it.uses;
    it.channel_set = static_cast<uint16_t>(it.channel_set | 1u << (e.chan & 15));
    midi_.instrument(e, it.row.program);
  }
  SongDescription& d_;
  MidiWriter& midi_;
  SongDescription::Channel channels_[16];
  uint16_t heard_ = 0;  // bit c: channel c had an event
  std::map<int64_t, SongDescription::Label> labels_;
  std::map<int64_t, SongDescription::Jump> jumps_;
  VoiceIndex voice_index_;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 255 characters, so text of open length, such as the song's name, is joined
// on with + instead.
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Octaves count from -1, so 60 is "60 (C4)": 60 % 12 = 0 picks C and 60 / 12 - 1 = 4. Bytes above
// 127 are no MIDI notes and stay plain numbers. `note` must not be negative, as it indexes the
// table.
std::string note_name(int note) {
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (note > 127) return std::to_string(note);
  return format("%d (%s%d)", note, kNames[note % 12], note / 12 - 1);
}

// The writers of a voice's line put their pieces at a cursor into room
// made for the whole line: a song may hold hundreds of thousands of
// voices, and a string or printf per piece would cost more than playing it.
char* put(char* p, std::string_view s) {
  memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* put_number(char* p, int64_t n) { return std::to_chars(p, p + 20, n).ptr; }

// Each byte's two hex digits, "00" to "FF".
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) t[i] = {digits[i >> 4], digits[i & 15]};
  return t;
}();

// "01 A1 ...": VOICE_BYTES * 3 - 1 bytes (and a blank after them, which
// the next piece overwrites).
char* put_voice_hex(char* p, const VOICE& v) {
  for (uint8_t b : v.VBYTE) {
    memcpy(p, kHexPairs[b].data(), 2);
    p[2] = ' ';
    p += 3;
  }
  return p - 1;
}

// The channels of a set by number, "2, 3" (at most 16 * 4 bytes).
char* put_channels(char* p, uint16_t set) {
  for (unsigned rest = set; rest; rest &= rest - 1) {
    int chan = std::countr_zero(rest);
    if (chan >= 10) *p++ = '1';
    *p++ = static_cast<char>('0' + chan % 10);
    *p++ = ',', *p++ = ' ';
  }
  return set ? p - 2 : p;
}

// Seconds with three decimals as %.3f prints tick / 74 (never a tie: 74
// does not divide 2000 * tick + 74 into a half).
char* put_seconds(char* p, int64_t tick) {
  int64_t ms = (tick * 2000 + 74) / 148;
  p = put_number(p, ms / 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + ms / 100 % 10);
  *p++ = static_cast<char>('0' + ms / 10 % 10);
  *p++ = static_cast<char>('0' + ms % 10);
  return p;
}

// "channel 3" or "channels 2, 3".
char* put_channel_words(char* p, uint16_t set) {
  p = put(p, std::popcount(set) > 1 ? "channels " : "channel ");
  return put_channels(p, set);
}

const char* bank_name(VoiceRow::Bank b) {
  return b == VoiceRow::GM_BANK ? "General MIDI" : b == VoiceRow::INSTRUMENT_BANK ? "instrument" : "";
}

std::string plural(int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

bool stopped(const SongDescription& d) {
  for (const auto& j : d.jumps)
    if (j.count == 254 && j.taken) return true;
  return false;
}

// The cut is tested first, so a cut song is reported as cut even if a stop jump was taken.
std::string how_it_ends(const SongDescription& d) {
  if (d.play.outcome == QmuPlay::CUT)
    return format("cut at input offset %lld (it plays on too long, perhaps in an endless loop)",
                  static_cast<long long>(d.play.cut_offset));
  return stopped(d) ? "ends at a stop jump" : "ends at the end of the stream";
}

std::string jump_kind(int count) {
  if (count == 254) return "stop (254)";
  if (count == 255) return "endless (255)";
  return format("counted (%d)", count);
}

// A JSON string: the name's bytes as UTF-8 when they are UTF-8, else each
// byte as the Latin-1 character it is in the engine's own text.
std::string json_string(const std::string& s) {
  bool utf8 = utf8_is_valid(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || (c >= 0x80 && !utf8)) out += format("\\u%04x", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string json_note(int note) { return note < 0 ? "null" : std::to_string(note); }

// Where a description goes: held whole (no stream), or written out in
// pieces of about 1 MiB, so that a song of many voices is never held as
// tens of megabytes of text.
class Output {
 public:
  // The most one voice's line may need of room().
  static constexpr size_t kLine = 1024;
  explicit Output(FILE* to) : to_(to), buf_(kPiece + kLine, '\0') {}
  void add(std::string_view s) { commit(put(room(s.size()), s)); }
  // Room for `n` more bytes; commit() then keeps those written up to `end`.
  char* room(size_t n) {
    if (len_ + n > buf_.size()) buf_.resize(std::max(2 * buf_.size(), len_ + n));
    return buf_.data() + len_;
  }
  void commit(const char* end) { len_ = static_cast<size_t>(end - buf_.data()); }
  // Called between lines: passes what is there on once it is a piece.
  void line_done() {
    if (to_ && len_ >= kPiece) drain();
  }
  // Passes the rest on; false when a write failed.
  bool finish() {
    if (to_) drain();
    return ok_;
  }
  // All of it, when held whole.
  std::string take() {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  void drain() {
    if (len_ && fwrite(buf_.data(), 1, len_, to_) != len_) ok_ = false;
    len_ = 0;
  }
  FILE* to_;
  std::string buf_;  // its first len_ bytes are the output
  size_t len_ = 0;
  bool ok_ = true;
};

// A voice's line of the text, "  21 31 ... 06  General MIDI bank row 0
// ACGPIANO, program 0; 1 use on channel 0, first at 0.000 s (offset 4)".
void voice_text(const SongDescription::Voice& v, Output& o) {
  char* p = put(o.room(Output::kLine), "  ");
  p = put_voice_hex(p, v.voice);
  if (v.row.bank == VoiceRow::NO_BANK) {
    p = put(p, "  not in the banks (program 0)");
  } else {
    p = put(put(put(p, "  "), bank_name(v.row.bank)), " bank row ");
    p = put(put(put_number(p, v.row.row), " "), v.row.name());
    p = put_number(put(p, ", program "), v.row.program);
  }
  p = put_number(put(p, "; "), v.uses);
  p = put(p, v.uses == 1 ? " use on " : " uses on ");
  p = put_channel_words(p, v.channel_set);
  p = put_seconds(put(p, ", first at "), v.first_tick);
  p = put_number(put(p, " s (offset "), v.first_offset);
  o.commit(put(p, ")\n"));
}

void text_into(const SongDescription& d, const std::string& name, Output& o) {
  std::string t;
  t += "song: " + name + "\n";
  t += "size: " + plural(d.size, "byte") + "\n";
  t += format("plays: %.3f s (%lld ticks), then ", d.seconds, static_cast<long long>(d.play.end_tick)) +
       how_it_ends(d) + "\n";
  t += std::string("loops for ever: ") + (d.loops_forever ? "yes" : "no") + "\n";
  t += "MIDI events: " + std::to_string(d.midi_events) + "\n";
  t += "channels:\n";
  for (const auto& c : d.channels) {
    t += format("  %2d: ", c.chan) + plural(c.notes, "note");
    if (c.notes) t += ", " + note_name(c.lowest) + " to " + note_name(c.highest);
    t += "\n";
  }
  o.add(t + "voices:\n");
  for (const auto& v : d.voices) {
    voice_text(v, o);
    o.line_done();
  }
  o.add("labels:\n");
  for (const auto& l : d.labels) {
    o.add(format("  label %d at offset %lld, met ", l.label, static_cast<long long>(l.offset)) +
          plural(l.met, "time") + "\n");
    o.line_done();
  }
  o.add("jumps:\n");
  for (const auto& j : d.jumps) {
    o.add(format("  to label %d at offset %lld, ", j.label, static_cast<long long>(j.offset)) +
          jump_kind(j.count) + ": met " + plural(j.met, "time") + ", taken " + plural(j.taken, "time") +
          "\n");
    o.line_done();
  }
  bool header = false;
  for (const auto& v : d.voices) {
    if (v.row.bank != VoiceRow::NO_BANK) continue;
    if (!header) o.add("voices not in the banks, as bank rows:\n"), header = true;
    char* p = PUT_VOICE_BANK_ROW_START(o.room(Output::kLine), v.voice);
    p = put_channel_words(p, v.channel_set);
    o.commit(put(p, "\n"));
    o.line_done();
  }
}

// A voice of the JSON, without the comma before it.
void voice_json(const SongDescription::Voice& v, Output& o) {
  char* p = put_voice_hex(put(o.room(Output::kLine), "{\"bytes\":\""), v.voice);
  if (v.row.bank == VoiceRow::NO_BANK) {
    p = put(p, "\",\"bank\":null,\"row\":null,\"name\":null");
  } else {
    p = put(put(put(p, "\",\"bank\":\""), bank_name(v.row.bank)), "\",\"row\":");
    p = put(put(put_number(p, v.row.row), ",\"name\":"), json_string(v.row.name()));
  }
  p = put_number(put(p, ",\"program\":"), v.row.program);
  p = put_number(put(p, ",\"uses\":"), v.uses);
  p = put_channels(put(p, ",\"channels\":["), v.channel_set);
  p = put_number(put(p, "],\"first_tick\":"), v.first_tick);
  p = put_number(put(p, ",\"first_offset\":"), v.first_offset);
  o.commit(put(p, "}"));
}

void json_into(const SongDescription& d, const std::string& name, Output& o) {
  std::string j;
  j += "{\"file\":" + json_string(name) + ",\"size\":" + std::to_string(d.size);
  j += format(",\"seconds\":%.6f,\"ticks\":%lld", d.seconds, static_cast<long long>(d.play.end_tick));
  const char* ending = d.play.outcome == QmuPlay::CUT ? "cut" : stopped(d) ? "stop" : "end";
  j += std::string(",\"ending\":\"") + ending + "\"";
  j += ",\"cut_offset\":" + (d.play.outcome == QmuPlay::CUT ? std::to_string(d.play.cut_offset) : "null");
  j += std::string(",\"loops_forever\":") + (d.loops_forever ? "true" : "false");
  j += ",\"midi_events\":" + std::to_string(d.midi_events);
  j += ",\"channels\":[";
  for (size_t i = 0; i < d.channels.size(); ++i) {
    const auto& c = d.channels[i];
    j += format("%s{\"channel\":%d,\"notes\":%lld,\"lowest\":", i ? "," : "", c.chan,
                static_cast<long long>(c.notes)) +
         json_note(c.lowest) + ",\"highest\":" + json_note(c.highest) + "}";
  }
  o.add(j + "],\"voices\":[");
  for (size_t i = 0; i < d.voices.size(); ++i) {
    if (i) o.add(",");
    voice_json(d.voices[i], o);
    o.line_done();
  }
  o.add("],\"labels\":[");
  for (size_t i = 0; i < d.labels.size(); ++i) {
    o.add(format("%s{\"label\":%d,\"offset\":%lld,\"met\":%lld}", i ? "," : "", d.labels[i].label,
                 static_cast<long long>(d.labels[i].offset), static_cast<long long>(d.labels[i].met)));
    o.line_done();
  }
  o.add("],\"jumps\":[");
  for (size_t i = 0; i < d.jumps.size(); ++i) {
    const auto& k = d.jumps[i];
    o.add(format("%s{\"label\":%d,\"count\":%d,\"offset\":%lld,\"met\":%lld,\"taken\":%lld}", i ? "," : "",
                 k.label, k.count, static_cast<long long>(k.offset), static_cast<long long>(k.met),
                 static_cast<long long>(k.taken)));
    o.line_done();
  }
  o.add("]}\n");
}

// As many voices as the song holds when it is nothing else (12 bytes an
// instrument command), up to a bound: the index's room for them costs
// nothing until it is used.
size_t expected_voices(int64_t size) {
  return static_cast<size_t>(std::clamp<int64_t>(size / 12, 0, int64_t{1} << 21));
}

}  // namespace

SongDescription DESCRIBE_QMU_SONG(QmuSource& in, int64_t size, const QmuLimits& limits) {
  SongDescription d;
  d.size = size;
  if (!IS_QMU_SONG(in)) return d;
  DiscardingSink sink;
  MidiWriter midi(sink);
  Describer describer(d, midi, expected_voices(size));
  d.play = PLAY_QMU_SONG(in, describer, limits);
  d.seconds = static_cast<double>(d.play.end_tick) / 74.0;  // 500000/37 us a tick
  d.midi_events = midi.events();
  return d;
}

std::string DESCRIPTION_TEXT(const SongDescription& d, const std::string& name) {
  Output o(nullptr);
  text_into(d, name, o);
  return o.take();
}

std::string DESCRIPTION_JSON(const SongDescription& d, const std::string& name) {
  Output o(nullptr);
  json_into(d, name, o);
  return o.take();
}

bool WRITE_DESCRIPTION(const SongDescription& d, const std::string& name, bool json, FILE* to) {
  Output o(to);
  (json ? json_into : text_into)(d, name, o);
  return o.finish();
}

}  // namespace pk
