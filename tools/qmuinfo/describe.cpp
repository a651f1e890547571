// The describer.
#include "qmuinfo/describe.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "pelikram/runtime/rt_utf8.h"
#include "qmu2mid/qmu2mid.h"

namespace pk {

namespace {

// Counts what the MIDI writer writes and keeps none of it.
class DiscardingSink : public MidiSink {
 public:
  void append(const uint8_t*, size_t) override {}
  void patch(int64_t, const uint8_t*, size_t) override {}
};

// Where each distinct voice is in the description's list: open addressing
// over the voices' places, keyed by their bytes.
class VoiceIndex {
 public:
  // The place of `v` in `voices`; voices.size() when it is new (then it is
  // taken to be added there).
  size_t find_or_add(const VOICE& v, const std::vector<SongDescription::Voice>& voices) {
    if (2 * (count_ + 1) > slots_.size()) grow(voices);
    const size_t mask = slots_.size() - 1;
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
  static uint64_t hash(const VOICE& v) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a, then mixed
    for (uint8_t b : v.VBYTE) h = (h ^ b) * 1099511628211ull;
    h ^= h >> 31;
    return h * 0x9E3779B97F4A7C15ull;
  }
  void grow(const std::vector<SongDescription::Voice>& voices) {
    slots_.assign(std::max<size_t>(64, 2 * slots_.size()), Slot{0, 0});
    const size_t mask = slots_.size() - 1;
    for (size_t k = 0; k < count_; ++k) {
      uint64_t h = hash(voices[k].voice);
      size_t i = h & mask;
      while (slots_[i].place) i = (i + 1) & mask;
      slots_[i] = {static_cast<uint32_t>(k + 1), static_cast<uint32_t>(h >> 32)};
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Hears the song for the description and passes every call on to the MIDI
// writer, so the event count is the converter's own.
class Describer : public QmuBackEnd {
 public:
  Describer(SongDescription& d, MidiWriter& midi) : d_(d), midi_(midi) {}
  void event(const QmuEvent& e) override {
    midi_.event(e);
    if (e.kind == QmuEvent::MARKER) return;  // the loop point, on no channel
    SongDescription::Channel& c = channels_[e.chan];
    c.chan = e.chan;
    if (e.kind == QmuEvent::NOTE_ON) {
      ++c.notes;
      c.lowest = c.lowest < 0 ? e.note : std::min<int>(c.lowest, e.note);
      c.highest = std::max<int>(c.highest, e.note);
    } else if (e.kind == QmuEvent::INSTRUMENT) {
      add_voice(e);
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
    for (auto& [chan, c] : channels_) d_.channels.push_back(c);
    for (auto& [offset, l] : labels_) d_.labels.push_back(l);
    for (auto& [offset, j] : jumps_) d_.jumps.push_back(j);
  }

 private:
  // Voices are found by their 11 bytes in a hash table: a song of many
  // distinct voices would make a search through the list quadratic.
  void add_voice(const QmuEvent& e) {
    size_t at = voice_index_.find_or_add(e.voice, d_.voices);
    if (at == d_.voices.size()) {
      SongDescription::Voice v;
      v.voice = e.voice;
      v.row = FIND_VOICE_ROW(e.voice);
      v.first_tick = e.tick, v.first_offset = e.offset;
      d_.voices.push_back(std::move(v));
    }
    SongDescription::Voice& it = d_.voices[at];
    ++it.uses;
    if (std::find(it.channels.begin(), it.channels.end(), e.chan) == it.channels.end()) {
      it.channels.push_back(e.chan);
      std::sort(it.channels.begin(), it.channels.end());
    }
  }
  SongDescription& d_;
  MidiWriter& midi_;
  std::map<int, SongDescription::Channel> channels_;
  std::map<int64_t, SongDescription::Label> labels_;
  std::map<int64_t, SongDescription::Jump> jumps_;
  VoiceIndex voice_index_;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string note_name(int note) {
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (note > 127) return std::to_string(note);
  return format("%d (%s%d)", note, kNames[note % 12], note / 12 - 1);
}

// Appends to `t` as printf would.
void add(std::string& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& t, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  t.append(buf, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

void add_number(std::string& t, int64_t n) {
  char buf[24];
  t.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

// "01 A1 ..." without printf: a song may hold hundreds of thousands.
void add_voice_hex(std::string& t, const VOICE& v) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < VOICE_BYTES; ++i) {
    if (i) t += ' ';
    t += kDigits[v.VBYTE[i] >> 4];
    t += kDigits[v.VBYTE[i] & 15];
  }
}

void add_list(std::string& t, const std::vector<int>& xs) {
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) t += ", ";
    add_number(t, xs[i]);
  }
}

std::string list(const std::vector<int>& xs) {
  std::string s;
  add_list(s, xs);
  return s;
}

// Seconds with three decimals as %.3f prints tick / 74 (never a tie: 74
// does not divide 2000 * tick + 74 into a half).
void add_seconds(std::string& t, int64_t tick) {
  int64_t ms = (tick * 2000 + 74) / 148;
  add_number(t, ms / 1000);
  char frac[4] = {static_cast<char>('0' + ms / 100 % 10), static_cast<char>('0' + ms / 10 % 10),
                  static_cast<char>('0' + ms % 10), 0};
  t += '.';
  t += frac;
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
  explicit Output(FILE* to) : to_(to) {}
  std::string& text() { return t_; }
  // Called between lines: passes what is there on once it is a piece.
  void line_done() {
    if (to_ && t_.size() >= kPiece) drain();
  }
  // Passes the rest on; false when a write failed.
  bool finish() {
    if (to_) drain();
    return ok_;
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  void drain() {
    if (!t_.empty() && fwrite(t_.data(), 1, t_.size(), to_) != t_.size()) ok_ = false;
    t_.clear();
  }
  FILE* to_;
  std::string t_;
  bool ok_ = true;
};


}  // namespace

SongDescription DESCRIBE_QMU_SONG(QmuSource& in, int64_t size, const QmuLimits& limits) {
  SongDescription d;
  d.size = size;
  if (!IS_QMU_SONG(in)) return d;
  DiscardingSink sink;
  MidiWriter midi(sink);
  Describer describer(d, midi);
  d.play = PLAY_QMU_SONG(in, describer, limits);
  d.seconds = static_cast<double>(d.play.end_tick) / 74.0;  // 500000/37 us a tick
  d.midi_events = midi.events();
  return d;
}

namespace {

void text_into(const SongDescription& d, const std::string& name, Output& o) {
  std::string& t = o.text();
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
  t += "voices:\n";
  for (const auto& v : d.voices) {
    t += "  ";
    add_voice_hex(t, v.voice);
    if (v.row.bank == VoiceRow::NO_BANK)
      t += "  not in the banks (program 0)";
    else
      add(t, "  %s bank row %d %s, program %d", bank_name(v.row.bank), v.row.row, v.row.name, v.row.program);
    t += "; ";
    add_number(t, v.uses);
    t += v.uses == 1 ? " use on channel" : " uses on channel";
    t += v.channels.size() > 1 ? "s " : " ";
    add_list(t, v.channels);
    t += ", first at ";
    add_seconds(t, v.first_tick);
    t += " s (offset ";
    add_number(t, v.first_offset);
    t += ")\n";
    o.line_done();
  }
  t += "labels:\n";
  for (const auto& l : d.labels)
    t += format("  label %d at offset %lld, met ", l.label, static_cast<long long>(l.offset)) +
         plural(l.met, "time") + "\n";
  t += "jumps:\n";
  for (const auto& j : d.jumps)
    t += format("  to label %d at offset %lld, ", j.label, static_cast<long long>(j.offset)) +
         jump_kind(j.count) + ": met " + plural(j.met, "time") + ", taken " + plural(j.taken, "time") +
         "\n";
  bool header = false;
  for (const auto& v : d.voices) {
    if (v.row.bank != VoiceRow::NO_BANK) continue;
    if (!header) t += "voices not in the banks, as bank rows:\n", header = true;
    t += VOICE_BANK_ROW_TEXT(v.voice, "channel" + std::string(v.channels.size() > 1 ? "s " : " ") +
                                          list(v.channels)) + "\n";
    o.line_done();
  }
}

void json_into(const SongDescription& d, const std::string& name, Output& o) {
  std::string& j = o.text();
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
  j += "],\"voices\":[";
  for (size_t i = 0; i < d.voices.size(); ++i) {
    const auto& v = d.voices[i];
    j += i ? ",{\"bytes\":\"" : "{\"bytes\":\"";
    add_voice_hex(j, v.voice);
    j += '"';
    if (v.row.bank == VoiceRow::NO_BANK)
      j += ",\"bank\":null,\"row\":null,\"name\":null";
    else
      j += std::string(",\"bank\":\"") + bank_name(v.row.bank) + "\"" +
           format(",\"row\":%d,\"name\":", v.row.row) + json_string(v.row.name);
    j += ",\"program\":";
    add_number(j, v.row.program);
    j += ",\"uses\":";
    add_number(j, v.uses);
    j += ",\"channels\":[";
    add_list(j, v.channels);
    j += "],\"first_tick\":";
    add_number(j, v.first_tick);
    j += ",\"first_offset\":";
    add_number(j, v.first_offset);
    j += '}';
    o.line_done();
  }
  j += "],\"labels\":[";
  for (size_t i = 0; i < d.labels.size(); ++i)
    j += format("%s{\"label\":%d,\"offset\":%lld,\"met\":%lld}", i ? "," : "", d.labels[i].label,
                static_cast<long long>(d.labels[i].offset), static_cast<long long>(d.labels[i].met));
  j += "],\"jumps\":[";
  for (size_t i = 0; i < d.jumps.size(); ++i) {
    const auto& k = d.jumps[i];
    j += format("%s{\"label\":%d,\"count\":%d,\"offset\":%lld,\"met\":%lld,\"taken\":%lld}", i ? "," : "",
                k.label, k.count, static_cast<long long>(k.offset), static_cast<long long>(k.met),
                static_cast<long long>(k.taken));
  }
  j += "]}\n";
}

}  // namespace

std::string DESCRIPTION_TEXT(const SongDescription& d, const std::string& name) {
  Output o(nullptr);
  text_into(d, name, o);
  return std::move(o.text());
}

std::string DESCRIPTION_JSON(const SongDescription& d, const std::string& name) {
  Output o(nullptr);
  json_into(d, name, o);
  return std::move(o.text());
}

bool WRITE_DESCRIPTION(const SongDescription& d, const std::string& name, bool json, FILE* to) {
  Output o(to);
  (json ? json_into : text_into)(d, name, o);
  return o.finish();
}

}  // namespace pk
