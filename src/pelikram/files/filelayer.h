// OPENFILE: the one way the library opens files.
//
// Besides opening, it validates the open flags, records every open file in a
// table by file number, keeps up to four lazily closed files open for cheap
// reopening, consults an optional open filter (hook, leave alone, deny,
// hide), watches writes to hooked files, and logs the six most recently
// opened names for crash reports.
//
// Files are closed with rt_file_close or lazyclose; the caller owns a file
// number from a successful open until it closes it.
//
// Thread safety: any thread may open and close files. Lock order: the
// run-time I/O lock first, then the open-file table's mutex, which is never
// held while a file is being closed. The hook settings and the open-file
// log are process-wide; set the hook from one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_file.h"

namespace pk {

enum OPENBits : int32_t {
  OR_ERROR = 0x1,
  FOR_BINARY = 0x10000,
  FOR_INPUT = 0x20000,
  FOR_OUTPUT = 0x40000,
  FOR_APPEND = 0x80000,
  FOR_BITMASK = 0xF0000,
  ACCESS_ANY = 0x100000,
  ACCESS_READ = 0x200000,
  ACCESS_WRITE = 0x400000,
  ACCESS_READ_WRITE = 0x800000,
  ACCESS_BITMASK = 0xF00000,
  ENCODING_ASCII = 0x1000000,
  ENCODING_UTF8 = 0x2000000,
  ENCODING_UTF16 = 0x4000000,
  ENCODING_UTF32 = 0x8000000,
  ENCODING_BITMASK = 0xF000000,
  SAVE_OPENBITS_MASK = 0xFFF0000,
  // With FOR_BINARY | ACCESS_WRITE or FOR_OUTPUT (no encoding): the file is
  // written as a replacement (os/replace_file.h) and takes the place of the
  // old one only when it is really closed without a failure; until then,
  // and after a failed write, flush or close, the old file stays as it was.
  // Opening one really closes every lazily closed file (which would go on
  // reading the replaced file); such a file is never closed lazily.
  REPLACE_FILE = 0x10000000,
};

enum FilterActionEnum : int32_t { HOOK = 1, DONT_HOOK = 2, DENY = 3, HIDE = 4 };

struct FileInfo {
  std::string name;
  bool hooked = false;
  bool dirty = false;
  bool reported_error = false;
  int32_t openbits = 0;
  int32_t in_use = 0;
};

// The open filter: (file name, writable, writes_allowed) with booleans as
// -1/0, answering a FilterActionEnum.
using FnOpenCallback = FilterActionEnum (*)(const std::string& filename, int writable,
                                            int writes_allowed);

// Opens `filename`; answers a run-time error code and sets fnum to the file
// number (0 on failure). 1: bad flags (reported at errShowBug), a filter's
// DENY, no free number; 2: the file cannot be opened (silent unless
// OR_ERROR is given: then "Couldn't open file %s: <the system's reason>" at
// errShowError) or the filter hides it. An invalid filter answer is fatal.
int OPENFILE(const std::string& filename, int32_t openbits, int& fnum);
// Closes a file opened with REPLACE_FILE without replacing anything: the
// old file stays and the new bytes are thrown away. Any other file is
// simply closed. Answers the close's error code.
int abandon_file(int fnum);
// Closes lazily when allowed (the file stays open for a reopen with the
// same flags), otherwise really; answers an error code. A second close of a
// lazily closed file is reported at errBug and answers 1.
int lazyclose(int fnum);
// Really closes every lazily closed file.
void close_lazy_files();
// Installs the open filter and the settings, then really closes every
// lazily closed file. A null filter opens every file plainly.
void set_OPEN_hook(FnOpenCallback lumpfile_filter, bool lump_writes_allowed, bool lazyclose_allowed,
                   void* channel);
// Allows writes and lazy closing again and forgets the channel; the filter
// stays.
void clear_OPEN_hook();
// Lists the table through the debug channel (errDebug).
void dump_openfiles();
// The name recorded for fnum, or "<Non-OPENFILE file>".
std::string get_fb_filename(int fnum);
// The part of `filename` after its last "/" or "\" (no copy: a pointer
// into filename).
const char* trimpath(const char* filename);
// Records an open in the open-file log (the six most recent names).
void log_openfile(const char* FILENAME);

// Hook settings and state, for the layers that send change notices.
FnOpenCallback get_OPEN_hook();
bool lump_writes_allowed();
bool lazyclose_allowed();
void* lump_updates_channel();
int num_lazy_files();
// A copy of the table entry of `fnum`; false when there is none.
bool get_fileinfo(int fnum, FileInfo* out);

// The change notice sent when a dirty hooked file is closed, called with the
// file's name: send_lump_modified_msg (files/notices.h) unless replaced. It
// is sent after the file's data is written (a replacement: in place), and
// never while the calling thread holds the I/O lock (rt_io_defer): a peer
// that stops reading holds up only the thread that writes to it.
using FnChangeNotice = void (*)(const std::string& filename);
void set_change_notice_sender(FnChangeNotice sender);

// The open-file log: the six most recently opened names and their times.
constexpr int RECENT_FILES_COUNT = 6;
extern std::string RECENT_FILES[RECENT_FILES_COUNT];
extern double RECENT_FILE_TIMES[RECENT_FILES_COUNT];
// Slot IDX of the log copied for a crash handler, which must never wait:
// the name (cut to RECENT_FILE_NAME_MAX - 1 bytes, NUL-terminated) into BUF,
// which holds RECENT_FILE_NAME_MAX bytes, and its open time. The copy is
// made under the log's lock, taken only when free, so another thread
// logging an open meanwhile can neither tear the name nor free it under the
// reader. False for an unused slot or when the lock is taken.
constexpr size_t RECENT_FILE_NAME_MAX = 512;
bool recent_file_snapshot(int IDX, char* BUF, double* OPENTIME);

// Internal operations, exposed for the lump layer.
// Opens plainly and gives the slot the hooked-file operation table.
int lump_file_opener(RtFile* handle, const char* filename, size_t filename_len);
// The close of every OPENFILE file: removes its table entry, closes (a
// replacing file takes its target's place), then sends the change notice of
// a dirty hooked file. Answers the close's error
// code (RTERR_FILE_IO when the last bytes cannot be written), or
// RTERR_ILLEGAL_CALL for a close after lazyclose.
int file_wrapper_close(RtFile* handle);
// The write of hooked files: marks the file dirty and writes, or refuses
// (RTERR_ILLEGAL_CALL, reported once per file) while writes are not allowed.
int file_wrapper_write(RtFile* handle, const void* value, size_t valuelen);

}  // namespace pk
