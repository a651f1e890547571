// What the start-up tests' helpers share on every system: the child's
// environment and the matching of what it printed.
#include <cstdlib>
#include <map>

#include "startup_testing.h"

#ifdef _WIN32
#define environ _environ
#else
extern char** environ;
#endif

namespace sttest {

std::vector<std::string> merged_env(const Spawn& s) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const std::string& name : s.unset_env) vars.erase(name);
  for (const std::string& kv : s.env) {
    size_t eq = kv.find('=');
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

namespace {
bool match_at(const char* t, const char* p) {
  for (; *p; ++p) {
    if (*p == '*') {
      for (const char* u = t;; ++u) {
        if (match_at(u, p + 1)) return true;
        if (!*u || *u == '\n') return false;
      }
    }
    if (*p == '%') {
      if (*t < '0' || *t > '9') return false;
      const char* u = t;
      while (*u >= '0' && *u <= '9') ++u;
      // Digits are taken greedily: the pattern goes on after the last one.
      t = u;
      continue;
    }
    if (*t != *p) return false;
    ++t;
  }
  return !*t;
}
}  // namespace

bool matches(const std::string& text, const std::string& pattern) {
  return match_at(text.c_str(), pattern.c_str());
}

bool has_line(const std::string& text, const std::string& pattern) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (matches(text.substr(start, end - start), pattern)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace sttest
