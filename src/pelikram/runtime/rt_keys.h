// Key codes of the run-time layer's console key read.
//
// An ordinary key is its character. A special key (arrows, Home, End, Page
// Up/Down, Insert, Delete, function keys) is two bytes: RT_KEY_EXTENDED and
// the key's keyboard scancode (the numbering of the keyboard table, e.g. 72
// for Up). So rt_key_code(SC_UP) == "\xFF" "H".
//
// Thread safety: constants and a pure function.
#pragma once

#include <string>

namespace pk {

constexpr char RT_KEY_EXTENDED = '\xFF';

// Keyboard scancodes of the special keys the console can report.
// clang-format off
enum RtScancode : int {
  SC_F1 = 59, SC_F2 = 60, SC_F3 = 61, SC_F4 = 62, SC_F5 = 63,
  SC_F6 = 64, SC_F7 = 65, SC_F8 = 66, SC_F9 = 67, SC_F10 = 68,
  SC_HOME = 71, SC_UP = 72, SC_PAGEUP = 73, SC_LEFT = 75, SC_RIGHT = 77,
  SC_END = 79, SC_DOWN = 80, SC_PAGEDOWN = 81, SC_INSERT = 82, SC_DELETE = 83,
  SC_F11 = 87, SC_F12 = 88,
};
// clang-format on

// The two-byte code of a special key.
inline std::string rt_key_code(int scancode) {
  return std::string{RT_KEY_EXTENDED, static_cast<char>(scancode)};
}

}  // namespace pk
