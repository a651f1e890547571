// Crash handling, run as users meet it: the probe program is copied into a
// temporary "installation" with the crash libraries beside it (the real
// backtrace library or fakes built by these tests), started, and crashed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/startup/crash_handling.h"
#include "startup_testing.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
namespace fs = std::filesystem;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::write_file;

namespace {

const std::string kMessageWithReport =
    "PELIKRAM Error\nThe engine has crashed! Sorry :(\n\nA crash report has been written to\n"
    "crash-report.txt\n\nPlease email it and g_debug.txt or c_debug.txt\nto "
    "crashes@pelikram.example\nwith a description of what you were doing.\n";
const std::string kMessageWithout =
    "PELIKRAM Error\nThe engine has crashed! Sorry :(\n\nCan't generate a stacktrace, as neither\n"
    "CrashRpt1403.so nor exchndl.so are present.\n\nPlease email g_debug.txt or c_debug.txt to\n"
    "crashes@pelikram.example\nwith a description of what you were doing.\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The line of `text` that holds `part`, or "".
std::string line_with(const std::string& text, const std::string& part) {
  for (const std::string& l : lines(text))
    if (contains(l, part)) return l;
  return "";
}

// A temporary installation of the probe: bin/ with the program (and what
// a test puts beside it), config/ for the location file, work/ as the
// working directory, and the fake library's call log.
class Installation : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = root_.file("bin");
    fs::create_directories(bin_);
    fs::create_directories(root_.file("config/PELIKRAM"));
    fs::create_directories(root_.file("work"));
    fs::copy_file(PK_STARTUP_PROBE, bin_ + "/startup_probe");
  }
  void put(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
  void with_backtrace_library() {
    put(PK_EXCHNDL_LIB, bin_ + "/exchndl.so");
    if (std::string(PK_EXCHNDL_HELPER).empty()) return;
    put(PK_EXCHNDL_HELPER, bin_ + "/exchndl-symbolize");
  }
  bool symbolizer() const { return !std::string(PK_EXCHNDL_HELPER).empty(); }
  void with_crashrpt(const char* variant) { put(variant, bin_ + "/support/CrashRpt1403.so"); }
  std::string location_file() { return root_.file("config/PELIKRAM/crashrpt_loc_api1.txt"); }
  std::string work(const std::string& name) { return root_.file("work/" + name); }
  std::string fake_log() {
    return file_exists(root_.file("fake.log")) ? read_file(root_.file("fake.log")) : "";
  }

  sttest::Result probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
    sttest::Spawn s;
    s.argv = {bin_ + "/startup_probe"};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {"XDG_CONFIG_HOME=" + root_.file("config"),
             "FAKE_CRASHRPT_LOG=" + root_.file("fake.log"), "LC_ALL=C"};
    s.env.insert(s.env.end(), env.begin(), env.end());
    s.unset_env = {"FAKE_REPORT_FAILS"};
    s.cwd = root_.file("work");
    return sttest::run(s, 120);
  }

  pk_test::TempDir root_;
  std::string bin_;
};

// ---- Without crash libraries ----

TEST_F(Installation, WithoutLibrariesStartUpSucceedsAndACrashShowsTheMessage) {
  sttest::Result r = probe({"init"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "crashrpt=0\ndrmingw=0\nreport=crash-report.txt\nexename=startup_probe\ncrashrpt_"
            "loaded_now=0\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(probe({"send", "hello"}).out, "sent=0\n");
  EXPECT_EQ(probe({"backtrace"}).out, "saved=0\nalive=1\n");

  r = probe({"crash", "segv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "crashing=segv\n");
  EXPECT_EQ(r.err, kMessageWithout);
  EXPECT_FALSE(file_exists(work("crash-report.txt")));
}

// ---- The backtrace library ----

struct CrashKind {
  const char* kind;
  const char* signal;    // the report's signal line starts so
  const char* function;  // a frame of the report names it
};

TEST_F(Installation, EveryKindOfCrashEndsWithExitCodeOneAndAReport) {
  with_backtrace_library();
  const CrashKind kinds[] = {
      {"segv", "Signal: 11 SIGSEGV", "crash_with_bad_write()"},
      {"call", "Signal: 11 SIGSEGV", "crash(std::"},
      {"ill", "Signal: 4 SIGILL", "crash_with_illegal_instruction()"},
      {"fpe", "Signal: 8 SIGFPE", "crash_with_division()"},
      {"bus", "Signal: 7 SIGBUS", "crash_with_bus_error()"},
      {"stack", "Signal: 11 SIGSEGV", "recurse_forever(int)"},
      {"trap", "Signal: 5 SIGTRAP", "crash(std::"},  // the calls down to raise are tail calls
  };
  write_file(work("opened.qmu"), "CBMF");
  const bool probe_has_debug_info = sttest::has_debug_info(PK_STARTUP_PROBE);
  for (const CrashKind& k : kinds) {
    fs::remove(work("crash-report.txt"));
    sttest::Result r = probe({"crash", k.kind, "--open", work("opened.qmu")});
    EXPECT_EQ(r.code, 1) << k.kind << r.err;
    EXPECT_EQ(r.out, std::string("crashing=") + k.kind + "\n");
    EXPECT_EQ(r.err, kMessageWithReport) << k.kind;
    std::string report = read_file(work("crash-report.txt"));
    const bool breakpoint = std::string(k.kind) == "trap";
    EXPECT_TRUE(contains(report, breakpoint ? "==== Backtrace ====\n" : "==== Crash report ====\n"))
        << k.kind;
    EXPECT_TRUE(contains(report, "\nBuild: " + LONG_VERSION + "\n")) << report;
    EXPECT_TRUE(contains(report, "Program: " + bin_ + "/startup_probe (pid ")) << report;
    EXPECT_TRUE(contains(report, std::string("\n") + k.signal)) << report;
    EXPECT_TRUE(
        sttest::has_line(report, "  " + work("opened.qmu") + "  (opened %.% s after start)"))
        << report;
    if (symbolizer()) {
      // The frame is named, with its source file and line where the probe
      // carries debug information (as the tools, in every build type).
      std::string frame = line_with(report, k.function);
      EXPECT_TRUE(sttest::matches(frame, probe_has_debug_info ? "#%*0x* in * at *.cpp:% [*]"
                                                              : "#%*0x* in * [*]"))
          << k.kind << "\n" << report;
    }
  }
}

// The installed tools carry debug information in every build type, so
// that their crash reports name source files and lines.
TEST(DebugInformation, TheToolsCarryItInEveryBuildType) {
  for (const char* tool : {PK_QMU2MID_EXE, PK_UNLUMP_EXE, PK_RELUMP_EXE, PK_EXCHNDL_LIB})
    EXPECT_TRUE(sttest::has_debug_info(tool)) << tool;
  EXPECT_FALSE(sttest::has_debug_info(PK_SOURCE_DIR "/README.md"));
}

TEST_F(Installation, ReportsAreAppendedAndFollowTheHostsLog) {
  with_backtrace_library();
  write_file(work("crash-report.txt"), "earlier report\n");
  EXPECT_EQ(probe({"crash", "segv"}).code, 1);
  std::string report = read_file(work("crash-report.txt"));
  EXPECT_EQ(report.substr(0, 15), "earlier report\n");
  EXPECT_TRUE(contains(report.substr(15), "==== Crash report ===="));

  // While a host's debug log is open the report goes into it, and the
  // message names it; once closed, back to crash-report.txt.
  const std::string log = work("host_debug.txt");
  write_file(log, "log line\n");
  sttest::Result r = probe({"crash", "segv", "--log", log});
  EXPECT_EQ(r.code, 1);
  std::string message = kMessageWithReport;
  message.replace(message.find("crash-report.txt"), 16, log);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(read_file(log).substr(0, 9), "log line\n");
  EXPECT_TRUE(contains(read_file(log), "==== Crash report ===="));

  fs::remove(work("crash-report.txt"));
  r = probe({"crash", "segv", "--log", log, "--close-log"});
  EXPECT_EQ(r.err, kMessageWithReport);
  EXPECT_TRUE(contains(read_file(work("crash-report.txt")), "==== Crash report ===="));
}

TEST_F(Installation, SaveBacktraceWritesAReportAndGoesOn) {
  with_backtrace_library();
  sttest::Result r = probe({"backtrace"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Saving backtrace\nDone!\nsaved=-1\nalive=1\n");
  EXPECT_EQ(r.err, "");
  std::string report = read_file(work("crash-report.txt"));
  EXPECT_TRUE(contains(report, "==== Backtrace ====")) << report;
  if (symbolizer()) {
    // The library carries debug information in every build type.
    EXPECT_TRUE(sttest::matches(line_with(report, "pk::save_backtrace(int)"),
                                "#%*0x* in pk::save_backtrace(int) at *.cpp:% [*]"))
        << report;
  }

  r = probe({"backtrace", "show"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Saving backtrace\nDone!\nsaved=-1\nalive=1\n");
  EXPECT_EQ(r.err, kMessageWithReport);
}

// A link planted at the report's name does not lead the report elsewhere.
TEST_F(Installation, TheReportIsNeverWrittenThroughALink) {
  with_backtrace_library();
  const std::string victim = root_.file("victim.txt");
  pk_test::write_file(victim, "untouched");
  ASSERT_EQ(symlink(victim.c_str(), work("crash-report.txt").c_str()), 0);
  sttest::Result r = probe({"backtrace"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(victim), "untouched");
}

TEST_F(Installation, AFaultInsideTheHandlersEndsTheProcessInsteadOfLooping) {
  with_backtrace_library();
  for (const char* cmd : {"crash-in-filter", "crash-in-report"}) {
    sttest::Result r = probe({cmd});
    EXPECT_EQ(r.code, 128 + SIGSEGV) << cmd;
    EXPECT_EQ(r.out, "crashing=segv\n") << cmd;
  }
}

TEST_F(Installation, BrokenBacktraceLibrariesAreReportedAndLeftAside) {
  struct Case {
    std::string library;  // copied as exchndl.so; "" writes a file that is no library
    std::string line;     // what start-up prints (a pattern)
  } cases[] = {
      {"", "exchndl.so load failed! lasterr: *"},
      {PK_FAKE_EXCHNDL_INCOMPLETE, "ExcHndlSetLogFileNameA missing"},
  };
  for (const Case& c : cases) {
    if (c.library.empty())
      write_file(bin_ + "/exchndl.so", "not a library");
    else
      put(c.library, bin_ + "/exchndl.so");
    sttest::Result r = probe({"init"});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 6u) << r.out;
    EXPECT_TRUE(sttest::matches(out[0], c.line)) << out[0];
    EXPECT_EQ(out[2], "drmingw=0");
    r = probe({"crash", "segv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kMessageWithout);
  }
}

// ---- The report-sending library (fakes) ----

TEST_F(Installation, CrashRptBesideTheProgramIsInstalledAndRemembered) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  with_backtrace_library();  // not tried once CrashRpt is in
  sttest::Result r = probe({"init"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "crashrpt=-1\ndrmingw=0\nreport=crash-report.txt\nexename=startup_probe\ncrashrpt_"
            "loaded_now=1\n");
  const std::string lib = bin_ + "/support/CrashRpt1403.so";
  EXPECT_EQ(read_file(location_file()), lib + "\r\n");

  std::vector<std::string> log = lines(fake_log());
  ASSERT_EQ(log.size(), 9u) << fake_log();
  EXPECT_EQ(log[0], "loaded");
  EXPECT_EQ(log[1], "crInstallA cb=" + std::to_string(sizeof(CR_INSTALL_INFOA)) +
                        " native=1 app=startup_probe version=" + SHORT_VERSION +
                        " email=crashes@pelikram.example subject=Crash Report "
                        "url=https://crashes.pelikram.example/upload priorities=3,2,1,0,0 "
                        "flags=0x00E11FFF dump=4 restart=[] reserved=0");
  EXPECT_EQ(log[2], "crAddFile2A file=(null) dest=(null) desc=Log File flags=7");
  EXPECT_EQ(log[3], "crAddFile2A file=(null) dest=(null) desc=Log File flags=7");
  EXPECT_EQ(log[4].substr(0, 22 + LONG_VERSION.size()),
            "crAddPropertyA build=" + LONG_VERSION + " ");
  EXPECT_EQ(log[4].substr(log[4].size() - 7), " 64-bit");
  EXPECT_EQ(log[5], "crAddPropertyA branch=" + VERSION_BRANCH);
  EXPECT_EQ(log[6], "crAddPropertyA buildname=" + VERSION_BUILDNAME);
  EXPECT_EQ(log[7], "crSetCrashCallbackA callback=1 param=(nil)");
  EXPECT_EQ(log[8], "unloaded");  // at the end of the process
}

TEST_F(Installation, CrashRptWithoutScreenshotCallIsUnloadedAndExchndlTried) {
  with_crashrpt(PK_FAKE_CRASHRPT_NOSHOT);
  with_backtrace_library();
  sttest::Result r = probe({"init"});
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_TRUE(sttest::matches(
      out[0], "Couldn't load crAddScreenshot2: *undefined symbol: crAddScreenshot2*"))
      << out[0];
  EXPECT_EQ(out[1], "crashrpt=0");
  EXPECT_EQ(out[2], "drmingw=-1");
  EXPECT_EQ(out[5], "crashrpt_loaded_now=0");
  EXPECT_EQ(fake_log(), "loaded\nunloaded\n");
  EXPECT_FALSE(file_exists(location_file()));
}

TEST_F(Installation, CrashRptWhoseInstallFailsStaysLoadedButUnused) {
  with_crashrpt(PK_FAKE_CRASHRPT_INSTALLFAILS);
  sttest::Result r = probe({"init"});
  EXPECT_EQ(r.out,
            "ERROR:        Installing crashrpt failed: the fake library says no\n"
            "ERROR:        continue...\n"
            "ERROR:        ...\n"
            "crashrpt=0\ndrmingw=0\nreport=crash-report.txt\nexename=startup_probe\ncrashrpt_"
            "loaded_now=1\n");
  std::vector<std::string> log = lines(fake_log());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "crGetLastErrorMsgA size=512");
  fs::remove(root_.file("fake.log"));
  r = probe({"send", "x"});
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "sent=0\n");
  EXPECT_FALSE(contains(fake_log(), "crGenerateErrorReport"));
}

TEST_F(Installation, LocationFileFindsACrashRptInstalledElsewhere) {
  const std::string elsewhere = root_.file("shared/CrashRpt1403.so");
  put(PK_FAKE_CRASHRPT_OK, elsewhere);
  const std::string location = elsewhere + "\r\nsecond line\n";
  write_file(location_file(), location);
  sttest::Result r = probe({"init"});
  EXPECT_EQ(lines(r.out)[0], "crashrpt=-1") << r.out;
  EXPECT_EQ(read_file(location_file()), location) << "the location file must be left as it is";

  // One beside the program wins, and the location file then names it.
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  r = probe({"init"});
  EXPECT_EQ(lines(r.out)[0], "crashrpt=-1");
  EXPECT_EQ(read_file(location_file()), bin_ + "/support/CrashRpt1403.so\r\n");

  // A location file naming nothing loadable leaves CrashRpt out.
  fs::remove(bin_ + "/support/CrashRpt1403.so");
  write_file(location_file(), root_.file("gone/CrashRpt1403.so\n"));
  r = probe({"init"});
  EXPECT_EQ(lines(r.out)[0], "crashrpt=0") << r.out;
}

TEST_F(Installation, CrashRptIsSkippedWithoutTheMemoryCounters) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  sttest::Result r = probe({"init", "--no-meminfo"});
  EXPECT_TRUE(contains(r.out, "\ncrashrpt=0\n")) << r.out;
  EXPECT_EQ(fake_log(), "");
}

TEST_F(Installation, CrashCallbackAttachesRecentFilesUpTo59999Bytes) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  const std::string small = work("small.bin"), big = work("big.bin"), gone = work("gone.bin");
  const std::string deep = work(std::string(200, 'd') + "/" + std::string(200, 'e') + ".bin");
  write_file(small, std::string(59999, 's'));
  write_file(big, std::string(60000, 'b'));
  write_file(gone, "soon removed");
  fs::create_directories(fs::path(deep).parent_path());
  write_file(deep, "deep");
  sttest::Result r = probe({"callback", "--open", small, "--open", big, "--open", gone, "--open",
                            deep, "--remove", gone});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "callback=1\n");
  std::string log = fake_log();
  std::string after = log.substr(log.find("\ncrash\n") + 7);
  std::vector<std::string> calls = lines(after);
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(sttest::matches(calls[0], "crAddPropertyA Crash time=%.%")) << calls[0];
  auto attached = [&](const std::string& f) {
    return contains(after,
                    "crAddFile2A file=" + f + " dest=(null) desc=Recently opened file flags=5\n");
  };
  auto property = [&](const std::string& rest) {
    return sttest::has_line(after, "crAddPropertyA Recent file %=opened=%.% " + rest);
  };
  EXPECT_TRUE(attached(small));
  EXPECT_FALSE(attached(big));
  EXPECT_TRUE(attached(gone)) << "a file of unknown size is attached";
  EXPECT_TRUE(property("size=59999  path=" + small)) << after;
  EXPECT_TRUE(property("size=60000 omitting=toobig path=" + big)) << after;
  EXPECT_TRUE(property("size=-1  path=" + gone)) << after;
  // A long path is cut to 339 characters in the property.
  EXPECT_TRUE(contains(after, "path=" + deep.substr(0, 339) + "\n")) << after;
  EXPECT_FALSE(contains(after, deep.substr(0, 340) + "\n"));
}

TEST_F(Installation, BugReportsGoThroughCrashRpt) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  sttest::Result r = probe({"send", "it broke"});
  EXPECT_EQ(r.out, "sent=-1\n");
  std::string log = fake_log();
  EXPECT_TRUE(contains(log, "\ncrAddPropertyA error=it broke\ncrGenerateErrorReport cb=" +
                                std::to_string(sizeof(CR_EXCEPTION_INFO)) +
                                " native=1 exctype=7 manual=1\n"))
      << log;

  r = probe({"send", "again"}, {"FAKE_REPORT_FAILS=1"});
  EXPECT_EQ(r.out,
            "ERROR:        crGenerateErrorReport failed: the fake library says no\nsent=0\n");
}

TEST_F(Installation, AnotherThreadThatAskedForAnAlternateStackSurvivesItsOwnOverflow) {
  with_backtrace_library();
  sttest::Result r = probe({"thread-stack"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kMessageWithReport);
  std::string report = read_file(work("crash-report.txt"));
  EXPECT_TRUE(contains(report, "Signal: 11 SIGSEGV")) << report;
  if (symbolizer()) {
    EXPECT_TRUE(contains(report, "recurse_forever(int)")) << report;
  }
}

// ---- In this process ----

int32_t g_filter_calls = 0;
int count_filter(const CrashInfo&) {
  ++g_filter_calls;
  return CRASH_CONTINUE;
}

TEST(CrashHandler, BreakpointsContinueAndRemovalRestoresThePreviousHandlers) {
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGTRAP, nullptr, &before), 0);
  ASSERT_TRUE(os_install_crash_handler(count_filter));
  struct sigaction during;
  sigaction(SIGTRAP, nullptr, &during);
  EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
  os_raise_breakpoint();
  os_raise_breakpoint();
  EXPECT_EQ(g_filter_calls, 2);
  os_remove_crash_handler();
  struct sigaction after;
  sigaction(SIGTRAP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
}

TEST(CrashMessage, TextsForBothCasesAndTheLengthLimit) {
  ASSERT_EQ(LOADED_DRMINGW, NO);
  EXPECT_EQ(crash_message_text(), kMessageWithout);
  LOADED_DRMINGW = YES;
  update_crash_report_file(nullptr);
  EXPECT_EQ(crash_message_text(), kMessageWithReport);
  std::string long_path(500, 'p');
  os_open_logfile(long_path.c_str());
  EXPECT_EQ(CRASH_REPORT_FILE, long_path);
  std::string text = crash_message_text();
  EXPECT_EQ(text.size(), std::string("PELIKRAM Error\n").size() + 399 + 1);
  const std::string start =
      "The engine has crashed! Sorry :(\n\nA crash report has been written to\npppp";
  EXPECT_EQ(text.substr(15, start.size()), start);
  os_close_logfile();
  EXPECT_EQ(CRASH_REPORT_FILE, "crash-report.txt");
  LOADED_DRMINGW = NO;
  update_crash_report_file(nullptr);
  EXPECT_EQ(crash_message_text(), kMessageWithout);
}

// Another thread keeps opening files while the crash handler reads the
// log: every name it gets is one that was logged, whole.
TEST(RecentFiles, ReadWhileAnotherThreadChangesTheLog) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i)
    names.push_back("/some/long/directory/name/" +
                    std::string(100 + i * 7, static_cast<char>('a' + i)));
  for (const std::string& name : names) log_openfile(name.c_str());  // every slot one of them
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    for (size_t n = 0; !stop; ++n) {
      log_openfile(names[n % names.size()].c_str());
      std::this_thread::yield();
    }
  });
  int read = 0, bad = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (read < 2000 && std::chrono::steady_clock::now() < until) {
    for (int idx = 0; idx < RECENT_FILES_COUNT; ++idx) {
      const char* name = nullptr;
      if (!read_recent_files_list(idx, &name, nullptr)) continue;
      ++read;
      if (std::find(names.begin(), names.end(), name) == names.end()) ++bad;
    }
  }
  stop = true;
  opener.join();
  EXPECT_GT(read, 0);
  EXPECT_EQ(bad, 0);
}

TEST(RecentFiles, ReadFromTheOpenFileLog) {
  std::string saved[RECENT_FILES_COUNT];
  double saved_times[RECENT_FILES_COUNT];
  for (int i = 0; i < RECENT_FILES_COUNT; ++i) {
    saved[i] = RECENT_FILES[i];
    saved_times[i] = RECENT_FILE_TIMES[i];
    RECENT_FILES[i].clear();
    RECENT_FILE_TIMES[i] = 0;
  }
  double saved_start = PROGRAM_START_TIMER;
  PROGRAM_START_TIMER = 100.0;
  RECENT_FILES[0] = "first.qmu";
  RECENT_FILE_TIMES[0] = 101.5;
  RECENT_FILES[5] = "last.mid";
  RECENT_FILE_TIMES[5] = 100.25;
  struct Case {
    int idx;
    int32_t found;
    const char* name;
    double time;
  } cases[] = {{0, YES, "first.qmu", 1.5},
               {5, YES, "last.mid", 0.25},
               {1, NO, nullptr, 0},
               {-1, NO, nullptr, 0},
               {6, NO, nullptr, 0}};
  for (const Case& c : cases) {
    const char* name = nullptr;
    double t = -7;
    EXPECT_EQ(read_recent_files_list(c.idx, &name, &t), c.found) << c.idx;
    if (c.found) {
      EXPECT_STREQ(name, c.name);
      EXPECT_DOUBLE_EQ(t, c.time);
    }
  }
  PROGRAM_START_TIMER = saved_start;
  for (int i = 0; i < RECENT_FILES_COUNT; ++i) {
    RECENT_FILES[i] = saved[i];
    RECENT_FILE_TIMES[i] = saved_times[i];
  }
}

TEST(CrashRptLocation, UnderTheConfigDirectory) {
  pk_test::EnvVar config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(crashrpt_location_file(), "/cfg/PELIKRAM/crashrpt_loc_api1.txt");
  setenv("XDG_CONFIG_HOME", "", 1);
  const char* home = getenv("HOME");
  EXPECT_EQ(crashrpt_location_file(),
            std::string(home ? home : "") + "/.config/PELIKRAM/crashrpt_loc_api1.txt");
}

}  // namespace
