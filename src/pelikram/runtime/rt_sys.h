// The C-library calls whose names or forms differ between the POSIX C
// library and the Windows one (mingw-w64's msvcrt): stdio without the
// stream's own lock, the single-thread test, stream opening, size and
// locks, thread-safe local time and error texts. The library above the
// run-time layer calls these instead of the platform's own names; the
// out-of-line ones live in rt_sys_posix.cpp and rt_sys_win32.cpp. The web
// build (emscripten's C library, a POSIX one) differs only in the
// single-thread test and the mutex: it has no threads.
// Not installed: it names platform headers, and hosts have no use for it.
// Thread safety: as the C library's calls they stand for; the unlocked
// stdio calls need the caller to own the stream (the run-time layer's I/O
// lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#if defined(__EMSCRIPTEN__)
#include <stdio_ext.h>
#elif !defined(_WIN32)
#include <stdio_ext.h>
#include <sys/single_threaded.h>

#include <mutex>
#endif

namespace pk {

#if defined(_WIN32)
inline int rt_getc_unlocked(FILE* f) { return _getc_nolock(f); }
// msvcrt has no unlocked block calls; its stream lock is cheap beside them.
inline size_t rt_fread_unlocked(void* p, size_t size, size_t n, FILE* f) {
  return fread(p, size, n, f);
}
inline size_t rt_fwrite_unlocked(const void* p, size_t size, size_t n, FILE* f) {
  return fwrite(p, size, n, f);
}
inline int rt_ferror_unlocked(FILE* f) { return ferror(f); }
inline void rt_clearerr_unlocked(FILE* f) { clearerr(f); }
// The Windows C library keeps no such flag: locks are always taken.
inline bool rt_single_threaded() { return false; }
// The size of the stream's buffer; 0 before it has one.
inline size_t rt_stream_buffer_size(FILE* f) { return static_cast<size_t>(f->_bufsiz); }
#else
inline int rt_getc_unlocked(FILE* f) { return getc_unlocked(f); }
inline size_t rt_fread_unlocked(void* p, size_t size, size_t n, FILE* f) {
  return fread_unlocked(p, size, n, f);
}
inline size_t rt_fwrite_unlocked(const void* p, size_t size, size_t n, FILE* f) {
  return fwrite_unlocked(p, size, n, f);
}
inline int rt_ferror_unlocked(FILE* f) { return ferror_unlocked(f); }
inline void rt_clearerr_unlocked(FILE* f) { clearerr_unlocked(f); }
#if defined(__EMSCRIPTEN__)
// The web build has no threads (a page would need cross-origin isolation
// for them).
inline bool rt_single_threaded() { return true; }
#else
inline bool rt_single_threaded() { return __libc_single_threaded; }
#endif
inline size_t rt_stream_buffer_size(FILE* f) { return __fbufsize(f); }
#endif

// A mutex that is constant-initialised and trivially destroyed, so that
// locks in static storage work from static constructors and destructors:
// std::mutex on POSIX, a slim reader/writer lock on Windows (where
// std::mutex is neither), nothing in the web build (no threads there;
// emscripten's std::mutex is not trivially destroyed either).
#if defined(__EMSCRIPTEN__)
class RtMutex {
 public:
  constexpr RtMutex() = default;
  void lock() {}
  void unlock() {}
};
#elif defined(_WIN32)
class RtMutex {
 public:
  constexpr RtMutex() = default;
  void lock();
  void unlock();

 private:
  void* word_ = nullptr;  // an SRWLOCK, which is one pointer
};
#else
using RtMutex = std::mutex;
#endif

// fopen with the mode letters of POSIX: "e" (not inherited by child
// processes) is translated where the C library spells it otherwise.
// Answers null with errno set, as fopen does; the caller fcloses.
FILE* rt_fopen(const char* name, const char* mode);

// Whether an open stream is a directory (stdio opens them for reading on
// POSIX). False when it cannot tell.
bool rt_stream_is_directory(FILE* f);

// The size in bytes of the file under an open stream, or -1 with errno.
int64_t rt_stream_size(FILE* f);

// Locks or unlocks `size` bytes from byte `pos` of a stream's file without
// waiting: kind 'r' shared, 'w' exclusive, 'u' unlock. A size of 0 means
// "to the end of the file": on POSIX every byte from `pos` on; on Windows
// up to byte 4,294,967,295 (where the whole-file locks end), or, from a
// position at or past it, up to the last byte a range can reach. Answers 0,
// or -1 when the range is held by another process or the call failed.
int rt_stream_lock(FILE* f, int64_t pos, int64_t size, char kind);

// The broken-down local time of `t` into *out. False when it has none.
bool rt_localtime(time_t t, tm* out);

// The C library's text of errno value `code` copied into `buf` (`size`
// bytes), or null when it has no text for it.
const char* rt_strerror(int code, char* buf, size_t size);

}  // namespace pk
