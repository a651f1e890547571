// The special folders through shell32's SHGetSpecialFolderPathA (looked up
// at start-up), the screen size from the system metrics and the work area.
#include <windows.h>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/desktop.h"
#include "pelikram/os/desktop_internal.h"
#include "pelikram/os/libload.h"

namespace pk {

namespace {

using FnShellFolder = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
// Null until os_lookup_special_folder_query finds the function; read_special_folder answers NO as
// long as it is.
FnShellFolder g_shell_folder = nullptr;

// The system's folder numbers (CSIDL_PERSONAL, CSIDL_DESKTOPDIRECTORY).
constexpr int kCsidlPersonal = 0x0005;
constexpr int kCsidlDesktopDirectory = 0x0010;

}  // namespace

bool os_lookup_special_folder_query() {
  // The library is not freed here, since g_shell_folder points into it.
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (shell)
    g_shell_folder = reinterpret_cast<FnShellFolder>(
        os_library_symbol(reinterpret_cast<void*>(shell), "SHGetSpecialFolderPathA"));
  return g_shell_folder != nullptr;
}

int32_t read_special_folder(int32_t FOLDER, std::string& PATH) {
  const int csidl = FOLDER == FOLDER_PERSONAL  ? kCsidlPersonal
                    : FOLDER == FOLDER_DESKTOP ? kCsidlDesktopDirectory
                                               : -1;
  // -1 marks a FOLDER that is neither of the two known ones.
  if (csidl < 0 || !g_shell_folder) return NO;
  char buf[MAX_PATH + 1] = {};
  // FALSE asks the shell not to create a missing folder; when the call fails, PATH keeps its old
  // value.
  if (!g_shell_folder(nullptr, buf, csidl, FALSE)) return NO;
  PATH = buf;
  return YES;
}

std::vector<std::string> documents_fallbacks() {
  std::vector<std::string> folders;
  const std::string profile = desktop_env("USERPROFILE");
  // With an empty profile these entries would become "\Documents" and "\My Documents", paths at
  // the root of the current drive.
  if (!profile.empty()) {
    folders.push_back(profile + "\\Documents");
    folders.push_back(profile + "\\My Documents");
  }
  folders.push_back("C:\\My Documents");
  folders.push_back(desktop_env("windir") + "\\Desktop");
  return folders;
}

// The backslash matters: "C:" alone means the current directory on that drive.
std::string documents_last_resort() { return "C:\\"; }

void os_get_screen_size(int32_t& wide, int32_t& high) {
  wide = GetSystemMetrics(SM_CXSCREEN);
  high = GetSystemMetrics(SM_CYSCREEN);
  PK_REPORT(errInfo, "get_screen_size: true screen size %dx%d", wide, high);
  RECT area;
  if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    // right and bottom lie just past the area, so the plain difference is the size: left 60 and
    // right 1920 give 1860.
    wide = area.right - area.left;
    high = area.bottom - area.top;
  } else {
    // wide and high still hold the full screen size here.
    PK_REPORT(errError, "get_screen_size failed: %s", win_error_str(-1));
  }
}

}  // namespace pk
