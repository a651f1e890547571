// The probe's system side on Windows: the unhandled-exception filter,
// loaded modules, exceptions raised for faults no instruction makes here.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "probe_sys.h"

namespace {

// The filter can only be read by replacing it: put it straight back.
LPTOP_LEVEL_EXCEPTION_FILTER current_filter() {
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

// The C run-time library's own filter, installed before main.
const LPTOP_LEVEL_EXCEPTION_FILTER g_initial_filter = current_filter();

}  // namespace

bool crash_handler_installed() { return current_filter() != g_initial_filter; }

void binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

bool library_loaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

void* loaded_symbol(const char* lib, const char* name) {
  HMODULE module = GetModuleHandleA(lib);
  return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

void crash_with_bus_error() { RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 0, nullptr); }

void raise_arithmetic_fault() { RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr); }
