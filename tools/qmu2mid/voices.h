// The converter's two FM voice banks and the recognition of a song's
// instrument definitions as General MIDI programs.
//
// A song defines each instrument as 11 raw FM bytes; MIDI wants a program
// number. The bytes are looked up, as one opaque key, first in the General
// MIDI bank (row i is program i) and then in the older instrument bank, whose
// rows carry the program they stand for. Unknown voices become program 0.
//
// Thread safety: constant tables and a pure lookup; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

constexpr int VOICE_BYTES = 11;
constexpr int BANK_ROWS = 128;

// One instrument definition, in the order its bytes stand in the song file.
struct VOICE {
  uint8_t VBYTE[VOICE_BYTES] = {};
};

// The banks (constant data; the names only label the rows).
extern const char GM_NAME[BANK_ROWS][9];
extern const uint8_t GM_VOICE[BANK_ROWS][VOICE_BYTES];
extern const char IBANK_NAME[BANK_ROWS][9];
extern const uint8_t IBANK_VOICE[BANK_ROWS][VOICE_BYTES];
extern const int32_t IBANK_MAP[BANK_ROWS];

// The General MIDI program (0 to 127) of a voice: the first matching row of
// the General MIDI bank, else the program of the first matching row of the
// instrument bank, else 0.
int32_t GETVOICE(const VOICE& QMUVOICE);

// The bank row that GETVOICE recognises a voice by: the bank (GM_BANK or
// INSTRUMENT_BANK, NO_BANK when neither holds it), the row (-1 for
// NO_BANK), its name and the program it gives (0 for NO_BANK, as
// GETVOICE). Three bytes, as a describer keeps one for each of a song's
// distinct voices, which may be hundreds of thousands.
struct VoiceRow {
  enum Bank : uint8_t { NO_BANK, GM_BANK, INSTRUMENT_BANK };
  Bank bank = NO_BANK;
  int8_t row = -1;
  uint8_t program = 0;
  // The row's name, static text ("" for NO_BANK).
  const char* name() const;
};
VoiceRow FIND_VOICE_ROW(const VOICE& voice);

// The voice as a row of the banks' source text, ready to paste:
// "    {0x21, 0x31, ...},  // <comment>".
std::string VOICE_BANK_ROW_TEXT(const VOICE& voice, const std::string& comment);
// The same row up to its comment ("    {0x21, ..., 0x06},  // ", always
// VOICE_BANK_ROW_START bytes), written at `at` with no allocation, for a
// caller that writes rows by the hundred thousand; answers the end of it.
constexpr int VOICE_BANK_ROW_START = 76;
char* PUT_VOICE_BANK_ROW_START(char* at, const VOICE& voice);

}  // namespace pk
