// The parser under the memory counters, for tests. Not installed.
#pragma once

#include <string>

#include "pelikram/os/memory.h"

namespace pk {

// Fills `counters` from the text of a /proc/<pid>/status file. False when
// one of the lines it needs is missing or malformed.
bool parse_memory_status(const std::string& text, ProcessMemoryCounters* counters);

}  // namespace pk
