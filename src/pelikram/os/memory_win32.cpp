// Memory counters from the process-status query, looked up at start-up.
#include <windows.h>
// psapi.h after windows.h, whose types it uses.
#include <psapi.h>

#include "pelikram/base/boolean.h"
#include "pelikram/os/libload.h"
#include "pelikram/os/memory.h"
#include "pelikram/os/memory_internal.h"

namespace pk {

namespace {

using FnQuery = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
// Null until os_lookup_memory_query finds the function. It is a plain pointer without a lock, so
// the lookup has to finish before other threads read counters.
FnQuery g_query = nullptr;

}  // namespace

bool os_lookup_memory_query() {
  // The library stays loaded, since g_query points into it.
  HMODULE psapi = LoadLibraryA("psapi.dll");
  if (psapi)
    g_query = reinterpret_cast<FnQuery>(
        os_library_symbol(reinterpret_cast<void*>(psapi), "GetProcessMemoryInfo"));
  // Also reached when psapi.dll did not load. kernel32 is already in the process, so its handle is
  // only looked up, with no reference to release.
  if (!g_query) {
    g_query = reinterpret_cast<FnQuery>(os_library_symbol(
        reinterpret_cast<void*>(GetModuleHandleA("kernel32.dll")), "K32GetProcessMemoryInfo"));
  }
  return g_query != nullptr;
}

int32_t read_process_memory_counters(ProcessMemoryCounters* counters) {
  if (!counters) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NO;
  }
  if (!g_query) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NO;
  }
  PROCESS_MEMORY_COUNTERS pmc{};
  // The query requires the structure's size in cb.
  pmc.cb = sizeof pmc;
  if (!g_query(GetCurrentProcess(), &pmc, sizeof pmc)) return NO;
  counters->working_set = pmc.WorkingSetSize;
  counters->peak_working_set = pmc.PeakWorkingSetSize;
  // Despite its name, PagefileUsage is the commit charge, so here both commit figures measure the
  // same quantity.
  counters->commit = pmc.PagefileUsage;
  counters->peak_commit = pmc.PeakPagefileUsage;
  counters->nonpaged = pmc.QuotaNonPagedPoolUsage;
  return YES;
}

}  // namespace pk
