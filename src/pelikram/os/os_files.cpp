// POSIX back end of the file identity and removal calls.
#include "pelikram/os/os_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pelikram/os/fs.h"

namespace pk {

bool os_same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool os_remove_file(const std::string& path) {
  return os_delete_file(path) == 0 || errno == ENOENT;
}

}  // namespace pk
