// The parser under the memory counters, for tests. Not installed.
#pragma once

#include <string>

#include "pelikram/os/memory.h"

namespace pk {

// Fills `counters` from the text of a /proc/<pid>/status file. False when
// one of the lines it needs is missing or malformed.
bool parse_memory_status(const std::string& text, ProcessMemoryCounters* counters);

}  // namespace pk

namespace pk {

// Windows: looks the system's process-memory query up (psapi's
// GetProcessMemoryInfo, or kernel32's K32 copy) for
// read_process_memory_counters; false when the system has neither. Called
// by os_init.
bool os_lookup_memory_query();

}  // namespace pk
