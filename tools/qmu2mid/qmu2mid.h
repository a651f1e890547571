// The QMU-to-MIDI converter: plays a QMU song's command stream once through,
// following its labels and jumps as a player would, and writes what it hears
// as a format-0 Standard MIDI File (37 ticks per quarter note, fixed tempo).
//
// Two layers. The conversion core (CONVERT_QMU_SONG) plays a song's bytes
// from a source and writes MIDI bytes to a sink; it opens no file and
// prints nothing, and all its state belongs to the one conversion, so
// conversions may run on several threads at once. QMU2MID is the tool's
// conversion of one file into another through the file layer, with the
// one-line messages of the tool.
//
// The core is one back end of the song's player (qmu2mid/player.h), which
// reads the song and cuts one that would play for ever; the converter then
// ends the file properly and says where it stopped.
//
// Thread safety: CONVERT_QMU_SONG and QMU2MID may run on several threads at
// once (on different files). SETBIGVAL, SETSMALLVAL and SETVARVAL share the
// module-wide BIGNUM and SMALLNUM and belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qmu2mid/player.h"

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

// A song read through the file layer from the open file number `fnum`
// (which stays the caller's); a failed read is a run-time error. The song
// must not change while it is read.
class FileSource : public QmuSource {
 public:
  explicit FileSource(int fnum);
  size_t read_at(int64_t offset, uint8_t* buf, size_t cap) override;
  int64_t size() const { return size_; }

 private:
  int fnum_;
  int64_t size_;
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

// MIDI bytes gathered in a string.
class StringSink : public MidiSink {
 public:
  void append(const uint8_t* bytes, size_t n) override;
  void patch(int64_t offset, const uint8_t* bytes, size_t n) override;
  std::string bytes;
};

// The MIDI writer: the player's back end that writes a complete MIDI file
// into a sink (the header when made, End of Track and the track length when
// the song ends). Events gather in a buffer of its own and reach the sink
// in large pieces.
class MidiWriter : public QmuBackEnd {
 public:
  explicit MidiWriter(MidiSink& sink);
  ~MidiWriter() override;
  void event(const QmuEvent& e) override;
  // What event(e) writes for an INSTRUMENT event `e`, with `program` as its
  // program: for a back end that has looked the voice up already, which
  // must pass GETVOICE(e.voice) (the banks are searched once, not twice).
  void instrument(const QmuEvent& e, int32_t program);
  void end(int64_t tick, bool cut) override;
  // MIDI events written so far, the tempo event and End of Track included
  // (and the empty text events that carry over-long deltas).
  int64_t events() const;

 private:
  struct State;
  State* s_;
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

// Converts the song in `in` into a complete MIDI file in `out`.
QmuConversion CONVERT_QMU_SONG(QmuSource& in, MidiSink& out, const QmuLimits& limits = {});

// ---- the tool's conversion of files ----

// Converts the QMU song INFILE into the MIDI file OUTFILE (INFILE + ".mid"
// when OUTFILE is empty, which is then set). A refusal prints one line: a
// file that cannot be opened (with the system's reason), a file that is not
// a song, an output that is the input itself; a song cut by the limits also
// says so in one line. The output is written beside OUTFILE and renamed
// over it when complete (a device or fifo is written in place). A failed
// read, write or close names the file and the system's reason, then is
// run-time error 3, which ends the process: the old OUTFILE stays as it
// was and the unfinished new one is removed.
void QMU2MID(std::string& INFILE, std::string& OUTFILE);

// The output name the tool uses when none is given: INFILE without a final
// ".qmu" (in any letter case), then ".mid".
std::string DERIVE_MIDI_NAME(const std::string& INFILE);
// The same with another extension (".wav"): INFILE without a final ".qmu",
// then `ext`.
std::string DERIVE_OUTPUT_NAME(const std::string& INFILE, const char* ext);

// The line that says a song was cut: "File <INFILE>: song cut at input
// offset <n> (...)".
std::string CUT_SONG_MESSAGE(const std::string& INFILE, int64_t cut_offset);

// The limit QMU2MID gives each conversion it starts (clamped as above);
// process-wide, for tests and fuzzing.
void SET_QMU2MID_TRACK_LIMIT(int64_t track_bytes);
int64_t GET_QMU2MID_TRACK_LIMIT();

}  // namespace pk
