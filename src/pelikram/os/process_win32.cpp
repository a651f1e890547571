// Child processes on Windows: CreateProcessA, one job object per child (so
// that killing it ends what it started too), waits on the process handle.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/libload.h"
#include "pelikram/os/process.h"
#include "pelikram/os/process_internal.h"
#include "pelikram/os/sysinfo.h"

namespace pk {

namespace {

int real_terminate(ProcessInfo* p) {
  BOOL ok = p->job ? TerminateJobObject(p->job, 1) : TerminateProcess(p->process, 1);
  return ok ? 0 : static_cast<int>(GetLastError());
}
int real_wait(ProcessInfo* p, int32_t timeout_ms, int* err) {
  DWORD r = WaitForSingleObject(p->process, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  if (r == WAIT_OBJECT_0) return kWaitSignalled;
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  *err = static_cast<int>(GetLastError());
  return kWaitFailed;
}

// How a child is started, besides its command line.
struct Start {
  DWORD flags = 0;
  STARTUPINFOA si{};
  HANDLE only_inherited = nullptr;  // the one handle a piped child inherits
  Start() { si.cb = sizeof si; }
};

// A process attribute list that lets the child inherit `h` and no other
// inheritable handle (files the C library opened are inheritable). False
// where the system has no such list; the child then inherits them all.
bool limit_inheritance(HANDLE* h, LPPROC_THREAD_ATTRIBUTE_LIST* list) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* l = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (!l) return false;
  if (!InitializeProcThreadAttributeList(l, 1, 0, &size)) {
    HeapFree(GetProcessHeap(), 0, l);
    return false;
  }
  if (!UpdateProcThreadAttribute(l, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, h, sizeof *h, nullptr,
                                 nullptr)) {
    DeleteProcThreadAttributeList(l);
    HeapFree(GetProcessHeap(), 0, l);
    return false;
  }
  *list = l;
  return true;
}

// Puts a suspended child in a job of its own and lets it run. A system
// that refuses the job leaves the child alone in none.
HANDLE start_in_job(const PROCESS_INFORMATION& pi) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(pi.hThread);
  return job;
}

// Starts the command line; null with *err set on failure.
ProcessInfo* create(const std::string& program, const std::string& args, Start& s, DWORD* err) {
  if (program.empty()) {
    *err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::string line = quote_command_word(program) + " " + args;
  if (line.find('\0') != std::string::npos) {  // no zero byte can reach a program
    *err = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  STARTUPINFOEXA six{};
  six.StartupInfo = s.si;
  DWORD flags = s.flags | CREATE_SUSPENDED;
  BOOL inherit = FALSE;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  if (s.only_inherited) {
    inherit = TRUE;
    if (limit_inheritance(&s.only_inherited, &list)) {
      six.StartupInfo.cb = sizeof six;
      six.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                           &six.StartupInfo, &pi);
  *err = ok ? 0 : GetLastError();
  if (list) {
    DeleteProcThreadAttributeList(list);
    HeapFree(GetProcessHeap(), 0, list);
  }
  if (!ok) return nullptr;
  ProcessInfo* p = new ProcessInfo;
  p->process = pi.hProcess;
  p->thread = pi.hThread;
  p->pid = pi.dwProcessId;
  p->tid = pi.dwThreadId;
  p->job = start_in_job(pi);
  return p;
}

ProcessInfo* start_reported(const std::string& program, const std::string& args, Start& s) {
  DWORD err = 0;
  ProcessInfo* p = create(program, args, s, &err);
  if (!p)
    DEBUG("CreateProcess(" + program + ", " + args + ") failed: " +
          win_error_str(static_cast<int>(err)));
  return p;
}

void show_window(Start& s, WORD how) {
  s.si.dwFlags |= STARTF_USESHOWWINDOW;
  s.si.wShowWindow = how;
}

// The creation flags of open_process; CREATEPROC_OPTS overrides them.
Start launch_flags(bool show_output) {
  Start s;
  s.flags = show_output ? 0 : CREATE_NO_WINDOW;
  if (CREATEPROC_OPTS == 0) return s;
  s.flags = 0;
  switch (CREATEPROC_OPTS) {
    case 1:
      s.flags = DETACHED_PROCESS;
      break;
    case 2:
      s.flags = CREATE_NEW_CONSOLE;
      break;
    case 4:
      show_window(s, SW_SHOWNOACTIVATE);
      break;
    case 5:
      show_window(s, SW_SHOWMINNOACTIVE);
      break;
    case 6:
      show_window(s, SW_SHOWMINIMIZED);
      break;
    case 7:
      s.flags = CREATE_NO_WINDOW;
      s.si.dwFlags |= STARTF_USESTDHANDLES;  // and the handles left empty
      break;
    case 8:
      s.flags = DETACHED_PROCESS;
      s.si.dwFlags |= STARTF_USESTDHANDLES;
      break;
    default:
      break;
  }
  return s;
}

std::string err_text(DWORD err) { return win_error_str(static_cast<int>(err)); }

}  // namespace

const ProcessSysOps process_sys_default = {real_terminate, real_wait};
ProcessSysOps process_sys = process_sys_default;

ProcessRecord open_process(const std::string& PROGRAM, const std::string& ARGS, int32_t WAITABLE,
                           int32_t SHOW_OUTPUT) {
  (void)WAITABLE;
  Start s = launch_flags(SHOW_OUTPUT != 0);
  return start_reported(PROGRAM, ARGS, s);
}

ProcessRecord open_console_process(const std::string& PROGRAM, const std::string& ARGS) {
  Start s;
  show_window(s, SW_SHOWNORMAL);
  s.si.dwFlags |= STARTF_USEPOSITION;
  s.si.dwX = 5;
  s.si.dwY = 5;
  return start_reported(PROGRAM, ARGS, s);
}

ProcessRecord open_piped_process(const std::string& PROGRAM, const std::string& ARGS,
                                 IPCChannel& IOPIPE) {
  if (IOPIPE) {
    DEBUG("Error: open_piped_process found open IPCChannel argument");
    channel_close(IOPIPE);
  }
  IPCChannel server = nullptr, client = nullptr;
  if (!open_child_channel(server, client)) return nullptr;
  ProcessInfo* p = nullptr;
  if (!SetHandleInformation(client->FH, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    DEBUG("SetHandleInformation failure: " + err_text(GetLastError()));
  } else {
    Start s;
    s.flags = CREATE_NO_WINDOW;
    s.si.dwFlags |= STARTF_USESTDHANDLES;
    s.si.hStdInput = s.si.hStdOutput = client->FH;
    s.only_inherited = client->FH;
    p = start_reported(PROGRAM, ARGS, s);
  }
  channel_close(client);
  if (!p) {
    channel_close(server);
    return nullptr;
  }
  IOPIPE = server;
  return p;
}

int os_wait_process(ProcessInfo* p, int32_t timeout_ms, int* err) {
  return process_sys.wait(p, timeout_ms, err);
}

bool os_process_exit_code(ProcessInfo* p, int32_t* code, int* err) {
  DWORD c = 0;
  if (!GetExitCodeProcess(p->process, &c)) {
    *err = static_cast<int>(GetLastError());
    return false;
  }
  *code = static_cast<int32_t>(c);
  return true;
}

bool os_terminate_process(ProcessInfo* p, int* err) {
  *err = process_sys.terminate(p);
  return *err == 0;
}

void cleanup_process(ProcessRecord& PROCESS) {
  ProcessInfo* p = PROCESS;
  if (!p) return;
  CloseHandle(p->process);
  CloseHandle(p->thread);
  if (p->job) CloseHandle(p->job);  // the job goes; its processes go on
  delete p;
  PROCESS = nullptr;
}

int32_t get_process_id() { return static_cast<int32_t>(GetCurrentProcessId()); }

std::string get_process_name(int32_t PID) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(PID));
  if (!h) {
    DWORD err = GetLastError();
    if (err == ERROR_INVALID_PARAMETER) return "";  // no such process
    DEBUG("get_process_name: OpenProcess(pid=" + std::to_string(PID) + ") err " +
          std::to_string(err) + " " + err_text(err));
    return "<unknown>";
  }
  std::string name = "<unknown>";
  if (GETPROCESSIMAGEFILENAMEA) {
    char buf[256] = {};
    uint32_t n = GETPROCESSIMAGEFILENAMEA(PID, buf, sizeof buf);
    if (n == 0) {
      DWORD err = GetLastError();
      DEBUG("get_process_name: GetProcessImageFileName err " + std::to_string(err) + " " +
            err_text(err));
    } else {
      name.assign(buf, strnlen(buf, sizeof buf));
    }
  }
  if (!name.empty()) {
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code)) {
      DWORD err = GetLastError();
      DEBUG("get_process_name: GetExitCodeProcess err " + std::to_string(err) + " " +
            err_text(err));
    } else if (code != STILL_ACTIVE) {
      DEBUGINFO("pid " + std::to_string(PID) + " image " + name + " may have crashed, exitcode " +
                std::to_string(code));
      name.clear();
    }
  }
  CloseHandle(h);
  return name;
}

std::string os_open_document(const std::string& FILENAME) {
  // The shell and the component system are loaded only here: linked into
  // every program they would slow each start (most of all under Wine).
  using FnCoInitialize = HRESULT(WINAPI*)(LPVOID);
  using FnShellExecuteEx = BOOL(WINAPI*)(SHELLEXECUTEINFOA*);
  auto co_initialize = reinterpret_cast<FnCoInitialize>(
      os_library_symbol(reinterpret_cast<void*>(LoadLibraryA("ole32.dll")), "CoInitialize"));
  auto shell_execute = reinterpret_cast<FnShellExecuteEx>(
      os_library_symbol(reinterpret_cast<void*>(LoadLibraryA("shell32.dll")), "ShellExecuteExA"));
  if (!co_initialize || !shell_execute) return err_text(GetLastError());
  // The shell's handlers may be components; a thread already initialised
  // (in any model) answers S_FALSE or RPC_E_CHANGED_MODE, both fine here.
  co_initialize(nullptr);
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = "";
  info.lpFile = FILENAME.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (shell_execute(&info)) return "";
  DWORD err = GetLastError();
  // The shell's own code says what went wrong where the thread's last error
  // does not (Wine leaves an unrelated one): its small codes are the
  // system's error codes of the same number.
  const auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
  if (code == SE_ERR_FNF || code == SE_ERR_PNF || code == SE_ERR_ACCESSDENIED || code == SE_ERR_OOM)
    err = static_cast<DWORD>(code);
  else if (code == SE_ERR_NOASSOC)
    err = ERROR_NO_ASSOCIATION;
  return err_text(err);
}

}  // namespace pk
