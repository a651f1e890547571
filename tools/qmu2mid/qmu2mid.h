// The QMU-to-MIDI converter: plays a QMU song's command stream once through,
// following its labels and jumps as a player would, and writes what it hears
// as a format-0 Standard MIDI File (37 ticks per quarter note, fixed tempo).
//
// Two layers. The conversion core (CONVERT_QMU_SONG) reads a song's bytes
// from a source and writes MIDI bytes to a sink; it opens no file and
// prints nothing, and all its state belongs to the one conversion, so
// conversions may run on several threads at once. QMU2MID is the tool's
// conversion of one file into another through the file layer, with the
// one-line messages of the tool.
//
// Songs that would play for ever (counted jumps that re-arm each other) are
// cut: the core follows a song for a bounded amount of work and track
// data, then ends the file properly and says where it stopped.
//
// Thread safety: CONVERT_QMU_SONG and QMU2MID may run on several threads at
// once (on different files). SETBIGVAL, SETSMALLVAL and SETVARVAL share the
// module-wide BIGNUM and SMALLNUM and belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pk {

// The encoders' module-wide output buffers.
extern uint8_t BIGNUM[4];
extern uint8_t SMALLNUM[2];

// VALUE big-endian into BIGNUM.
void SETBIGVAL(int32_t VALUE);
// The low 16 bits of VALUE big-endian into SMALLNUM.
void SETSMALLVAL(int32_t VALUE);
// VALUE as a MIDI variable-length quantity at the start of BIGNUM; answers
// its length (1 to 4). Values outside 0..0x0FFFFFFF are a caller's bug: they
// are reported and clamped into that range.
int32_t SETVARVAL(int32_t VALUE);

// ---- the conversion core ----

// A song's bytes, read at explicit 0-based offsets.
class QmuSource {
 public:
  virtual ~QmuSource() = default;
  // Copies up to `cap` bytes from `offset` on into `buf`; answers how many
  // (fewer only at the end of the song, 0 past it). A source that cannot
  // read ends the process through a run-time error instead of answering.
  virtual size_t read_at(int64_t offset, uint8_t* buf, size_t cap) = 0;
};

// Where the MIDI bytes go.
class MidiSink {
 public:
  virtual ~MidiSink() = default;
  // Appends bytes at the end of the output.
  virtual void append(const uint8_t* bytes, size_t n) = 0;
  // Overwrites bytes already appended, from 0-based `offset` on.
  virtual void patch(int64_t offset, const uint8_t* bytes, size_t n) = 0;
};

// A song held in memory (not copied: it must outlive the source).
class MemorySource : public QmuSource {
 public:
  MemorySource(const void* bytes, size_t size)
      : bytes_(static_cast<const uint8_t*>(bytes)), size_(size) {}
  size_t read_at(int64_t offset, uint8_t* buf, size_t cap) override;

 private:
  const uint8_t* bytes_;
  size_t size_;
};

// MIDI bytes gathered in a string.
class StringSink : public MidiSink {
 public:
  void append(const uint8_t* bytes, size_t n) override;
  void patch(int64_t offset, const uint8_t* bytes, size_t n) override;
  std::string bytes;
};

// How far a song is followed: the conversion stops once the MIDI track holds
// `track_bytes` bytes, or once four times as many command bytes have been
// played. Clamped to 64 bytes .. 1 GiB so the track length always fits its
// 32-bit field.
constexpr int64_t QMU2MID_DEFAULT_TRACK_LIMIT = int64_t{16} << 20;
struct QmuLimits {
  int64_t track_bytes = QMU2MID_DEFAULT_TRACK_LIMIT;
};

struct QmuConversion {
  enum Outcome {
    NOT_QMU,    // no "CBMF" signature: nothing was written to the sink
    CONVERTED,  // the whole song
    CUT,        // stopped by the limits at input offset `cut_offset`
  };
  Outcome outcome = NOT_QMU;
  int64_t cut_offset = -1;
};

// True when the source starts with the "CBMF" signature.
bool IS_QMU_SONG(QmuSource& in);
// Converts the song in `in` into a complete MIDI file in `out`.
QmuConversion CONVERT_QMU_SONG(QmuSource& in, MidiSink& out, const QmuLimits& limits = {});

// ---- the tool's conversion of files ----

// Converts the QMU song INFILE into the MIDI file OUTFILE (INFILE + ".mid"
// when OUTFILE is empty, which is then set). A refusal prints one line: a
// file that cannot be opened (with the system's reason), a file that is not
// a song, an output that is the input itself; a song cut by the limits also
// says so in one line. A failed read, write or close is run-time error 3,
// which ends the process.
void QMU2MID(std::string& INFILE, std::string& OUTFILE);

// The output name the tool uses when none is given: INFILE without a final
// ".qmu" (in any letter case), then ".mid".
std::string DERIVE_MIDI_NAME(const std::string& INFILE);

// The limit QMU2MID gives each conversion it starts (clamped as above);
// process-wide, for tests and fuzzing.
void SET_QMU2MID_TRACK_LIMIT(int64_t track_bytes);
int64_t GET_QMU2MID_TRACK_LIMIT();

}  // namespace pk
