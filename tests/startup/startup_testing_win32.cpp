// Child processes for the start-up tests on Windows: CreateProcessA with
// both output streams in pipes that are read together, and the look for
// debug information in a PE program file.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pelikram/os/process.h"
#include "startup_testing.h"
#include "support/temp_dir.h"

namespace sttest {

namespace {

struct Pipe {
  HANDLE read = nullptr, write = nullptr;
};

Pipe inheritable_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Pipe p;
  if (!CreatePipe(&p.read, &p.write, &sa, 1 << 16)) throw std::runtime_error("CreatePipe");
  SetHandleInformation(p.read, HANDLE_FLAG_INHERIT, 0);
  return p;
}

// Moves what is waiting in the pipe into `into`; false once it is closed
// and empty.
bool drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) || got == 0)
      return false;
    into.append(buf, got);
  }
}

std::string environment_block(const Spawn& s) {
  std::string block;
  for (const std::string& kv : merged_env(s)) block += kv + '\0';
  return block + '\0';
}

}  // namespace

Result run(const Spawn& s, int timeout_s) {
  std::string line;
  for (const std::string& a : s.argv) line += (line.empty() ? "" : " ") + pk::quote_command_word(a);
  Pipe out = inheritable_pipe(), err = inheritable_pipe();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = s.stdin_fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(s.stdin_fd))
                              : CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            &sa, OPEN_EXISTING, 0, nullptr);
  if (s.stdin_fd >= 0) SetHandleInformation(in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out.write;
  si.hStdError = err.write;
  PROCESS_INFORMATION pi{};
  std::string env = environment_block(s);
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      env.data(), s.cwd.empty() ? nullptr : s.cwd.c_str(), &si, &pi);
  const DWORD why = GetLastError();
  CloseHandle(out.write);
  CloseHandle(err.write);
  if (s.stdin_fd < 0) CloseHandle(in);
  if (!started) {
    CloseHandle(out.read);
    CloseHandle(err.read);
    throw std::runtime_error("CreateProcessA " + line + ": error " + std::to_string(why));
  }
  CloseHandle(pi.hThread);
  Result r;
  // Read both pipes together so that neither can fill up and stall the child.
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_s) * 1000;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    if (out_open) out_open = drain(out.read, r.out);
    if (err_open) err_open = drain(err.read, r.err);
    if (GetTickCount64() > until) {
      TerminateProcess(pi.hProcess, 99);
      break;
    }
    // Awake at once when the child ends; its last output is read after.
    if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) {
      drain(out.read, r.out);
      drain(err.read, r.err);
      break;
    }
  }
  CloseHandle(out.read);
  CloseHandle(err.read);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  r.code = static_cast<int>(code);
  return r;
}

namespace {

uint32_t le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// A PE file (a Windows program): section names of more than eight bytes
// are "/<offset>" into the string table after the symbols.
bool pe_has_debug_info(const std::string& pe) {
  const size_t coff = le32(pe, 0x3c) + 4;
  if (pe.compare(0, 2, "MZ") != 0 || pe.compare(coff - 4, 4, std::string("PE\0\0", 4)) != 0)
    return false;
  const size_t sections = le16(pe, coff + 2);
  const size_t strings = le32(pe, coff + 8) + size_t{le32(pe, coff + 12)} * 18;
  const size_t table = coff + 20 + le16(pe, coff + 16);
  for (size_t i = 0; i < sections; ++i) {
    const size_t at = table + i * 40;
    if (at + 40 > pe.size()) return false;
    std::string name = pe.substr(at, 8).c_str();
    if (!name.empty() && name[0] == '/') {
      const size_t off = strings + strtoul(name.c_str() + 1, nullptr, 10);
      if (off >= pe.size()) return false;
      name = pe.c_str() + off;
    }
    if (name == ".debug_info") return true;
  }
  return false;
}

}  // namespace

bool has_debug_info(const std::string& path) { return pe_has_debug_info(pk_test::read_file(path)); }

}  // namespace sttest
