// Windows side of pending removal: a console control handler that closes
// and deletes the files held, then lets the system's handler end the
// process. It runs on a thread of its own while the others go on: their
// writes to a closed handle fail, and the process ends right after.
#include <io.h>
#include <windows.h>

#include "pelikram/os/pending_removal.h"
#include "pelikram/os/pending_removal_internal.h"

namespace pk {

namespace {

BOOL WINAPI on_console_event(DWORD event) { return pending_removal_on_console_event(event); }

}  // namespace

int pending_removal_on_console_event(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: pending_removal_remove_all(); break;
    default: break;
  }
  return FALSE;  // the next handler, the system's, ends the process
}

void pending_removal_install_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }

intptr_t pending_removal_handle_of(int fd) { return fd >= 0 ? _get_osfhandle(fd) : -1; }

void pending_removal_remove_file(const char* path, intptr_t handle) {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
  DeleteFileA(path);
}

void pending_removal_on_signal(int) {}

}  // namespace pk
