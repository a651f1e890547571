// The platform calls of rt_sys.h on Windows (mingw-w64's msvcrt).
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pelikram/runtime/rt_sys.h"

namespace pk {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

void RtMutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&word_)); }

void RtMutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&word_)); }

FILE* rt_fopen(const char* name, const char* mode) {
  // msvcrt spells "not inherited" as "N" and refuses the POSIX "e". Files
  // are always binary: the library writes the line ends it means, as on
  // POSIX, and a text-mode read would stop at a Ctrl-Z byte.
  std::string m;
  for (const char* p = mode; *p; ++p) m += *p == 'e' ? 'N' : *p;
  if (m.find('b') == std::string::npos) m += 'b';
  return fopen(name, m.c_str());
}

bool rt_stream_is_directory(FILE* f) {
  struct _stati64 st;
  return _fstati64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

int64_t rt_stream_size(FILE* f) {
  struct _stati64 st;
  if (_fstati64(_fileno(f), &st) != 0) return -1;
  return st.st_size;
}

namespace {

// The end of a lock "to the end of the file": byte 4,294,967,295, where the
// whole-file locks end too, so that the two meet every range below it.
constexpr uint64_t kLockLimit = 0xFFFFFFFFull;

// The length of a range from POS to kLockLimit; from a position at or past
// the limit, to the last byte the system can count without the range
// wrapping past 2^64, which it refuses.
uint64_t to_the_end(int64_t pos) {
  const auto start = static_cast<uint64_t>(pos);
  return start < kLockLimit ? kLockLimit - start : ~0ull - start;
}

}  // namespace

int rt_stream_lock(FILE* f, int64_t pos, int64_t size, char kind) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return -1;
  const uint64_t len = size > 0 ? static_cast<uint64_t>(size) : to_the_end(pos);
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  const DWORD lo = static_cast<DWORD>(len), hi = static_cast<DWORD>(len >> 32);
  BOOL ok;
  if (kind == 'u') {
    ok = UnlockFileEx(h, 0, lo, hi, &ov);
  } else {
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == 'w' ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    ok = LockFileEx(h, flags, 0, lo, hi, &ov);
  }
  return ok ? 0 : -1;
}

bool rt_localtime(time_t t, tm* out) { return localtime_s(out, &t) == 0; }

const char* rt_strerror(int code, char* buf, size_t size) {
  if (strerror_s(buf, size, code) != 0) return nullptr;
  // msvcrt answers "Unknown error" for codes it has no text for.
  if (strncmp(buf, "Unknown error", 13) == 0) return nullptr;
  return buf;
}

}  // namespace pk
