// Console keys and the names of key codes.
#include "pelikram/startup/keys.h"

#include "pelikram/os/console.h"

namespace pk {

namespace {

// clang-format off
constexpr int kKeyboardFirst = -9;
constexpr int kKeyboardLast = 121;
// Indexed by K + 9: code -9 is entry 0, code 0 is entry 9 and code 121 is entry 130. An empty
// string marks a code without a name. The size comes from the two bounds, so a dropped entry would
// shift the later names and leave a null pointer at the end, which std::string cannot take.
constexpr const char* kKeyboardNames[kKeyboardLast - kKeyboardFirst + 1] = {
    // -9 .. -1: the engine's virtual control keys
    "Cancel", "Flee", "Menu", "Use", "Right", "Left", "Down", "Up", "Any Key",
    // 0 .. 15
    "None", "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab",
    // 16 .. 29
    "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "[ Left Bracket", "] Right Bracket", "Enter",
    "Ctrl",
    // 30 .. 43
    "A", "S", "D", "F", "G", "H", "J", "K", "L", "; Semicolon", "' Quote", "` Backquote",
    "Left Shift", "\\ Backslash",
    // 44 .. 58
    "Z", "X", "C", "V", "B", "N", "M", ", Comma", ". Period", "/ Slash", "Right Shift",
    "Numpad Asterisk", "Unfiltered Alt", "Space", "Caps Lock",
    // 59 .. 70
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "Num Lock", "Scroll Lock",
    // 71 .. 83
    "Home", "Up", "Page Up", "Numpad Minus", "Left", "", "Right", "Numpad Plus", "End", "Down",
    "Page Down", "Insert", "Delete",
    // 84 .. 96
    "", "", "", "F11", "F12", "", "", "Left Command/Win", "Right Command/Win", "Context", "F13",
    "F14", "F15",
    // 97 .. 109
    "Shift", "Left Alt", "Right Alt", "Left Ctrl", "Right Ctrl", "Numpad Slash", "Numpad Enter",
    "Numpad 7", "Numpad 8", "Numpad 9", "", "Numpad 4", "Numpad 5",
    // 110 .. 121
    "Numpad 6", "", "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 0", "Numpad Period",
    "Print Screen", "Pause", "Alt", "Any Enter", "Command/Win",
};

constexpr int kGamepadFirst = 128;
constexpr int kGamepadLast = 151;
// Codes 152 to 163 count as gamepad buttons but lie beyond the name table.
constexpr int kGamepadButtonsLast = 163;
constexpr const char* kGamepadNames[kGamepadLast - kGamepadFirst + 1] = {
    "Gamepad A", "Gamepad B", "Gamepad X", "Gamepad Y", "Gamepad Left Stick",
    "Gamepad Right Stick", "Gamepad Back", "Gamepad Guide", "Gamepad Start", "Gamepad L1",
    "Gamepad R1", "Gamepad L2", "Gamepad R2", "", "", "",
    "Gamepad Left", "Gamepad Right", "Gamepad Up", "Gamepad Down", "Gamepad R Stick Left",
    "Gamepad R Stick Right", "Gamepad R Stick Up", "Gamepad R Stick Down",
};
// clang-format on

}  // namespace

std::string READKEY() { return os_read_console_key(); }

// Looks the code up in one of the two tables, then fills gaps with numbered names.
std::string SCANCODENAME(int32_t K, int32_t LONGNAME) {
  std::string name;
  if (K >= kKeyboardFirst && K <= kKeyboardLast) {
    name = kKeyboardNames[K - kKeyboardFirst];
  } else if (K >= kGamepadFirst && K <= kGamepadButtonsLast) {
    if (K <= kGamepadLast) name = kGamepadNames[K - kGamepadFirst];
    // Buttons are numbered from 1: code 141, an empty entry, gives "Gamepad Button 14", and 163
    // gives "Gamepad Button 36".
    if (name.empty()) name = "Gamepad Button " + std::to_string(K - 127);
  }
  // Code 76 has an empty entry and becomes "Scancode 76"; codes 122 to 127 are in neither table.
  if (name.empty()) return "Scancode " + std::to_string(K);
  // A space as second character marks a punctuation key, so no other table name may have one
  // there. "; Semicolon" gives ";" or, with LONGNAME, "Semicolon".
  if (name.size() >= 3 && name[1] == ' ') return LONGNAME ? name.substr(2) : name.substr(0, 1);
  return name;
}

}  // namespace pk
