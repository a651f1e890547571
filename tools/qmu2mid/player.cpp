// The player of QMU songs.
#include "qmu2mid/player.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pk {

namespace {

constexpr int64_t kMinTrackLimit = 64;
constexpr int64_t kMaxTrackLimit = int64_t{1} << 30;
constexpr int kStepsPerTrackByte = 4;

// Timing in the song file: one delay byte b adds (b - 127) * 4 ticks.
constexpr int kTicksPerDelayStep = 4;

// Command nibbles of the song's stream.
enum : uint8_t {
  CMD_NOTE_ON = 0x10,
  CMD_NOTE_OFF = 0x20,
  CMD_INSTRUMENT = 0x30,
  CMD_LABEL = 0x50,
  CMD_JUMP = 0x60,
  CMD_RETURN = 0x70,
};

// Jump counts with a meaning of their own.
constexpr uint8_t kJumpStop = 254;
constexpr uint8_t kJumpEndless = 255;

// The MIDI track: the tempo event (delta 0, FF 51 03 and three bytes)
// starts it; each event's bytes after its delta.
constexpr int64_t kTempoEventBytes = 7;
constexpr int64_t kFillerEventBytes = 3;  // FF 01 00, an empty text event
constexpr int64_t kEndOfTrackBytes = 3;   // FF 2F 00

int64_t event_bytes(QmuEvent::Kind kind) { return kind == QmuEvent::INSTRUMENT ? 2 : 3; }

// The song's bytes, fetched from the source in windows. Songs jump back a
// few bytes again and again; a window keeps those jumps from turning into
// a new fetch each. Reading past the end gives zero bytes.
class Input {
 public:
  explicit Input(QmuSource& src) : src_(src), window_(new uint8_t[kWindow]) {}
  // True when `pos` is before the end of the song.
  bool has(int64_t pos) {
    if (!in_window(pos) && pos < end_) load(pos);
    return in_window(pos);
  }
  uint8_t byte(int64_t pos) { return has(pos) ? window_[pos - start_] : 0; }
  void bytes(int64_t pos, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = byte(pos + static_cast<int64_t>(i));
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;
  bool in_window(int64_t pos) const {
    return pos >= start_ && pos < start_ + static_cast<int64_t>(len_);
  }
  // The window reaches back half its size, so that a loop crossing the
  // window's end does not reload it on every pass. A window that comes back
  // short ends at the end of the song: nothing past it is asked for again.
  void load(int64_t pos) {
    constexpr int64_t kBack = static_cast<int64_t>(kWindow / 2);
    start_ = pos > kBack ? pos - kBack : 0;
    len_ = src_.read_at(start_, window_.get(), kWindow);
    if (len_ < kWindow) end_ = start_ + static_cast<int64_t>(len_);
  }
  QmuSource& src_;
  int64_t start_ = 0;
  size_t len_ = 0;
  int64_t end_ = INT64_MAX;  // the end of the song, once known
  std::unique_ptr<uint8_t[]> window_;
};

// The state of one play. Offsets are 0-based input offsets; they and the
// counters are 64-bit so that no song, however long or loopy, overflows
// them before the limits stop it.
struct Song {
  Song(QmuSource& src, QmuBackEnd& back, const QmuLimits& limits)
      : in(src), out(back), track_limit(CLAMP_QMU_TRACK_LIMIT(limits.track_bytes)),
        step_limit(track_limit * kStepsPerTrackByte) {
    for (int i = 0; i < 16; ++i) {
      LABELPOS[i] = -1;
      LOOPCOUNT[i] = -1;
    }
    LABELPOS[0] = 4;
  }
  Input in;
  QmuBackEnd& out;
  const int64_t track_limit;
  const int64_t step_limit;
  int64_t pos = 0;  // offset of the next byte to read
  int64_t tick = 0;
  int64_t last_event_tick = 0;
  int64_t track_bytes = kTempoEventBytes;
  int64_t steps = 0;
  int64_t LABELPOS[16];
  int32_t LOOPCOUNT[16];
  uint8_t TRACKNOTE[16] = {};
  // The notes each channel has started and not ended (by note byte), so a
  // song cut by the limits can end them.
  uint64_t sounding[16][4] = {};
  int64_t RETURNPOS = -1;
  uint8_t UB = 0;
};

uint8_t read_byte(Song& s) { return s.in.byte(s.pos++); }

void emit(Song& s, QmuEvent& e, int64_t offset) {
  e.tick = s.tick;
  e.offset = offset;
  int64_t delta = s.tick - s.last_event_tick;
  s.track_bytes += (delta < 0x80 ? 1 : MIDI_DELTA_BYTES(delta)) + event_bytes(e.kind);
  s.last_event_tick = s.tick;
  s.out.event(e);
}

void note_on(Song& s, int chan, int64_t at) {
  QmuEvent e;
  e.kind = QmuEvent::NOTE_ON;
  e.chan = chan;
  e.note = read_byte(s);
  s.TRACKNOTE[chan] = e.note;
  s.sounding[chan][e.note >> 6] |= uint64_t{1} << (e.note & 63);
  emit(s, e, at);
}

void note_off(Song& s, int chan, int64_t at) {
  QmuEvent e;
  e.kind = QmuEvent::NOTE_OFF;
  e.chan = chan;
  e.note = s.TRACKNOTE[chan];
  s.sounding[chan][e.note >> 6] &= ~(uint64_t{1} << (e.note & 63));
  emit(s, e, at);
}

// A song cut by the limits ends every note it left sounding, channel by
// channel, at the tick where it stops.
void end_sounding_notes(Song& s, int64_t at) {
  for (int chan = 0; chan < 16; ++chan) {
    for (int note = 0; note < 256; ++note) {
      if (!(s.sounding[chan][note >> 6] >> (note & 63) & 1)) continue;
      QmuEvent e;
      e.kind = QmuEvent::NOTE_OFF;
      e.chan = chan;
      e.note = static_cast<uint8_t>(note);
      emit(s, e, at);
    }
  }
}

void instrument(Song& s, int chan, int64_t at) {
  QmuEvent e;
  e.kind = QmuEvent::INSTRUMENT;
  e.chan = chan;
  s.in.bytes(s.pos, e.voice.VBYTE, VOICE_BYTES);
  s.pos += VOICE_BYTES;
  emit(s, e, at);
}

void label(Song& s, int n, int64_t at) {
  if (n == 0) {
    QmuEvent e;
    e.kind = QmuEvent::MARKER;
    emit(s, e, at);
  }
  s.LABELPOS[n] = s.pos;
  s.out.label(n, at, s.tick);
}

// Moves the read position as the jump says; answers false when the jump
// ends the song.
bool follow_jump(Song& s, int n, uint8_t count, bool& taken) {
  if (s.LABELPOS[n] == -1) return true;
  if (count == kJumpEndless && s.RETURNPOS == -1) {
    s.RETURNPOS = s.pos;
    s.pos = s.LABELPOS[n];
    taken = true;
  }
  if (count == kJumpStop) {
    taken = true;
    return false;
  }
  if (count < kJumpStop) {
    if (s.LOOPCOUNT[n] == -1) s.LOOPCOUNT[n] = count;
    if (s.LOOPCOUNT[n] == 0) {
      s.LOOPCOUNT[n] = -1;
    } else {
      --s.LOOPCOUNT[n];
      s.pos = s.LABELPOS[n];
      taken = true;
    }
  }
  return true;
}

bool jump(Song& s, int n, int64_t at) {
  QmuJump j;
  j.label = n;
  j.count = read_byte(s);
  j.offset = at;
  bool go_on = follow_jump(s, n, j.count, j.taken);
  s.out.jump(j);
  return go_on;
}

void return_from_loop(Song& s) {
  if (s.RETURNPOS == -1) return;
  s.pos = s.RETURNPOS;
  s.RETURNPOS = -1;
}

// Acts on the command in UB, read at `at`; answers false when it ends the
// song.
bool play_command(Song& s, int64_t at) {
  uint8_t b = s.UB;
  if (b >= 0x80) {
    s.tick += (b - 127) * kTicksPerDelayStep;
    return true;
  }
  int chan = b & 0x0F;
  switch (b & 0xF0) {
    case CMD_NOTE_ON: note_on(s, chan, at); break;
    case CMD_NOTE_OFF: note_off(s, chan, at); break;
    case CMD_INSTRUMENT: instrument(s, chan, at); break;
    case CMD_LABEL: label(s, chan, at); break;
    case CMD_JUMP: return jump(s, chan, at);
    case CMD_RETURN: return_from_loop(s); break;
    default: break;  // 0x00 and 0x40: nothing
  }
  return true;
}

bool over_limits(const Song& s) {
  return s.track_bytes >= s.track_limit || s.steps >= s.step_limit;
}

// Plays the command stream; answers the input offset where the limits cut
// the song, or -1.
int64_t play(Song& s) {
  s.pos = 4;
  s.UB = read_byte(s);
  while (s.in.has(s.pos)) {
    if (over_limits(s)) return s.pos - 1;
    ++s.steps;
    if (!play_command(s, s.pos - 1)) return -1;
    s.UB = read_byte(s);
  }
  return -1;
}

}  // namespace

size_t MemorySource::read_at(int64_t offset, uint8_t* buf, size_t cap) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= size_) return 0;
  size_t n = std::min(cap, size_ - static_cast<size_t>(offset));
  memcpy(buf, bytes_ + offset, n);
  return n;
}

int64_t CLAMP_QMU_TRACK_LIMIT(int64_t track_bytes) {
  return std::clamp(track_bytes, kMinTrackLimit, kMaxTrackLimit);
}

int64_t MIDI_DELTA_BYTES(int64_t ticks) {
  int64_t bytes = 0;
  while (ticks > MIDI_MAX_DELTA) {
    bytes += 4 + kFillerEventBytes;
    ticks -= MIDI_MAX_DELTA;
  }
  int64_t groups = 1;
  for (int64_t v = ticks >> 7; v != 0; v >>= 7) ++groups;
  return bytes + groups;
}

bool IS_QMU_SONG(QmuSource& in) {
  uint8_t MAGIC[4] = {};
  return in.read_at(0, MAGIC, 4) == 4 && memcmp(MAGIC, "CBMF", 4) == 0;
}

QmuPlay PLAY_QMU_SONG(QmuSource& in, QmuBackEnd& out, const QmuLimits& limits) {
  QmuPlay result;
  Song s(in, out, limits);
  uint8_t MAGIC[4];
  s.in.bytes(0, MAGIC, 4);  // through the window the song is then played from
  if (memcmp(MAGIC, "CBMF", 4) != 0) return result;
  result.cut_offset = play(s);
  if (result.cut_offset >= 0) end_sounding_notes(s, result.cut_offset);
  result.outcome = result.cut_offset >= 0 ? QmuPlay::CUT : QmuPlay::PLAYED;
  result.end_tick = s.tick;
  result.track_bytes = s.track_bytes + MIDI_DELTA_BYTES(s.tick - s.last_event_tick) + kEndOfTrackBytes;
  out.end(s.tick, result.outcome == QmuPlay::CUT);
  return result;
}

}  // namespace pk
