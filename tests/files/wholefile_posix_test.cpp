// Whole files on POSIX: a write through a symbolic link replaces the file it
// leads to and keeps the link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/files/filelayer.h"
#include "pelikram/files/wholefile.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Each test gets its own temporary directory, where make() writes a starting file and returns its
// path. The test writes through a symbolic link and then looks at both ends: lstat for the link
// itself, a plain read for the target. TearDown closes lazily held files while the directory still
// exists, since members are destroyed only after it.
class WholeFilePosix : public testing::Test {
 protected:
  void TearDown() override { close_lazy_files(); }
  std::string make(const std::string& name, const std::string& content) {
    write_file(dir.file(name), content);
    return dir.file(name);
  }
  TempDir dir;
};

TEST_F(WholeFilePosix, WritingThroughALinkKeepsTheLink) {
  const std::string dest = make("dest", "old");
  const std::string link = dir.file("link");
  // The link text is relative, so it resolves against the link's own directory, not the working
  // directory.
  ASSERT_EQ(symlink("dest", link.c_str()), 0);
  WRITE_FILE(link, "new");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dest), "new");
  // Also shows that no temporary file stayed behind.
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"dest", "link"}));
}

}  // namespace
