// The platform side of error reporting on POSIX: system error texts come
// from the C library, and the error message box is its title and text on
// standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pelikram/base/debug.h"
#include "pelikram/runtime/rt_sys.h"

namespace pk {

const char* win_error_str(int errcode) {
  static char buf[256];
  int code = errcode == -1 ? errno : errcode;
  char tmp[256];
  errno = 0;
  if (const char* text = rt_strerror(code, tmp, sizeof tmp)) {
    snprintf(buf, sizeof buf, "%s", text);
  } else {
    snprintf(buf, sizeof buf, "error 0x%x; FormatMessage failed: error 0x%lx",
             static_cast<unsigned>(code), static_cast<unsigned long>(errno ? errno : EINVAL));
  }
  size_t n = strlen(buf);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[--n] = 0;
  return buf;
}

void error_message_box(const char* MSG_) {
  fprintf(stderr, "PELIKRAM Error\n%s\n", MSG_ ? MSG_ : "");
  fflush(stderr);
}

}  // namespace pk
