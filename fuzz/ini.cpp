// Fuzzes the settings-line matcher and the line-list forms of reading and
// writing. The input is a key, a zero byte, a value, a zero byte and then
// lines separated by line feeds. Checks: a matched line starts with the key
// (in any case) followed by spaces and "=", and its value is trimmed and
// ends the line; after a write, reading the key gives the value as trimmed,
// from a line that sets it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/ini.h"
#include "pelikram/text/strutil.h"

using namespace pk;

namespace {

std::string next_field(std::string& rest, char sep) {
  size_t at = rest.find(sep);
  std::string field = rest.substr(0, at);
  rest = at == std::string::npos ? "" : rest.substr(at + 1);
  return field;
}

// The reader's trimming, written again here so that the check does not
// lean on the library's own.
std::string spaces_trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

void quiet(ErrorLevel, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_debug_hook(quiet);  // refused settings report; that is expected here
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::string key = next_field(rest, '\0');
  const std::string value = next_field(rest, '\0');
  RArray<std::string> lines;
  while (!rest.empty()) lines.items().push_back(next_field(rest, '\n'));

  for (int i = 0; i <= lines.ub(); ++i) {
    const std::string& text = lines[i];
    std::string got = "\x01untouched";
    if (!INI_KEY_MATCH(text, key, got)) {
      if (got != "\x01untouched") abort();
      continue;
    }
    if (LCASE(text.substr(0, key.size())) != LCASE(key)) abort();
    size_t p = key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || text[p] != '=') abort();
    if (got != spaces_trimmed(got)) abort();
    if (spaces_trimmed(text.substr(p + 1)) != got) abort();
  }

  const RArray<std::string> before = lines;
  WRITE_INI_VALUE(lines, key, value);
  const bool refused = key.empty() || key.find_first_of("\r\n") != std::string::npos ||
                       value.find_first_of("\r\n") != std::string::npos;
  if (refused) {
    if (!(lines == before)) abort();
    return 0;
  }
  int32_t linenum = -2;
  const std::string read = READ_INI_STR(lines, key, "\x01" "default", linenum);
  if (read != spaces_trimmed(value)) abort();
  if (linenum < 0 || linenum > lines.ub()) abort();
  std::string again;
  if (INI_KEY_MATCH(lines[linenum], key, again) != YES || again != read) abort();
  return 0;
}
