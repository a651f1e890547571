// Console keys on Windows: key events from the console input
// (GetNumberOfConsoleInputEvents, ReadConsoleInputW); standard input that
// is no console (a pipe, a file) gives bytes, decoded as a terminal's.
#include <windows.h>

#include <string>

#include "pelikram/os/console.h"
#include "pelikram/os/console_internal.h"
#include "pelikram/runtime/rt_keys.h"

namespace pk {

namespace {

// Keys that only change others (and locks): no key of their own.
bool is_modifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT:
    case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

std::string utf8_of(wchar_t ch) {
  char out[8];
  int n = WideCharToMultiByte(CP_UTF8, 0, &ch, 1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

// A pressed key as the run-time layer's key text: its character, or the
// two-byte code of its scancode (the same set-1 scancodes the terminal's
// sequences are decoded to). Empty for events that are no key.
std::string key_of(const INPUT_RECORD& rec) {
  if (rec.EventType != KEY_EVENT) return "";
  const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
  if (!k.bKeyDown || is_modifier(k.wVirtualKeyCode)) return "";
  if (k.uChar.UnicodeChar != 0) return utf8_of(k.uChar.UnicodeChar);
  return rt_key_code(k.wVirtualScanCode);
}

// Keys of a console input: waits for events and reads one at a time.
std::string read_console(HANDLE in) {
  for (;;) {
    if (WaitForSingleObject(in, INFINITE) != WAIT_OBJECT_0) return "";
    DWORD events = 0;
    if (!GetNumberOfConsoleInputEvents(in, &events)) return "";
    if (events == 0) continue;
    INPUT_RECORD rec;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &rec, 1, &n) || n == 0) return "";
    std::string key = key_of(rec);
    if (!key.empty()) return key;
  }
}

// Bytes of standard input when it is no console. A pipe is watched for up
// to the time-out; other handles are read at once.
ConsoleRead read_more(std::string& buf, int timeout_ms) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!in || in == INVALID_HANDLE_VALUE) return ConsoleRead::END;
  if (timeout_ms >= 0 && GetFileType(in) == FILE_TYPE_PIPE) {
    DWORD waited = 0;
    for (;;) {
      DWORD avail = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) return ConsoleRead::END;
      if (avail > 0) break;
      if (waited >= static_cast<DWORD>(timeout_ms)) return ConsoleRead::TIMEOUT;
      Sleep(5);
      waited += 5;
    }
  }
  char tmp[64];
  DWORD n = 0;
  if (!ReadFile(in, tmp, sizeof tmp, &n, nullptr) || n == 0) return ConsoleRead::END;
  buf.append(tmp, n);
  return ConsoleRead::DATA;
}

}  // namespace

std::string os_read_console_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) return read_console(in);
  return next_key_from_bytes(read_more);
}

}  // namespace pk
