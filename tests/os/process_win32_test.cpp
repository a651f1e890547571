// Child processes on Windows: starting with and without output and on a
// channel, waiting, killing whole job trees, start failures, process
// names and opening documents. The injected failures every system shares
// are in process_test.cpp.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "os/win32_child.h"
#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"
#include "pelikram/os/process_internal.h"
#include "pelikram/os/sysinfo.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::read_file;
using pk_test::TempDir;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Drives a helper program, kChild, through the whole life of a process record. One of the open
// functions starts the child and gives the record; wait_for_process waits, kills at the time-out
// and releases it, while kill_process only ends the child and leaves the release to
// cleanup_process. Piped children also hand back a channel, which the tests poll line by line
// until the line comes or the channel is set to null. Expected error texts are built with why(),
// from the same system codes the starts are expected to report.
const std::string kChild = PK_OS_CHILD;

std::string why(DWORD code) { return win_error_str(static_cast<int>(code)); }

// A program in a folder that does not exist: Windows says the path is not
// found, Wine that the file is not.
bool missing_program_report(const std::string& said, const std::string& start) {
  return said == start + why(ERROR_PATH_NOT_FOUND) + "\n" ||
         said == start + why(ERROR_FILE_NOT_FOUND) + "\n";
}

// The start options and the process_sys table are globals, so they are set back both before and
// after each test. TearDown also runs when an ASSERT leaves a test early, so changed options
// cannot reach the next one.
class Process : public testing::Test {
 protected:
  void SetUp() override {
    CREATEPROC_OPTS = 0;
    process_sys = process_sys_default;
  }
  void TearDown() override {
    process_sys = process_sys_default;
    CREATEPROC_OPTS = 0;
  }
  TempDir files_;
};

// Windows programs get the command line whole and split it themselves: the
// child's C library splits it as split_command_line does. Its standard
// output is the channel, so what it printed comes back as lines.
TEST_F(Process, ChildSeesTheArgumentsAsSplit) {
  // The child receives args "two words" a\"b %PATH% 'q' ; "" and prints each word after the first
  // in brackets. No shell stands between, so %PATH% stays unexpanded and single quotes and the
  // semicolon are ordinary characters; the last pair of quotes is an empty word, printed as [].
  const std::string args = "args \"two words\" a\\\"b %PATH% 'q' ; \"\"";
  IPCChannel pipe = nullptr;
  ProcessRecord p = open_piped_process(kChild, args, pipe);
  ASSERT_NE(p, nullptr);
  // Waiting before reading works only because the few lines fit in the pipe's buffer; a child with
  // more to say would block on its output and never end.
  EXPECT_EQ(wait_for_process(p, 20000), 0);
  std::string all, line;
  // Captured and thrown away: the channel prints a message when it finds its other end gone.
  CaptureStdout();
  // channel_input_line sets pipe to null at the end of the output, which ends the loop; the count
  // only bounds a channel that never ends.
  for (int i = 0; i < 20000 && pipe; ++i) {
    if (channel_input_line(pipe, line))
      all += line + "\n";
    else
      Sleep(1);
  }
  GetCapturedStdout();
  EXPECT_EQ(all, "[two words]\n[a\"b]\n[%PATH%]\n['q']\n[;]\n[]\n");
}

TEST_F(Process, WaitingGivesTheExitCodeOrKillsAtTheTimeOut) {
  // The result is the child's exit code, or -2 when it still ran at the time-out and was killed.
  // Exit code 255 must come back as 255, not as a negative number.
  struct Case {
    std::string script;
    int32_t timeout;
    int32_t result;
  } cases[] = {
      {"exit 7", -1, 7},      {"exit 0", 20000, 0},     {"sleep 50 exit 255", 20000, 255},
      {"sleep 20000", 0, -2}, {"sleep 20000", 150, -2},
  };
  for (const Case& c : cases) {
    ProcessRecord p = open_process(kChild, c.script, YES, NO);
    ASSERT_NE(p, nullptr);
    // Copied now because wait_for_process releases the record and sets p to null, and the check
    // that the process is gone still needs the id.
    const DWORD pid = p->pid;
    CaptureStdout();
    EXPECT_EQ(wait_for_process(p, c.timeout), c.result) << c.script;
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(pk_test::win32_process_ends_within(pid, 20000)) << c.script;
  }
}

TEST_F(Process, PollingAndKilling) {
  int32_t code = 99;
  // No record counts as not running, and the code keeps its 99.
  EXPECT_EQ(process_running(nullptr, &code), NO);
  EXPECT_EQ(code, 99);

  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->job, nullptr);
  EXPECT_EQ(process_running(p, &code), YES);
  EXPECT_EQ(_process_running(p, &code, 30), YES);
  EXPECT_EQ(code, 99);  // untouched while it runs
  kill_process(p);
  ASSERT_NE(p, nullptr);  // killing does not release
  // The record still holds the ended process, so its exit code can be asked for after the kill; 1
  // is the code a killed child ends with. The pointer for the code may be null.
  EXPECT_EQ(process_running(p, &code), NO);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(process_running(p, nullptr), NO);
  cleanup_process(p);
  EXPECT_EQ(p, nullptr);
  cleanup_process(p);  // null: nothing
  kill_process(nullptr);
}

TEST_F(Process, KillEndsWhatTheChildStarted) {
  const std::string pidfile = files_.file("grandchild.pid");
  // The path is quoted because a temporary folder may have spaces in its name, which would split
  // it into two words.
  ProcessRecord p = open_process(kChild, "spawn " + quote_command_word(pidfile) + " sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  std::string text;
  // The newline marks the number as complete. Stopping at the first digits could give half an id,
  // and so the wrong process.
  for (int i = 0; i < 20000 && text.find('\n') == std::string::npos; ++i) {
    text = read_file(pidfile);
    Sleep(1);
  }
  // atoi gives 0 for an empty text, so a grandchild that never reported its id stops the test
  // here.
  const DWORD grandchild = static_cast<DWORD>(atoi(text.c_str()));
  ASSERT_GT(grandchild, 0u);
  // It must still run before the kill, or its end afterwards would prove nothing.
  EXPECT_FALSE(pk_test::win32_process_ends_within(grandchild, 0));
  CaptureStdout();
  EXPECT_EQ(wait_for_process(p, 100), -2);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(pk_test::win32_process_ends_within(grandchild, 20000));
}

TEST_F(Process, ReleasingARunningProcessLeavesItRunning) {
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  const DWORD pid = p->pid;
  cleanup_process(p);
  EXPECT_EQ(p, nullptr);
  // The record is gone, so the child is opened again by its id. A wait of 0 that times out means
  // it has not ended.
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Nothing else ends this child now, so the test has to do it.
  TerminateProcess(h, 0);
  WaitForSingleObject(h, 20000);
  CloseHandle(h);
}

TEST_F(Process, PipedChildTalksOverTheChannel) {
  IPCChannel pipe = nullptr;
  ProcessRecord p = open_piped_process(kChild, "stdecho", pipe);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(pipe, nullptr);
  // The empty text checks that an empty line arrives as a line of its own, answered with a bare
  // "echo:", and is not taken for no input.
  for (const std::string text : {"hello", "", "again"}) {
    ASSERT_EQ(channel_write_line(pipe, text), YES);
    std::string line;
    for (int i = 0; i < 20000 && pipe && !channel_input_line(pipe, line); ++i) Sleep(1);
    EXPECT_EQ(line, "echo:" + text);
  }
  channel_close(pipe);  // the child reads the end of its input and ends
  EXPECT_EQ(wait_for_process(p, 20000), 0);

  // Once the child has ended the channel reports its end.
  ProcessRecord q = open_piped_process(kChild, "print bye", pipe);
  ASSERT_NE(q, nullptr);
  // What the child wrote stays in the pipe after it ends, so "bye" can still be read after the
  // wait.
  EXPECT_EQ(wait_for_process(q, 20000), 0);
  std::string all, line;
  CaptureStdout();
  // The last holder of the child's end may go a little after the child.
  for (int i = 0; i < 20000 && pipe; ++i) {
    if (channel_input_line(pipe, line))
      all += line + ",";
    else
      Sleep(1);
  }
  // The end is reported once, by the read that finds the pipe broken and closes the channel.
  EXPECT_EQ(GetCapturedStdout(), "PeekNamedPipe error (closing) : " + why(ERROR_BROKEN_PIPE) + "\n");
  EXPECT_EQ(all, "bye,");
  channel_close(pipe);
}

TEST_F(Process, PipedStartReplacesAnOpenChannelAndCleansUpOnFailure) {
  IPCChannel pipe = nullptr;
  // Pipe names are shared by the whole system; the process id keeps test programs running side by
  // side apart.
  ASSERT_EQ(channel_open_server(pipe, "\\\\.\\pipe\\old." + std::to_string(GetCurrentProcessId())), YES);
  CaptureStdout();
  ProcessRecord p = open_piped_process("C:\\nonexistent\\program.exe", "a b", pipe);
  const std::string said = GetCapturedStdout();
  // The open channel is reported before the start is tried, so its message comes first. After the
  // failure neither the old channel nor a new one is left.
  EXPECT_TRUE(missing_program_report(said,
                                     "Error: open_piped_process found open IPCChannel argument\n"
                                     "CreateProcess(C:\\nonexistent\\program.exe, a b) failed: "))
      << said;
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pipe, nullptr);
}

TEST_F(Process, StartFailuresAreReported) {
  struct Case {
    std::string program, args;
    DWORD why;
  } cases[] = {
      {"C:\\nonexistent\\program.exe", "a b", ERROR_PATH_NOT_FOUND},  // or "file" (Wine)
      {"pk-no-such-program", "", ERROR_FILE_NOT_FOUND},
      {"", "x", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Both ways of starting must give the same report and a null record.
    for (int console = 0; console < 2; ++console) {
      CaptureStdout();
      ProcessRecord p = console ? open_console_process(c.program, c.args)
                                : open_process(c.program, c.args, NO, NO);
      EXPECT_EQ(p, nullptr);
      const std::string said = GetCapturedStdout();
      const std::string start = "CreateProcess(" + c.program + ", " + c.args + ") failed: ";
      if (c.why == ERROR_PATH_NOT_FOUND)
        EXPECT_TRUE(missing_program_report(said, start)) << said;
      else
        EXPECT_EQ(said, start + why(c.why) + "\n");
    }
  }
  CaptureStdout();
  // The length of 3 keeps the zero byte inside the string. Such arguments are refused, and the
  // printed report breaks off at that byte, after the "a".
  EXPECT_EQ(open_process(kChild, std::string("a\0b", 3), NO, NO), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "CreateProcess(" + kChild + ", a\n");
}

TEST_F(Process, ProgramsAreFoundByEitherSeparator) {
  for (char sep : {'/', '\\'}) {
    std::string program = kChild;
    // Turns every separator to the same kind, so each round tests a path written wholly one way.
    for (char& ch : program)
      if (ch == '/' || ch == '\\') ch = sep;
    ProcessRecord p = open_console_process(program, "exit 5");
    ASSERT_NE(p, nullptr) << program;
    EXPECT_EQ(wait_for_process(p, 20000), 5);
  }
}

TEST_F(Process, OptionsStartAndEndAlike) {
  for (int32_t opts = 0; opts <= 8; ++opts) {
    // Whatever the option value and the show flag, the child must start and its exit code must
    // come through.
    CREATEPROC_OPTS = opts;
    for (int32_t show : {NO, YES}) {
      ProcessRecord p = open_process(kChild, "exit 3", NO, show);
      ASSERT_NE(p, nullptr) << opts;
      EXPECT_EQ(wait_for_process(p, 20000), 3) << opts << " " << show;
    }
  }
}

TEST_F(Process, ProcessIdsAndNames) {
  os_init();
  EXPECT_EQ(get_process_id(), static_cast<int32_t>(GetCurrentProcessId()));
  ProcessRecord p = open_process(kChild, "sleep 20000", YES, NO);
  ASSERT_NE(p, nullptr);
  const std::string name = get_process_name(static_cast<int32_t>(p->pid));
  EXPECT_NE(name, "");
  EXPECT_NE(name, "<unknown>");
  EXPECT_NE(name.find("pk_os_child"), std::string::npos) << name;
  kill_process(p);
  // Ended but not yet released: the name is gone, the end reported.
  CaptureStdout();
  // The unreleased record keeps the ended process's id from being given to another process, so the
  // lookup is sure to meet the killed child, with its exit code 1.
  EXPECT_EQ(get_process_name(static_cast<int32_t>(p->pid)), "");
  EXPECT_NE(GetCapturedStdout().find(" may have crashed, exitcode 1"), std::string::npos);
  cleanup_process(p);
  CaptureStdout();
  // These ids give an empty name without any message, unlike the ended process above.
  for (int32_t pid : {0, -1}) EXPECT_EQ(get_process_name(pid), "") << pid;
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(Process, OpeningAMissingDocumentGivesTheSystemsReason) {
  // The reason comes back as the returned text.
  EXPECT_EQ(os_open_document(files_.file("missing.txt")), why(ERROR_FILE_NOT_FOUND));
}

}  // namespace
