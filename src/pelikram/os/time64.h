// The 64-bit time entry points: local time, the current time and file
// status with times of 64 bits. Every value keeps all 64 bits.
//
// Thread safety: every call may run on any thread; _LOCALTIME64's result is
// the calling thread's own.
#pragma once

#include <cstdint>
#include <ctime>

namespace pk {

// File status with wide fields. Times are seconds since 1970 (UTC).
struct Stat64 {
  uint64_t dev;
  uint64_t ino;
  uint32_t mode;
  uint64_t nlink;
  uint32_t uid;
  uint32_t gid;
  uint64_t rdev;
  int64_t size;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};

// The local time of the 64-bit time at T, in a buffer of the calling thread
// that the next call overwrites; null for a null T or a time the calendar
// cannot hold.
struct tm* _LOCALTIME64(const int64_t* T);

// The current time in seconds since 1970; also stored at TLOC when given.
int64_t _TIME64(int64_t* TLOC);

// The status of FNAME into S64: 0, or -1 with errno set (EINVAL for a null
// argument).
int32_t _STAT64(const char* FNAME, Stat64* S64);

}  // namespace pk
