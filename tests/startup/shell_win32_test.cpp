// Shell commands on Windows (cmd.exe): exit codes, time-outs, captured
// output with its CR LF line ends turned into LF, and quoting that keeps
// names from running as commands.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/files/shellcmd.h"
#include "pelikram/os/process.h"
#include "pelikram/os/shell.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::file_exists;
using pk_test::TempDir;

namespace {

// A command that takes SECONDS to end: the probe program sleeping.
std::string sleeper(int seconds) {
  return quote_command_word(PK_STARTUP_PROBE) + " sleep " + std::to_string(seconds);
}

TEST(SafeShell, AnswersTheExitCode) {
  struct Case {
    std::string cmd;
    int32_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"echo \"a b\" > NUL", 0},
      {sleeper(0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SAFE_SHELL(c.cmd, 30, NO), c.code) << c.cmd;
  EXPECT_NE(SAFE_SHELL("no-such-command-here", 30, NO), 0);
}

// Windows looks a bare program name up in the program's folder and the
// current one before the system folder: a cmd.exe planted in the current
// folder (the probe program, which answers 2 to "/C ...") must not run.
TEST(SafeShell, RunsTheSystemShellNotOneInTheCurrentFolder) {
  TempDir dir;
  const std::string planted = dir.file("cmd.exe");
  std::filesystem::copy_file(PK_STARTUP_PROBE, planted);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  int32_t code;
  {
    pk_test::EnvVar comspec("ComSpec", "cmd.exe");  // not a full path: passed over
    code = SAFE_SHELL("exit 7", 30, NO);
  }
  const int32_t with_comspec = SAFE_SHELL("exit 7", 30, NO);
  std::string named;
  {
    pk_test::EnvVar comspec("ComSpec", planted.c_str());  // the user's own choice
    named = os_shell_program();
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(code, 7) << "the planted cmd.exe ran";
  EXPECT_EQ(with_comspec, 7);
  EXPECT_EQ(named, planted);
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  pk_test::EnvVar unset("ComSpec", nullptr);
  EXPECT_EQ(os_shell_program(), std::string(system, n) + "\\cmd.exe");
}

TEST(SafeShell, TimeOutKillsTheCommandAndZeroDoesNotWait) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SAFE_SHELL(sleeper(60), 0.5, NO), -2);
  EXPECT_EQ(SAFE_SHELL(sleeper(60), 0, NO), -2);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 30.0) << "waited for the command instead of killing it";
  EXPECT_EQ(SAFE_SHELL(sleeper(1) + " & exit 4", -1, NO), 4);
}

// What cmd.exe's echo prints when the capture's redirections (" > file
// 2> file") follow it: the blanks before them stay part of the text.
std::string echoed(const std::string& text) { return text + "  \n"; }

TEST(RunAndGetOutput, CapturesOutputWithLineFeeds) {
  struct Case {
    std::string cmd;
    int32_t ret;
    std::string out, err;
  } cases[] = {
      {"echo hello", 0, echoed("hello"), ""},
      // The redirections apply to the last command of a list only.
      {"echo lost& echo kept", 0, echoed("kept"), ""},
      // A program writing to both, with its exit code: the probe's usage.
      {quote_command_word(PK_STARTUP_PROBE) + " help", 2, "",
       "Usage: startup_probe COMMAND [options]\n"
       "Commands: readkey N, args, init, crash KIND, backtrace [show], send MSG, callback, fpu, "
       "version, sleep SECONDS, locale, random, setup-again\n"},
      {"exit 4", 4, "", ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale", err;
    testing::internal::CaptureStdout();
    int32_t ret = RUN_AND_GET_OUTPUT(c.cmd, out, err, NO);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, c.ret) << c.cmd;
    EXPECT_EQ(out, c.out) << c.cmd;
    EXPECT_EQ(err, c.err) << c.cmd;
    if (c.ret != 0 || !c.err.empty()) {
      EXPECT_EQ(log, "safe_shell(" + c.cmd + ")=" + std::to_string(c.ret) + " stderr:" + c.err +
                         "\n");
    } else {
      EXPECT_EQ(log, "") << c.cmd;
    }
  }
}

// A quoted word is one argument of echo, printed with its quotes: the
// command separators, pipes and redirections inside it do nothing.
TEST(ShellWords, QuotedWordsAreTakenLiterally) {
  TempDir dir;
  for (const std::string& w : {std::string("two words"), std::string("x & echo pwned> pwned"),
                               std::string("a | b"), std::string("<in >out"), std::string("^")}) {
    std::string out, err;
    EXPECT_EQ(RUN_AND_GET_OUTPUT("cd /d " + os_shell_quote(dir.path()) + " && echo " +
                                     os_shell_quote(w), out, err, NO), 0)
        << w;
    EXPECT_EQ(out, echoed("\"" + w + "\""));
    EXPECT_EQ(err, "");
  }
  EXPECT_FALSE(file_exists(dir.file("pwned")));
  EXPECT_FALSE(file_exists(dir.file("out")));
}

// The capture files live in a private directory under %TEMP% that is gone
// afterwards, also when %TEMP%'s name holds what cmd.exe acts on.
TEST(RunAndGetOutput, CaptureDirectoryIsRemovedAndItsNameCannotRunCommands) {
  TempDir base;
  const std::string temp = base.path() + "\\we&ird (dir) ^x";
  ASSERT_TRUE(std::filesystem::create_directory(temp));
  std::string out, err;
  int32_t r;
  {
    pk_test::EnvVar temp_var("TEMP", temp.c_str());
    pk_test::EnvVar tmp_var("TMP", temp.c_str());
    r = RUN_AND_GET_OUTPUT("echo fine", out, err, NO);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, echoed("fine"));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "capture directory left behind";
}

}  // namespace
