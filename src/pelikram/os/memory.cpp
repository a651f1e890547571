// Memory counters of the running process; the query itself is the
// system's (memory_posix.cpp, memory_win32.cpp).
#include "pelikram/os/memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/memory_internal.h"
#include "pelikram/os/sysinfo.h"

namespace pk {

namespace {

// The value in bytes of a "Name:   123 kB" line, or false.
bool field_bytes(const std::string& text, const char* name, uint64_t* out) {
  std::string key = std::string("\n") + name + ":";
  // The newline put before both strings ties the match to the start of a line, the first line
  // included, so a name inside a longer one is not taken.
  size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return false;
  // The match position counts the added newline, hence the minus one. For "VmRSS: 8 kB" the key
  // has 7 characters and the match is at 0, so p lands on index 6, just past the colon.
  const char* p = text.c_str() + at + key.size() - 1;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull would also accept a sign and turn "-1" into a huge value, so a digit is required
  // first.
  if (*p < '0' || *p > '9') return false;
  char* end;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  unsigned long long value = strtoull(p, &end, 10);
  if (errno) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (strncmp(end, "kB", 2) != 0) return false;
  *out = static_cast<uint64_t>(value) * 1024;
  return true;
}

// The query through the optional pointer; false after logging a failure.
bool query(ProcessMemoryCounters* counters) {
  // A missing query is not logged; only a query that ran and failed is.
  if (!GETPROCESSMEMORYINFO) return false;
  if (GETPROCESSMEMORYINFO(counters)) return true;
  DEBUG(std::string("GetProcessMemoryInfo failed: ") + win_error_str(-1));
  return false;
}

}  // namespace

bool parse_memory_status(const std::string& text, ProcessMemoryCounters* counters) {
  uint64_t data, stack;
  // Filled locally first, so the caller's counters stay untouched when a line is missing or
  // malformed.
  ProcessMemoryCounters c;
  if (!field_bytes(text, "VmRSS", &c.working_set) ||
      !field_bytes(text, "VmHWM", &c.peak_working_set) || !field_bytes(text, "VmData", &data) ||
      !field_bytes(text, "VmStk", &stack) || !field_bytes(text, "VmPeak", &c.peak_commit) ||
      !field_bytes(text, "VmPTE", &c.nonpaged))
    return false;
  // Both parts are already in bytes: 2000 kB of data and 132 kB of stack give 2183168.
  c.commit = data + stack;
  *counters = c;
  return true;
}

uint64_t memory_usage() {
  ProcessMemoryCounters c;
  return query(&c) ? c.commit : 0;
}

std::string memory_usage_string() {
  ProcessMemoryCounters c;
  if (!query(&c)) return "";
  return "workingset=" + std::to_string(c.working_set) +
         " peak workingset=" + std::to_string(c.peak_working_set) +
         " commit=" + std::to_string(c.commit) + " peak commit=" + std::to_string(c.peak_commit) +
         " nonpaged=" + std::to_string(c.nonpaged);
}

}  // namespace pk
