// The built qmu2mid tool, run as users run it: command line, usage text,
// output names, exit codes and the refusals that protect files (those that
// need one system's files: tool_posix_test.cpp, tool_win32_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"
#include "support/version_line.h"

namespace {

using qmutest::run_tool;
using qmutest::TempDir;
using qmutest::ToolRun;

// Tests compare this with the tool's whole output, so one extra or missing byte fails them. It is
// the reply to a missing input name; --help prints a longer text with a different first line.
const char kUsage[] = "Usage: qmu2mid filename\nConverts a QMU file into MIDI format\n";

using qmutest::names_in;

TEST(Tool, WithoutAnInputNamePrintsTheUsage) {
  // No arguments, an empty input name, and an empty input name with an output given. The last must
  // not create out.mid.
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
  // rfind with position 0 can match only at the very start, so a result of 0 means the output
  // begins with this text.
  EXPECT_EQ(help.out.rfind("Usage: qmu2mid <input> [<output>]\n", 0), 0u) << help.out;
  for (const char* part : {"Exit codes:", "  0  ", "  1  ", "\".mid\""})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  ToolRun version = run_tool(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(pk_test::is_version_line("qmu2mid", version.out)) << version.out;
  EXPECT_TRUE(names_in(dir.path()).empty());
  // This runs after the folder was checked to be empty, so missing.qmu does not exist. Only the
  // start of the output is compared, because more may follow the notice. Each argument has its own
  // quotes, which keeps 'y z' recognizable as one.
  ToolRun extras = run_tool(dir.path(), {"missing.qmu", "out.mid", "x", "y z"});
  EXPECT_EQ(extras.out.rfind("qmu2mid: ignored the extra arguments 'x' 'y z'\n", 0), 0u) << extras.out;
}

TEST(Tool, OutputNameIsDerivedFromTheInputName) {
  // One final ".qmu" in any letter case gives way to ".mid", and the stem keeps its case. Any
  // other ending stays, so song.txt becomes song.txt.mid, and a.qmu.qmu loses only its last
  // suffix.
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
    // Comparing the full set of names catches a leftover extra file as well as a wrong output
    // name.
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

TEST(Tool, NotAQmuIsRefusedAndTheOldOutputKept) {
  TempDir dir;
  qmutest::write_file(dir.file("x.qmu"), "RIFF....");
  qmutest::write_file(dir.file("x.mid"), "keep me");
  ToolRun r = run_tool(dir.path(), {"x.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "File x.qmu is not a QMU.\n");
  EXPECT_EQ(qmutest::read_file(dir.file("x.mid")), "keep me");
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
  // 22 is the 14-byte MIDI header chunk plus the 8-byte track chunk header; the final 16 leave a
  // little room past the track limit.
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
    // The output is named explicitly because a name derived from the input's full path would put
    // the MIDI file in the examples folder.
    ToolRun r = run_tool(dir.path(), {e.path().string(), "out.mid"});
    EXPECT_EQ(r.exit_code, 0) << e.path();
    EXPECT_EQ(r.out, "") << e.path();
    EXPECT_TRUE(qmutest::IsSoundMidi(dir.file("out.mid"))) << e.path();
  }
  // Without this check, a folder with no .qmu files would pass with nothing converted.
  EXPECT_GT(songs, 0);
}

}  // namespace
