// The built qmu2mid tool against POSIX files: permissions (run as
// "nobody"), links, full devices, file size limits and fifos.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qmu2mid/qmu_testing.h"
#include "support/sys.h"

namespace {

using qmutest::names_in;
using qmutest::run_tool;
using qmutest::TempDir;
using qmutest::ToolRun;

// One refusal to open a file: ARGS run in a fresh folder holding a.qmu and
// an empty folder ro/ (mode 0555), after PREPARE.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  void (*prepare)(const TempDir&);
  std::string file;
  int err;
};

void expect_refusals(const std::vector<Refusal>& cases, bool unprivileged) {
  for (const Refusal& c : cases) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // open to "nobody" too
    qmutest::write_file(dir.file("a.qmu"), "CBMF");
    ASSERT_EQ(chmod(dir.file("a.qmu").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);  // whatever the umask
    if (c.prepare) c.prepare(dir);
    qmutest::expect_open_refused(dir, c.args, c.file, c.err, c.name, unprivileged);
    EXPECT_TRUE(names_in(dir.file("ro")).empty()) << c.name;
  }
}

// A file that cannot be opened is refused with one line that names it and
// gives the system's reason; the exit code stays 0 and nothing is written.
TEST(Tool, UnopenableFilesAreNamedWithTheSystemsReason) {
  expect_refusals(
      {
          {"missing input", {"missing.qmu"}, nullptr, "missing.qmu", ENOENT},
          {"input is a directory", {"dir.qmu"},
           [](const TempDir& d) { mkdir(d.file("dir.qmu").c_str(), 0755); }, "dir.qmu", EISDIR},
          {"output in a missing directory", {"a.qmu", "nodir/out.mid"}, nullptr, "nodir/out.mid",
           ENOENT},
          {"output is a directory", {"a.qmu", "out.mid"},
           [](const TempDir& d) { mkdir(d.file("out.mid").c_str(), 0755); }, "out.mid", EISDIR},
      },
      false);
}

// The same for files the permissions close. Root may open anything, so as
// root the tool runs as "nobody".
TEST(Tool, FilesClosedByPermissionsAreNamedWithTheSystemsReason) {
  if (const std::string& why = pk_test::unprivileged_user_missing(); !why.empty()) GTEST_SKIP() << why;
  expect_refusals(
      {
          {"unreadable input", {"a.qmu"}, [](const TempDir& d) { chmod(d.file("a.qmu").c_str(), 0); },
           "a.qmu", EACCES},
          {"output without permission", {"a.qmu", "ro/out.mid"}, nullptr, "ro/out.mid", EACCES},
      },
      true);
}

// Naming the input as the output, however spelled or linked, must not
// delete or empty the song.
TEST(Tool, OutputThatIsTheInputIsRefused) {
  const std::string song = qmutest::Song().note_on(0, 60).note_off(0).end().data();
  struct Case {
    const char* name;
    std::string output;
    void (*prepare)(const TempDir&);
  };
  const Case cases[] = {
      {"same text", "a.qmu", nullptr},
      {"another spelling", "./sub/../a.qmu",
       [](const TempDir& d) { mkdir(d.file("sub").c_str(), 0755); }},
      {"symbolic link", "link.mid",
       [](const TempDir& d) { ASSERT_EQ(symlink("a.qmu", d.file("link.mid").c_str()), 0); }},
      {"hard link", "hard.mid",
       [](const TempDir& d) { ASSERT_EQ(link(d.file("a.qmu").c_str(), d.file("hard.mid").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("a.qmu"), song);
    if (c.prepare) c.prepare(dir);
    qmutest::expect_refused_as_input(dir, c.output, song, c.name);
  }
}

// A failed write or close of the output is run-time error 3 (file I/O
// error): one "ERROR: " report, exit code 1. A device that is always full
// refuses the first large write, or, for a short song, the close; a size
// limit refuses the write that crosses it.
TEST(Tool, FailedWriteOrCloseIsRunTimeErrorThree) {
  qmutest::Song big;
  for (int i = 0; i < 30000; ++i) big.note_on(0, 60).note_off(0);
  struct Case {
    const char* name;
    std::string song;
    std::string output;
    long long size_limit;
    int err;  // the reason the report gives
  } cases[] = {
      {"full device, large song", big.end().data(), "/dev/full", -1, ENOSPC},
      {"full device, short song", qmutest::Song().note_on(0, 60).end().data(), "/dev/full", -1, ENOSPC},
      {"size limit", big.data(), "out.mid", 1000, EFBIG},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("a.qmu"), c.song);
    ToolRun r = run_tool(dir.path(), {"a.qmu", c.output}, c.size_limit);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out.rfind("ERROR: ", 0), 0u) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find("Aborting due to runtime error 3 (file I/O error)"), std::string::npos)
        << c.name << ": " << r.out;
    EXPECT_NE(r.out.find("ERROR:        Couldn't write file " + c.output + ": " + strerror(c.err) + "\n"),
              std::string::npos)
        << c.name << ": " << r.out;
  }
}

// A conversion that fails for want of room (a file size limit) leaves the
// old output as it was and nothing half-written beside it.
TEST(Tool, AFailedConversionKeepsTheOldOutput) {
  qmutest::Song big;
  for (int i = 0; i < 30000; ++i) big.note_on(0, 60).note_off(0);
  TempDir dir;
  qmutest::write_file(dir.file("a.qmu"), big.end().data());
  qmutest::write_file(dir.file("a.mid"), "the old output");
  ToolRun r = run_tool(dir.path(), {"a.qmu"}, 100000);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("ERROR:        Couldn't write file a.mid: File too large\n", 0), 0u) << r.out;
  EXPECT_EQ(qmutest::read_file(dir.file("a.mid")), "the old output");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.qmu", "a.mid"}));
}

// A fifo (like a device) named as the output is written in place and stays
// what it is.
TEST(Tool, SpecialOutputFilesAreNotDeleted) {
  TempDir dir;
  std::string fifo = dir.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  qmutest::write_file(dir.file("a.qmu"), "CBMF");
  ToolRun r = run_tool(dir.path(), {"a.qmu", "out.fifo"});
  close(reader);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(r.exit_code, 1);  // the track length cannot be patched in a pipe
  EXPECT_NE(r.out.find("runtime error 3 (file I/O error)"), std::string::npos) << r.out;
}

}  // namespace
