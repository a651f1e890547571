// Whole-file locks with LockFileEx over the range of all 32 bits, without
// waiting.
#include <io.h>
#include <windows.h>

#include "pelikram/os/file_locks_internal.h"

namespace pk {

namespace {

HANDLE handle_of(FILE* fh) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fh))); }

constexpr DWORD kWholeFile = 0xFFFFFFFFu;

// The system answers a lock another holder has with a lock violation, or
// with "pending" for a handle opened for overlapped use.
bool lock_is_busy(DWORD err) { return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING; }

}  // namespace

bool os_lock_handle_valid(FILE* fh, int* err) {
  if (fh && handle_of(fh) != INVALID_HANDLE_VALUE) return true;
  *err = ERROR_INVALID_HANDLE;
  return false;
}

LockTry os_try_lock_whole_file(FILE* fh, bool exclusive, int* err) {
  OVERLAPPED ov{};
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(handle_of(fh), flags, 0, kWholeFile, 0, &ov)) return LockTry::Locked;
  DWORD code = GetLastError();
  *err = static_cast<int>(code);
  return lock_is_busy(code) ? LockTry::Busy : LockTry::Failed;
}

void os_unlock_whole_file(FILE* fh) {
  OVERLAPPED ov{};
  UnlockFileEx(handle_of(fh), 0, kWholeFile, 0, &ov);
}

// Windows has no query for a lock: try to take one that would conflict,
// and give it back at once.
bool os_file_is_locked(const std::string& name, bool writable) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (writable ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  bool locked = !LockFileEx(h, flags, 0, kWholeFile, 0, &ov);
  if (!locked) UnlockFileEx(h, 0, kWholeFile, 0, &ov);
  CloseHandle(h);
  return locked;
}

}  // namespace pk
