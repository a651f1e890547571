// The player of QMU songs: walks a song's command stream once through, as
// the engine's FM player would (delays, notes, instruments, labels, counted
// and endless jumps, the end of the stream), and hands every event with its
// tick time to a back end: the MIDI writer of qmu2mid, the audio renderer of
// qmu2wav, the describer of qmuinfo. All three hear the same song.
//
// Timing: one delay byte b (0x80..0xFF) adds (b - 127) * 4 ticks; a tick is
// 1/37 of a quarter note at 500,000 us per quarter note, so 500000/37 us.
//
// Songs that would play for ever (counted jumps that re-arm each other) are
// cut: the player follows a song until its MIDI track would hold
// `track_bytes` bytes, or until four times as many commands have been
// played, then ends every note still sounding (a NOTE_OFF event for each,
// at the tick where it stops: no note stays on for ever in the MIDI file)
// and says where it stopped. The bound is the
// MIDI track's size because the converter's output must keep its length in
// 32 bits, and every back end cuts a song where the converter does.
//
// Thread safety: PLAY_QMU_SONG keeps all its state in the call; plays on
// several threads at once are independent (each with its own source and
// back end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmu2mid/voices.h"

namespace pk {

// A song's bytes, read at explicit 0-based offsets.
class QmuSource {
 public:
  virtual ~QmuSource() = default;
  // Copies up to `cap` bytes from `offset` on into `buf`; answers how many
  // (fewer only at the end of the song, 0 past it). A source that cannot
  // read ends the process through a run-time error instead of answering.
  virtual size_t read_at(int64_t offset, uint8_t* buf, size_t cap) = 0;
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

// How far a song is followed: until its MIDI track holds `track_bytes`
// bytes, or four times as many commands have been played. Clamped to
// 64 bytes .. 1 GiB so the track length always fits its 32-bit field.
constexpr int64_t QMU2MID_DEFAULT_TRACK_LIMIT = int64_t{16} << 20;
struct QmuLimits {
  int64_t track_bytes = QMU2MID_DEFAULT_TRACK_LIMIT;
};
int64_t CLAMP_QMU_TRACK_LIMIT(int64_t track_bytes);

// One event of the song, at its absolute tick.
struct QmuEvent {
  enum Kind {
    NOTE_ON,     // `note` starts on `chan`
    NOTE_OFF,    // `chan`'s last started note (`note`) ends, or at a cut
                 // each note still sounding
    INSTRUMENT,  // `voice` is loaded into `chan`
    MARKER,      // label 0: the song's loop point
  };
  Kind kind = NOTE_ON;
  int64_t tick = 0;
  int chan = 0;
  uint8_t note = 0;  // the song's note byte, unchanged
  VOICE voice;
  int64_t offset = 0;  // input offset of the command
};

// What a song did with its labels and jumps, for those who describe it.
struct QmuJump {
  int label = 0;
  uint8_t count = 0;   // 0..253 counted, 254 stop, 255 endless
  int64_t offset = 0;  // input offset of the jump command
  bool taken = false;  // it moved the read position or ended the song
};

// Where the player's events go. Only `event` and `end` must be overridden.
class QmuBackEnd {
 public:
  virtual ~QmuBackEnd() = default;
  virtual void event(const QmuEvent& e) = 0;
  // A label command (every one met, label 0 after its MARKER event).
  virtual void label(int n, int64_t offset, int64_t tick) {}
  // A jump command, whether or not it was taken.
  virtual void jump(const QmuJump& j) {}
  // The end of the song at `tick`; `cut` when the limits stopped it.
  virtual void end(int64_t tick, bool cut) = 0;
};

struct QmuPlay {
  enum Outcome {
    NOT_QMU,  // no "CBMF" signature: the back end heard nothing
    PLAYED,   // the whole song
    CUT,      // stopped by the limits at input offset `cut_offset`
  };
  Outcome outcome = NOT_QMU;
  int64_t cut_offset = -1;
  int64_t end_tick = 0;
  // The bytes of the MIDI track after its length field, as the converter
  // writes them (its length field).
  int64_t track_bytes = 0;
};

// True when the source starts with the "CBMF" signature.
bool IS_QMU_SONG(QmuSource& in);
// Plays the song in `in` into `out`. A byte that is the last of the file is
// read but never acted on, as the songs were made for a player that works
// so; reading past the end gives zero bytes (a cut-off operand).
QmuPlay PLAY_QMU_SONG(QmuSource& in, QmuBackEnd& out, const QmuLimits& limits = {});

// The MIDI track bytes that carry a delta of `ticks` ticks: one
// variable-length quantity, preceded by empty text events carrying the
// longest delta each when it does not fit one.
int64_t MIDI_DELTA_BYTES(int64_t ticks);
// The longest delta of one MIDI variable-length quantity.
constexpr int32_t MIDI_MAX_DELTA = 0x0FFFFFFF;

}  // namespace pk
