// The voice banks and their lookup.
#include "qmu2mid/voices.h"

#include <cstdio>
#include <cstring>

namespace pk {

// The tables are generated from real FM voice data; see the script named in
// the file for the source, its licence and the derivation rules.
#include "qmu2mid/voice_banks.inc"

namespace {

// Index of the first row equal to `voice`, or -1. Rows are few and most
// differ in their first byte, so a plain scan is as fast as any index.
int find_row(const uint8_t (*bank)[VOICE_BYTES], const VOICE& voice) {
  for (int i = 0; i < BANK_ROWS; ++i)
    if (memcmp(bank[i], voice.VBYTE, VOICE_BYTES) == 0) return i;
  return -1;
}

}  // namespace

int32_t GETVOICE(const VOICE& QMUVOICE) { return FIND_VOICE_ROW(QMUVOICE).program; }

VoiceRow FIND_VOICE_ROW(const VOICE& voice) {
  VoiceRow r;
  if ((r.row = find_row(GM_VOICE, voice)) >= 0) {
    r.bank = VoiceRow::GM_BANK;
    r.name = GM_NAME[r.row];
    r.program = r.row;
  } else if ((r.row = find_row(IBANK_VOICE, voice)) >= 0) {
    r.bank = VoiceRow::INSTRUMENT_BANK;
    r.name = IBANK_NAME[r.row];
    r.program = IBANK_MAP[r.row];
  }
  return r;
}

std::string VOICE_BANK_ROW_TEXT(const VOICE& voice, const std::string& comment) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string row = "    {";
  for (int i = 0; i < VOICE_BYTES; ++i) {
    row += i ? ", 0x" : "0x";
    row += kDigits[voice.VBYTE[i] >> 4];
    row += kDigits[voice.VBYTE[i] & 15];
  }
  return row + "},  // " + comment;
}

}  // namespace pk
