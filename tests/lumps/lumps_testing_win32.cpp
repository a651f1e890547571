// Running a program for the lumped-archive tests on Windows: CreateProcessA
// with standard output and error sent to files.
#include <windows.h>

#include <gtest/gtest.h>

#include "lumps/lumps_testing.h"
#include "support/temp_dir.h"

namespace lumptest {

namespace {

// An argument as the C library splits it again: quoted when it holds a
// space, a tab or a quote, with backslashes before quotes doubled.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

HANDLE inheritable_file(const std::string& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string entry_name(const std::filesystem::path& entry) {
  const std::wstring wide = entry.filename().wstring();
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string name(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), name.data(), n,
                      nullptr, nullptr);
  return name;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  pk_test::TempDir io;
  const std::string out_path = io.file("out"), err_path = io.file("err");
  RunResult r;
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + quoted(a);
  HANDLE out = inheritable_file(out_path), err = inheritable_file(err_path);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) return r;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  fflush(nullptr);
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return r;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(pi.hProcess, &code)) r.code = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.out = pk_test::read_file(out_path);
  r.err = pk_test::read_file(err_path);
  return r;
}

bool try_fifo(const std::string&) { return false; }

}  // namespace lumptest
