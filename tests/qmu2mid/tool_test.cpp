// The built qmu2mid tool, run as users run it: command line, usage text,
// output names, exit codes and the refusals that protect files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"

namespace {

using qmutest::run_tool;
using qmutest::TempDir;
using qmutest::ToolRun;

const char kUsage[] = "Usage: qmu2mid filename\nConverts a QMU file into MIDI format\n";

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

TEST(Tool, WithoutAnInputNamePrintsTheUsage) {
  const std::vector<std::vector<std::string>> cases = {{}, {""}, {"", "out.mid"}};
  for (const auto& args : cases) {
    TempDir dir;
    ToolRun r = run_tool(dir.path(), args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(Tool, HelpAndVersionExplainTheTool) {
  TempDir dir;
  ToolRun help = run_tool(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: qmu2mid <input> [<output>]\n", 0), 0u) << help.out;
  for (const char* part : {"Exit codes:", "  0  ", "  1  ", "\".mid\""})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  ToolRun version = run_tool(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("qmu2mid 0.", 0), 0u) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  EXPECT_TRUE(names_in(dir.path()).empty());
  ToolRun extras = run_tool(dir.path(), {"missing.qmu", "out.mid", "x", "y z"});
  EXPECT_EQ(extras.out.rfind("qmu2mid: ignored the extra arguments 'x' 'y z'\n", 0), 0u) << extras.out;
}

TEST(Tool, OutputNameIsDerivedFromTheInputName) {
  const std::pair<std::string, std::string> cases[] = {
      {"song.qmu", "song.mid"},   {"SONG.QMU", "SONG.mid"},     {"song.QmU", "song.mid"},
      {"song", "song.mid"},       {"song.txt", "song.txt.mid"}, {"a.qmu.qmu", "a.qmu.mid"},
      {".qmu", ".mid"},
  };
  for (const auto& [in, out] : cases) {
    TempDir dir;
    qmutest::write_file(dir.file(in), "CBMF");
    ToolRun r = run_tool(dir.path(), {in});
    EXPECT_EQ(r.exit_code, 0) << in;
    EXPECT_EQ(r.out, "") << in;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{in, out})) << in;
    EXPECT_TRUE(qmutest::IsSoundMidi(dir.file(out))) << in;
  }
}

TEST(Tool, SecondArgumentIsUsedVerbatimAndLaterOnesIgnored) {
  TempDir dir;
  qmutest::write_file(dir.file("a.qmu"), "CBMF");
  ToolRun r = run_tool(dir.path(), {"a.qmu", "b", "c.mid"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "qmu2mid: ignored the extra argument 'c.mid'\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.qmu", "b"}));
  EXPECT_TRUE(qmutest::IsSoundMidi(dir.file("b")));
}

// A file that cannot be opened is refused with one line that names it and
// gives the system's reason; the exit code stays 0 and nothing is written.
TEST(Tool, UnopenableFilesAreNamedWithTheSystemsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const TempDir&);
    std::string file;
    int err;
    bool unprivileged;
  };
  auto mkdir_in = [](const TempDir& d, const char* name, mode_t mode) {
    ASSERT_EQ(mkdir(d.file(name).c_str(), mode), 0);
    ASSERT_EQ(chmod(d.file(name).c_str(), mode), 0);  // whatever the umask
  };
  const Case cases[] = {
      {"missing input", {"missing.qmu"}, nullptr, "missing.qmu", ENOENT, false},
      {"input is a directory", {"dir.qmu"}, [](const TempDir& d) { mkdir(d.file("dir.qmu").c_str(), 0755); },
       "dir.qmu", EISDIR, false},
      {"unreadable input", {"a.qmu"}, [](const TempDir& d) { chmod(d.file("a.qmu").c_str(), 0); },
       "a.qmu", EACCES, true},
      {"output in a missing directory", {"a.qmu", "nodir/out.mid"}, nullptr, "nodir/out.mid", ENOENT,
       false},
      {"output is a directory", {"a.qmu", "out.mid"},
       [](const TempDir& d) { mkdir(d.file("out.mid").c_str(), 0755); }, "out.mid", EISDIR, false},
      {"output without permission", {"a.qmu", "ro/out.mid"}, nullptr, "ro/out.mid", EACCES, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // open to "nobody" too
    qmutest::write_file(dir.file("a.qmu"), "CBMF");
    ASSERT_EQ(chmod(dir.file("a.qmu").c_str(), 0644), 0);
    mkdir_in(dir, "ro", 0555);
    if (c.prepare) c.prepare(dir);
    std::set<std::string> before = names_in(dir.path());
    ToolRun r = run_tool(dir.path(), c.args, -1, c.unprivileged);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, "ERROR:        Couldn't open file " + c.file + ": " + strerror(c.err) + "\n")
        << c.name;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
    EXPECT_TRUE(names_in(dir.file("ro")).empty()) << c.name;
  }
}

TEST(Tool, NotAQmuIsRefusedAndTheOldOutputKept) {
  TempDir dir;
  qmutest::write_file(dir.file("x.qmu"), "RIFF....");
  qmutest::write_file(dir.file("x.mid"), "keep me");
  ToolRun r = run_tool(dir.path(), {"x.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "File x.qmu is not a QMU.\n");
  EXPECT_EQ(qmutest::read_file(dir.file("x.mid")), "keep me");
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
    ToolRun r = run_tool(dir.path(), {"a.qmu", c.output});
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, "File a.qmu is not converted: the output " + c.output +
                         " is the input file itself.\n")
        << c.name;
    EXPECT_EQ(qmutest::read_file(dir.file("a.qmu")), song) << c.name;
    EXPECT_EQ(qmutest::read_file(dir.file(c.output)), song) << c.name;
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

// Two counted jumps that re-arm each other: the tool stops following the
// song, ends the file properly and says where it stopped.
TEST(Tool, EndlessSongIsCutIntoASoundFile) {
  TempDir dir;
  std::string song =
      qmutest::Song().label(1).note_on(0, 60).delay(4).note_off(0).jump(1, 1).jump(1, 1).end().data();
  qmutest::write_file(dir.file("loop.qmu"), song);
  ToolRun r = run_tool(dir.path(), {"loop.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("File loop.qmu: song cut at input offset "), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  std::string midi = qmutest::read_file(dir.file("loop.mid"));
  EXPECT_GT(midi.size(), 1000000u);
  EXPECT_LE(midi.size(), 22u + pk::QMU2MID_DEFAULT_TRACK_LIMIT + 16u);
  EXPECT_TRUE(qmutest::IsSoundMidi(dir.file("loop.mid")));
}

TEST(Tool, BundledExamplesConvert) {
  std::string examples = std::string(PK_SOURCE_DIR) + "/examples";
  int songs = 0;
  for (const auto& e : std::filesystem::directory_iterator(examples)) {
    if (e.path().extension() != ".qmu") continue;
    ++songs;
    TempDir dir;
    ToolRun r = run_tool(dir.path(), {e.path().string(), "out.mid"});
    EXPECT_EQ(r.exit_code, 0) << e.path();
    EXPECT_EQ(r.out, "") << e.path();
    EXPECT_TRUE(qmutest::IsSoundMidi(dir.file("out.mid"))) << e.path();
  }
  EXPECT_GT(songs, 0);
}

}  // namespace
