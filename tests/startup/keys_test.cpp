// Console keys: the names of key codes, the decoding of what terminals send,
// and READKEY in a real process reading from a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pelikram/startup/keys.h"
#include "pelikram/os/console.h"
#include "pelikram/runtime/rt_keys.h"
#include "startup_testing.h"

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
      {"\xff", "\xff", 1},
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
                 {"\x1b[\x1b[A", 2}};
  for (const Case& c : unknown) {
    DecodedKey d = os_decode_key(c.bytes);
    EXPECT_EQ(d.status, KeyParse::UNKNOWN) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.used, c.used) << testing::PrintToString(c.bytes);
  }
}

// A probe process reading keys from the slave side of a pseudo-terminal that
// the test types into.
class PtyKeys : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
    ASSERT_TRUE(cooked_.c_lflag & ICANON);
    ASSERT_TRUE(cooked_.c_lflag & ECHO);
  }
  void TearDown() override {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      sttest::wait_exit(child_.pid);
    }
    if (child_.out >= 0) close(child_.out);
    if (child_.err >= 0) close(child_.err);
    close(slave_);
    close(master_);
  }
  void start(int keys) {
    sttest::Spawn s;
    s.argv = {PK_STARTUP_PROBE, "readkey", std::to_string(keys)};
    s.stdin_fd = slave_;
    s.own_process_group = true;
    child_ = sttest::start(s);
  }
  bool raw() {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && !(t.c_lflag & (ICANON | ECHO | ISIG));
  }
  // Waits until the probe has put the terminal into raw mode for a read.
  bool wait_raw() {
    for (int i = 0; i < 500; ++i) {
      if (raw()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool restored() {
    struct termios t;
    if (tcgetattr(slave_, &t) != 0) return false;
    return t.c_lflag == cooked_.c_lflag && t.c_iflag == cooked_.c_iflag &&
           t.c_cc[VMIN] == cooked_.c_cc[VMIN] && t.c_cc[VTIME] == cooked_.c_cc[VTIME];
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  std::string next() { return sttest::read_line(child_.out); }

  int master_ = -1, slave_ = -1;
  struct termios cooked_;
  sttest::Child child_;
};

TEST_F(PtyKeys, KeysAndSpecialKeysComeBackAsTheirCodes) {
  struct Step {
    std::string typed;
    const char* keys[2];  // hex of the keys READKEY returns for it
  } steps[] = {
      {"a", {"61"}},
      {"\x1b[A", {"ff48"}},         // Up
      {"\x1bOP", {"ff3b"}},         // F1
      {"\x1b[24~", {"ff58"}},       // F12
      {"\x1b[3~", {"ff53"}},        // Delete
      {"\x1b[5~", {"ff49"}},        // Page Up
      {"\x1b[1;5C", {"ff4d"}},      // Ctrl+Right
      {"\r", {"0d"}},               // Enter stays CR
      {"\x7f", {"08"}},             // Backspace
      {"\x03", {"03"}},             // Ctrl+C is a key, not a signal, while reading
      {"\xc3\xa9", {"c3a9"}},       // one UTF-8 character
      {"xy", {"78", "79"}},         // two keys typed at once: the second is kept
      {"\x1b[99~q", {"71"}},        // an unknown sequence is skipped
  };
  int total = 0;
  for (const Step& s : steps) total += s.keys[1] ? 2 : 1;
  start(total);
  for (const Step& s : steps) {
    ASSERT_TRUE(wait_raw()) << "the probe never put the terminal into raw mode";
    type(s.typed);
    for (const char* k : s.keys) {
      if (k) {
        EXPECT_EQ(next(), k) << testing::PrintToString(s.typed);
      }
    }
  }
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
  EXPECT_TRUE(restored()) << "the terminal was left in raw mode";
}

TEST_F(PtyKeys, ALoneEscIsEscOnceNothingFollows) {
  start(2);
  ASSERT_TRUE(wait_raw());
  type("\x1b");
  EXPECT_EQ(next(), "1b");
  ASSERT_TRUE(wait_raw());
  type("[A");  // typed later: ordinary keys, not the rest of a sequence
  EXPECT_EQ(next(), "5b");
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
}

TEST_F(PtyKeys, WaitsAsleepInTheReadAndRestoresTheTerminal) {
  start(1);
  ASSERT_TRUE(wait_raw());
  // A reader that polled in a loop would be seen running; one that blocks in
  // the read is asleep every time we look.
  int asleep = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    asleep += sttest::process_state(child_.pid) == 'S';
  }
  EXPECT_EQ(asleep, 20);
  type("k");
  EXPECT_EQ(next(), "6b");
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
  EXPECT_TRUE(restored());
}

TEST_F(PtyKeys, SignalsThatEndOrStopTheProcessRestoreTheTerminalFirst) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    start(1);
    ASSERT_TRUE(wait_raw());
    kill(child_.pid, sig);
    EXPECT_EQ(sttest::wait_exit(child_.pid), 128 + sig) << strsignal(sig);
    child_.pid = -1;
    close(child_.out);
    close(child_.err);
    child_.out = child_.err = -1;
    EXPECT_TRUE(restored()) << strsignal(sig);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked_), 0);
  }
}

// Stopped twice: the second stop must give the terminal back as well.
TEST_F(PtyKeys, AStoppedReaderGivesTheTerminalBackAndResumesRaw) {
  start(1);
  ASSERT_TRUE(wait_raw());
  for (int stop = 1; stop <= 2; ++stop) {
    kill(child_.pid, SIGTSTP);
    for (int i = 0; i < 500 && sttest::process_state(child_.pid) != 'T'; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sttest::process_state(child_.pid), 'T') << "stop " << stop;
    EXPECT_TRUE(restored()) << "stopped with the terminal in raw mode, stop " << stop;
    kill(child_.pid, SIGCONT);
    ASSERT_TRUE(wait_raw()) << "raw mode not resumed after SIGCONT, stop " << stop;
  }
  type("z");
  EXPECT_EQ(next(), "7a");
  EXPECT_EQ(sttest::wait_exit(child_.pid), 0);
  child_.pid = -1;
}

TEST_F(PtyKeys, EndOfInputGivesAnEmptyKey) {
  start(1);
  ASSERT_TRUE(wait_raw());
  close(master_);  // the terminal hangs up
  master_ = open("/dev/null", O_RDONLY);
  std::string line = next();
  int code = sttest::wait_exit(child_.pid);
  child_.pid = -1;
  // A hang-up is either seen as the end of input or ends the process by SIGHUP.
  if (code == 0)
    EXPECT_EQ(line, "end");
  else
    EXPECT_EQ(code, 128 + SIGHUP);
}

TEST(ReadKey, FromAPipeWithoutATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "q\x1b[B", 4), 4);
  close(p[1]);
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE, "readkey", "3"};
  s.stdin_fd = p[0];
  sttest::Result r = sttest::run(s);
  close(p[0]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "71\nff50\nend\n");
}

}  // namespace
