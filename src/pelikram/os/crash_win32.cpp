// The fault handler on Windows: an unhandled-exception filter, with stack
// kept back on each thread so that a stack overflow can still be reported.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pelikram/os/crash.h"

namespace pk {

namespace {

constexpr ULONG kStackGuarantee = 64 * 1024;

std::atomic<CrashFilter> g_filter{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER g_prev = nullptr;
bool g_installed = false;
std::atomic<DWORD> g_owner{0};  // thread id inside the filter, 0 when none

// clang-format off
CrashKind kind_of(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: case EXCEPTION_GUARD_PAGE:
      return CrashKind::SEGFAULT;
    case EXCEPTION_DATATYPE_MISALIGNMENT: case EXCEPTION_IN_PAGE_ERROR:
      return CrashKind::BUS_ERROR;
    case EXCEPTION_ILLEGAL_INSTRUCTION: case EXCEPTION_PRIV_INSTRUCTION:
      return CrashKind::ILLEGAL_INSTRUCTION;
    case EXCEPTION_BREAKPOINT: case EXCEPTION_SINGLE_STEP:
      return CrashKind::BREAKPOINT;
    default:
      return CrashKind::ARITHMETIC;  // the integer and floating-point faults
  }
}
// clang-format on

bool is_arithmetic(DWORD code) {
  switch (code) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return true;
    default:
      return false;
  }
}

// The address a fault concerns: the data address of an access violation,
// else where the exception happened.
const void* fault_address(const EXCEPTION_RECORD* r) {
  if ((r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      r->NumberParameters >= 2)
    return reinterpret_cast<const void*>(r->ExceptionInformation[1]);
  return r->ExceptionAddress;
}

// Steps over the one-byte breakpoint instruction (int3), which the system
// leaves the instruction pointer on. The exception's address is that
// instruction's on Windows, the next one's under the 32-bit Wine when qemu
// emulates it; the instruction itself tells the two apart.
bool on_int3(uintptr_t ip, const EXCEPTION_RECORD* r) {
  const auto at = reinterpret_cast<uintptr_t>(r->ExceptionAddress);
  return (ip == at || ip + 1 == at) && *reinterpret_cast<const unsigned char*>(ip) == 0xCC;
}

void skip_breakpoint(CONTEXT* ctx, const EXCEPTION_RECORD* r) {
#if defined(_M_X64) || defined(__x86_64__)
  if (on_int3(ctx->Rip, r)) ctx->Rip += 1;
#elif defined(_M_IX86) || defined(__i386__)
  if (on_int3(ctx->Eip, r)) ctx->Eip += 1;
#endif
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* r = ep->ExceptionRecord;
  const DWORD code = r->ExceptionCode;
  // Exceptions that are no faults (C++ throws nobody caught, a debugger's
  // messages) keep their previous course.
  if (kind_of(code) == CrashKind::ARITHMETIC && !is_arithmetic(code))
    return g_prev ? g_prev(ep) : EXCEPTION_CONTINUE_SEARCH;
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  while (!g_owner.compare_exchange_strong(expected, self)) {
    if (expected == self) TerminateProcess(GetCurrentProcess(), 1);  // a fault inside the filter
    Sleep(10);
    expected = 0;
  }
  const bool breakpoint = code == EXCEPTION_BREAKPOINT;
  CrashInfo info{kind_of(code), static_cast<int>(code), breakpoint ? nullptr : fault_address(r)};
  CrashFilter filter = g_filter.load();
  int answer = filter ? filter(info) : CRASH_END;
  if (answer == CRASH_CONTINUE && breakpoint) {
    skip_breakpoint(ep->ContextRecord, r);
    g_owner.store(0);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool os_prepare_thread_for_crashes() {
  ULONG size = kStackGuarantee;
  return SetThreadStackGuarantee(&size) != 0;
}

bool os_install_crash_handler(CrashFilter filter) {
  g_filter.store(filter);
  os_prepare_thread_for_crashes();
  LPTOP_LEVEL_EXCEPTION_FILTER prev = SetUnhandledExceptionFilter(on_crash);
  // Keep the first filter we replaced, also when installed twice.
  if (!g_installed) {
    g_prev = prev;
    g_installed = true;
  }
  return true;
}

void os_remove_crash_handler() {
  if (g_installed) {
    SetUnhandledExceptionFilter(g_prev);
    g_installed = false;
    g_prev = nullptr;
  }
  g_filter.store(nullptr);
}

void os_raise_breakpoint() { DebugBreak(); }

void os_show_crash_message(const char* title_line_and_text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  // A process started from a console or with its standard error redirected
  // (a script, a test) reports there: a box would wait for a click nobody
  // gives.
  if (h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN) {
    os_write_stderr(title_line_and_text, strlen(title_line_and_text));
    return;
  }
  char title[64] = "";
  const char* text = strchr(title_line_and_text, '\n');
  size_t n = text ? static_cast<size_t>(text - title_line_and_text) : 0;
  if (n >= sizeof title) n = sizeof title - 1;
  memcpy(title, title_line_and_text, n);
  title[n] = '\0';
  // The text's final line feed is no part of what the box shows.
  char body[1024];
  snprintf(body, sizeof body, "%s", text ? text + 1 : title_line_and_text);
  size_t len = strlen(body);
  if (len > 0 && body[len - 1] == '\n') body[len - 1] = '\0';
  MessageBoxA(nullptr, body, title, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void os_write_stderr(const char* text, size_t len) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  while (len > 0) {
    DWORD chunk = len > 0x10000 ? 0x10000 : static_cast<DWORD>(len);
    DWORD w = 0;
    if (!WriteFile(h, text, chunk, &w, nullptr) || w == 0) return;
    text += w;
    len -= w;
  }
}

}  // namespace pk
