// Fuzzes the reader of the user's folder settings (user-dirs.dirs, a file
// the user may edit by hand) and of the mount table: a folder that is found
// is always an absolute path without a trailing slash, and every mount entry
// has its three fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelikram/os/desktop_internal.h"
#include "pelikram/os/drives_internal.h"

using namespace pk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR"}) {
    std::string path;
    if (parse_user_dirs(text, name, "/home/user", &path)) {
      if (path.empty() || path[0] != '/') abort();
      if (path.size() > 1 && path.back() == '/') abort();
    }
  }
  for (const MountEntry& e : parse_mount_table(text)) {
    if (e.fstype.empty() || e.mountpoint.empty() || e.source.empty()) abort();
    if (is_real_file_system(e)) (void)mount_at(parse_mount_table(text), e.mountpoint);
  }
  return 0;
}
