// The platform side of error reporting on Windows: system error texts
// through FormatMessageA, and the error message box through MessageBoxA when
// the process has no console to print on.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "pelikram/base/debug.h"

namespace pk {

const char* win_error_str(int errcode) {
  static char buf[256];
  const DWORD code = errcode == -1 ? GetLastError() : static_cast<DWORD>(errcode);
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buf, sizeof buf, nullptr);
  if (n == 0) {
    snprintf(buf, sizeof buf, "error 0x%x; FormatMessage failed: error 0x%lx",
             static_cast<unsigned>(code), static_cast<unsigned long>(GetLastError()));
  }
  size_t len = strlen(buf);
  while (len > 0 && (buf[len - 1] == '\r' || buf[len - 1] == '\n')) buf[--len] = 0;
  return buf;
}

namespace {

// A console program started from a console, or with its standard error
// sent to a file or pipe (a test, a script), reports there as on POSIX; a
// box would wait for a click nobody gives. Only a program without any
// standard error shows the modal box.
bool has_stderr() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void error_message_box(const char* MSG_) {
  if (has_stderr()) {
    fprintf(stderr, "PELIKRAM Error\n%s\n", MSG_ ? MSG_ : "");
    fflush(stderr);
    return;
  }
  MessageBoxA(nullptr, MSG_ ? MSG_ : "", "PELIKRAM Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace pk
