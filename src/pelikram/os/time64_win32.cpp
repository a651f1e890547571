// The 64-bit time entry points over the C library's own 64-bit calls.
#include <sys/stat.h>

#include <cerrno>

#include "pelikram/os/time64.h"

namespace pk {

// Wraps the C library's 64-bit time and status calls, setting EINVAL itself for null arguments.
// The broken-down time is kept per thread and is returned only when the conversion reports 0, so a
// failed call never hands out a stale buffer.
struct tm* _LOCALTIME64(const int64_t* T) {
  static thread_local struct tm result;
  if (!T) {
    errno = EINVAL;
    return nullptr;
  }
  __time64_t t = *T;
  return _localtime64_s(&result, &t) == 0 ? &result : nullptr;
}

int64_t _TIME64(int64_t* TLOC) {
  int64_t now = static_cast<int64_t>(_time64(nullptr));
  if (TLOC) *TLOC = now;
  return now;
}

int32_t _STAT64(const char* FNAME, Stat64* S64) {
  if (!FNAME || !S64) {
    errno = EINVAL;
    return -1;
  }
  struct _stat64 st;
  if (_stat64(FNAME, &st) != 0) return -1;
  S64->dev = static_cast<uint64_t>(st.st_dev);
  S64->ino = st.st_ino;
  S64->mode = st.st_mode;
  S64->nlink = static_cast<uint64_t>(st.st_nlink);
  S64->uid = static_cast<uint32_t>(st.st_uid);
  S64->gid = static_cast<uint32_t>(st.st_gid);
  S64->rdev = static_cast<uint64_t>(st.st_rdev);
  S64->size = st.st_size;
  S64->atime = st.st_atime;
  S64->mtime = st.st_mtime;
  // On Windows this is the creation time, not the last status change as on POSIX.
  S64->ctime = st.st_ctime;
  return 0;
}

}  // namespace pk
