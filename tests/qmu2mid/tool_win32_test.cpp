// The built qmu2mid.exe against Windows files: folders, missing folders,
// names that differ only in case or separators, and hard links.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qmu2mid/qmu_testing.h"

namespace {

using qmutest::TempDir;

// A file that cannot be opened is refused with one line that names it and
// gives the C library's reason; the exit code stays 0 and nothing is
// written. Windows refuses to open a folder as a file with "access denied".
TEST(Tool, UnopenableFilesAreNamedWithTheSystemsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* folder;  // made first, when not null
    std::string file;
    int err;
  } cases[] = {
      {"missing input", {"missing.qmu"}, nullptr, "missing.qmu", ENOENT},
      {"input is a folder", {"dir.qmu"}, "dir.qmu", "dir.qmu", EACCES},
      {"output in a missing folder", {"a.qmu", "nodir\\out.mid"}, nullptr, "nodir\\out.mid", ENOENT},
      {"output is a folder", {"a.qmu", "out.mid"}, "out.mid", "out.mid", EISDIR},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("a.qmu"), "CBMF");
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryA(dir.file(c.folder).c_str(), nullptr)) << c.name;
    }
    qmutest::expect_open_refused(dir, c.args, c.file, c.err, c.name);
  }
}

// Naming the input as the output, however spelled (Windows names ignore
// case and take either separator) or linked, must not delete or empty the
// song.
TEST(Tool, OutputThatIsTheInputIsRefused) {
  const std::string song = qmutest::Song().note_on(0, 60).note_off(0).end().data();
  struct Case {
    const char* name;
    std::string output;
  } cases[] = {
      {"same text", "a.qmu"},
      {"another case", "A.QMU"},
      {"backslashes through a folder", ".\\sub\\..\\a.qmu"},
      {"slashes through a folder", "./sub/../a.qmu"},
      {"hard link", "hard.mid"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("a.qmu"), song);
    ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkA(dir.file("hard.mid").c_str(), dir.file("a.qmu").c_str(), nullptr));
    qmutest::expect_refused_as_input(dir, c.output, song, c.name);
    EXPECT_EQ(qmutest::read_file(dir.file("hard.mid")), song) << c.name;
  }
}

}  // namespace
