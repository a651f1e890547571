// The test helpers' system calls on Windows.
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

#include "pelikram/os/process.h"
#include "support/sys.h"

namespace pk_test {

// Gives the tests the same small set of system calls on Windows, through the ANSI forms of the
// API. A run builds one command line, opens two inheritable output files, starts the process and
// waits without a time limit. Handles opened here are closed before the function that uses them
// returns, on failure as well.
void set_env(const char* name, const char* value) {
  // _putenv_s with an empty value removes the variable.
  _putenv_s(name, value ? value : "");
}

std::string make_temp_dir() {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  // A result above MAX_PATH is the size needed, and the buffer then holds no path.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  std::string dir(base, n);
  // The path ends in a backslash, and the join below adds its own.
  if (dir.back() == '\\') dir.pop_back();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    // Ticks and process id make names differ between runs, and attempt changes the salt on each
    // retry. A salt of 1000042 gives pktest.000042.
    const unsigned salt = static_cast<unsigned>(GetTickCount64()) * 2654435761u ^
                          GetCurrentProcessId() * 40503u ^ attempt;
    // Six digits always, as mkdtemp's six letters: a death test's child
    // makes its own folder and must get a name of the same length.
    char name[16];
    snprintf(name, sizeof name, "pktest.%06u", salt % 1000000u);
    std::string path = dir + "\\" + name;
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    // Only a name already taken is worth another try; other errors would just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectory failed");
}

std::string read_file_plain(const std::string& path) {
  std::string bytes;
  // Full sharing lets the read succeed while another process still has the file open for writing
  // or deletion.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buf[65536];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
  CloseHandle(h);
  return bytes;
}

const int kSysNotFound = ERROR_FILE_NOT_FOUND;
const int kSysAccessDenied = ERROR_ACCESS_DENIED;

bool set_readonly(const std::string& path, bool readonly) {
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  attrs = readonly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // Clearing the only attribute leaves 0, and FILE_ATTRIBUTE_NORMAL is the value that stands for
  // no attributes.
  return SetFileAttributesA(path.c_str(), attrs ? attrs : FILE_ATTRIBUTE_NORMAL);
}

namespace {

HANDLE inheritable_output(const std::string& path) {
  // TRUE makes the handle inheritable; without it the child could not use it as its output.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

// One start of LINE with its output in the two files: true when it
// started, with its exit code (-1 when it did not end); false with the
// system's error code when it could not be started.
bool start_and_wait(std::string line, const std::string& cwd, const std::string& out_path,
                    const std::string& err_path, int* code, DWORD* error) {
  HANDLE out = inheritable_output(out_path), err = inheritable_output(err_path);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  fflush(nullptr);
  const BOOL started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  *error = started ? 0 : GetLastError();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return false;
  DWORD exit_code = 0;
  const bool ended = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(pi.hProcess, &exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  *code = ended ? static_cast<int>(exit_code) : -1;
  return true;
}

}  // namespace

// A program that could not be started is tried once more after a moment:
// under a loaded Wine a start of an existing program fails now and then
// (seen once in a CI run), which is no answer of the program's. When both
// fail, the error file says why, as on POSIX.
int run_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& out_path, const std::string& err_path) {
  if (argv.empty()) return -1;
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + pk::quote_command_word(a);
  int code = -1;
  DWORD error = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (start_and_wait(line, cwd, out_path, err_path, &code, &error)) return code;
    Sleep(200);
  }
  if (FILE* f = fopen(err_path.c_str(), "ab")) {
    fprintf(f, "could not start %s: error %lu\n", argv[0].c_str(), static_cast<unsigned long>(error));
    fclose(f);
  }
  return -1;
}

namespace {

std::wstring wide(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
  w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return w;
}

// A junction at LINK (a new folder) to the folder TARGET; false where the
// system makes none (Wine).
bool make_junction(const std::string& target, const std::string& link) {
  if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const std::wstring sub = L"\\??\\" + wide(target);
  // The mount-point record: tag, lengths, then the target and an empty
  // name to print, each ending in a zero.
  struct {
    DWORD tag;
    WORD length, reserved, sub_offset, sub_length, print_offset, print_length;
    WCHAR names[MAX_PATH * 2];
  } record{};
  const WORD sub_bytes = static_cast<WORD>(sub.size() * sizeof(WCHAR));
  record.tag = IO_REPARSE_TAG_MOUNT_POINT;
  record.sub_length = sub_bytes;
  record.print_offset = static_cast<WORD>(sub_bytes + sizeof(WCHAR));
  record.length = static_cast<WORD>(8 + sub_bytes + 2 * sizeof(WCHAR));
  memcpy(record.names, sub.data(), sub_bytes);
  DWORD n = 0;
  const bool made = h != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &record, 8 + record.length, nullptr,
                                    0, &n, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!made) RemoveDirectoryA(link.c_str());
  return made;
}

// The host's name of PATH under Wine, or "".
std::string unix_name(const std::string& path) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  auto to_unix = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return "";
  char* name = to_unix(wide(path).c_str());
  if (!name) return "";
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

}  // namespace

bool make_folder_link(const std::string& target, const std::string& link) {
  const std::string from = unix_name(target), to = unix_name(link);
  if (from.empty() || to.empty()) return make_junction(target, link);
  std::string cmd = "Z:\\bin\\ln -s \"" + from + "\" \"" + to + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Wine runs a host program beside the process it reports, whose end
  // (and exit code) says nothing of the host program's: wait for the link.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  for (int i = 0; i < 1000; ++i) {
    const DWORD attrs = GetFileAttributesA(link.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace pk_test
