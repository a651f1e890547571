// Binary record helpers: values, string records, bits, word arrays and
// array files.
#include "pelikram/files/records.h"

#include <algorithm>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/fileops.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/cstring_glue.h"

namespace pk {

namespace {

// The file layer's position for P: 0 (current) for -1 and 0, else P.
int64_t file_position(int64_t P) { return P <= 0 ? 0 : P; }

void put_u16(uint8_t* at, int32_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

int16_t get_i16(const uint8_t* at) { return static_cast<int16_t>(at[0] | (at[1] << 8)); }

// Opens FILENAME for one access; the number is 0 when the open failed, so
// that the access through it is the run-time error.
int open_for_one_value(const std::string& FILENAME, int32_t openbits) {
  int fh = 0;
  OPENFILE(FILENAME, openbits, fh);
  return fh;
}

// length / 2 - 1 rounded half to even, as the files were written: 5 and 7
// bytes both give 2, 9 bytes 4. Whole numbers, so no floating-point
// rounding mode can change it.
int32_t last_word_index(int32_t length) {
  const int32_t n = length - 2;
  const int32_t fl = n >= 0 ? n / 2 : -((1 - n) / 2);  // floor(n / 2)
  if (n % 2 == 0) return fl;
  return fl % 2 == 0 ? fl : fl + 1;
}

}  // namespace

// ---- Values at a file position ----

int32_t READBYTE(int FH, int64_t P) {
  if (P < -1) return 0;
  return file_get_byte(FH, file_position(P));
}

int16_t READSHORT(int FH, int64_t P) {
  if (P < -1) return 0;
  uint8_t b[2] = {0, 0};
  file_get(FH, file_position(P), b, 2);
  return get_i16(b);
}

int16_t READSHORT(const std::string& FILENAME, int64_t P) {
  int fh = open_for_one_value(FILENAME, FOR_BINARY + ACCESS_READ);
  int16_t v = READSHORT(fh, P);
  rt_file_close(fh);
  return v;
}

void WRITEBYTE(int FH, int32_t V, int64_t P) {
  if (P < -1) return;
  uint8_t b = static_cast<uint8_t>(V & 0xFF);
  file_put(FH, file_position(P), &b, 1);
}

void WRITESHORT(int FH, int64_t P, int32_t V) {
  if (P < -1) return;
  uint8_t b[2];
  put_u16(b, V);
  file_put(FH, file_position(P), b, 2);
}

void WRITESHORT(const std::string& FILENAME, int64_t P, int32_t V) {
  int fh = open_for_one_value(FILENAME, FOR_BINARY);
  WRITESHORT(fh, P, V);
  rt_file_close(fh);
}

// ---- Fixed-size string records ----

namespace {

// The record: 16-bit length, then MAXLEN slots of SLOT bytes each.
std::string read_string_record(int FH, int32_t MAXLEN, size_t slot) {
  const size_t maxlen = static_cast<size_t>(std::max(MAXLEN, 0));
  std::vector<uint8_t> rec(2 + slot * maxlen);
  file_get(FH, 0, rec.data(), rec.size());
  const int16_t stored = get_i16(rec.data());
  const size_t len = stored < 0 ? 0 : std::min(static_cast<size_t>(stored), maxlen);
  std::string s;
  for (size_t i = 0; i < len; i++) s += static_cast<char>(rec[2 + i * slot]);
  return s;
}

void write_string_record(int FH, int32_t MAXLEN, const std::string& S, size_t slot) {
  const size_t maxlen = static_cast<size_t>(std::max(MAXLEN, 0));
  const size_t len = std::min(S.size(), maxlen);
  std::vector<uint8_t> rec(2 + slot * maxlen, 0);
  put_u16(rec.data(), static_cast<int32_t>(len));
  for (size_t i = 0; i < len; i++) rec.at(2 + i * slot) = static_cast<uint8_t>(S[i]);
  file_put(FH, 0, rec.data(), rec.size());
}

}  // namespace

std::string READVSTR(int FH, int32_t MAXLEN) { return read_string_record(FH, MAXLEN, 2); }

void WRITEVSTR(int FH, int32_t MAXLEN, const std::string& S) {
  write_string_record(FH, MAXLEN, S, 2);
}

std::string READBYTESTR(int FH, int32_t MAXLEN) { return read_string_record(FH, MAXLEN, 1); }

void WRITEBYTESTR(int FH, int32_t MAXLEN, const std::string& S) {
  write_string_record(FH, MAXLEN, S, 1);
}

// ---- Bits ----

void SETBITMASK(int32_t& BITSETS, int32_t BITMASK, int32_t VALUE) {
  BITSETS &= ~BITMASK;
  if (VALUE) BITSETS |= BITMASK;
}

namespace {

// The element and bit of a bit number, or false when it lies outside the
// array. Both divisions truncate, as the stored files were laid out; a
// negative bit number thus gives a negative bit, which is no bit at all.
bool locate_bit(const RArray<int32_t>& words, int32_t WORDNUM, int32_t BITNUM, int32_t* element,
                int32_t* bit) {
  const int64_t off = static_cast<int64_t>(WORDNUM) + BITNUM / 16;
  *bit = BITNUM % 16;
  if (*bit < 0 || off < words.lb() || off > words.ub()) return false;
  *element = static_cast<int32_t>(off);
  return true;
}

}  // namespace

void SETBIT(RArray<int32_t>& BITWORDS, int32_t WORDNUM, int32_t BITNUM, int32_t VALUE) {
  int32_t element, bit;
  if (!locate_bit(BITWORDS, WORDNUM, BITNUM, &element, &bit)) {
    showbug(strprintf("setbit overflow: ub %d, wordnum %d, bitnum %d, v %d", BITWORDS.ub(), WORDNUM,
                      BITNUM, VALUE)
                .c_str());
    return;
  }
  SETBITMASK(BITWORDS[element], 1 << bit, VALUE);
}

int32_t READBIT(const RArray<int32_t>& BITWORDS, int32_t WORDNUM, int32_t BITNUM) {
  int32_t element, bit;
  if (!locate_bit(BITWORDS, WORDNUM, BITNUM, &element, &bit)) {
    showbug(
        strprintf("readbit overflow: ub %d, wordnum %d, bitnum %d", BITWORDS.ub(), WORDNUM, BITNUM)
            .c_str());
    return 0;
  }
  return (BITWORDS[element] >> bit) & 1;
}

int32_t XREADBIT(const RArray<int32_t>& BITWORDS, int32_t BITNUM, int32_t WORDOFFSET) {
  return yes_no(READBIT(BITWORDS, WORDOFFSET, BITNUM) != 0);
}

// ---- Bytes between strings and word arrays ----

namespace {

// How many of `wanted` bytes from offset O the byte stream of ARR holds,
// after reporting a shortfall with the operation's name.
size_t bytes_in_stream(const RArray<int32_t>& ARR, int32_t O, size_t wanted, const char* who) {
  const int64_t stream = 2 * (static_cast<int64_t>(ARR.ub()) + 1);
  const bool before_start = O < 0 || O / 2 < ARR.lb();
  if (before_start || stream < O + static_cast<int64_t>(wanted)) {
    showbug(strprintf("%s: input array too small: %d", who, ARR.ub()).c_str());
    if (before_start) return 0;
    return static_cast<size_t>(std::max<int64_t>(stream - O, 0));
  }
  return wanted;
}

}  // namespace

void ARRAY2STR(const RArray<int32_t>& ARR, int32_t O, std::string& DEST) {
  const size_t size = bytes_in_stream(ARR, O, DEST.size(), "array2str");
  for (size_t k = 0; k < size; k++) {
    const int64_t at = static_cast<int64_t>(O) + static_cast<int64_t>(k);
    const int32_t word = ARR[static_cast<int32_t>(at / 2)];
    DEST[k] = static_cast<char>(at % 2 == 0 ? word & 0xFF : (word >> 8) & 0xFF);
  }
}

void STR2ARRAY(const std::string& SRC, RArray<int32_t>& ARR, int32_t O) {
  const size_t size = bytes_in_stream(ARR, O, SRC.size(), "str2array");
  for (size_t k = 0; k < size; k++) {
    const int64_t at = static_cast<int64_t>(O) + static_cast<int64_t>(k);
    int32_t& word = ARR[static_cast<int32_t>(at / 2)];
    const uint8_t byte = static_cast<uint8_t>(SRC[k]);
    if (at % 2 == 0)
      word = byte;
    else
      word = static_cast<int16_t>((word & 0xFF) | (byte << 8));
  }
}

// ---- Array files ----

void XBSAVE(const std::string& FILENAME, const RArray<int32_t>& ARRAY, int32_t BSIZE) {
  const int32_t ilength = BSIZE / 2 - 1;
  const size_t words = static_cast<size_t>(std::max(ilength + 1, 0));
  // Elements the array does not have are written as zero.
  auto element = [&](int64_t i) -> int32_t {
    return i >= ARRAY.lb() && i <= ARRAY.ub() ? ARRAY[static_cast<int32_t>(i)] : 0;
  };
  std::vector<uint8_t> out = {253};
  auto append_u16 = [&out](int32_t v) {
    out.resize(out.size() + 2);
    put_u16(&out[out.size() - 2], v);
  };
  append_u16(0x9999);
  append_u16(0);
  append_u16(BSIZE);
  for (size_t i = 0; i < words; i++) append_u16(element(static_cast<int64_t>(i)));
  if (BSIZE > 0 && BSIZE % 2 == 1) out.push_back(static_cast<uint8_t>(element(words) & 0xFF));

  int fh = 0;
  OPENFILE(FILENAME, FOR_BINARY + ACCESS_WRITE, fh);
  file_put(fh, 1, out.data(), out.size());
  rt_file_close(fh);
}

void XBLOAD(const std::string& FILENAME, RArray<int32_t>& ARRAY, const std::string& ERRMSG) {
  int fh = 0;
  if (!ISFILE(FILENAME) || OPENFILE(FILENAME, FOR_BINARY + ACCESS_READ, fh) != 0)
    FATALERROR(ERRMSG);
  if (READBYTE(fh, 1) != 253) {
    rt_file_close(fh);
    FATALERROR(ERRMSG + " (bad header)");
  }
  uint8_t header[6];
  file_get(fh, 2, header, sizeof header);
  const int16_t length = get_i16(&header[4]);
  const int32_t ilength = last_word_index(length);
  const size_t words = static_cast<size_t>(std::max(ilength + 1, 0));
  std::vector<uint8_t> data(2 * words);
  if (words) file_get(fh, 8, data.data(), data.size());
  rt_file_close(fh);
  const int32_t last = std::min(ilength, ARRAY.ub());
  for (int32_t i = std::max(0, ARRAY.lb()); i <= last; i++)
    ARRAY[i] = get_i16(&data[2 * static_cast<size_t>(i)]);
}

}  // namespace pk
