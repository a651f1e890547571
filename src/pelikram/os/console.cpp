// Console keys, what every system shares: decoding the bytes a terminal
// sends into keys, and taking keys one at a time out of what was read.
#include "pelikram/os/console.h"

#include <cstdlib>

#include "pelikram/os/console_internal.h"
#include "pelikram/runtime/rt_keys.h"

namespace pk {

namespace {

constexpr char kEsc = '\x1b';
constexpr int kSequenceWaitMs = 100;

// Bytes read after the key that was returned.
std::string g_pending;

// ---- Decoding ----

DecodedKey key(std::string k, size_t used) { return {KeyParse::KEY, std::move(k), used}; }
DecodedKey special(int scancode, size_t used) { return key(rt_key_code(scancode), used); }
DecodedKey incomplete() { return {KeyParse::INCOMPLETE, "", 0}; }
DecodedKey unknown(size_t used) { return {KeyParse::UNKNOWN, "", used}; }

// clang-format off
int letter_scancode(char c) {
  switch (c) {
    case 'A': return SC_UP;
    case 'B': return SC_DOWN;
    case 'C': return SC_RIGHT;
    case 'D': return SC_LEFT;
    case 'H': return SC_HOME;
    case 'F': return SC_END;
    case 'P': return SC_F1;
    case 'Q': return SC_F2;
    case 'R': return SC_F3;
    case 'S': return SC_F4;
    default: return 0;
  }
}

// ESC [ n ~ (the first parameter n; modifiers after ';' are ignored).
int tilde_scancode(int n) {
  switch (n) {
    case 1: case 7: return SC_HOME;
    case 2: return SC_INSERT;
    case 3: return SC_DELETE;
    case 4: case 8: return SC_END;
    case 5: return SC_PAGEUP;
    case 6: return SC_PAGEDOWN;
    case 11: return SC_F1;
    case 12: return SC_F2;
    case 13: return SC_F3;
    case 14: return SC_F4;
    case 15: return SC_F5;
    case 17: return SC_F6;
    case 18: return SC_F7;
    case 19: return SC_F8;
    case 20: return SC_F9;
    case 21: return SC_F10;
    case 23: return SC_F11;
    case 24: return SC_F12;
    default: return 0;
  }
}
// clang-format on

DecodedKey decode_csi(const std::string& b) {
  // b starts with ESC '['.
  if (b.size() < 3) return incomplete();
  if (b[2] == '[') {  // Linux console: ESC [ [ A..E are F1..F5
    if (b.size() < 4) return incomplete();
    if (b[3] >= 'A' && b[3] <= 'E') return special(SC_F1 + (b[3] - 'A'), 4);
    return unknown(4);
  }
  // Parameter and intermediate bytes, then one final byte.
  size_t i = 2;
  int first = -1;  // the first numeric parameter
  bool in_first = true;
  while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 &&
         static_cast<unsigned char>(b[i]) <= 0x3F) {
    if (b[i] == ';') {
      in_first = false;
    } else if (in_first && b[i] >= '0' && b[i] <= '9') {
      first = first < 0 ? 0 : first;
      if (first < 1000) first = first * 10 + (b[i] - '0');
    }
    ++i;
  }
  if (i == b.size()) return incomplete();
  unsigned char final = static_cast<unsigned char>(b[i]);
  size_t used = i + 1;
  if (final < 0x40 || final > 0x7E) return unknown(i);  // broken sequence: drop what came before
  int sc = final == '~' ? tilde_scancode(first) : letter_scancode(static_cast<char>(final));
  return sc ? special(sc, used) : unknown(used);
}

size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

DecodedKey os_decode_key(const std::string& b) {
  if (b.empty()) return incomplete();
  unsigned char c = static_cast<unsigned char>(b[0]);
  if (c == 0x7F) return key("\x08", 1);
  if (c != static_cast<unsigned char>(kEsc)) {
    size_t n = utf8_length(c);
    if (n == 1) return key(b.substr(0, 1), 1);
    for (size_t i = 1; i < n; ++i) {
      if (i == b.size()) return incomplete();
      if ((static_cast<unsigned char>(b[i]) & 0xC0) != 0x80) return key(b.substr(0, 1), 1);
    }
    return key(b.substr(0, n), n);
  }
  if (b.size() < 2) return incomplete();
  if (b[1] == '[') return decode_csi(b);
  if (b[1] == 'O') {
    if (b.size() < 3) return incomplete();
    int sc = letter_scancode(b[2]);
    return sc ? special(sc, 3) : unknown(3);
  }
  return key(std::string(1, kEsc), 1);  // Esc, then whatever follows as its own key
}

std::string next_key_from_bytes(ReadMoreFn read_more) {
  std::string buf;
  buf.swap(g_pending);
  for (;;) {
    DecodedKey d = os_decode_key(buf);
    if (d.status == KeyParse::KEY) {
      g_pending = buf.substr(d.used);
      return d.key;
    }
    if (d.status == KeyParse::UNKNOWN) {
      buf.erase(0, d.used);
      continue;
    }
    ConsoleRead r = read_more(buf, buf.empty() ? -1 : kSequenceWaitMs);
    if (r == ConsoleRead::DATA) continue;
    if (buf.empty()) return "";
    // Nothing more came: the first byte stands alone (a lone Esc, or the
    // start of a character that was never finished).
    g_pending = buf.substr(1);
    return buf.substr(0, 1);
  }
}

}  // namespace pk
