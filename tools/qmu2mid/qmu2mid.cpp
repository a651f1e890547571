// The QMU-to-MIDI converter.
#include "qmu2mid/qmu2mid.h"

#include <algorithm>
#include <atomic>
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

std::atomic<int64_t> g_track_limit{QMU2MID_DEFAULT_TRACK_LIMIT};

int64_t clamp_limit(int64_t track_bytes) {
  return std::clamp(track_bytes, kMinTrackLimit, kMaxTrackLimit);
}

// The encoders, over the buffers they are given: the module-wide ones for
// SETBIGVAL and its kin, a conversion's own ones in the core.
void put_big(uint8_t* big, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  big[0] = static_cast<uint8_t>(v >> 24);
  big[1] = static_cast<uint8_t>(v >> 16);
  big[2] = static_cast<uint8_t>(v >> 8);
  big[3] = static_cast<uint8_t>(v);
}

void put_small(uint8_t* small, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  small[0] = static_cast<uint8_t>(v >> 8);
  small[1] = static_cast<uint8_t>(v);
}

int32_t put_var(uint8_t* big, int32_t value) {
  if (value < 0 || value > kMaxVarVal) {
    PK_REPORT(errShowBug, "SETVARVAL: %d does not fit a MIDI variable-length quantity", value);
    value = value < 0 ? 0 : kMaxVarVal;
  }
  if (value < 0x80) {  // most deltas: one byte
    big[0] = static_cast<uint8_t>(value);
    return 1;
  }
  int32_t n = 0;
  for (int32_t v = value; v != 0; v /= 128) ++n;
  int32_t v = value;
  for (int32_t i = n - 1; i >= 0; --i) {
    big[i] = static_cast<uint8_t>((v % 128) | (i == n - 1 ? 0 : 0x80));
    v /= 128;
  }
  return n;
}

// The song's bytes, fetched from the source in windows. Songs jump back a
// few bytes again and again; a window keeps those jumps from turning into
// a new fetch each. Reading past the end gives zero bytes.
class Input {
 public:
  explicit Input(QmuSource& src) : src_(src) {}
  // True when `pos` is before the end of the song.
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
    start_ = pos > kBack ? pos - kBack : 0;
    len_ = src_.read_at(start_, window_, kWindow);
  }
  QmuSource& src_;
  int64_t start_ = 0;
  size_t len_ = 0;
  uint8_t window_[kWindow];
};

// The MIDI file on its way out: events gather here and go to the sink in
// large pieces, as millions of three-byte writes would cost more than the
// whole conversion.
class Output {
 public:
  explicit Output(MidiSink& sink) : sink_(sink) {}
  // 0-based position in the file of the next byte put.
  int64_t pos() const { return written_ + static_cast<int64_t>(len_); }
  void put(const void* p, size_t n) {
    if (len_ + n > kSize) flush();
    memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void flush() {
    if (len_ > 0) sink_.append(buf_, len_);
    written_ += static_cast<int64_t>(len_);
    len_ = 0;
  }
  void patch(int64_t offset, const uint8_t* p, size_t n) {
    flush();
    sink_.patch(offset, p, n);
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  MidiSink& sink_;
  int64_t written_ = 0;
  size_t len_ = 0;
  uint8_t buf_[kSize];
};

// The state of one conversion. Offsets are 0-based input offsets; they and
// the counters are 64-bit so that no song, however long or loopy, overflows
// them before the limits stop it.
struct Song {
  Song(QmuSource& src, MidiSink& sink, const QmuLimits& limits)
      : in(src), out(sink), track_limit(clamp_limit(limits.track_bytes)) {
    for (int i = 0; i < 16; ++i) {
      LABELPOS[i] = -1;
      LOOPCOUNT[i] = -1;
    }
    LABELPOS[0] = 4;
  }
  Input in;
  Output out;
  const int64_t track_limit;
  uint8_t BIGNUM[4] = {};  // this conversion's encoder buffers
  uint8_t SMALLNUM[2] = {};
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

uint8_t read_byte(Song& s) { return s.in.byte(s.pos++); }

void write_bytes(Song& s, const void* p, size_t n) { s.out.put(p, n); }

void write_track(Song& s, const Event& e) {
  write_bytes(s, e.bytes, e.len);
  s.TRACKLEN += static_cast<int64_t>(e.len);
}

void add_varval(Song& s, Event& e, int32_t value) {
  int32_t bc = put_var(s.BIGNUM, value);
  e.add(s.BIGNUM, static_cast<size_t>(bc));
}

// Puts DELTA ahead of the next event. A delta too long for one MIDI
// quantity is carried by empty text events (which players skip) of the
// longest delta each, so every later event keeps its absolute tick.
void add_pending_delta(Song& s, Event& e) {
  static const uint8_t kFiller[3] = {0xFF, 0x01, 0x00};
  while (s.DELTA > kMaxVarVal) {
    Event filler;
    add_varval(s, filler, kMaxVarVal);
    filler.add(kFiller, sizeof kFiller);
    write_track(s, filler);
    s.DELTA -= kMaxVarVal;
  }
  add_varval(s, e, static_cast<int32_t>(s.DELTA));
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
  write_bytes(s, MAGIC, 4);
  put_big(s.BIGNUM, 6);
  write_bytes(s, s.BIGNUM, 4);
  put_small(s.SMALLNUM, 0);
  write_bytes(s, s.SMALLNUM, 2);  // format 0
  put_small(s.SMALLNUM, 1);
  write_bytes(s, s.SMALLNUM, 2);  // one track
  put_small(s.SMALLNUM, 0x25);
  write_bytes(s, s.SMALLNUM, 2);  // 37 ticks per quarter note
  memcpy(MAGIC, "MTrk", 4);
  write_bytes(s, MAGIC, 4);
  s.LENPOS = s.out.pos();
  put_big(s.BIGNUM, 0);
  write_bytes(s, s.BIGNUM, 4);  // the length, filled in at the end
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
  s.in.bytes(s.pos, QMUVOICE.VBYTE, VOICE_BYTES);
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
  return s.TRACKLEN >= s.track_limit || s.steps >= s.track_limit * kStepsPerTrackByte;
}

// Plays the command stream; answers the input offset where the limits cut
// the song, or -1. A byte that is the last of the file is read but never
// acted on, as the songs were made for a player that works so.
int64_t play(Song& s) {
  s.pos = 4;
  s.UB = read_byte(s);
  while (s.in.has(s.pos)) {
    if (over_limits(s)) return s.pos - 1;
    ++s.steps;
    if (!play_command(s)) return -1;
    s.UB = read_byte(s);
  }
  return -1;
}

void finish_track(Song& s) {
  static const uint8_t kEndOfTrack[3] = {0xFF, 0x2F, 0x00};
  write_event(s, kEndOfTrack, 3);
  put_big(s.BIGNUM, static_cast<int32_t>(s.TRACKLEN));
  s.out.patch(s.LENPOS, s.BIGNUM, 4);
}

// ---- the tool's conversion of files ----

// A song read through the file layer; a failed read is a run-time error.
class FileSource : public QmuSource {
 public:
  explicit FileSource(int fnum) : fnum_(fnum) {}
  size_t read_at(int64_t offset, uint8_t* buf, size_t cap) override {
    size_t got = 0;
    file_get(fnum_, offset + 1, buf, cap, &got);
    return got;
  }

 private:
  int fnum_;
};

// The MIDI file written through the file layer; a failed write or seek is
// run-time error 3.
class FileSink : public MidiSink {
 public:
  explicit FileSink(int fnum) : fnum_(fnum) {}
  void append(const uint8_t* bytes, size_t n) override { put(0, bytes, n); }
  void patch(int64_t offset, const uint8_t* bytes, size_t n) override {
    put(offset + 1, bytes, n);
  }

 private:
  void put(int64_t pos1, const uint8_t* bytes, size_t n) {
    if (rt_file_put(fnum_, pos1, bytes, n) != 0) rt_raise(RTERR_FILE_IO);
  }
  int fnum_;
};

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
  if (rt_file_close(fnum) != 0) rt_raise(RTERR_FILE_IO);
}

// Converts the open song INFILE into OUTFILE.
void convert_file(const std::string& INFILE, int in_fnum, const std::string& OUTFILE,
                  const QmuLimits& limits) {
  FileSource src(in_fnum);
  if (!IS_QMU_SONG(src)) {
    DEBUG("File " + INFILE + " is not a QMU.");
    return;
  }
  if (os_same_file(INFILE, OUTFILE)) {
    DEBUG("File " + INFILE + " is not converted: the output " + OUTFILE +
          " is the input file itself.");
    return;
  }
  remove_old_output(OUTFILE);
  int out_fnum = 0;
  // OR_ERROR: a refusal names the file and the system's reason in one line.
  if (OPENFILE(OUTFILE, FOR_BINARY | ACCESS_WRITE | OR_ERROR, out_fnum) != 0) return;
  FileSink sink(out_fnum);
  QmuConversion result = CONVERT_QMU_SONG(src, sink, limits);
  close_output(out_fnum);
  if (result.outcome == QmuConversion::CUT) {
    char buf[160];
    snprintf(buf, sizeof buf, ": song cut at input offset %" PRId64
             " (it plays on too long, perhaps in an endless loop)", result.cut_offset);
    DEBUG("File " + INFILE + buf);
  }
}

}  // namespace

// ---- the conversion core ----

size_t MemorySource::read_at(int64_t offset, uint8_t* buf, size_t cap) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= size_) return 0;
  size_t n = std::min(cap, size_ - static_cast<size_t>(offset));
  memcpy(buf, bytes_ + offset, n);
  return n;
}

void StringSink::append(const uint8_t* p, size_t n) {
  bytes.append(reinterpret_cast<const char*>(p), n);
}

void StringSink::patch(int64_t offset, const uint8_t* p, size_t n) {
  if (offset < 0 || static_cast<uint64_t>(offset) + n > bytes.size()) return;
  bytes.replace(static_cast<size_t>(offset), n, reinterpret_cast<const char*>(p), n);
}

bool IS_QMU_SONG(QmuSource& in) {
  uint8_t MAGIC[4] = {};
  return in.read_at(0, MAGIC, 4) == 4 && memcmp(MAGIC, "CBMF", 4) == 0;
}

QmuConversion CONVERT_QMU_SONG(QmuSource& in, MidiSink& out, const QmuLimits& limits) {
  QmuConversion result;
  if (!IS_QMU_SONG(in)) return result;
  // The windows are large: a conversion's state lives on the heap.
  auto s = std::make_unique<Song>(in, out, limits);
  write_header(*s);
  result.cut_offset = play(*s);
  result.outcome = result.cut_offset >= 0 ? QmuConversion::CUT : QmuConversion::CONVERTED;
  finish_track(*s);
  return result;
}

// ---- the module-wide encoders ----

void SETBIGVAL(int32_t VALUE) { put_big(BIGNUM, VALUE); }
void SETSMALLVAL(int32_t VALUE) { put_small(SMALLNUM, VALUE); }
int32_t SETVARVAL(int32_t VALUE) { return put_var(BIGNUM, VALUE); }

// ---- the tool's conversion of files ----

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

void SET_QMU2MID_TRACK_LIMIT(int64_t track_bytes) { g_track_limit = clamp_limit(track_bytes); }

int64_t GET_QMU2MID_TRACK_LIMIT() { return g_track_limit.load(); }

void QMU2MID(std::string& INFILE, std::string& OUTFILE) {
  QmuLimits limits;
  limits.track_bytes = g_track_limit.load();
  if (OUTFILE.empty()) OUTFILE = INFILE + ".mid";
  int fnum = 0;
  if (OPENFILE(INFILE, FOR_BINARY | ACCESS_READ | OR_ERROR, fnum) != 0) return;
  convert_file(INFILE, fnum, OUTFILE, limits);
  rt_file_close(fnum);
}

}  // namespace pk
