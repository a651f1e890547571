// Console keys: the names of key codes and the decoding of what terminals
// send (READKEY in a real process: keys_posix_test.cpp, keys_win32_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "pelikram/startup/keys.h"
#include "pelikram/os/console.h"
#include "pelikram/runtime/rt_keys.h"

using namespace pk;

namespace {

TEST(ScancodeName, NamesFromBothTables) {
  struct Case {
    int k;
    int longname;
    const char* name;
  } cases[] = {
      // The engine's virtual keys and the ends of the keyboard table.
      {-9, 0, "Cancel"}, {-8, 0, "Flee"}, {-5, 0, "Right"}, {-2, 0, "Up"}, {-1, 0, "Any Key"},
      {0, 0, "None"}, {1, 0, "Esc"}, {121, 0, "Command/Win"},
      // Digits run 1 .. 9 then 0.
      {2, 0, "1"}, {10, 0, "9"}, {11, 0, "0"}, {12, 0, "-"}, {13, 0, "="},
      // Letters in keyboard order, and named keys between them.
      {16, 0, "Q"}, {25, 0, "P"}, {28, 0, "Enter"}, {29, 0, "Ctrl"}, {30, 0, "A"}, {38, 0, "L"},
      {42, 0, "Left Shift"}, {44, 0, "Z"}, {50, 0, "M"}, {54, 0, "Right Shift"},
      {55, 0, "Numpad Asterisk"}, {56, 0, "Unfiltered Alt"}, {57, 0, "Space"},
      // Function keys and the keypad block.
      {59, 0, "F1"}, {68, 0, "F10"}, {69, 0, "Num Lock"}, {71, 0, "Home"}, {72, 0, "Up"},
      {73, 0, "Page Up"}, {75, 0, "Left"}, {77, 0, "Right"}, {79, 0, "End"}, {80, 0, "Down"},
      {81, 0, "Page Down"}, {82, 0, "Insert"}, {83, 0, "Delete"}, {87, 0, "F11"}, {88, 0, "F12"},
      {91, 0, "Left Command/Win"}, {94, 0, "F13"}, {96, 0, "F15"}, {97, 0, "Shift"},
      {101, 0, "Right Ctrl"}, {103, 0, "Numpad Enter"}, {104, 0, "Numpad 7"},
      {108, 0, "Numpad 4"}, {110, 0, "Numpad 6"}, {112, 0, "Numpad 1"}, {115, 0, "Numpad 0"},
      {116, 0, "Numpad Period"}, {117, 0, "Print Screen"}, {119, 0, "Alt"}, {120, 0, "Any Enter"},
      // Names with a space: long names are not shortened unless the space is second.
      {74, 1, "Numpad Minus"}, {58, 1, "Caps Lock"},
      // Gamepad buttons, named and numbered.
      {128, 0, "Gamepad A"}, {131, 0, "Gamepad Y"}, {135, 0, "Gamepad Guide"},
      {140, 0, "Gamepad R2"}, {141, 0, "Gamepad Button 14"}, {143, 1, "Gamepad Button 16"},
      {144, 0, "Gamepad Left"}, {148, 0, "Gamepad R Stick Left"}, {151, 0, "Gamepad R Stick Down"},
      {152, 0, "Gamepad Button 25"}, {163, 0, "Gamepad Button 36"},
      // Empty slots and codes outside the tables.
      {76, 0, "Scancode 76"}, {76, 1, "Scancode 76"}, {84, 0, "Scancode 84"}, {86, 0, "Scancode 86"},
      {89, 0, "Scancode 89"}, {90, 0, "Scancode 90"}, {107, 0, "Scancode 107"},
      {111, 0, "Scancode 111"}, {122, 0, "Scancode 122"}, {127, 0, "Scancode 127"},
      {164, 0, "Scancode 164"}, {200, 1, "Scancode 200"}, {-10, 0, "Scancode -10"},
  };
  for (const Case& c : cases) EXPECT_EQ(SCANCODENAME(c.k, c.longname), c.name) << c.k;
}

TEST(ScancodeName, PunctuationKeysGiveTheirCharacterOrTheirWords) {
  struct Case {
    int k;
    const char* short_name;
    const char* long_name;
  } cases[] = {
      {26, "[", "Left Bracket"}, {27, "]", "Right Bracket"}, {39, ";", "Semicolon"},
      {40, "'", "Quote"},        {41, "`", "Backquote"},     {43, "\\", "Backslash"},
      {51, ",", "Comma"},        {52, ".", "Period"},        {53, "/", "Slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SCANCODENAME(c.k, 0), c.short_name) << c.k;
    EXPECT_EQ(SCANCODENAME(c.k, -1), c.long_name) << c.k;
    EXPECT_EQ(SCANCODENAME(c.k, 1), c.long_name) << c.k;
  }
}

TEST(KeyDecoding, TerminalSequencesBecomeKeyCodes) {
  struct Case {
    const char* bytes;
    std::string key;
    size_t used;
  } cases[] = {
      {"a", "a", 1}, {"ab", "a", 1}, {"\r", "\r", 1}, {"\x03", "\x03", 1}, {"\x7f", "\x08", 1},
      {"\xc3\xa9x", "\xc3\xa9", 2}, {"\xe2\x82\xac", "\xe2\x82\xac", 3},
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5", 4},
      {"\xc3x", "\xc3", 1},  // a broken character gives its first byte
      {"\xe0\xa4\x85", "\xe0\xa4\x85", 3},  // the lowest lead byte of three
      {"\xff", "\xff", 1},
      // The ends of each range of lead bytes, and a lead byte where a
      // continuation should be.
      {"\xc1\xa0", "\xc1", 1}, {"\xc2\xa0", "\xc2\xa0", 2}, {"\xdf\xbf", "\xdf\xbf", 2},
      {"\xef\xbf\xbd", "\xef\xbf\xbd", 3}, {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", 4},
      {"\xf5\x80\x80\x80", "\xf5", 1}, {"\xc3\xc0", "\xc3", 1}, {"\xe2\x82\x7f", "\xe2", 1},
      // Cursor keys in normal and application mode, with modifiers.
      {"\x1b[A", rt_key_code(SC_UP), 3}, {"\x1b[B", rt_key_code(SC_DOWN), 3},
      {"\x1b[C", rt_key_code(SC_RIGHT), 3}, {"\x1b[D", rt_key_code(SC_LEFT), 3},
      {"\x1bOA", rt_key_code(SC_UP), 3}, {"\x1bOD", rt_key_code(SC_LEFT), 3},
      {"\x1b[1;5C", rt_key_code(SC_RIGHT), 6}, {"\x1b[1;2A", rt_key_code(SC_UP), 6},
      // Home and End in their four spellings.
      {"\x1b[H", rt_key_code(SC_HOME), 3}, {"\x1bOH", rt_key_code(SC_HOME), 3},
      {"\x1b[1~", rt_key_code(SC_HOME), 4}, {"\x1b[7~", rt_key_code(SC_HOME), 4},
      {"\x1b[F", rt_key_code(SC_END), 3}, {"\x1bOF", rt_key_code(SC_END), 3},
      {"\x1b[4~", rt_key_code(SC_END), 4}, {"\x1b[8~", rt_key_code(SC_END), 4},
      {"\x1b[2~", rt_key_code(SC_INSERT), 4}, {"\x1b[3~", rt_key_code(SC_DELETE), 4},
      {"\x1b[3;5~", rt_key_code(SC_DELETE), 6},
      {"\x1b[5~", rt_key_code(SC_PAGEUP), 4}, {"\x1b[6~", rt_key_code(SC_PAGEDOWN), 4},
      // Function keys: xterm, VT220 and Linux console forms.
      {"\x1bOP", rt_key_code(SC_F1), 3}, {"\x1bOS", rt_key_code(SC_F4), 3},
      {"\x1b[1;2P", rt_key_code(SC_F1), 6},
      {"\x1b[11~", rt_key_code(SC_F1), 5}, {"\x1b[14~", rt_key_code(SC_F4), 5},
      {"\x1b[15~", rt_key_code(SC_F5), 5}, {"\x1b[17~", rt_key_code(SC_F6), 5},
      {"\x1b[21~", rt_key_code(SC_F10), 5}, {"\x1b[23~", rt_key_code(SC_F11), 5},
      {"\x1b[24~", rt_key_code(SC_F12), 5}, {"\x1b[24;2~", rt_key_code(SC_F12), 7},
      {"\x1b[[A", rt_key_code(SC_F1), 4}, {"\x1b[[E", rt_key_code(SC_F5), 4},
      // Every function key in each form.
      {"\x1bOQ", rt_key_code(SC_F2), 3}, {"\x1bOR", rt_key_code(SC_F3), 3},
      {"\x1b[12~", rt_key_code(SC_F2), 5}, {"\x1b[13~", rt_key_code(SC_F3), 5},
      {"\x1b[18~", rt_key_code(SC_F7), 5}, {"\x1b[19~", rt_key_code(SC_F8), 5},
      {"\x1b[20~", rt_key_code(SC_F9), 5},
      {"\x1b[[B", rt_key_code(SC_F2), 4}, {"\x1b[[C", rt_key_code(SC_F3), 4},
      {"\x1b[[D", rt_key_code(SC_F4), 4},
      // Intermediate bytes, at both ends of their range, and leading zeros.
      {"\x1b[ A", rt_key_code(SC_UP), 4}, {"\x1b[?B", rt_key_code(SC_DOWN), 4},
      {"\x1b[011~", rt_key_code(SC_F1), 6},
      // Esc followed by an ordinary key (Alt+key) is Esc, then the key.
      {"\x1bx", "\x1b", 1}, {"\x1b\x1b[A", "\x1b", 1},
  };
  for (const Case& c : cases) {
    DecodedKey d = os_decode_key(c.bytes);
    EXPECT_EQ(d.status, KeyParse::KEY) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.key, c.key) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.used, c.used) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoding, UnfinishedAndUnknownSequences) {
  for (const char* bytes : {"", "\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe2\x82"})
    EXPECT_EQ(os_decode_key(bytes).status, KeyParse::INCOMPLETE) << testing::PrintToString(bytes);
  struct Case {
    const char* bytes;
    size_t used;
  } unknown[] = {{"\x1b[99~", 5}, {"\x1b[Z", 3}, {"\x1bOx", 3}, {"\x1b[[Z", 4}, {"\x1b[~", 3},
                 {"\x1b[\x1b[A", 2}, {"\x1b[\x1f" "A", 2}, {"\x1b[\x7f", 2},
                 // Numbers between the keys', letters beside them.
                 {"\x1b[0~", 4}, {"\x1b[9~", 4}, {"\x1b[10~", 5}, {"\x1b[16~", 5},
                 {"\x1b[22~", 5}, {"\x1b[25~", 5}, {"\x1b[E", 3}, {"\x1b[G", 3},
                 {"\x1bO@", 3}, {"\x1bOT", 3}, {"\x1b[[@", 4}, {"\x1b[[F", 4},
                 // The ends of the range of final bytes.
                 {"\x1b[@", 3}, {"\x1b[1@", 4}};
  for (const Case& c : unknown) {
    DecodedKey d = os_decode_key(c.bytes);
    EXPECT_EQ(d.status, KeyParse::UNKNOWN) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.used, c.used) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
