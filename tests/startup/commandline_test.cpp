// Command-line flags, the recorded arguments and the walk over them.
#include "pelikram/startup/commandline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "startup_testing.h"
#include "support/temp_dir.h"

using namespace pk;

namespace {

std::vector<std::string> list(const RArray<std::string>& a) {
  std::vector<std::string> out;
  for (int i = a.lb(); i <= a.ub(); ++i) out.push_back(a[i]);
  return out;
}

// Sets the recorded arguments for one test and puts the real ones back.
class Args : public testing::Test {
 protected:
  void SetUp() override { saved_ = process_args(); }
  void TearDown() override { set_process_args(saved_); }
  void args(std::vector<std::string> a) {
    a.insert(a.begin(), "prog");
    set_process_args(a);
  }
  std::vector<std::string> saved_;
};

// "/" starts a flag only where the platform says so (Windows); here it
// starts an absolute path.
const bool kSlashFlags = std::string(FLAG_PREFIXES).find('/') != std::string::npos;

TEST(CommandlineFlag, FlagsAndTheirNames) {
  const int32_t slash = kSlashFlags ? YES : NO;
  struct Case {
    const char* arg;
    int32_t is_flag;
    const char* after;
  } cases[] = {
      {"--help", YES, "help"},
      {"/?", slash, kSlashFlags ? "?" : "/?"},
      {"file.txt", NO, "file.txt"},
      {"-x", YES, "x"},
      {"--x", YES, "x"},
      {"/x", slash, kSlashFlags ? "x" : "/x"},
      {"/-x", slash, kSlashFlags ? "x" : "/-x"},
      {"/tmp/x", slash, kSlashFlags ? "tmp/x" : "/tmp/x"},
      {"-/x", YES, "/x"},
      {"---x", YES, "-x"},
      {"-", YES, ""},
      {"--", YES, ""},
      {"/", slash, kSlashFlags ? "" : "/"},
      {"", NO, ""},
      {"x-y", NO, "x-y"},
      {"\\x", NO, "\\x"},
  };
  for (const Case& c : cases) {
    std::string opt = c.arg;
    EXPECT_EQ(COMMANDLINE_FLAG(opt), c.is_flag) << c.arg;
    EXPECT_EQ(opt, c.after) << c.arg;
  }
}

// Handlers that know some flags; the last call is remembered.
std::vector<std::string> g_seen;
int32_t knows_v_and_o(const std::string& opt, const std::string& arg) {
  g_seen.push_back(opt + "=" + arg);
  if (opt == "v") return 1;
  if (opt == "o") return 2;
  return 0;
}
int32_t knows_nothing(const std::string& opt, const std::string& arg) {
  g_seen.push_back(opt + "=" + arg);
  return 0;
}
int32_t answers_negative(const std::string&, const std::string&) { return -1; }

TEST_F(Args, HandlerTakesFlagsAndTheirArguments) {
  struct Case {
    std::vector<std::string> argv;
    FnOptHandler handler;
    std::vector<std::string> nonoptions;
    std::vector<std::string> seen;
  } cases[] = {
      {{"-v", "-o", "out.mid", "song.qmu"}, knows_v_and_o, {"song.qmu"}, {"v=", "o=out.mid"}},
      {{"-v", "-o", "out.mid", "song.qmu"},
       knows_nothing,
       {"-v", "-o", "out.mid", "song.qmu"},
       {"v=", "o=out.mid"}},
      // The handler sees o with an empty argument, and its answer of 2 skips -v.
      {{"-o", "-v"}, knows_v_and_o, {}, {"o="}},
      // A flag the handler does not know stays, with its dash or slash.
      {{"-q", "--v", "a"}, knows_v_and_o, {"-q", "a"}, {"q=", "v=a"}},
      // An absolute path is the argument of the flag before it, and no flag.
      // Where "/" starts a flag, o gets no argument and its answer of 2
      // skips /tmp/x.
      {{"-o", "/tmp/x", "/tmp/y"},
       knows_v_and_o,
       {"/tmp/y"},
       kSlashFlags ? std::vector<std::string>{"o=", "tmp/y="}
                   : std::vector<std::string>{"o=/tmp/x"}},
      // Flags of the Windows build's other spelling.
      {{"/v", "/o", "out.mid", "song.qmu"},
       knows_v_and_o,
       kSlashFlags ? std::vector<std::string>{"song.qmu"}
                   : std::vector<std::string>{"/v", "/o", "out.mid", "song.qmu"},
       kSlashFlags ? std::vector<std::string>{"v=", "o=out.mid"} : std::vector<std::string>{}},
      {{"--o"}, knows_v_and_o, {}, {"o="}},
      // Empty arguments are arguments: the ones after them are not lost.
      {{"a", "", "b"}, knows_v_and_o, {"a", "", "b"}, {}},
      {{"-x", "y"}, answers_negative, {"-x", "y"}, {}},
      {{}, knows_v_and_o, {}, {}},
  };
  for (const Case& c : cases) {
    args(c.argv);
    g_seen.clear();
    RArray<std::string> nonopt(-1, -1);
    nonopt[-1] = "stale";
    PROCESSCOMMANDLINE(nonopt, c.handler, "");
    EXPECT_EQ(list(nonopt), c.nonoptions) << testing::PrintToString(c.argv);
    if (!c.nonoptions.empty()) {
      EXPECT_EQ(nonopt.lb(), 0);
    }
    if (c.handler != answers_negative) {
      EXPECT_EQ(g_seen, c.seen) << testing::PrintToString(c.argv);
    }
  }
}

TEST_F(Args, ArgumentsFileComesBeforeTheRealArguments) {
  pk_test::TempDir dir;
  std::string file = dir.file("args.txt");
  pk_test::write_file(file, "-v\r\nfirst.qmu\n");
  args({"-o", "out.mid", "second.qmu"});
  RArray<std::string> nonopt;
  g_seen.clear();
  testing::internal::CaptureStdout();
  PROCESSCOMMANDLINE(nonopt, knows_v_and_o, file);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Reading additional commandline arguments from " + file + "\n");
  EXPECT_EQ(list(nonopt), (std::vector<std::string>{"first.qmu", "second.qmu"}));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"v=first.qmu", "o=out.mid"}));

  RArray<std::string> all;
  testing::internal::CaptureStdout();
  GET_COMMANDLINE_ARGS(all, file);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(all.lb(), -1);  // the placeholder of a line list
  EXPECT_EQ(list(all),
            (std::vector<std::string>{"", "-v", "first.qmu", "-o", "out.mid", "second.qmu"}));
}

TEST_F(Args, MissingOrUnnamedArgumentsFileIsIgnored) {
  pk_test::TempDir dir;
  args({"a"});
  for (const std::string& file : {std::string(), dir.file("none.txt"), dir.path()}) {
    RArray<std::string> all(0, 0);
    all[0] = "kept";
    testing::internal::CaptureStdout();
    GET_COMMANDLINE_ARGS(all, file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << file;
    EXPECT_EQ(list(all), (std::vector<std::string>{"kept", "a"})) << file;
  }
}

TEST(ProcessArgs, RecordedWhenTheProgramStarts) {
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE, "args", "one", "", "two words", "-x", "\xc3\xa9"};
  sttest::Result r = sttest::run(s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(PK_STARTUP_PROBE) + "|args|one||two words|-x|\xc3\xa9|\n");
}

}  // namespace
