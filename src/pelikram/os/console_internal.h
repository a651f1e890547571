// The system's side of console keys, under the decoding and the bytes read
// ahead that console.cpp keeps. Not installed.
//
// Thread safety: one thread at a time, as os_read_console_key.
#pragma once

#include <string>

namespace pk {

enum class ConsoleRead { DATA, TIMEOUT, END };
// Appends what standard input has to BUF, waiting up to TIMEOUT_MS
// (forever when negative): DATA, TIMEOUT, or END at end of input or on a
// read error.
using ReadMoreFn = ConsoleRead (*)(std::string& BUF, int TIMEOUT_MS);

// The next key out of the bytes read ahead and what READ_MORE adds; bytes
// after it are kept for the next call. "" at end of input.
std::string next_key_from_bytes(ReadMoreFn READ_MORE);

}  // namespace pk
