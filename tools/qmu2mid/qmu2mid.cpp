// The QMU-to-MIDI converter.
#include "qmu2mid/qmu2mid.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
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

constexpr int32_t kMaxVarVal = MIDI_MAX_DELTA;  // the largest 4-byte MIDI quantity

std::atomic<int64_t> g_track_limit{QMU2MID_DEFAULT_TRACK_LIMIT};

// The encoders, over the buffers they are given: the module-wide ones for
// SETBIGVAL and its kin, a conversion's own ones in the writer.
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

// The MIDI file on its way out: events gather here and go to the sink in
// large pieces, as millions of three-byte writes would cost more than the
// whole conversion.
class Output {
 public:
  explicit Output(MidiSink& sink) : sink_(sink), buf_(new uint8_t[kSize]) {}
  // 0-based position in the file of the next byte put.
  int64_t pos() const { return written_ + static_cast<int64_t>(len_); }
  void put(const void* p, size_t n) {
    if (len_ + n > kSize) flush();
    memcpy(buf_.get() + len_, p, n);
    len_ += n;
  }
  // Room for `n` bytes at the end; commit() keeps those written.
  uint8_t* room(size_t n) {
    if (len_ + n > kSize) flush();
    return buf_.get() + len_;
  }
  void commit(size_t n) { len_ += n; }
  void flush() {
    if (len_ > 0) sink_.append(buf_.get(), len_);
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
  std::unique_ptr<uint8_t[]> buf_;
};

// MIDI data bytes have 7 bits; a song's note byte of 0x80 or above would
// otherwise be read as a status byte and garble the rest of the track.
uint8_t midi_data(int32_t value) { return static_cast<uint8_t>(value & 0x7F); }

}  // namespace

// The state of one MIDI file being written.
struct MidiWriter::State {
  explicit State(MidiSink& sink) : out(sink) {}
  Output out;
  uint8_t BIGNUM[4] = {};  // this conversion's encoder buffers
  uint8_t SMALLNUM[2] = {};
  int64_t TRACKLEN = 0;
  int64_t LENPOS = 0;
  int64_t DELTA = 0;  // ticks since the last event written
  int64_t last_tick = 0;
  int64_t events = 0;

  void write_bytes(const void* p, size_t n) { out.put(p, n); }
  // Writes the event's bytes after its delta (the ticks since the last
  // event). A delta too long for one MIDI quantity is carried by empty
  // text events (which players skip) of the longest delta each, so every
  // later event keeps its absolute tick.
  void write_event(int64_t tick, const uint8_t* bytes, size_t n) {
    static const uint8_t kFiller[3] = {0xFF, 0x01, 0x00};
    DELTA = tick - last_tick;
    last_tick = tick;
    while (DELTA > kMaxVarVal) {
      write_delta_and(kMaxVarVal, kFiller, sizeof kFiller);
      DELTA -= kMaxVarVal;
    }
    write_delta_and(static_cast<int32_t>(DELTA), bytes, n);
    DELTA = 0;
  }
  // The delta and the event's bytes straight into the output: events are
  // the conversion's inner loop.
  void write_delta_and(int32_t delta, const uint8_t* bytes, size_t n) {
    uint8_t* p = out.room(4 + std::max<size_t>(n, 3));
    size_t len = 1;
    if (delta < 0x80)  // most deltas: one byte
      p[0] = static_cast<uint8_t>(delta);
    else
      len = static_cast<size_t>(put_var(p, delta));
    if (n <= 3) {  // notes, programs, markers: copy three, keep n
      p[len] = bytes[0];
      p[len + 1] = bytes[1];
      p[len + 2] = n > 2 ? bytes[2] : 0;
      len += n;
    } else {  // the tempo event
      for (size_t i = 0; i < n; ++i) p[len++] = bytes[i];
    }
    out.commit(len);
    TRACKLEN += static_cast<int64_t>(len);
    ++events;
  }
  void write_header() {
    char MAGIC[4];
    memcpy(MAGIC, "MThd", 4);
    write_bytes(MAGIC, 4);
    put_big(BIGNUM, 6);
    write_bytes(BIGNUM, 4);
    put_small(SMALLNUM, 0);
    write_bytes(SMALLNUM, 2);  // format 0
    put_small(SMALLNUM, 1);
    write_bytes(SMALLNUM, 2);  // one track
    put_small(SMALLNUM, 0x25);
    write_bytes(SMALLNUM, 2);  // 37 ticks per quarter note
    memcpy(MAGIC, "MTrk", 4);
    write_bytes(MAGIC, 4);
    LENPOS = out.pos();
    put_big(BIGNUM, 0);
    write_bytes(BIGNUM, 4);  // the length, filled in at the end
    static const uint8_t kTempo[6] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500000 us
    write_event(0, kTempo, sizeof kTempo);
  }
};

MidiWriter::MidiWriter(MidiSink& sink) : s_(new State(sink)) { s_->write_header(); }

MidiWriter::~MidiWriter() { delete s_; }

int64_t MidiWriter::events() const { return s_->events; }

void MidiWriter::event(const QmuEvent& e) {
  if (e.kind == QmuEvent::INSTRUMENT) return instrument(e, GETVOICE(e.voice));
  uint8_t ev[3] = {};
  uint8_t chan = static_cast<uint8_t>(e.chan);
  switch (e.kind) {
    case QmuEvent::NOTE_ON: ev[0] = 0x90 + chan, ev[1] = midi_data(e.note), ev[2] = 0x60; break;
    case QmuEvent::NOTE_OFF: ev[0] = 0x80 + chan, ev[1] = midi_data(e.note), ev[2] = 0x40; break;
    case QmuEvent::INSTRUMENT: break;  // written by instrument(), above
    case QmuEvent::MARKER: ev[0] = 0xB0, ev[1] = 0x6F, ev[2] = 0x7F; break;
  }
  s_->write_event(e.tick, ev, 3);
}

void MidiWriter::instrument(const QmuEvent& e, int32_t program) {
  const uint8_t ev[3] = {static_cast<uint8_t>(0xC0 + e.chan), static_cast<uint8_t>(program), 0};
  s_->write_event(e.tick, ev, 2);
}

void MidiWriter::end(int64_t tick, bool cut) {
  static const uint8_t kEndOfTrack[3] = {0xFF, 0x2F, 0x00};
  s_->write_event(tick, kEndOfTrack, 3);
  put_big(s_->BIGNUM, static_cast<int32_t>(s_->TRACKLEN));
  s_->out.patch(s_->LENPOS, s_->BIGNUM, 4);
}

namespace {

// ---- the tool's conversion of files ----

// A failed write of the output: one line naming it with the system's
// reason, then run-time error 3, which ends the process with its own line.
[[noreturn]] void write_failed(const std::string& name) {
  int err = errno;
  PK_REPORT(errShowError, "Couldn't write file %s: %s", name.c_str(),
            err ? strerror(err) : "the file layer refused the write");
  rt_raise(RTERR_FILE_IO);
}

// The MIDI file written through the file layer; a failed write or seek is
// run-time error 3.
class FileSink : public MidiSink {
 public:
  FileSink(int fnum, const std::string& name) : fnum_(fnum), name_(name) {}
  void append(const uint8_t* bytes, size_t n) override { put(0, bytes, n); }
  void patch(int64_t offset, const uint8_t* bytes, size_t n) override {
    put(offset + 1, bytes, n);
  }

 private:
  void put(int64_t pos1, const uint8_t* bytes, size_t n) {
    errno = 0;
    if (rt_file_put(fnum_, pos1, bytes, n) != 0) write_failed(name_);
  }
  int fnum_;
  const std::string& name_;
};

// A failed close of the output is a failed write of its last bytes.
void close_output(int fnum, const std::string& name) {
  errno = 0;
  if (rt_file_close(fnum) != 0) write_failed(name);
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
  int out_fnum = 0;
  // Written beside the old output and renamed over it when complete (a
  // device or fifo is written in place): a conversion that fails leaves the
  // old file as it was. OR_ERROR: a refusal names the file and the
  // system's reason in one line.
  if (OPENFILE(OUTFILE, FOR_BINARY | ACCESS_WRITE | REPLACE_FILE | OR_ERROR, out_fnum) != 0) return;
  FileSink sink(out_fnum, OUTFILE);
  QmuConversion result = CONVERT_QMU_SONG(src, sink, limits);
  close_output(out_fnum, OUTFILE);
  if (result.outcome == QmuConversion::CUT) DEBUG(CUT_SONG_MESSAGE(INFILE, result.cut_offset));
}

}  // namespace

// ---- the conversion core ----

FileSource::FileSource(int fnum) : fnum_(fnum), size_(file_lof(fnum)) {}

size_t FileSource::read_at(int64_t offset, uint8_t* buf, size_t cap) {
  // No more than the file holds: the layer would fill the rest of a large
  // window with zeros, touching memory that a short song never uses.
  if (offset >= size_) return 0;
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(cap), size_ - offset));
  size_t got = 0;
  file_get(fnum_, offset + 1, buf, want, &got);
  return got;
}

void StringSink::append(const uint8_t* p, size_t n) {
  bytes.append(reinterpret_cast<const char*>(p), n);
}

void StringSink::patch(int64_t offset, const uint8_t* p, size_t n) {
  if (offset < 0 || static_cast<uint64_t>(offset) + n > bytes.size()) return;
  bytes.replace(static_cast<size_t>(offset), n, reinterpret_cast<const char*>(p), n);
}

QmuConversion CONVERT_QMU_SONG(QmuSource& in, MidiSink& out, const QmuLimits& limits) {
  QmuConversion result;
  if (!IS_QMU_SONG(in)) return result;
  MidiWriter writer(out);
  QmuPlay play = PLAY_QMU_SONG(in, writer, limits);
  result.cut_offset = play.cut_offset;
  result.outcome = play.outcome == QmuPlay::CUT ? QmuConversion::CUT : QmuConversion::CONVERTED;
  return result;
}

// ---- the module-wide encoders ----

void SETBIGVAL(int32_t VALUE) { put_big(BIGNUM, VALUE); }
void SETSMALLVAL(int32_t VALUE) { put_small(SMALLNUM, VALUE); }
int32_t SETVARVAL(int32_t VALUE) { return put_var(BIGNUM, VALUE); }

// ---- the tool's conversion of files ----

std::string DERIVE_MIDI_NAME(const std::string& INFILE) { return DERIVE_OUTPUT_NAME(INFILE, ".mid"); }

std::string CUT_SONG_MESSAGE(const std::string& INFILE, int64_t cut_offset) {
  char buf[160];
  snprintf(buf, sizeof buf, ": song cut at input offset %" PRId64
           " (it plays on too long, perhaps in an endless loop)", cut_offset);
  return "File " + INFILE + buf;
}

std::string DERIVE_OUTPUT_NAME(const std::string& INFILE, const char* ext) {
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
  return name + ext;
}

void SET_QMU2MID_TRACK_LIMIT(int64_t track_bytes) {
  g_track_limit = CLAMP_QMU_TRACK_LIMIT(track_bytes);
}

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
