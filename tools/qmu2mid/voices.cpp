// The voice banks and their lookup.
#include "qmu2mid/voices.h"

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

int32_t GETVOICE(const VOICE& QMUVOICE) {
  int row = find_row(GM_VOICE, QMUVOICE);
  if (row >= 0) return row;
  row = find_row(IBANK_VOICE, QMUVOICE);
  if (row >= 0) return IBANK_MAP[row];
  return 0;
}

}  // namespace pk
