// The user's documents folder and the size of the screen.
//
// Folders come from the XDG user directories: the environment variable
// (XDG_DOCUMENTS_DIR, XDG_DESKTOP_DIR) when set, else the entry of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), where
// "$HOME/..." means a folder under the home directory.
//
// The screen is the X display named by DISPLAY, through the X library
// (libX11.so.6) loaded when first needed; the usable area is the work area
// the window manager publishes (_NET_WORKAREA of the current desktop).
// Without a display (DISPLAY unset, the library missing, or the display
// refusing the connection) the size is 0 x 0 and the failure is reported.
//
// On Windows the folders come from shell32's SHGetSpecialFolderPathA and
// the screen from the system metrics and the work area.
//
// Thread safety: os_get_documents_dir may run on any thread (it reads the
// environment, which must not change meanwhile); os_get_screen_size belongs
// to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// FOLDER of read_special_folder.
constexpr int32_t FOLDER_PERSONAL = 5;  // the user's documents
constexpr int32_t FOLDER_DESKTOP = 16;

// The special-folder query that SHGETSPECIALFOLDERPATHA points to: YES with
// PATH set when the folder is configured (whether or not it exists), else NO.
int32_t read_special_folder(int32_t FOLDER, std::string& PATH);

// The first existing directory of: the documents folder, the desktop folder
// (both through SHGETSPECIALFOLDERPATHA when os_init set it; a configured
// folder that does not exist is logged as "CSIDL_PERSONAL directory doesn't
// exist: <path>" or "CSIDL_DESKTOPDIRECTORY doesn't exist: <path>"),
// $HOME/Documents, $HOME; else "/" unchecked. On Windows after the special
// folders: %USERPROFILE%\Documents, %USERPROFILE%\My Documents,
// C:\My Documents, %windir%\Desktop; else "C:\" unchecked.
std::string os_get_documents_dir();

// Sets wide and high to the usable screen area in pixels. Reports the full
// screen size at errInfo ("get_screen_size: true screen size WxH"); when the
// work area cannot be had, reports "get_screen_size failed: <reason>" at
// errError and keeps the full size (0 x 0 without a display).
void os_get_screen_size(int32_t& wide, int32_t& high);

}  // namespace pk
