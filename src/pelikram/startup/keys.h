// Console keys: waiting for one key, and display names of key codes.
//
// Thread safety: READKEY belongs to one thread at a time (see
// pelikram/os/console.h); SCANCODENAME is pure and may run anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// Blocks until a key arrives on the console and returns it: one character,
// or the run-time layer's two-byte code of a special key (rt_key_code in
// pelikram/runtime/rt_keys.h). Returns "" when the input has ended.
std::string READKEY();

// The display name of a key code: -9 .. -1 the engine's virtual control
// keys, 0 .. 121 keyboard scancodes, 128 .. 163 gamepad buttons; any other
// code, and codes without a name, give "Scancode " + the code. Punctuation
// keys ("[ Left Bracket") give their character, or with LONGNAME (nonzero)
// the words ("Left Bracket").
std::string SCANCODENAME(int32_t K, int32_t LONGNAME = 0);

}  // namespace pk
