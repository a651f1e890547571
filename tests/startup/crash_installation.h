// The crash tests' temporary installation of the probe program: bin/ with
// the program (and the crash libraries a test puts beside it), config/ for
// the CrashRpt location file, work/ as the working directory, and the fake
// libraries' call logs. Shared by the crash tests of every system; what
// differs by system (library names, report texts) is in the constants.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/files/paths.h"
#include "pelikram/startup/crash_handling.h"
#include "startup_testing.h"
#include "support/temp_dir.h"

namespace crashtest {

namespace fs = std::filesystem;

inline const std::string kMessageWithReport =
    "PELIKRAM Error\nThe engine has crashed! Sorry :(\n\nA crash report has been written to\n"
    "crash-report.txt\n\nPlease email it and g_debug.txt or c_debug.txt\nto "
    "crashes@pelikram.example\nwith a description of what you were doing.\n";
inline const std::string kMessageWithout =
    std::string("PELIKRAM Error\nThe engine has crashed! Sorry :(\n\nCan't generate a stacktrace, "
                "as neither\n") +
    pk::CRASHRPT_LIB_NAME + " nor " + pk::EXCHNDL_LIB_NAME +
    " are present.\n\nPlease email g_debug.txt or c_debug.txt to\n"
    "crashes@pelikram.example\nwith a description of what you were doing.\n";

// What the backtrace library writes: the real one of tools/backtrace on
// ELF systems, the fake exchndl.dll on Windows (its one line names the
// exception code).
#ifdef _WIN32
inline const std::string kCrashReportMark = "fake exchndl report: exception 0x";
inline const std::string kBacktraceMark = "fake exchndl report: exception 0x80000003";
inline const std::string kStackOverflowMark = "fake exchndl report: exception 0xc00000fd";
// What the system says of a missing entry point (a pattern).
inline const std::string kMissingScreenshotCall = "Couldn't load crAddScreenshot2: *";
#else
inline const std::string kCrashReportMark = "==== Crash report ====";
inline const std::string kBacktraceMark = "==== Backtrace ====";
inline const std::string kStackOverflowMark = "Signal: 11 SIGSEGV";
inline const std::string kMissingScreenshotCall =
    "Couldn't load crAddScreenshot2: *undefined symbol: crAddScreenshot2*";
#endif

inline std::vector<std::string> lines(const std::string& text) {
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

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The line of `text` that holds `part`, or "".
inline std::string line_with(const std::string& text, const std::string& part) {
  for (const std::string& l : lines(text))
    if (contains(l, part)) return l;
  return "";
}

class Installation : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = at("bin");
    fs::create_directories(bin_);
    fs::create_directories(at("config/PELIKRAM"));
    fs::create_directories(at("work"));
    program_ = bin_ + pk::SLASH_STR + fs::path(PK_STARTUP_PROBE).filename().string();
    fs::copy_file(PK_STARTUP_PROBE, program_);
  }
  // NAME inside the installation, with the system's separators (as the
  // library builds paths from the program's directory).
  std::string at(std::string name) {
    for (char& c : name)
      if (c == '/') c = pk::SLASH;
    return root_.path() + pk::SLASH_STR + name;
  }
  void put(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
  void with_backtrace_library() {
    put(PK_EXCHNDL_LIB, bin_ + pk::SLASH_STR + pk::EXCHNDL_LIB_NAME);
    if (std::string(PK_EXCHNDL_HELPER).empty()) return;
    put(PK_EXCHNDL_HELPER, bin_ + "/exchndl-symbolize");
  }
  bool symbolizer() const { return !std::string(PK_EXCHNDL_HELPER).empty(); }
  std::string crashrpt_beside() { return at(std::string("bin/support/") + pk::CRASHRPT_LIB_NAME); }
  void with_crashrpt(const char* variant) { put(variant, crashrpt_beside()); }
  std::string location_file() { return at("config/PELIKRAM/crashrpt_loc_api1.txt"); }
  std::string work(const std::string& name) { return at("work/" + name); }
  std::string fake_log() {
    return pk_test::file_exists(at("fake.log")) ? pk_test::read_file(at("fake.log")) : "";
  }
  std::string fake_exchndl_log() {
    return pk_test::file_exists(at("exchndl.log")) ? pk_test::read_file(at("exchndl.log")) : "";
  }

  sttest::Result probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
    sttest::Spawn s;
    s.argv = {program_};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    // The location file's folder: XDG_CONFIG_HOME on POSIX, APPDATA on
    // Windows.
    s.env = {"XDG_CONFIG_HOME=" + at("config"), "APPDATA=" + at("config"),
             "FAKE_CRASHRPT_LOG=" + at("fake.log"), "FAKE_EXCHNDL_LOG=" + at("exchndl.log"),
             "LC_ALL=C"};
    s.env.insert(s.env.end(), env.begin(), env.end());
    s.unset_env = {"FAKE_REPORT_FAILS"};
    s.cwd = at("work");
    return sttest::run(s, 120);
  }

  pk_test::TempDir root_;
  std::string bin_, program_;
};

}  // namespace crashtest
