// Console keys: one key at a time from standard input.
//
// On a terminal the read switches it to raw mode (no echo, no line editing,
// no signal keys, no flow control) only while it waits, and puts the
// previous settings back on every way out: when the key has been read, at
// end of input, on a read error, and when a signal that stops or ends the
// process (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP) arrives while it waits;
// that signal then takes its previous course. It blocks in the read; it
// never polls in a loop.
//
// The terminal's escape sequences for special keys (VT100/xterm and Linux
// console forms, with or without modifier parameters) become the run-time
// layer's two-byte key codes (pelikram/runtime/rt_keys.h). A lone Esc (no
// sequence following within 100 ms) is "\x1b"; DEL, which terminals send for
// Backspace, is "\x08"; a UTF-8 character is returned whole. Sequences of
// keys this layer does not know are skipped.
//
// On Windows a console gives key events, not bytes: a key with a character
// is that character (UTF-8), Esc "\x1b", Backspace "\x08", Enter "\r"; a
// key without one is the two-byte code of its scancode; modifier and lock
// keys alone give nothing. A standard input that is no console is read as
// bytes and decoded as above.
//
// Thread safety: one thread at a time (bytes read ahead of the current key
// are kept for the next call).
#pragma once

#include <cstddef>
#include <string>

namespace pk {

// The next key from standard input; "" at end of input or on a read error.
std::string os_read_console_key();

// Decoding of the bytes a terminal sends, for os_read_console_key.
enum class KeyParse {
  KEY,         // `key` is the key; `used` bytes were consumed
  INCOMPLETE,  // more bytes are needed (or none came: see os_read_console_key)
  UNKNOWN,     // a complete sequence of `used` bytes naming no known key
};
struct DecodedKey {
  KeyParse status;
  std::string key;
  size_t used;
};
// Decodes the first key at the start of `bytes`.
DecodedKey os_decode_key(const std::string& bytes);

}  // namespace pk
