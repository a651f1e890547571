// A write-buffered output file with random access, for writers that produce
// a file mostly front to back but sometimes go back to patch earlier bytes.
//
// Writes land in a 65,536-byte window starting at BUFSTART while they fit;
// writes behind the window, or larger than it, go to the file directly and
// the window moves forward. Bytes nobody wrote (a seek forward followed by a
// write) read back as zeros. Positions are 0-based byte offsets (32-bit, so
// files stay below 4 GiB). A failed write or close at the level of the file
// system is a run-time error.
//
// Thread safety: a BUFFEREDFILE belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

constexpr uint32_t BUFFEREDFILE_WINDOW = 65536;

struct BUFFEREDFILE {
  uint32_t FH;        // the open file's number
  uint32_t POS;       // current write position
  uint32_t LEN;       // end of the data written so far
  uint8_t* BUF;       // the window, BUFFEREDFILE_WINDOW bytes
  uint32_t BUFSTART;  // file position of BUF[0]; BUF holds BUFSTART .. LEN
  char* FILENAME;     // a copy of the file name
};

// A new buffered file (created or truncated) at position 0; the caller
// releases it with BUFFERED_CLOSE. Null, after a log line, when the file
// cannot be opened.
BUFFEREDFILE* BUFFERED_OPEN(const std::string& FILENAME);
// Writes AMOUNT bytes at POS and moves POS past them.
void BUFFERED_WRITE(BUFFEREDFILE* BFILE, const void* DATABUF, int32_t AMOUNT);
void BUFFERED_PUTC(BUFFEREDFILE* BFILE, uint8_t DATUM);
// Moves POS; a position far past the window flushes it and starts a new one
// there.
void BUFFERED_SEEK(BUFFEREDFILE* BFILE, uint32_t OFFSET);
uint32_t BUFFERED_TELL(BUFFEREDFILE* BFILE);
// Flushes the window, closes the file and frees BFILE.
void BUFFERED_CLOSE(BUFFEREDFILE* BFILE);

}  // namespace pk
