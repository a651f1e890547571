// File replacement's shared part: the record of temporary files removed at
// exit, the writes and the order of the commit. Opening, the rename and the
// clean-up are the system's (replace_file_posix.cpp, replace_file_win32.cpp).
#include "pelikram/os/replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "pelikram/os/fs_internal.h"
#include "pelikram/os/pending_removal.h"
#include "pelikram/os/replace_file_internal.h"

namespace pk {

namespace {

// The names of temporary files that unfinished replacements hold, removed
// at exit: a run-time error ends the process in the middle of a write.
// Never destroyed, so the exit handler can still use them.
struct PendingTemps {
  std::mutex mutex;
  std::set<std::string> names;
};
PendingTemps& pending() {
  static PendingTemps* p = new PendingTemps;
  return *p;
}

void remove_pending_at_exit() {
  PendingTemps& p = pending();
  std::lock_guard<std::mutex> lock(p.mutex);
  for (const std::string& name : p.names) (void)os_fs_system_calls().unlink(name.c_str());
  p.names.clear();
}

size_t last_separator(const std::string& path) { return path.find_last_of(kOsPathSeparators); }

}  // namespace

void replace_hold_temp(const std::string& path, int fd) {
  static std::once_flag registered;
  std::call_once(registered, [] { atexit(remove_pending_at_exit); });
  PendingTemps& p = pending();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.names.insert(path).second) (void)pending_removal_hold(path.c_str(), fd);
}

void replace_release_temp(const std::string& path) {
  PendingTemps& p = pending();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.names.erase(path)) pending_removal_release(path.c_str());
}

std::string replace_directory_of(const std::string& path) {
  size_t sep = last_separator(path);
  if (sep == std::string::npos) return ".";
  if (sep == 0) return path.substr(0, 1);
  return path.substr(0, sep);
}

std::string replace_in_folder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && std::strchr(kOsPathSeparators, folder.back())) return folder + name;
  return folder + kOsPathSeparators[0] + name;
}

std::string replace_temp_prefix(const std::string& path) {
  size_t sep = last_separator(path);
  const std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  return "." + base.substr(0, 64) + ".";
}

FileReplacement::~FileReplacement() { abandon(); }

int FileReplacement::write(const void* data, size_t len) {
  if (fd_ < 0) return EBADF;
  const char* p = static_cast<const char*>(data);
  while (len > 0 && !error_) {
    ssize_t n = os_fs_calls.write(fd_, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return error_;
}

int FileReplacement::commit() {
  if (fd_ < 0) return error_ ? error_ : EBADF;
  int err = error_;
  const bool in_place_now = in_place();
  const bool durable = !in_folder_;
  if (!err && durable && os_fs_calls.sync(fd_) != 0) {
    // Devices and FIFOs have nothing to put on a disk.
    if (!(in_place_now && (errno == EINVAL || errno == EROFS || errno == ENOTSUP || errno == EBADF)))
      err = errno;
  }
  if (os_fs_calls.close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (!err && !in_place_now) {
    err = rename_into_place();
    if (!err) {
      replace_release_temp(held_path());
      temp_.clear();
    }
  }
  error_ = err;
  abandon();
  return err;
}

}  // namespace pk
