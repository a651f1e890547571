// Memory counters from the process file system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pelikram/base/boolean.h"
#include "pelikram/os/memory.h"
#include "pelikram/os/memory_internal.h"

namespace pk {

namespace {

bool read_small_file(const char* path, std::string* out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  // Files under /proc report no useful size, so the text is read in chunks until read returns 0.
  ssize_t n;
  out->clear();
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  // close may overwrite errno, and the caller needs the value read left.
  int err = errno;
  close(fd);
  errno = err;
  return n == 0;
}

}  // namespace

int32_t read_process_memory_counters(ProcessMemoryCounters* counters) {
  std::string text;
  if (!counters) {
    errno = EINVAL;
    return NO;
  }
  if (!read_small_file("/proc/self/status", &text)) return NO;
  if (!parse_memory_status(text, counters)) {
    // Must be set after the parse, because field_bytes resets errno to 0 and a missing line leaves
    // no error.
    errno = ENODATA;
    return NO;
  }
  return YES;
}

}  // namespace pk
