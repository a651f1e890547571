// The 64-bit time entry points over the system's own 64-bit calls.
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "pelikram/os/time64.h"

namespace pk {

struct tm* _LOCALTIME64(const int64_t* T) {
  static thread_local struct tm result;
  if (!T) {
    errno = EINVAL;
    return nullptr;
  }
  // time_t is 32 bits in the web build: a time it cannot hold has no
  // calendar date there.
  time_t t = static_cast<time_t>(*T);
  if (static_cast<int64_t>(t) != *T) {
    errno = EOVERFLOW;
    return nullptr;
  }
  return localtime_r(&t, &result);
}

int64_t _TIME64(int64_t* TLOC) {
  int64_t now = static_cast<int64_t>(time(nullptr));
  if (TLOC) *TLOC = now;
  return now;
}

int32_t _STAT64(const char* FNAME, Stat64* S64) {
  if (!FNAME || !S64) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (stat(FNAME, &st) != 0) return -1;
  S64->dev = st.st_dev;
  S64->ino = st.st_ino;
  S64->mode = st.st_mode;
  S64->nlink = st.st_nlink;
  S64->uid = st.st_uid;
  S64->gid = st.st_gid;
  S64->rdev = st.st_rdev;
  S64->size = st.st_size;
  // Only whole seconds are kept; the nanosecond part is dropped.
  S64->atime = st.st_atim.tv_sec;
  S64->mtime = st.st_mtim.tv_sec;
  S64->ctime = st.st_ctim.tv_sec;
  return 0;
}

}  // namespace pk
