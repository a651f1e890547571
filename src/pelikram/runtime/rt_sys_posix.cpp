// The platform calls of rt_sys.h on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "pelikram/runtime/rt_sys.h"

namespace pk {

// The mode passes through unchanged because "e" is already this C library's own spelling.
FILE* rt_fopen(const char* name, const char* mode) { return fopen(name, mode); }

bool rt_stream_is_directory(FILE* f) {
  struct stat st;
  // A failed fstat ends the test before the unfilled st is read.
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t rt_stream_size(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return st.st_size;
}

int rt_stream_lock(FILE* f, int64_t pos, int64_t size, char kind) {
  struct flock fl {};
  // A kind other than 'r' or 'w' unlocks.
  fl.l_type = kind == 'r' ? F_RDLCK : kind == 'w' ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = size;
  // F_SETLK fails at once where F_SETLKW would wait. The lock belongs to the process, so closing
  // any of its descriptors for the file drops it.
  return fcntl(fileno(f), F_SETLK, &fl) == 0 ? 0 : -1;
}

bool rt_localtime(time_t t, tm* out) { return localtime_r(&t, out) != nullptr; }

const char* rt_strerror(int code, char* buf, size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU form may answer a static string and leave buf untouched, hence the copy below.
  const char* text = strerror_r(code, buf, size);
#else
  const char* text = strerror_r(code, buf, size) == 0 ? buf : nullptr;
#endif
  // glibc answers "Unknown error N" for codes it has no text for.
  if (!text || strncmp(text, "Unknown error", 13) == 0) return nullptr;
  if (text != buf) snprintf(buf, size, "%s", text);
  return buf;
}

}  // namespace pk
