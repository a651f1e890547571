// Starting the operating-system tests' child program on Windows without
// the process layer under test: CreateProcessA with the child's standard
// output in a file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pelikram/os/process.h"

namespace pk_test {

struct Win32Child {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Starts PK_OS_CHILD with the script's words; its standard output goes to
// the file OUT (created or emptied).
inline Win32Child start_win32_child(const std::vector<std::string>& script, const std::string& out) {
  std::string line = pk::quote_command_word(PK_OS_CHILD);
  for (const std::string& word : script) line += " " + pk::quote_command_word(word);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = file;
  PROCESS_INFORMATION pi{};
  Win32Child child;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    child.process = pi.hProcess;
    child.pid = pi.dwProcessId;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return child;
}

// The child's exit code once it has ended (-1 when it did not within 20
// seconds); its handle is closed.
inline int finish_win32_child(Win32Child& child) {
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(child.process, 20000) == WAIT_OBJECT_0)
    GetExitCodeProcess(child.process, &code);
  else
    TerminateProcess(child.process, 99);
  CloseHandle(child.process);
  child.process = nullptr;
  return static_cast<int>(code);
}

// Whether the process PID has ended (or is gone) within MS milliseconds.
inline bool win32_process_ends_within(DWORD pid, DWORD ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

}  // namespace pk_test
