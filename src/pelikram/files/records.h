// Binary record helpers for the engine's data files, whose records are
// built from 16-bit words: single bytes and 16-bit values at a file
// position, fixed-size length-prefixed strings, bit flags packed 16 to a
// word, bytes copied between strings and word arrays, and whole word arrays
// saved and loaded in the BSAVE layout.
//
// Every multi-byte value is little-endian. Files are numbered files of the
// file layer (FH). A position P is -1 or 0 for the current position, 1 or
// more for an absolute position counted from 1; a P below -1 makes a read
// or write do nothing (reads then give 0). Reading past the end of a file
// gives zero bytes. A failed read or write, or one through a file number
// whose open failed, is a run-time error and ends the process.
//
// A word array is an RArray<int32_t> whose elements carry data in their
// low 16 bits; its byte stream is element 0's low and high byte, then
// element 1's, and so on (byte offset O lies in element O \ 2). A bit array
// is a word array holding bit N of word W at bit N mod 16 of element
// W + N \ 16.
//
// Thread safety: the file operations take the file layer's lock for each
// access; two threads must not use the same file number or array at once.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// ---- Values at a file position ----

// The unsigned byte at P (0 when P < -1).
int32_t READBYTE(int FH, int64_t P);
// The signed 16-bit value at P (0 when P < -1).
int16_t READSHORT(int FH, int64_t P);
// Opens FILENAME for reading, reads the 16-bit value at P and closes it.
int16_t READSHORT(const std::string& FILENAME, int64_t P);
// Writes the low 8 bits of V at P. Note the order: value before position.
void WRITEBYTE(int FH, int32_t V, int64_t P);
// Writes the low 16 bits of V at P.
void WRITESHORT(int FH, int64_t P, int32_t V);
// Opens FILENAME for reading and writing (created when missing, contents
// kept), writes the low 16 bits of V at P and closes it.
void WRITESHORT(const std::string& FILENAME, int64_t P, int32_t V);

// ---- Fixed-size string records at the current position ----
//
// Both start with a 16-bit length L = min(MAXLEN, length of S). A wide-slot
// record then has MAXLEN 16-bit slots (character in the low byte, 0 high
// byte), a byte-slot record MAXLEN bytes; slots from L on are 0. Reading
// keeps at most MAXLEN characters (a negative stored length gives "") and
// always consumes the whole record. A MAXLEN below 0 counts as 0.

std::string READVSTR(int FH, int32_t MAXLEN);
void WRITEVSTR(int FH, int32_t MAXLEN, const std::string& S);
std::string READBYTESTR(int FH, int32_t MAXLEN);
void WRITEBYTESTR(int FH, int32_t MAXLEN, const std::string& S);

// ---- Bits ----

// Clears the bits of BITMASK in BITSETS, then sets them when VALUE is
// non-zero.
void SETBITMASK(int32_t& BITSETS, int32_t BITMASK, int32_t VALUE);
// Sets (VALUE non-zero) or clears bit BITNUM counted from word WORDNUM. A
// bit outside the array (or a negative bit within its word) is reported
// ("setbit overflow: ub %d, wordnum %d, bitnum %d, v %d", showbug) and
// nothing changes.
void SETBIT(RArray<int32_t>& BITWORDS, int32_t WORDNUM, int32_t BITNUM, int32_t VALUE);
// 1 when the bit is set, 0 when clear; a bit outside the array is reported
// ("readbit overflow: ub %d, wordnum %d, bitnum %d", showbug) and reads 0.
int32_t READBIT(const RArray<int32_t>& BITWORDS, int32_t WORDNUM, int32_t BITNUM);
// READBIT(BITWORDS, WORDOFFSET, BITNUM) as YES or NO. Note the order: bit
// number before word offset.
int32_t XREADBIT(const RArray<int32_t>& BITWORDS, int32_t BITNUM, int32_t WORDOFFSET = 0);

// ---- Bytes between strings and word arrays ----

// Fills the existing bytes of DEST from the byte stream of ARR starting at
// offset O; DEST keeps its length. When the stream ends before DEST does
// ("array2str: input array too small: " + ub, showbug) only the bytes the
// stream has are copied; an offset before the array's first element is
// reported the same way and copies nothing.
void ARRAY2STR(const RArray<int32_t>& ARR, int32_t O, std::string& DEST);
// Stores the bytes of SRC into the byte stream of ARR from offset O. A low
// byte replaces its whole element; a high byte keeps the low byte and makes
// the element the signed 16-bit value of the pair. Too small an array is
// reported as in ARRAY2STR ("str2array: ...") and gets what fits.
void STR2ARRAY(const std::string& SRC, RArray<int32_t>& ARR, int32_t O);

// ---- Array files (BSAVE layout) ----
//
// Offset 0: the byte FD hex; 1: segment, 16 bits (9999 hex when written);
// 3: offset, 16 bits (0); 5: the data length in bytes, 16 bits; 7: the data,
// the word array's byte stream.

// Writes BSIZE bytes of ARRAY's byte stream (from element 0; elements the
// array lacks count as 0) as an array file, creating or replacing
// FILENAME. An odd BSIZE writes the low byte of the next element as the
// last byte. A negative BSIZE writes the header alone.
void XBSAVE(const std::string& FILENAME, const RArray<int32_t>& ARRAY, int32_t BSIZE);
// Reads an array file into ARRAY from element 0, as signed 16-bit values,
// for as many words as the file's length gives (length / 2 - 1, rounded
// half to even, plus one) and ARRAY holds; the other elements keep their
// values and a trailing odd byte is not read. A missing or unreadable file
// ends the process with FATALERROR(ERRMSG), a first byte other than FD hex
// with FATALERROR(ERRMSG + " (bad header)").
void XBLOAD(const std::string& FILENAME, RArray<int32_t>& ARRAY, const std::string& ERRMSG);

}  // namespace pk
