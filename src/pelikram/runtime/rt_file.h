// Numbered files 1 to 255 over C streams.
//
// Each open file sits in a numbered slot with an operation table; the file
// layer above swaps table entries to watch writes and closes. One global,
// recursive I/O lock guards the slots: take it (RtIoLock) before any other
// lock of the file layer. Positions in the checked calls are 1-based, as the
// file layer's callers count them; 0 means "the current position".
//
// The checked calls (file_get, file_put, ...) raise a run-time error on a bad
// file number or a failed read, write or seek. The raw calls (rt_file_*)
// return an error code instead: 0, RTERR_ILLEGAL_CALL (1) for a number that
// is not open or an operation the file does not allow, RTERR_FILE_NOT_FOUND
// (2) for an open that fails, RTERR_FILE_IO (3) for a failed read, write,
// seek or close.
//
// Text files opened with an encoding (UTF-8, UTF-16, UTF-32) are read and
// written through the library's UTF-8 codec (rt_utf8.h): what cannot be
// decoded reads as U+FFFD, what is no Unicode scalar value is written as
// U+FFFD.
//
// Thread safety: any thread may open and close files; the I/O lock keeps
// the slots consistent. One file number is used by one thread at a time:
// the byte reads take bytes read ahead without the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "pelikram/runtime/rt_error.h"

namespace pk {

constexpr int RT_FILE_MAX = 255;

// True when S holds a zero byte. No system call can take such a string as a
// name: the zero would cut it short, so every layer refuses it first.
inline bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

enum class RtMode { Binary, Input, Output, Append };
enum class RtAccess { Default, Any, Read, Write, ReadWrite };
enum class RtEncoding { Ascii, Utf8, Utf16, Utf32 };

struct RtFile;

// The operation table of an open file. Every operation answers an error code
// (0 on success). Entries may be null when a kind of file lacks them.
struct RtFileOps {
  int (*eof)(RtFile* f);  // 1 at end of file, 0 before it
  int (*close)(RtFile* f);
  int (*seek)(RtFile* f, int64_t pos);  // 0-based
  int (*tell)(RtFile* f, int64_t* pos);
  int (*read)(RtFile* f, void* buf, size_t* len);  // len in: wanted, out: got
  int (*read_wstr)(RtFile* f, std::wstring* out, size_t max_chars);
  int (*write)(RtFile* f, const void* buf, size_t len);
  int (*write_wstr)(RtFile* f, const wchar_t* buf, size_t len);
  int (*lock)(RtFile* f, int64_t pos, int64_t size);
  int (*unlock)(RtFile* f, int64_t pos, int64_t size);
  int (*readline)(RtFile* f, std::string* line);
  int (*readline_wstr)(RtFile* f, std::wstring* line);
  int (*set_width)(RtFile* f, int width);
  int (*flush)(RtFile* f);
};

// One numbered slot. `ops` is null while the slot is free.
struct RtFile {
  int fnum = 0;
  RtFileOps* ops = nullptr;
  FILE* stream = nullptr;
  RtMode mode = RtMode::Binary;
  RtAccess access = RtAccess::Default;
  RtEncoding encoding = RtEncoding::Ascii;
  int64_t pos = 0;  // 0-based position of the next byte read or written
  int last_op = 0;  // 0 none, 1 read, 2 write, 3 stream past `pos`: a switch needs a seek
  int width = 0;
  std::string name;
  // Bytes read ahead from the stream and not yet handed out (plain reads
  // only); the byte reads below take them without a call into the layer.
  // Both null, or equal, when there are none. Owned by the layer.
  const uint8_t* ahead = nullptr;
  const uint8_t* ahead_end = nullptr;
  // What the opener of this slot was given (rt_file_open_slot's open_arg),
  // during the open only; null otherwise.
  void* open_arg = nullptr;
};

// The slots, indexed by file number (0 is never used); null until a number
// is first used. Owned by the layer.
extern RtFile* rt_file_slots[RT_FILE_MAX + 1];

// Opens `filename` into a slot whose mode, access and encoding are set.
using RtOpenFn = int (*)(RtFile* f, const char* filename, size_t filename_len);

// The global I/O lock: recursive, as closing a file re-enters the layer.
// Its state lives in the layer; it meets the standard BasicLockable
// requirements, so std::lock_guard and std::unique_lock work with it too.
class RtIoMutex {
 public:
  void lock();
  void unlock();
};

// The one I/O lock of the process; never destroyed.
RtIoMutex& rt_io_mutex();

// Runs FN once the calling thread no longer holds the I/O lock: at once when
// it does not hold it, else right after its outermost unlock (in the order
// given). For work that may block, such as a message to a peer, which must
// not hold up every file operation of the process meanwhile.
void rt_io_defer(std::function<void()> fn);

// Holds the I/O lock for the life of the object.
class RtIoLock {
 public:
  explicit RtIoLock(RtIoMutex& m) : m_(m) { m_.lock(); }
  ~RtIoLock() { m_.unlock(); }
  RtIoLock(const RtIoLock&) = delete;
  RtIoLock& operator=(const RtIoLock&) = delete;

 private:
  RtIoMutex& m_;
};

// The plain and the encoding-aware open functions, and the operation tables
// they give. The tables are shared by every file of their kind and may be
// changed by the layer above.
int rt_dev_file_open(RtFile* f, const char* filename, size_t filename_len);
int rt_dev_file_open_encod(RtFile* f, const char* filename, size_t filename_len);
extern RtFileOps rt_file_ops;        // plain files
extern RtFileOps rt_file_ops_encod;  // text files in UTF-8/16/32
// The plain close, as it was before anyone replaced the table entry.
int rt_dev_file_close(RtFile* f);
// For openers that open the stream themselves: gives the slot STREAM (which
// the slot then owns) at position 0 and the plain operation table. 0.
int rt_dev_file_adopt(RtFile* f, FILE* stream);

// The slot of a file number, or null when it is out of range or free.
RtFile* rt_file_slot(int fnum);
// Slot access without the "must be open" test (for the layer above).
RtFile* rt_file_slot_raw(int fnum);
// Lowest free file number, or 0 when all 255 are taken. Call under the lock.
int rt_file_free();
// Opens a file into slot `fnum` (from rt_file_free) with the given open
// function, which finds OPEN_ARG in the slot's open_arg; any failure
// answers RTERR_FILE_NOT_FOUND and frees the slot.
int rt_file_open_slot(int fnum, const std::string& filename, RtMode mode, RtAccess access,
                      RtEncoding encoding, RtOpenFn open_fn, void* open_arg = nullptr);
// Plain open into the lowest free number, set in *fnum (0 on failure);
// RTERR_ILLEGAL_CALL when all numbers are taken.
int rt_file_open(const std::string& filename, RtMode mode, RtAccess access, int* fnum,
                 RtEncoding encoding = RtEncoding::Ascii);

// Raw calls: error codes (see the top of this file). pos1 is 1-based; 0
// means the current position.
// Closes the file and frees its number.
int rt_file_close(int fnum);
// Reads len bytes at pos1 into buf; bytes past the end read as zero and
// *got (when given) is the number really read.
int rt_file_get(int fnum, int64_t pos1, void* buf, size_t len, size_t* got = nullptr);
// Writes len bytes at pos1 (a gap past the end reads as zeros).
int rt_file_put(int fnum, int64_t pos1, const void* buf, size_t len);
// One byte at pos1 into *out (0 past the end).
int rt_file_get_byte(int fnum, int64_t pos1, uint8_t* out);
// Moves to pos1 (>= 1).
int rt_file_seek(int fnum, int64_t pos1);
int rt_file_flush(int fnum);
// Whole-range record locks (non-blocking): a range another process holds
// answers RTERR_FILE_IO.
int rt_file_lock(int fnum, int64_t pos1, int64_t size);
int rt_file_unlock(int fnum, int64_t pos1, int64_t size);
// The next line without its line end; RTERR_END_OF_FILE at the end.
int rt_file_line_input(int fnum, std::string* line);
// Writes text, then a line feed when newline.
int rt_file_print(int fnum, const std::string& text, bool newline = true);
int rt_file_set_width(int fnum, int width);
// Wide text: up to max_chars characters; a line; written text. Plain files
// hold single-byte text (characters above 255 written as '?').
int rt_file_wread(int fnum, std::wstring* out, size_t max_chars);
int rt_file_wwrite(int fnum, const std::wstring& text);
int rt_file_wline_input(int fnum, std::wstring* line);

// Checked calls: a failure is a run-time error. Reading past the end of the
// file gives zero bytes; the number of bytes really read is in *got.
// Errors name the caller's line and function.
#define PK_LOC SourceLoc loc = SourceLoc::current()
void file_get(int fnum, int64_t pos1, void* buf, size_t len, size_t* got = nullptr, PK_LOC);
void file_put(int fnum, int64_t pos1, const void* buf, size_t len, PK_LOC);
void file_put(int fnum, int64_t pos1, const std::string& bytes, PK_LOC);
void file_seek(int fnum, int64_t pos1, PK_LOC);
int64_t file_pos(int fnum, PK_LOC);  // 1-based position of the next byte
int64_t file_loc(int fnum, PK_LOC);  // 0-based position, as FB's LOC on binary files
int64_t file_lof(int fnum, PK_LOC);  // length in bytes
// The out-of-line parts of file_eof and file_get_byte.
bool file_eof_slow_path(int fnum, SourceLoc loc);
uint8_t file_get_byte_slow_path(int fnum, int64_t pos1, SourceLoc loc);
// True at the end of the file.
inline bool file_eof(int fnum, PK_LOC) {
  if (fnum >= 1 && fnum <= RT_FILE_MAX) {
    const RtFile* f = rt_file_slots[fnum];
    if (f && f->ahead != f->ahead_end) return false;
  }
  return file_eof_slow_path(fnum, loc);
}
// One byte at `pos1` (0: the current position); 0 past the end.
inline uint8_t file_get_byte(int fnum, int64_t pos1 = 0, PK_LOC) {
  if (fnum >= 1 && fnum <= RT_FILE_MAX) {
    RtFile* f = rt_file_slots[fnum];
    if (f && f->ahead != f->ahead_end && (pos1 == 0 || pos1 - 1 == f->pos)) {
      ++f->pos;
      return *f->ahead++;
    }
  }
  return file_get_byte_slow_path(fnum, pos1, loc);
}
void file_flush(int fnum, PK_LOC);
// The library's one byte-copy loop: reads up to SIZE bytes (SIZE < 0: up
// to the end) of file FROM from FROM_POS1 (0: the current position) in
// pieces of at most 32 KiB and hands each piece to PUT. The position ends
// after the bytes read. Answers their number: fewer than SIZE when FROM
// ends first.
int64_t file_read_pieces(int from, int64_t from_pos1, int64_t size,
                         const std::function<void(const void* data, size_t len)>& put, PK_LOC);
// file_read_pieces into file TO at TO_POS1 (0: its current position).
int64_t file_copy(int from, int64_t from_pos1, int to, int64_t to_pos1, int64_t size, PK_LOC);
bool file_line_input(int fnum, std::string* line, PK_LOC);  // false at end of file
void file_print(int fnum, const std::string& text, bool newline = true, PK_LOC);
#undef PK_LOC

}  // namespace pk
