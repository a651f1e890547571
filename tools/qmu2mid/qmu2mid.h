// The QMU-to-MIDI converter: plays a QMU song's command stream once through,
// following its labels and jumps as a player would, and writes what it hears
// as a format-0 Standard MIDI File (37 ticks per quarter note, fixed tempo).
//
// Songs that would play for ever (counted jumps that re-arm each other) are
// cut: the converter follows a song for a bounded amount of work and track
// data, then ends the file properly and says where it stopped.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// The encoders' output buffers, shared with the converter.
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

// Converts the QMU song INFILE into the MIDI file OUTFILE (INFILE + ".mid"
// when OUTFILE is empty, which is then set). Refusals print at most one
// line; a failed read or write is a run-time error.
void QMU2MID(std::string& INFILE, std::string& OUTFILE);

// The output name the tool uses when none is given: INFILE without a final
// ".qmu" (in any letter case), then ".mid".
std::string DERIVE_MIDI_NAME(const std::string& INFILE);

// How far a song is followed: the conversion stops once the MIDI track holds
// this many bytes, or once four times as many command bytes have been
// played. Settable for tests and fuzzing; clamped to 64 bytes .. 1 GiB so
// the track length always fits its 32-bit field.
constexpr int64_t QMU2MID_DEFAULT_TRACK_LIMIT = int64_t{16} << 20;
void SET_QMU2MID_TRACK_LIMIT(int64_t track_bytes);
int64_t GET_QMU2MID_TRACK_LIMIT();

}  // namespace pk
