// Whole-file locks as open-file-description record locks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pelikram/os/file_locks_internal.h"

namespace pk {

namespace {

// The whole file: from 0 to whatever end it has now or will have.
struct flock whole_file(short type) {
  // Zeroing the whole struct also sets l_pid to 0, which the F_OFD_ commands demand; otherwise
  // they fail with EINVAL.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

// A try broken off by a signal counts as busy, so lock_file_base naps and tries again instead of
// reporting a failure.
bool lock_is_busy(int err) { return err == EAGAIN || err == EACCES || err == EINTR; }

}  // namespace

bool os_lock_handle_valid(FILE* fh, int* err) {
  if (fh && fileno(fh) >= 0) return true;
  *err = EBADF;
  return false;
}

LockTry os_try_lock_whole_file(FILE* fh, bool exclusive, int* err) {
  struct flock fl = whole_file(exclusive ? F_WRLCK : F_RDLCK);
  if (fcntl(fileno(fh), F_OFD_SETLK, &fl) == 0) return LockTry::Locked;
  *err = errno;
  return lock_is_busy(*err) ? LockTry::Busy : LockTry::Failed;
}

void os_unlock_whole_file(FILE* fh) {
  struct flock fl = whole_file(F_UNLCK);
  fcntl(fileno(fh), F_OFD_SETLK, &fl);
}

bool os_file_is_locked(const std::string& name, bool writable) {
  // O_NONBLOCK keeps the open from hanging when the name is a fifo without a writer.
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct flock fl = whole_file(writable ? F_WRLCK : F_RDLCK);
  // The query overwrites l_type: F_UNLCK when the lock could be had, else the type of the lock in
  // the way.
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return locked;
}

}  // namespace pk
