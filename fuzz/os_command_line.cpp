// Fuzzes the Windows command-line split: any text splits without a crash,
// and the words quoted back by the same rules split into the same words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelikram/os/process.h"

namespace {

// One word quoted so that the split gives it back: backslashes before a
// quote (or the closing quote) doubled, quotes escaped.
std::string quote(const std::string& word) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : word) {
    if (ch == '\\') {
      ++backslashes;
    } else if (ch == '"') {
      out.append(backslashes * 2 + 1, '\\');
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      backslashes = 0;
    }
    if (ch != '\\') out += ch;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string args(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = pk::split_command_line(args);
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + quote(w);
  if (pk::split_command_line(joined) != words) abort();
  // Only a quote can put a blank into a word.
  for (const std::string& w : words)
    if (w.find_first_of(" \t") != std::string::npos && args.find('"') == std::string::npos) abort();
  return 0;
}
