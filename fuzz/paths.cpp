// Fuzzes the path functions with arbitrary bytes and checks the laws they
// must keep: simplifying twice changes nothing more, a path equals itself
// and its simplified form, splitting off an extension or trailing
// separators loses nothing, cleaned names are clean, quoting always gives
// one quoted argument.
// The input is two paths separated by the first zero byte.
#include "pelikram/files/paths.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/process.h"

using namespace pk;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void check_one(const std::string& p) {
  const std::string s = SIMPLIFY_PATH(p);
  check(!s.empty());
  check(SIMPLIFY_PATH(s) == s);
  check(PATHS_EQUAL(p, p) == YES);
  check(PATHS_EQUAL(p, s) == YES);
  if (IS_ABSOLUTE_PATH(p)) check(IS_ABSOLUTE_PATH(s) == YES);
  // No empty or "." step is left behind the root.
  const std::string steps = TRIM_PATH_ROOT(s);
  if (s != ".") {
    check(steps.find(std::string(1, SLASH) + SLASH) == std::string::npos);
    check(steps.empty() || (steps.back() != SLASH && steps.front() != SLASH));
    check(("/" + PATH_WITH_ONLY_FORWARD_SLASHES(steps) + "/").find("/./") == std::string::npos);
  }

  const std::string t = TRIM_TRAILING_SLASHES(p);
  check(TRIM_TRAILING_SLASHES(t) == t);
  check(p.compare(0, t.size(), t) == 0);
  check(t.size() >= GET_PATH_ROOT(p).size());

  const std::string ext = JUSTEXTENSION(p);
  const std::string base = TRIMEXTENSION(p);
  check(base == p || base + "." + ext == p);
  check(TRIMPATH(p).find_first_of("/\\") == std::string::npos);
  check(GET_PATH_ROOT(p) + TRIM_PATH_ROOT(p) == p);

  const std::string dir = TRIMFILENAME(p);
  check(dir.find(SLASH == '/' ? '\\' : '/') == std::string::npos);

  const std::string fixed = FIXFILENAME(p);
  check(FIXFILENAME(fixed) == fixed);
  check(LUMP_FILENAME_VALID(fixed) == YES);

  const std::string q = ESCAPE_FILENAME(p);
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  // Read back by the child-process layer, it is one argument: the name
  // itself, except that a final run of n >= 2 backslashes comes back as
  // n / 2 rounded up.
  if (p.find('\0') == std::string::npos) {
    const std::vector<std::string> words = split_command_line(q);
    size_t run = 0;
    while (run < p.size() && p[p.size() - 1 - run] == '\\') run++;
    const size_t kept = run <= 1 ? run : (run + 1) / 2;
    const std::string want = p.substr(0, p.size() - run) + std::string(kept, '\\');
    check(words.size() == 1 && words[0] == want);
  }

  const std::string parent = PARENTDIR(p, static_cast<int32_t>(p.size() % 4));
  check(!parent.empty() && is_path_sep(parent.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string a = in.substr(0, cut);
  const std::string b = cut == std::string::npos ? "" : in.substr(cut + 1);

  check_one(a);
  check_one(b);

  // Comparing is symmetric, and joining keeps the second path at the end.
  check(PATHS_EQUAL(a, b) == PATHS_EQUAL(b, a));
  const std::string joined = JOIN_PATH(a, b);
  check(joined.size() >= b.size() && joined.compare(joined.size() - b.size(), b.size(), b) == 0);
  const std::string rel = SIMPLIFY_PATH_FURTHER(a, b.empty() ? "/" : b);
  check(!rel.empty());
  return 0;
}
