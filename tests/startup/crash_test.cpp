// Crash handling, run as users meet it: the probe program is copied into a
// temporary "installation" with the crash libraries beside it (the
// backtrace library, or fakes built by these tests), started, and crashed;
// and the crash message, the recent-files list in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crash_installation.h"
#include "pelikram/base/boolean.h"
#include "pelikram/base/build_info.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/paths.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/startup/crash_handling.h"
#include "startup_testing.h"
#include "support/temp_dir.h"

using namespace pk;
namespace fs = std::filesystem;
using pk_test::file_exists;
using pk_test::read_file;
using pk_test::write_file;

namespace {

using namespace crashtest;

// ---- Without crash libraries ----

TEST_F(Installation, WithoutLibrariesStartUpSucceedsAndACrashShowsTheMessage) {
  sttest::Result r = probe({"init"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "crashrpt=0\ndrmingw=0\nreport=crash-report.txt\nexename=startup_probe\ncrashrpt_"
            "loaded_now=0\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(probe({"send", "hello"}).out, "sent=0\n");
  EXPECT_EQ(probe({"setup-again"}).out, "setup=0\n");
  EXPECT_EQ(probe({"backtrace"}).out, "saved=0\nalive=1\n");

  r = probe({"crash", "segv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "crashing=segv\n");
  EXPECT_EQ(r.err, kMessageWithout);
  EXPECT_FALSE(file_exists(work("crash-report.txt")));
}

// The installed tools carry debug information in every build type, so
// that their crash reports name source files and lines.
TEST(DebugInformation, TheToolsCarryItInEveryBuildType) {
  for (const char* tool : {PK_QMU2MID_EXE, PK_UNLUMP_EXE, PK_RELUMP_EXE, PK_EXCHNDL_LIB})
    EXPECT_TRUE(sttest::has_debug_info(tool)) << tool;
  // A file that is no program must give false; otherwise a has_debug_info that says yes to
  // everything would pass the loop above.
  EXPECT_FALSE(sttest::has_debug_info(PK_SOURCE_DIR "/README.md"));
}

// The runs share one work/ folder, so what an earlier run left at the report's name is still there
// for the next one.
TEST_F(Installation, ReportsAreAppendedAndFollowTheHostsLog) {
  with_backtrace_library();
  write_file(work("crash-report.txt"), "earlier report\n");
  EXPECT_EQ(probe({"crash", "segv"}).code, 1);
  std::string report = read_file(work("crash-report.txt"));
  // "earlier report\n" is 15 characters long. Finding it unchanged at the front, with the report's
  // mark after it, shows that the file was appended to and not rewritten.
  EXPECT_EQ(report.substr(0, 15), "earlier report\n");
  EXPECT_TRUE(contains(report.substr(15), kCrashReportMark));

  // While a host's debug log is open the report goes into it, and the
  // message names it; once closed, back to crash-report.txt.
  const std::string log = work("host_debug.txt");
  write_file(log, "log line\n");
  sttest::Result r = probe({"crash", "segv", "--log", log});
  EXPECT_EQ(r.code, 1);
  std::string message = kMessageWithReport;
  // The expected text is the usual message with the 16 characters of "crash-report.txt" replaced
  // by the log's full path; everything around the name stays the same.
  message.replace(message.find("crash-report.txt"), 16, log);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(read_file(log).substr(0, 9), "log line\n");
  EXPECT_TRUE(contains(read_file(log), kCrashReportMark));

  // The first crash of this test left a report here. Without the removal, the last check would
  // find that old mark even if the run with --close-log wrote nothing.
  fs::remove(work("crash-report.txt"));
  r = probe({"crash", "segv", "--log", log, "--close-log"});
  EXPECT_EQ(r.err, kMessageWithReport);
  EXPECT_TRUE(contains(read_file(work("crash-report.txt")), kCrashReportMark));
}

TEST_F(Installation, SaveBacktraceWritesAReportAndGoesOn) {
  with_backtrace_library();
  EXPECT_EQ(probe({"setup-again"}).out, "setup=-1\n");  // a library is in place
  sttest::Result r = probe({"backtrace"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Saving backtrace\nDone!\nsaved=-1\nalive=1\n");
  EXPECT_EQ(r.err, "");
  std::string report = read_file(work("crash-report.txt"));
  EXPECT_TRUE(contains(report, kBacktraceMark)) << report;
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

TEST_F(Installation, BrokenBacktraceLibrariesAreReportedAndLeftAside) {
  // Two ways to fail: a file that cannot be loaded at all, and a library that loads but lacks a
  // needed entry point. Both must end as if no library were there, with drmingw=0 and the message
  // without a report.
  struct Case {
    std::string library;  // copied as exchndl; "" writes a file that is no library
    std::string line;     // what start-up prints (a pattern)
  } cases[] = {
      {"", std::string(EXCHNDL_LIB_NAME) + " load failed! lasterr: *"},
      {PK_FAKE_EXCHNDL_INCOMPLETE, "ExcHndlSetLogFileNameA missing"},
  };
  for (const Case& c : cases) {
    if (c.library.empty())
      write_file(bin_ + SLASH_STR + EXCHNDL_LIB_NAME, "not a library");
    else
      put(c.library, bin_ + SLASH_STR + EXCHNDL_LIB_NAME);
    sttest::Result r = probe({"init"});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> out = lines(r.out);
    // One diagnostic line comes before the five state lines, which makes six and puts drmingw at
    // index 2. The assertion stops the test before a shorter output is indexed out of range.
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
  const std::string lib = crashrpt_beside();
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
  EXPECT_EQ(log[4].substr(log[4].size() - 7), sizeof(void*) == 8 ? " 64-bit" : " 32-bit");
  EXPECT_EQ(log[5], "crAddPropertyA branch=" + VERSION_BRANCH);
  EXPECT_EQ(log[6], "crAddPropertyA buildname=" + VERSION_BUILDNAME);
  EXPECT_EQ(log[7], "crSetCrashCallbackA callback=1 param=(nil)");
  EXPECT_EQ(log[8], "unloaded");  // at the end of the process
  // The start-up's own call answered that a library is in place.
  EXPECT_EQ(probe({"setup-again"}).out, "setup=-1\n");
}

TEST_F(Installation, CrashRptWithoutScreenshotCallIsUnloadedAndExchndlTried) {
  with_crashrpt(PK_FAKE_CRASHRPT_NOSHOT);
  with_backtrace_library();
  sttest::Result r = probe({"init"});
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_TRUE(sttest::matches(
      out[0], kMissingScreenshotCall))
      << out[0];
  EXPECT_EQ(out[1], "crashrpt=0");
  EXPECT_EQ(out[2], "drmingw=-1");
  EXPECT_EQ(out[5], "crashrpt_loaded_now=0");
  // Nothing stands between the two lines: the missing entry point is noticed before any call is
  // made into the library, and the library is let go at once. The location file is not written for
  // it either.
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
  // A failed install leaves the library loaded, so crashrpt_loaded_now=1 stands beside crashrpt=0.
  // The flag, not the loaded library, decides whether it is used.
  std::vector<std::string> log = lines(fake_log());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "crGetLastErrorMsgA size=512");
  // Start the log afresh, so that the check below looks only at what the second run called.
  fs::remove(at("fake.log"));
  r = probe({"send", "x"});
  // Start-up prints its install errors again before the answer, so only the last 7 characters,
  // "sent=0\n", are compared.
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "sent=0\n");
  EXPECT_FALSE(contains(fake_log(), "crGenerateErrorReport"));
}

TEST_F(Installation, LocationFileFindsACrashRptInstalledElsewhere) {
  const std::string elsewhere = at(std::string("shared/") + CRASHRPT_LIB_NAME);
  put(PK_FAKE_CRASHRPT_OK, elsewhere);
  // Only the first line names the library. Its carriage return must not end up in the path, or the
  // load would fail, and the second line must be ignored.
  const std::string location = elsewhere + "\r\nsecond line\n";
  write_file(location_file(), location);
  sttest::Result r = probe({"init"});
  EXPECT_EQ(lines(r.out)[0], "crashrpt=-1") << r.out;
  EXPECT_EQ(read_file(location_file()), location) << "the location file must be left as it is";

  // One beside the program wins, and the location file then names it.
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  r = probe({"init"});
  EXPECT_EQ(lines(r.out)[0], "crashrpt=-1");
  EXPECT_EQ(read_file(location_file()), crashrpt_beside() + "\r\n");

  // A location file naming nothing loadable leaves CrashRpt out.
  fs::remove(crashrpt_beside());
  write_file(location_file(), at(std::string("gone/") + CRASHRPT_LIB_NAME) + "\n");
  r = probe({"init"});
  EXPECT_EQ(lines(r.out)[0], "crashrpt=0") << r.out;
}

// A relative folder for the location file (APPDATA on Windows; the
// configuration folder and the home folder on POSIX) would be resolved
// against the current folder: there no location file is read or written.
TEST_F(Installation, LocationFileIsLeftAloneWithoutAnAbsoluteFolder) {
  const std::vector<std::string> relative = {"APPDATA=config", "XDG_CONFIG_HOME=config",
                                             "HOME=home"};
  const std::string planted = work("config/PELIKRAM/crashrpt_loc_api1.txt");
  const std::string elsewhere = at(std::string("shared/") + CRASHRPT_LIB_NAME);
  put(PK_FAKE_CRASHRPT_OK, elsewhere);
  fs::create_directories(fs::path(planted).parent_path());
  write_file(planted, elsewhere + "\n");
  sttest::Result r = probe({"init"}, relative);
  EXPECT_EQ(lines(r.out)[0], "crashrpt=0") << r.out;
  EXPECT_EQ(fake_log(), "") << "the library a planted location file names is not loaded";

  // One beside the program is loaded, and remembered nowhere.
  fs::remove(planted);
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  r = probe({"init"}, relative);
  EXPECT_EQ(lines(r.out)[0], "crashrpt=-1") << r.out;
  EXPECT_FALSE(file_exists(planted));
  EXPECT_FALSE(file_exists(location_file()));
}

TEST_F(Installation, CrashRptIsSkippedWithoutTheMemoryCounters) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  with_backtrace_library();
  sttest::Result r = probe({"init", "--no-meminfo"});
  EXPECT_TRUE(contains(r.out, "\ncrashrpt=0\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\ndrmingw=-1\n")) << r.out;  // the backtrace library instead
  EXPECT_EQ(fake_log(), "");
}

TEST_F(Installation, CrashCallbackAttachesRecentFilesUpTo59999Bytes) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  const std::string small = work("small.bin"), big = work("big.bin"), gone = work("gone.bin");
  // Each part of the path stays below the usual limit of 255 characters for a name, while the part
  // after work/ alone has 200 + 1 + 200 + 4 = 405 characters, well past the 339 that the property
  // keeps.
  const std::string deep = work(std::string(200, 'd') + "/" + std::string(200, 'e') + ".bin");
  // The two sizes stand on either side of the limit: 59999 bytes is attached, 60000 is not.
  write_file(small, std::string(59999, 's'));
  write_file(big, std::string(60000, 'b'));
  // This file has to exist when the probe opens it. The --remove option then deletes it, so its
  // size is reported as -1, which does not count as too big.
  write_file(gone, "soon removed");
  fs::create_directories(fs::path(deep).parent_path());
  write_file(deep, "deep");
  sttest::Result r = probe({"callback", "--open", small, "--open", big, "--open", gone, "--open",
                            deep, "--remove", gone});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "callback=1\n");
  std::string log = fake_log();
  // Drop the calls made at start-up, which also add files and properties. The marker "\ncrash\n"
  // is 7 characters long, so the rest begins with the first call of the callback.
  std::string after = log.substr(log.find("\ncrash\n") + 7);
  std::vector<std::string> calls = lines(after);
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(sttest::matches(calls[0], "crAddPropertyA Crash time=%.%")) << calls[0];
  auto attached = [&](const std::string& f) {
    return contains(after,
                    "crAddFile2A file=" + f + " dest=(null) desc=Recently opened file flags=5\n");
  };
  // A file left out still gets its property, so the two lambdas are checked apart. The note
  // "omitting=toobig" stands between size and path; where it is empty, two spaces remain, as in
  // "size=59999  path=".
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
  // With the check above this pins the cut: a line break follows character 339, and none follows
  // character 340.
  EXPECT_FALSE(contains(after, deep.substr(0, 340) + "\n"));
}

TEST_F(Installation, BugReportsGoThroughCrashRpt) {
  with_crashrpt(PK_FAKE_CRASHRPT_OK);
  sttest::Result r = probe({"send", "it broke"});
  EXPECT_EQ(r.out, "sent=-1\n");
  std::string log = fake_log();
  // The text is added as a property before the report is generated, so that the report carries it.
  EXPECT_TRUE(contains(log, "\ncrAddPropertyA error=it broke\ncrGenerateErrorReport cb=" +
                                std::to_string(sizeof(CR_EXCEPTION_INFO)) +
                                " native=1 exctype=7 manual=1\n"))
      << log;

  // The fixture removes FAKE_REPORT_FAILS from the environment of the other runs; here it is set
  // on purpose. A refused report prints the library's error and answers 0 instead of -1.
  r = probe({"send", "again"}, {"FAKE_REPORT_FAILS=1"});
  EXPECT_EQ(r.out,
            "ERROR:        crGenerateErrorReport failed: the fake library says no\nsent=0\n");
}

TEST_F(Installation, AnotherThreadThatAskedForAnAlternateStackSurvivesItsOwnOverflow) {
  if (get_wine_version())
    GTEST_SKIP() << "under Wine a stack overflow ends the process before any exception filter runs";
  with_backtrace_library();
  // An overflowed stack has no room left for a handler, so the thread needs a stack of its own to
  // run it on. Surviving here means that the report and message still come out; the process ends
  // with code 1 all the same.
  sttest::Result r = probe({"thread-stack"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kMessageWithReport);
  std::string report = read_file(work("crash-report.txt"));
  EXPECT_TRUE(contains(report, kStackOverflowMark)) << report;
  if (symbolizer()) {
    EXPECT_TRUE(contains(report, "recurse_forever(int)")) << report;
  }
}

// ---- In this process ----

// In a process that never loaded CrashRpt its callback still answers 1
// (go on with the report), and no report is sent.
TEST(CrashRptCalls, WithoutTheLibraryTheCallbackAnswersOneAndNothingIsSent) {
  EXPECT_EQ(crashrpt_callback(nullptr), 1);
  EXPECT_EQ(crashrpt_send_report("an error"), NO);
  EXPECT_EQ(send_bug_report("an error"), NO);
}

TEST(CrashMessage, TextsForBothCasesAndTheLengthLimit) {
  // The message depends on this global, which the test changes by hand without loading a library.
  // Starting from NO is what makes the first comparison valid, and the end of the test puts NO
  // back for the tests after it.
  ASSERT_EQ(LOADED_DRMINGW, NO);
  EXPECT_EQ(crash_message_text(), kMessageWithout);
  LOADED_DRMINGW = YES;
  update_crash_report_file(nullptr);
  EXPECT_EQ(crash_message_text(), kMessageWithReport);
  std::string long_path(500, 'p');
  os_open_logfile(long_path.c_str());
  EXPECT_EQ(CRASH_REPORT_FILE, long_path);
  std::string text = crash_message_text();
  // The text after the title line is cut to 399 characters and a line break is added, so a path of
  // 500 characters gives 15 + 399 + 1 = 415 characters in all.
  EXPECT_EQ(text.size(), std::string("PELIKRAM Error\n").size() + 399 + 1);
  const std::string start =
      "The engine has crashed! Sorry :(\n\nA crash report has been written to\npppp";
  EXPECT_EQ(text.substr(15, start.size()), start);
  // Closing the log must bring the default report name back, since the message takes the name from
  // CRASH_REPORT_FILE.
  os_close_logfile();
  EXPECT_EQ(CRASH_REPORT_FILE, "crash-report.txt");
  LOADED_DRMINGW = NO;
  update_crash_report_file(nullptr);
  EXPECT_EQ(crash_message_text(), kMessageWithout);
}

// The message is made ahead of a crash, which cannot build text: a crash
// shows the one made at the last update of the report file, until the next
// update makes it anew.
TEST(CrashMessage, IsTheOneMadeAtTheLastUpdate) {
  ASSERT_EQ(LOADED_DRMINGW, NO);
  const std::string saved = CRASH_REPORT_EMAIL;
  for (int round = 0; round < 2; ++round) {  // (it is kept in two buffers, in turn)
    update_crash_report_file(nullptr);
    CRASH_REPORT_EMAIL = "someone@else.example";
    EXPECT_EQ(crash_message_text(), kMessageWithout) << round;
    CRASH_REPORT_EMAIL = saved;
  }
  CRASH_REPORT_EMAIL = "someone@else.example";
  update_crash_report_file(nullptr);
  EXPECT_NE(crash_message_text().find("c_debug.txt to\nsomeone@else.example\n"), std::string::npos)
      << crash_message_text();
  CRASH_REPORT_EMAIL = saved;
  update_crash_report_file(nullptr);
  EXPECT_EQ(crash_message_text(), kMessageWithout);
}

// Another thread keeps opening files while the crash handler reads the
// log: every name it gets is one that was logged, whole.
TEST(RecentFiles, ReadWhileAnotherThreadChangesTheLog) {
  // The names differ in both letter and length, from 126 to 259 characters, so a mix of two names,
  // or a name cut short, equals none of them.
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
  // Stop after about 2000 names or three seconds, whichever comes first, so a slow machine cannot
  // hang the test.
  while (read < 2000 && std::chrono::steady_clock::now() < until) {
    for (int idx = 0; idx < RECENT_FILES_COUNT; ++idx) {
      const char* name = nullptr;
      // A slot that yields no name is passed over and not counted as bad. The time is not wanted
      // here, so a null pointer is given for it.
      if (!read_recent_files_list(idx, &name, nullptr)) continue;
      ++read;
      if (std::find(names.begin(), names.end(), name) == names.end()) ++bad;
    }
  }
  // The opener loops until it sees this flag, so it must be set before the join. The results are
  // counted and checked only afterwards, because leaving the test with the thread still joinable
  // would end the whole program.
  stop = true;
  opener.join();
  EXPECT_GT(read, 0);
  EXPECT_EQ(bad, 0);
}

// The log's globals are filled by hand and put back at the end. The checks in between are EXPECTs,
// which do not leave the test early, so a failure cannot skip the restoring.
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
  // Times are given back relative to the program's start: 101.5 - 100.0 = 1.5 and 100.25 - 100.0 =
  // 0.25.
  PROGRAM_START_TIMER = 100.0;
  RECENT_FILES[0] = "first.qmu";
  RECENT_FILE_TIMES[0] = 101.5;
  RECENT_FILES[5] = "last.mid";
  RECENT_FILE_TIMES[5] = 100.25;
  // Slots 0 and 5 are filled, slot 1 was cleared and must count as not found, and the indexes -1
  // and 6 must be refused without a fault.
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
    // A value that no case expects, so a found entry whose time was not written fails the
    // comparison.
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

}  // namespace
