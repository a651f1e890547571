// The lump-name rule and the character sets of the archive operations.
#include "pelikram/lumps/lumpname.h"

#include "pelikram/base/boolean.h"
#include "pelikram/files/paths.h"
#include "pelikram/text/strutil.h"

namespace pk {

namespace {

bool only_chars_of(const std::string& s, const char* set) { return EXCLUSIVE(s, set) == s; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Windows changes or redirects some names: it drops dots and spaces at the
// end, a ":" opens a stream of another file, "<>\"|?*" are wildcards or not
// allowed, and CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (with any extension)
// are devices. The system counts the superscript digits 1, 2 and 3 of the
// ANSI code page (bytes 0xB9, 0xB2, 0xB3) as port digits too.
bool is_port_digit(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || b == 0xB9 || b == 0xB2 || b == 0xB3;
}

}  // namespace

bool lump_name_kept_by_windows(const std::string& name) {
  if (name.find_first_of("<>:\"|?*") != std::string::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  const std::string stem = UCASE(name.substr(0, name.find('.')));
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (stem == device) return false;
  return !(stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           is_port_digit(stem[3]));
}

bool lump_name_safe(const std::string& NAME) {
  if (NAME.empty() || NAME.size() > static_cast<size_t>(LUMP_NAME_MAX)) return false;
  if (NAME == "." || NAME == "..") return false;
  // "C:x" is a file relative to the current folder of drive C on Windows.
  if (NAME.size() >= 2 && is_ascii_letter(NAME[0]) && NAME[1] == ':') return false;
  return LUMP_FILENAME_VALID(NAME) != NO;
}

bool lump_name_extractable(const std::string& NAME) {
  return lump_name_safe(NAME) && (SLASH != '\\' || lump_name_kept_by_windows(NAME));
}

bool lumpfiles_name_ok(const std::string& NAME) {
  const std::string upper = UCASE(NAME);
  return lump_name_safe(upper) && only_chars_of(upper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.");
}

bool islumpfile_name_ok(const std::string& NAME) {
  return lump_name_safe(NAME) && only_chars_of(NAME, "abcdefghijklmnopqrstuvwxyz0123456789_-~. ");
}

}  // namespace pk
