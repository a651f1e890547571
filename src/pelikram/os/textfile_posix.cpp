// Small text files read with plain system calls.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "pelikram/os/textfile.h"

namespace pk {

std::string os_read_text_file(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

}  // namespace pk
