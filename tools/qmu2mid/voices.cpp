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
  int row;
  if ((row = find_row(GM_VOICE, voice)) >= 0) {
    r.bank = VoiceRow::GM_BANK;
    r.program = static_cast<uint8_t>(row);
  } else if ((row = find_row(IBANK_VOICE, voice)) >= 0) {
    r.bank = VoiceRow::INSTRUMENT_BANK;
    r.program = static_cast<uint8_t>(IBANK_MAP[row]);
  }
  r.row = static_cast<int8_t>(row);
  return r;
}

const char* VoiceRow::name() const {
  if (bank == GM_BANK) return GM_NAME[row];
  return bank == INSTRUMENT_BANK ? IBANK_NAME[row] : "";
}

std::string VOICE_BANK_ROW_TEXT(const VOICE& voice, const std::string& comment) {
  char row[VOICE_BANK_ROW_START];
  return std::string(row, PUT_VOICE_BANK_ROW_START(row, voice)) + comment;
}

char* PUT_VOICE_BANK_ROW_START(char* at, const VOICE& voice) {
  static const char kDigits[] = "0123456789ABCDEF";
  memcpy(at, "    {", 5);
  at += 5;
  for (int i = 0; i < VOICE_BYTES; ++i) {
    if (i) *at++ = ',', *at++ = ' ';
    *at++ = '0', *at++ = 'x';
    *at++ = kDigits[voice.VBYTE[i] >> 4];
    *at++ = kDigits[voice.VBYTE[i] & 15];
  }
  memcpy(at, "},  // ", 7);
  return at + 7;
}

}  // namespace pk
