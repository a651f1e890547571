// OPENFILE: the one way the library opens files.
//
// Besides opening, it validates the open flags, records every open file in a
// table by file number, keeps up to four lazily closed files open for cheap
// reopening, consults an optional open filter (hook, leave alone, deny,
// hide), watches writes to hooked files, and logs the six most recently
// opened names for crash reports.
//
// Any thread may open and close files. Lock order: the run-time I/O lock
// first, then the open-file table's mutex, which is never held while a file
// is being closed.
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

// Opens `filename`; answers a run-time error code (0, 1 or 2) and sets fnum
// to the file number (0 on failure).
int OPENFILE(const std::string& filename, int32_t openbits, int& fnum);
// Closes lazily when allowed, otherwise really.
int lazyclose(int fnum);
void close_lazy_files();
void set_OPEN_hook(FnOpenCallback lumpfile_filter, bool lump_writes_allowed,
                   bool lazyclose_allowed, void* channel);
void clear_OPEN_hook();
void dump_openfiles();
std::string get_fb_filename(int fnum);
// The part of `filename` after its last "/" or "\".
const char* trimpath(const char* filename);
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
// file's name: send_lump_modified_msg (files/notices.h) unless replaced.
using FnChangeNotice = void (*)(const std::string& filename);
void set_change_notice_sender(FnChangeNotice sender);

// The open-file log: the six most recently opened names and their times.
constexpr int RECENT_FILES_COUNT = 6;
extern std::string RECENT_FILES[RECENT_FILES_COUNT];
extern double RECENT_FILE_TIMES[RECENT_FILES_COUNT];

// Internal operations, exposed for the lump layer.
int lump_file_opener(RtFile* handle, const char* filename, size_t filename_len);
int file_wrapper_close(RtFile* handle);
int file_wrapper_write(RtFile* handle, const void* value, size_t valuelen);

}  // namespace pk
