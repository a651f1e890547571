// The write window of BUFFEREDFILE.
#include "pelikram/lumps/bufferedfile.h"

#include <cstdlib>
#include <cstring>

#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// Positions here are 0-based while file_put counts from 1, hence the + 1; widening to 64 bits
// first keeps the highest 32-bit position from wrapping to 0.
void write_at(BUFFEREDFILE* f, uint32_t pos, const void* data, uint32_t amount) {
  if (amount) file_put(static_cast<int>(f->FH), static_cast<int64_t>(pos) + 1, data, amount);
}

// Writes the window's first `count` bytes at BUFSTART.
void flush_window(BUFFEREDFILE* f, uint32_t count) { write_at(f, f->BUFSTART, f->BUF, count); }

// Before the window receives bytes at `offset`, the bytes between the end of
// the data and `offset` are zeroed: a flush would otherwise write whatever the
// buffer held from an earlier window.
void clear_gap(BUFFEREDFILE* f, uint32_t offset) {
  uint32_t data_end = f->LEN - f->BUFSTART;
  if (offset > data_end) memset(f->BUF + data_end, 0, offset - data_end);
}

// Growing LEN here also restores LEN >= BUFSTART after a write has moved the window; clear_gap and
// the flushes subtract the two as unsigned values and rely on that.
void advance(BUFFEREDFILE* f, uint32_t amount) {
  f->POS += amount;
  if (f->POS > f->LEN) f->LEN = f->POS;
}

}  // namespace

BUFFEREDFILE* BUFFERED_OPEN(const std::string& FILENAME) {
  int fh;
  if (OPENFILE(FILENAME, FOR_OUTPUT, fh) != 0) {
    DEBUG("BufferedFile: Could not open " + FILENAME);
    return nullptr;
  }
  // The zeros from calloc put POS, LEN and BUFSTART at 0: an empty window at the start of the
  // file.
  auto* f = static_cast<BUFFEREDFILE*>(calloc(1, sizeof(BUFFEREDFILE)));
  f->BUF = static_cast<uint8_t*>(malloc(BUFFEREDFILE_WINDOW));
  f->FILENAME = strdup(FILENAME.c_str());
  if (!f->BUF || !f->FILENAME) rt_raise(RTERR_OUT_OF_MEMORY);
  f->FH = static_cast<uint32_t>(fh);
  return f;
}

void BUFFERED_WRITE(BUFFEREDFILE* BFILE, const void* DATABUF, int32_t AMOUNT) {
  BUFFEREDFILE* f = rt_check_ptr(BFILE);
  if (AMOUNT <= 0) return;
  const uint32_t amount = static_cast<uint32_t>(AMOUNT);
  if (f->POS < f->BUFSTART) {
    // The write starts behind the window and runs into it. With BUFSTART 70000, LEN 70500 and 200
    // bytes for 69900, the 500 buffered bytes go out first, the direct write then replaces the
    // first 100 of them, and an empty window starts at 70500.
    if (f->POS + amount > f->BUFSTART) {
      flush_window(f, f->LEN - f->BUFSTART);
      f->BUFSTART = std::max(f->LEN, f->POS + amount);
    }
    write_at(f, f->POS, DATABUF, amount);
  } else if (f->POS + amount > f->BUFSTART + BUFFEREDFILE_WINDOW) {
    clear_gap(f, f->POS - f->BUFSTART);
    // Buffered bytes past POS need no flush: the new data reaches beyond the window's end and
    // replaces them all.
    flush_window(f, f->POS - f->BUFSTART);
    f->BUFSTART = f->POS;
    if (amount < BUFFEREDFILE_WINDOW) {
      memcpy(f->BUF, DATABUF, amount);
    } else {
      write_at(f, f->POS, DATABUF, amount);
      f->BUFSTART = f->POS + amount;
    }
  } else {
    clear_gap(f, f->POS - f->BUFSTART);
    memcpy(f->BUF + (f->POS - f->BUFSTART), DATABUF, amount);
  }
  advance(f, amount);
}

void BUFFERED_PUTC(BUFFEREDFILE* BFILE, uint8_t DATUM) {
  BUFFEREDFILE* f = rt_check_ptr(BFILE);
  if (f->POS < f->BUFSTART) {
    write_at(f, f->POS, &DATUM, 1);
  } else if (f->POS - f->BUFSTART == BUFFEREDFILE_WINDOW) {
    clear_gap(f, BUFFEREDFILE_WINDOW);
    flush_window(f, BUFFEREDFILE_WINDOW);
    f->BUFSTART = f->POS;
    f->BUF[0] = DATUM;
  } else {
    clear_gap(f, f->POS - f->BUFSTART);
    f->BUF[f->POS - f->BUFSTART] = DATUM;
  }
  advance(f, 1);
}

void BUFFERED_SEEK(BUFFEREDFILE* BFILE, uint32_t OFFSET) {
  BUFFEREDFILE* f = rt_check_ptr(BFILE);
  // An OFFSET exactly at the window's end does not count as a jump; the next write flushes and
  // moves the window. After a jump LEN equals OFFSET although nothing has been written there yet.
  if (OFFSET > f->BUFSTART + BUFFEREDFILE_WINDOW) {
    flush_window(f, f->LEN - f->BUFSTART);
    f->POS = f->LEN = f->BUFSTART = OFFSET;
  } else {
    f->POS = OFFSET;
  }
}

uint32_t BUFFERED_TELL(BUFFEREDFILE* BFILE) { return rt_check_ptr(BFILE)->POS; }

void BUFFERED_CLOSE(BUFFEREDFILE* BFILE) {
  BUFFEREDFILE* f = rt_check_ptr(BFILE);
  if (f->BUFSTART < f->LEN) flush_window(f, f->LEN - f->BUFSTART);
  int err = rt_file_close(static_cast<int>(f->FH));
  free(f->BUF);
  free(f->FILENAME);
  free(f);
  // Raised last, so that a failed close still frees the memory.
  if (err) rt_raise(err);
}

}  // namespace pk
