// Removal of a file; the identity of two names is the system's
// (os_files_posix.cpp, os_files_win32.cpp).
#include "pelikram/os/os_files.h"

#include <cerrno>

#include "pelikram/os/fs.h"

namespace pk {

bool os_remove_file(const std::string& path) {
  return os_delete_file(path) == 0 || errno == ENOENT;
}

}  // namespace pk
