// Crash handling: the fault filter and its message, the two optional crash
// libraries, bug reports and backtraces on request.
#include "pelikram/startup/crash_handling.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/wholefile.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/libload.h"
#include "pelikram/os/os_dirs.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/startup/startup_internal.h"

namespace pk {

// Becomes YES only in try_load_crashrpt_at, once crashrpt_setup has succeeded; send_bug_report
// refuses to send while it is NO.
int32_t LOADED_CRASHRPT = NO;
// Set together with EXCHNDLSETLOGFILENAMEA once exchndl has loaded and its log-name function was
// found. It selects the wording in message_body and is the condition for save_backtrace.
int32_t LOADED_DRMINGW = NO;
FnExcHndlSetLogFileName EXCHNDLSETLOGFILENAMEA = nullptr;
std::string CRASH_REPORT_FILE = "crash-report.txt";
// This and CONTINUE_AFTER_EXCEPTION steer exceptFilterMessageBox: whether it shows the message,
// and whether the program resumes afterwards. save_backtrace changes both for the length of one
// breakpoint.
int32_t WANT_EXCEPTION_MESSAGEBOX = YES;
int32_t CONTINUE_AFTER_EXCEPTION = NO;
std::string CRASH_REPORT_EMAIL = "crashes@pelikram.example";
std::string CRASH_REPORT_URL = "https://crashes.pelikram.example/upload";

namespace {

// ---- The crash message, prepared for the filter ----

constexpr size_t kMessageMax = 399;
constexpr char kTitle[] = "PELIKRAM Error\n";

// Two buffers, so that a crash during an update still finds a whole text.
char g_message[2][sizeof(kTitle) + kMessageMax + 2];
// Index of the buffer in g_message that holds the current text, or -1 before the first
// prepare_message.
std::atomic<int> g_message_ready{-1};

std::string message_body() {
  if (LOADED_DRMINGW)
    return "The engine has crashed! Sorry :(\n\nA crash report has been written to\n" +
           CRASH_REPORT_FILE + "\n\nPlease email it and g_debug.txt or c_debug.txt\nto " +
           CRASH_REPORT_EMAIL + "\nwith a description of what you were doing.";
  return std::string(
             "The engine has crashed! Sorry :(\n\nCan't generate a stacktrace, as neither\n") +
         CRASHRPT_LIB_NAME + " nor " + EXCHNDL_LIB_NAME +
         " are present.\n\nPlease email g_debug.txt or c_debug.txt to\n" + CRASH_REPORT_EMAIL +
         "\nwith a description of what you were doing.";
}

// Builds the text in the buffer that is not published, then publishes it by storing its index.
// Slots go from -1 to 0, then 1, 0, 1 and so on, so the text a crash would read is not the one
// being written.
void prepare_message() {
  // Cutting the body to kMessageMax keeps the copy within its buffer: at most 15 title characters,
  // 399 of body, a line end and the terminating zero make 416 bytes, and each buffer holds 417.
  std::string text = kTitle + message_body().substr(0, kMessageMax) + "\n";
  int slot = g_message_ready.load() == 0 ? 1 : 0;
  memcpy(g_message[slot], text.c_str(), text.size() + 1);
  g_message_ready.store(slot);
}

// ---- CrashRpt ----

struct CrashRptApi {
  void* lib = nullptr;
  crInstallA_t install = nullptr;
  crAddFile2A_t add_file = nullptr;
  crAddPropertyA_t add_property = nullptr;
  crAddScreenshot2_t add_screenshot = nullptr;
  crGetLastErrorMsgA_t last_error = nullptr;
  crSetCrashCallbackA_t set_callback = nullptr;
  crGenerateErrorReport_t generate_report = nullptr;
};
// Filled in one assignment by crashrpt_setup after every look-up succeeded, so its function
// pointers are either all null or all set. Testing one of them is therefore enough before calling
// another.
CrashRptApi g_crashrpt;

// Answers an empty string while no library is recorded. The buffer starts empty and its last byte
// is forced to zero, so the result is terminated whatever the library wrote.
std::string crashrpt_last_error() {
  char buf[512] = "";
  if (g_crashrpt.last_error) g_crashrpt.last_error(buf, sizeof(buf));
  buf[sizeof(buf) - 1] = '\0';
  return buf;
}

// What the build was made with and for, for the "build" property: the
// compiler and its options, then the system's part (build_target_text).
std::string build_description() {
  // Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as gcc.
  std::string d;
#if defined(__clang__)
  d = "clang " __clang_version__;
#elif defined(__GNUC__)
  d = "gcc " __VERSION__;
#else
  d = "unknown compiler";
#endif
#ifdef __OPTIMIZE__
  d += " optimized";
#else
  d += " unoptimized";
#endif
#ifdef NDEBUG
  d += " NDEBUG";
#endif
#if defined(__SANITIZE_ADDRESS__)
  d += " asan";
#endif
  return d + " " + build_target_text();
}

// Stores the symbol in `out`, null included, and reports a missing one by name. Fn is deduced from
// `out`, so the type of the variable passed in decides the signature the symbol is called with;
// nothing checks it against the library.
template <class Fn>
bool look_up(void* lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(os_library_symbol(lib, name));
  if (out) return true;
  PK_REPORT(errInfo, "Couldn't load %s: %s", name, os_library_error().c_str());
  return false;
}

// ---- exchndl ----

using FnExcHndlSetBuildInfo = void(PK_CR_CALL*)(const char* text);
using FnExcHndlRecentFiles = int (*)(int idx, const char** name, double* seconds);
using FnExcHndlSetRecentFilesCallback = void(PK_CR_CALL*)(FnExcHndlRecentFiles fn);

int recent_files_for_exchndl(int idx, const char** name, double* seconds) {
  return read_recent_files_list(idx, name, seconds);
}

}  // namespace

// ---- The filter ----

int exceptFilterMessageBox(const CrashInfo&) {
  if (WANT_EXCEPTION_MESSAGEBOX) {
    // The text was composed in advance, so nothing has to be formatted in the crashed process. A
    // negative slot means there is no text yet, and no message appears.
    int slot = g_message_ready.load();
    if (slot >= 0) os_show_crash_message(g_message[slot]);
  }
  return CONTINUE_AFTER_EXCEPTION ? CRASH_CONTINUE : CRASH_END;
}

std::string crash_message_text() {
  if (g_message_ready.load() < 0) prepare_message();
  return g_message[g_message_ready.load()];
}

// Answers YES when one of the two crash libraries is in use. After NO the filter installed here
// still stands, only without a library's report.
int32_t setup_exception_handler() {
  // Must come before the handler is installed, so that a crash from then on, including one while
  // loading the libraries, finds a text to show.
  prepare_message();
  os_install_crash_handler(exceptFilterMessageBox);
  // CrashRpt has precedence: once it is set up, exchndl is not tried.
  if (find_and_load_crashrpt()) return YES;

  const std::string path = os_exe_dir() + SLASH_STR + EXCHNDL_LIB_NAME;
  if (!REAL_ISFILE(path)) {
    EARLY_DEBUGINFO(std::string(EXCHNDL_LIB_NAME) + " not found");
    return NO;
  }
  EARLY_DEBUGINFO("Loading " + path);
  // Loading it installs its own handler on top of ours; it reports a crash
  // and then passes it on to exceptFilterMessageBox.
  void* lib = os_load_library(path);
  if (!lib) {
    DEBUG(std::string(EXCHNDL_LIB_NAME) + " load failed! lasterr: " + os_library_error());
    return NO;
  }
  auto set_log =
      reinterpret_cast<FnExcHndlSetLogFileName>(os_library_symbol(lib, "ExcHndlSetLogFileNameA"));
  if (!set_log) {
    DEBUG("ExcHndlSetLogFileNameA missing");
    return NO;
  }
  // The pointer and the flag are set before update_crash_report_file below, which passes the file
  // name to the library only when both are there. That call also rebuilds the crash message, which
  // now names the report file.
  EXCHNDLSETLOGFILENAMEA = set_log;
  LOADED_DRMINGW = YES;
  // The build text and the recent-files callback are optional: a library without these symbols is
  // still used.
  if (auto set_build =
          reinterpret_cast<FnExcHndlSetBuildInfo>(os_library_symbol(lib, "ExcHndlSetBuildInfoA")))
    set_build(LONG_VERSION.c_str());
  if (auto set_recent = reinterpret_cast<FnExcHndlSetRecentFilesCallback>(
          os_library_symbol(lib, "ExcHndlSetRecentFilesCallback")))
    set_recent(recent_files_for_exchndl);
  update_crash_report_file(nullptr);
  return YES;
}

// ---- CrashRpt ----

int32_t find_and_load_crashrpt() {
  if (!GETPROCESSMEMORYINFO) {
    EARLY_DEBUGINFO("Skipping crashrpt: Windows too old");
    return NO;
  }
  const std::string beside = os_exe_dir() + SLASH_STR + "support" + SLASH_STR + CRASHRPT_LIB_NAME;
  // Without a private folder for it there is no location file: a library
  // named in one that anybody could write would be loaded.
  const std::string location = crashrpt_location_file();
  // The copy beside the program is tried first, and its path is remembered in the location file.
  // The remembered path is used only when that copy is missing or fails to set up.
  if (try_load_crashrpt_at(beside)) {
    // Says nothing when the file cannot be written.
    if (!location.empty()) STRING_TO_FILE(beside + "\n", location);
    return YES;
  }
  const std::string remembered = location.empty() ? "" : STRING_FROM_FIRST_LINE_OF_FILE(location);
  if (!remembered.empty() && try_load_crashrpt_at(remembered)) return YES;
  EARLY_DEBUGINFO(std::string("Couldn't find/load crashrpt") + LIB_SUFFIX);
  return NO;
}

int32_t try_load_crashrpt_at(const std::string& CRASHRPT_DLL) {
  if (!REAL_ISFILE(CRASHRPT_DLL)) return NO;
  EARLY_DEBUGINFO("Loading " + CRASHRPT_DLL);
  const std::string appname = APP_NAME ? APP_NAME : EXENAME;
  // Named strings, because crashrpt_setup receives bare pointers that must stay valid until it
  // returns.
  const std::string build = LONG_VERSION + " " + build_description();
  if (!crashrpt_setup(CRASHRPT_DLL.c_str(), appname.c_str(), SHORT_VERSION.c_str(), build.c_str(),
                      VERSION_BUILDNAME.c_str(), VERSION_BRANCH.c_str(), APP_LOG_FILENAME,
                      APP_ARCHIVE_FILENAME, NO))
    return NO;
  LOADED_CRASHRPT = YES;
  return YES;
}

int32_t crashrpt_setup(const char* libpath, const char* appname, const char* version,
                       const char* buildstring, const char* buildname, const char* branchstring,
                       const char* logfile1, const char* logfile2, int32_t add_screenshot) {
  void* lib = os_load_library(libpath ? libpath : "");
  if (!lib) {
    PK_REPORT(errInfo, "LoadLibrary(%s) failed: %s", libpath ? libpath : "",
              os_library_error().c_str());
    return NO;
  }
  // The table is collected locally, and the chain of look-ups stops at the first missing symbol.
  // The library is then freed without g_crashrpt ever having pointed into it.
  CrashRptApi api;
  api.lib = lib;
  if (!look_up(lib, "crInstallA", api.install) || !look_up(lib, "crAddFile2A", api.add_file) ||
      !look_up(lib, "crAddPropertyA", api.add_property) ||
      !look_up(lib, "crAddScreenshot2", api.add_screenshot) ||
      !look_up(lib, "crGetLastErrorMsgA", api.last_error) ||
      !look_up(lib, "crSetCrashCallbackA", api.set_callback) ||
      !look_up(lib, "crGenerateErrorReport", api.generate_report)) {
    os_free_library(lib);
    return NO;
  }
  // Stored before the install call, because crashrpt_last_error reads the table to describe a
  // failed install.
  g_crashrpt = api;

  // Copies that keep the pointers put into `info` valid during the install call, even if the
  // globals are assigned meanwhile.
  const std::string email = CRASH_REPORT_EMAIL;
  const std::string url = CRASH_REPORT_URL;
  CR_INSTALL_INFOA info = {};
  info.cb = sizeof(info);
  info.pszAppName = appname;
  info.pszAppVersion = version;
  info.pszEmailTo = email.c_str();
  info.pszEmailSubject = "Crash Report";
  info.pszUrl = url.c_str();
  const uint32_t priorities[5] = {3, 2, 1, 0, 0};
  memcpy(info.uPriorities, priorities, sizeof(priorities));
  info.dwFlags = CR_INSTALL_FLAGS;
  info.uMiniDumpType = CR_MINIDUMP_WITH_HANDLE_DATA;
  info.pszRestartCmdLine = "";
  if (api.install(&info) != 0) {
    // The library stays loaded, as it may have hooked itself in.
    PK_REPORT(errError, "Installing crashrpt failed: %s", crashrpt_last_error().c_str());
    PK_REPORT(errError, "continue...");
    PK_REPORT(errError, "...");
    return NO;
  }
  api.add_file(logfile1, nullptr, "Log File", CR_AF_LOG_FILE);
  api.add_file(logfile2, nullptr, "Log File", CR_AF_LOG_FILE);
  if (add_screenshot) api.add_screenshot(CR_SCREENSHOT_FLAGS, 0);
  api.add_property("build", buildstring);
  api.add_property("branch", branchstring);
  api.add_property("buildname", buildname);
  api.set_callback(crashrpt_callback, nullptr);
  return YES;
}

// Adds the crash time and the recently opened files to the report. Without a loaded table it does
// nothing and still answers 1.
int32_t PK_CR_CALL crashrpt_callback(CR_CRASH_CALLBACK_INFOA*) {
  if (!g_crashrpt.add_property) return 1;
  char text[512];
  snprintf(text, sizeof(text), "%.7f", rt_timer() - PROGRAM_START_TIMER);
  g_crashrpt.add_property("Crash time", text);
  const char* name = nullptr;
  double opened = 0;
  // Stops at the first index read_recent_files_list refuses, either past the last slot or one
  // without a snapshot.
  for (int32_t idx = 0; read_recent_files_list(idx, &name, &opened); ++idx) {
    int64_t size = get_filesize(name);
    const char* note = "";
    // A file of 59,999 bytes is still attached; one of 60,000 is only described. Either way the
    // property below records its time, size and path, the path cut to 339 characters.
    if (size > 59999)
      note = "omitting=toobig";
    else
      g_crashrpt.add_file(name, nullptr, "Recently opened file", CR_AF_RECENT_FILE);
    char key[32];
    snprintf(key, sizeof(key), "Recent file %d", idx);
    snprintf(text, sizeof(text), "opened=%.7f size=%" PRId64 " %s path=%.339s", opened, size, note,
             name);
    g_crashrpt.add_property(key, text);
  }
  return 1;
}

// Reports on request, without a crash. Checking generate_report also covers add_property, as the
// table is filled as a whole.
int32_t crashrpt_send_report(const char* errmsg) {
  if (!g_crashrpt.generate_report) return NO;
  g_crashrpt.add_property("error", errmsg ? errmsg : "");
  CR_EXCEPTION_INFO ei = {};
  ei.cb = sizeof(ei);
  ei.exctype = CR_MANUAL_REPORT_TYPE;
  ei.bManual = 1;
  if (g_crashrpt.generate_report(&ei) != 0) {
    PK_REPORT(errError, "crGenerateErrorReport failed: %s", crashrpt_last_error().c_str());
    return NO;
  }
  return YES;
}

int32_t send_bug_report(const std::string& errmsg) {
  if (!LOADED_CRASHRPT) return NO;
  return crashrpt_send_report(errmsg.c_str());
}

// ---- Report file, recent files, backtraces ----

void update_crash_report_file(const char* PATH) {
  // Null goes back to the default name. The message is rebuilt last because it may quote this
  // name.
  CRASH_REPORT_FILE = PATH ? PATH : "crash-report.txt";
  if (LOADED_DRMINGW && EXCHNDLSETLOGFILENAMEA) EXCHNDLSETLOGFILENAMEA(CRASH_REPORT_FILE.c_str());
  prepare_message();
}

void os_open_logfile(const char* PATH) { update_crash_report_file(PATH); }

void os_close_logfile() { update_crash_report_file(nullptr); }

// Answers NO, leaving the outputs untouched, for an index out of range or a slot without a
// snapshot. Either output pointer may be null. The name stays readable after the call, but the
// next call for the same index overwrites it.
int32_t read_recent_files_list(int32_t IDX, const char** FILENAME, double* OPENTIME) {
  // A copy per slot, so that another thread opening files meanwhile can
  // neither tear the name nor free it under the caller.
  static char copies[RECENT_FILES_COUNT][RECENT_FILE_NAME_MAX];
  double opened = 0;
  if (IDX < 0 || IDX >= RECENT_FILES_COUNT) return NO;
  if (!recent_file_snapshot(IDX, copies[IDX], &opened)) return NO;
  if (FILENAME) *FILENAME = copies[IDX];
  // Converted to time since program start: opened at 12.5 with a start timer of 10.0 gives 2.5.
  if (OPENTIME) *OPENTIME = opened - PROGRAM_START_TIMER;
  return YES;
}

// Gets a backtrace by raising a breakpoint on purpose: exchndl reports it as a crash and passes it
// to exceptFilterMessageBox, which answers CRASH_CONTINUE, so execution resumes here. Both flags
// must be set before the breakpoint. Afterwards they get their default values, not the ones they
// had before the call.
int32_t save_backtrace(int32_t SHOW_MESSAGE) {
  if (!LOADED_DRMINGW) return NO;
  DEBUG("Saving backtrace");
  WANT_EXCEPTION_MESSAGEBOX = SHOW_MESSAGE;
  CONTINUE_AFTER_EXCEPTION = YES;
  os_raise_breakpoint();
  WANT_EXCEPTION_MESSAGEBOX = YES;
  CONTINUE_AFTER_EXCEPTION = NO;
  DEBUG("Done!");
  return YES;
}

// Unlike save_backtrace it leaves the flags alone, so if the filter gets the breakpoint,
// CONTINUE_AFTER_EXCEPTION as it stands decides whether the program goes on.
void interrupt_self() { os_raise_breakpoint(); }

}  // namespace pk
