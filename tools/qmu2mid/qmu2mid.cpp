// The QMU-to-MIDI converter.
#include "qmu2mid/qmu2mid.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/os/os_files.h"
#include "qmu2mid/voices.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

uint8_t BIGNUM[4];
uint8_t SMALLNUM[2];

namespace {

constexpr int32_t kMaxVarVal = 0x0FFFFFFF;  // the largest 4-byte MIDI quantity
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

int64_t g_track_limit = QMU2MID_DEFAULT_TRACK_LIMIT;

// The song's bytes, fetched through the file layer in windows at explicit
// positions. Songs jump back a few bytes again and again; a window keeps
// those jumps from turning into a seek and a refill each. Reading past the
// end gives zero bytes.
class Input {
 public:
  explicit Input(int fnum) : fnum_(fnum) {}
  int fnum() const { return fnum_; }
  // True when `pos` is before the end of the file.
  bool has(int64_t pos) {
    if (!in_window(pos)) load(pos);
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
  // window's end does not reload it on every pass.
  void load(int64_t pos) {
    constexpr int64_t kBack = static_cast<int64_t>(kWindow / 2);
    size_t got = 0;
    start_ = pos > kBack ? pos - kBack : 0;
    file_get(fnum_, start_ + 1, window_, kWindow, &got);
    len_ = got;
  }
  int fnum_;
  int64_t start_ = 0;
  size_t len_ = 0;
  uint8_t window_[kWindow];
};

// The MIDI file on its way out: events gather here and go to the file layer
// in large writes, as millions of three-byte writes would cost more than
// the whole conversion.
class Output {
 public:
  explicit Output(int fnum) : fnum_(fnum) {}
  int fnum() const { return fnum_; }
  // 0-based position in the file of the next byte put.
  int64_t pos() const { return written_ + static_cast<int64_t>(len_); }
  void put(const void* p, size_t n) {
    if (len_ + n > kSize) flush();
    memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void flush() {
    if (len_ > 0) file_put(fnum_, 0, buf_, len_);
    written_ += static_cast<int64_t>(len_);
    len_ = 0;
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  int fnum_;
  int64_t written_ = 0;
  size_t len_ = 0;
  uint8_t buf_[kSize];
};

// The state of one conversion. Offsets are 0-based input offsets; they and
// the counters are 64-bit so that no song, however long or loopy, overflows
// them before the limits stop it.
struct Song {
  std::string INFILE;
  Input* in = nullptr;
  Output* out = nullptr;
  int64_t pos = 0;  // offset of the next byte to read
  int64_t TRACKLEN = 0;
  int64_t LENPOS = 0;
  int64_t DELTA = 0;
  int64_t steps = 0;
  int64_t LABELPOS[16];
  int32_t LOOPCOUNT[16];
  int32_t TRACKNOTE[16] = {};
  int64_t RETURNPOS = -1;
  uint8_t UB = 0;
};

// An event on its way out: the pending delta and the event's bytes, written
// with one call.
struct Event {
  uint8_t bytes[64];
  size_t len = 0;
  void add(uint8_t b) { bytes[len++] = b; }
  void add(const uint8_t* p, size_t n) {
    memcpy(bytes + len, p, n);
    len += n;
  }
};

uint8_t read_byte(Song& s) { return s.in->byte(s.pos++); }

void write_bytes(Output* out, const void* p, size_t n) { out->put(p, n); }

void write_track(Song& s, const Event& e) {
  write_bytes(s.out, e.bytes, e.len);
  s.TRACKLEN += static_cast<int64_t>(e.len);
}

void add_varval(Event& e, int32_t value) {
  int32_t bc = SETVARVAL(value);
  e.add(BIGNUM, static_cast<size_t>(bc));
}

// Puts DELTA ahead of the next event. A delta too long for one MIDI
// quantity is carried by empty text events (which players skip) of the
// longest delta each, so every later event keeps its absolute tick.
void add_pending_delta(Song& s, Event& e) {
  static const uint8_t kFiller[3] = {0xFF, 0x01, 0x00};
  while (s.DELTA > kMaxVarVal) {
    Event filler;
    add_varval(filler, kMaxVarVal);
    filler.add(kFiller, sizeof kFiller);
    write_track(s, filler);
    s.DELTA -= kMaxVarVal;
  }
  add_varval(e, static_cast<int32_t>(s.DELTA));
  s.DELTA = 0;
}

void write_event(Song& s, const uint8_t* bytes, size_t n) {
  Event e;
  add_pending_delta(s, e);
  e.add(bytes, n);
  write_track(s, e);
}

void write_header(Song& s) {
  char MAGIC[4];
  memcpy(MAGIC, "MThd", 4);
  write_bytes(s.out, MAGIC, 4);
  SETBIGVAL(6);
  write_bytes(s.out, BIGNUM, 4);
  SETSMALLVAL(0);
  write_bytes(s.out, SMALLNUM, 2);  // format 0
  SETSMALLVAL(1);
  write_bytes(s.out, SMALLNUM, 2);  // one track
  SETSMALLVAL(0x25);
  write_bytes(s.out, SMALLNUM, 2);  // 37 ticks per quarter note
  memcpy(MAGIC, "MTrk", 4);
  write_bytes(s.out, MAGIC, 4);
  s.LENPOS = s.out->pos();
  SETBIGVAL(0);
  write_bytes(s.out, BIGNUM, 4);  // the length, filled in at the end
  static const uint8_t kTempo[6] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500000 us
  write_event(s, kTempo, sizeof kTempo);
}

// MIDI data bytes have 7 bits; a song's note byte of 0x80 or above would
// otherwise be read as a status byte and garble the rest of the track.
uint8_t midi_data(int32_t value) { return static_cast<uint8_t>(value & 0x7F); }

void note_on(Song& s, int chan) {
  uint8_t note = read_byte(s);
  const uint8_t ev[3] = {static_cast<uint8_t>(0x90 + chan), midi_data(note), 0x60};
  write_event(s, ev, 3);
  s.TRACKNOTE[chan] = note;
}

void note_off(Song& s, int chan) {
  const uint8_t ev[3] = {static_cast<uint8_t>(0x80 + chan),
                         midi_data(s.TRACKNOTE[chan]), 0x40};
  write_event(s, ev, 3);
}

void instrument(Song& s, int chan) {
  VOICE QMUVOICE;
  s.in->bytes(s.pos, QMUVOICE.VBYTE, VOICE_BYTES);
  s.pos += VOICE_BYTES;
  const uint8_t ev[2] = {static_cast<uint8_t>(0xC0 + chan),
                         static_cast<uint8_t>(GETVOICE(QMUVOICE))};
  write_event(s, ev, 2);
}

void label(Song& s, int n) {
  if (n == 0) {
    static const uint8_t kMarker[3] = {0xB0, 0x6F, 0x7F};
    write_event(s, kMarker, 3);
  }
  s.LABELPOS[n] = s.pos;
}

// Answers false when the jump ends the song.
bool jump(Song& s, int n) {
  uint8_t count = read_byte(s);
  if (s.LABELPOS[n] == -1) return true;
  if (count == kJumpEndless && s.RETURNPOS == -1) {
    s.RETURNPOS = s.pos;
    s.pos = s.LABELPOS[n];
  }
  if (count == kJumpStop) return false;
  if (count < kJumpStop) {
    if (s.LOOPCOUNT[n] == -1) s.LOOPCOUNT[n] = count;
    if (s.LOOPCOUNT[n] == 0) {
      s.LOOPCOUNT[n] = -1;
    } else {
      --s.LOOPCOUNT[n];
      s.pos = s.LABELPOS[n];
    }
  }
  return true;
}

void return_from_loop(Song& s) {
  if (s.RETURNPOS == -1) return;
  s.pos = s.RETURNPOS;
  s.RETURNPOS = -1;
}

// Acts on the command in UB; answers false when it ends the song.
bool play_command(Song& s) {
  uint8_t b = s.UB;
  if (b >= 0x80) {
    s.DELTA += (b - 127) * kTicksPerDelayStep;
    return true;
  }
  int chan = b & 0x0F;
  switch (b & 0xF0) {
    case CMD_NOTE_ON: note_on(s, chan); break;
    case CMD_NOTE_OFF: note_off(s, chan); break;
    case CMD_INSTRUMENT: instrument(s, chan); break;
    case CMD_LABEL: label(s, chan); break;
    case CMD_JUMP: return jump(s, chan);
    case CMD_RETURN: return_from_loop(s); break;
    default: break;  // 0x00 and 0x40: nothing
  }
  return true;
}

bool over_limits(const Song& s) {
  return s.TRACKLEN >= g_track_limit || s.steps >= g_track_limit * kStepsPerTrackByte;
}

void report_cut(const Song& s, int64_t offset) {
  char buf[160];
  snprintf(buf, sizeof buf, ": song cut at input offset %" PRId64
           " (it plays on too long, perhaps in an endless loop)", offset);
  DEBUG("File " + s.INFILE + buf);
}

// Plays the command stream. A byte that is the last of the file is read but
// never acted on, as the songs were made for a player that works so.
void play(Song& s) {
  s.pos = 4;
  s.UB = read_byte(s);
  while (s.in->has(s.pos)) {
    if (over_limits(s)) {
      report_cut(s, s.pos - 1);
      return;
    }
    ++s.steps;
    if (!play_command(s)) return;
    s.UB = read_byte(s);
  }
}

void finish_track(Song& s) {
  static const uint8_t kEndOfTrack[3] = {0xFF, 0x2F, 0x00};
  write_event(s, kEndOfTrack, 3);
  SETBIGVAL(static_cast<int32_t>(s.TRACKLEN));
  s.out->flush();
  file_put(s.out->fnum(), s.LENPOS + 1, BIGNUM, 4);
}

bool is_qmu(Input& in) {
  uint8_t MAGIC[4];
  in.bytes(0, MAGIC, 4);
  return memcmp(MAGIC, "CBMF", 4) == 0;
}

// Only files and links are removed: a device or fifo named as the output is
// written to as it is, never unlinked.
void remove_old_output(const std::string& OUTFILE) {
  std::error_code ec;
  auto type = std::filesystem::symlink_status(OUTFILE, ec).type();
  if (ec) return;
  if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink)
    os_remove_file(OUTFILE);
}

// A failed close of the output is a failed write of its last bytes.
void close_output(int fnum) {
  if (int err = rt_file_close(fnum)) rt_raise(err);
}

// Converts an open song into OUTFILE.
void convert(Song& s, const std::string& OUTFILE) {
  if (!is_qmu(*s.in)) {
    DEBUG("File " + s.INFILE + " is not a QMU.");
    return;
  }
  if (os_same_file(s.INFILE, OUTFILE)) {
    DEBUG("File " + s.INFILE + " is not converted: the output " + OUTFILE +
          " is the input file itself.");
    return;
  }
  remove_old_output(OUTFILE);
  int fnum = 0;
  if (OPENFILE(OUTFILE, FOR_BINARY | ACCESS_WRITE, fnum) != 0) return;
  auto out = std::make_unique<Output>(fnum);
  s.out = out.get();
  write_header(s);
  play(s);
  finish_track(s);
  close_output(fnum);
}

}  // namespace

void SETBIGVAL(int32_t VALUE) {
  uint32_t v = static_cast<uint32_t>(VALUE);
  BIGNUM[0] = static_cast<uint8_t>(v >> 24);
  BIGNUM[1] = static_cast<uint8_t>(v >> 16);
  BIGNUM[2] = static_cast<uint8_t>(v >> 8);
  BIGNUM[3] = static_cast<uint8_t>(v);
}

void SETSMALLVAL(int32_t VALUE) {
  uint32_t v = static_cast<uint32_t>(VALUE);
  SMALLNUM[0] = static_cast<uint8_t>(v >> 8);
  SMALLNUM[1] = static_cast<uint8_t>(v);
}

int32_t SETVARVAL(int32_t VALUE) {
  if (VALUE < 0 || VALUE > kMaxVarVal) {
    PK_REPORT(errShowBug, "SETVARVAL: %d does not fit a MIDI variable-length quantity", VALUE);
    VALUE = VALUE < 0 ? 0 : kMaxVarVal;
  }
  if (VALUE == 0) {
    BIGNUM[0] = 0;
    return 1;
  }
  int32_t n = 0;
  for (int32_t v = VALUE; v != 0; v /= 128) ++n;
  int32_t v = VALUE;
  for (int32_t i = n - 1; i >= 0; --i) {
    BIGNUM[i] = static_cast<uint8_t>((v % 128) | (i == n - 1 ? 0 : 0x80));
    v /= 128;
  }
  return n;
}

std::string DERIVE_MIDI_NAME(const std::string& INFILE) {
  std::string name = INFILE;
  static const char kExt[] = ".qmu";
  if (name.size() >= 4) {
    bool match = true;
    for (size_t i = 0; i < 4; ++i) {
      char c = name[name.size() - 4 + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kExt[i]) match = false;
    }
    if (match) name.resize(name.size() - 4);
  }
  return name + ".mid";
}

void SET_QMU2MID_TRACK_LIMIT(int64_t track_bytes) {
  if (track_bytes < kMinTrackLimit) track_bytes = kMinTrackLimit;
  if (track_bytes > kMaxTrackLimit) track_bytes = kMaxTrackLimit;
  g_track_limit = track_bytes;
}

int64_t GET_QMU2MID_TRACK_LIMIT() { return g_track_limit; }

void QMU2MID(std::string& INFILE, std::string& OUTFILE) {
  SETBIGVAL(0);
  SETSMALLVAL(0);
  if (OUTFILE.empty()) OUTFILE = INFILE + ".mid";
  int fnum = 0;
  if (OPENFILE(INFILE, FOR_BINARY | ACCESS_READ, fnum) != 0) return;
  auto in = std::make_unique<Input>(fnum);
  Song s;
  s.INFILE = INFILE;
  s.in = in.get();
  for (int i = 0; i < 16; ++i) {
    s.LABELPOS[i] = -1;
    s.LOOPCOUNT[i] = -1;
  }
  s.LABELPOS[0] = 4;
  convert(s, OUTFILE);
  rt_file_close(fnum);
}

}  // namespace pk
