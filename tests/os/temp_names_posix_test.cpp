// Temporary names with a random source of the test's own: which bytes make
// which characters, and what happens when the names drawn are taken, up to
// the 100 names in a row after which the creation gives up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pelikram/os/fs.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/os/temp_names_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::dir_names;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// The bytes the source hands out, in order (then zeros), and the number of
// draws made.
std::vector<unsigned char> g_bytes;
size_t g_next;
int g_draws;

void scripted_source(void* out, size_t len) {
  ++g_draws;
  auto* p = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < len; ++i) p[i] = g_next < g_bytes.size() ? g_bytes[g_next++] : 0;
}

// Every draw gives zeros: every name drawn is "AAAAAAAA".
void zero_source(void* out, size_t len) {
  ++g_draws;
  memset(out, 0, len);
}

class ScriptedRandom : public testing::Test {
 protected:
  void SetUp() override {
    g_bytes.clear();
    g_next = 0;
    g_draws = 0;
    os_random_source = scripted_source;
  }
  void TearDown() override { os_random_source = saved_; }
  void (*saved_)(void*, size_t) = os_random_source;
  TempDir t_;
};

TEST_F(ScriptedRandom, BytesBelow248MakeCharactersTheRestAreDropped) {
  g_bytes = {248, 0, 255, 61, 62, 247, 123, 200, 1, 2, 25, 26, 51, 52};
  EXPECT_EQ(os_random_chars(12), "A9A99OBCZaz0");
  // A draw of nothing but dropped bytes is followed by another.
  g_bytes.assign(200, 250);
  g_bytes.push_back(3);
  g_next = 0;
  g_draws = 0;
  EXPECT_EQ(os_random_chars(8), "DAAAAAAA");
  EXPECT_GT(g_draws, 1);
}

TEST_F(ScriptedRandom, ATakenNameIsFollowedByAnother) {
  write_file(t_.file("pre_AAAAAAAA.tmp"), "somebody's");
  g_bytes.assign(16, 0);        // the first name: taken
  g_bytes.resize(32, 1);        // the second: "BBBBBBBB"
  std::string path;
  int fd = os_create_temp_file(t_.path(), "pre_", ".tmp", &path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(path, t_.file("pre_BBBBBBBB.tmp"));
  EXPECT_EQ(g_draws, 2);
  EXPECT_EQ(pk_test::read_file(t_.file("pre_AAAAAAAA.tmp")), "somebody's");
}

TEST_F(ScriptedRandom, OneHundredTakenNamesInARowAreAFailure) {
  os_random_source = zero_source;
  write_file(t_.file("pre_AAAAAAAA.tmp"), "");
  ASSERT_EQ(mkdir(t_.file("d_AAAAAAAA").c_str(), 0700), 0);
  write_file(t_.file(".song.old_AAAAAAAA"), "");
  write_file(t_.file("song"), "mine");
  const auto before = dir_names(t_.path());

  std::string path = "untouched";
  errno = 0;
  EXPECT_EQ(os_create_temp_file(t_.path(), "pre_", ".tmp", &path), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(g_draws, 100);

  g_draws = 0;
  const int dirfd = open(t_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  errno = 0;
  EXPECT_EQ(os_create_temp_file_at(dirfd, "pre_", ".tmp", &path), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(g_draws, 100);
  close(dirfd);

  g_draws = 0;
  EXPECT_EQ(os_create_temp_dir(t_.path(), "d_", "", &path), EEXIST);
  EXPECT_EQ(g_draws, 100);

  g_draws = 0;
  std::string aside = "untouched";
  EXPECT_EQ(os_move_aside(t_.file("song"), &aside), EEXIST);
  EXPECT_EQ(aside, "untouched");
  EXPECT_EQ(g_draws, 100);

  EXPECT_EQ(dir_names(t_.path()), before);
  EXPECT_EQ(pk_test::read_file(t_.file("song")), "mine");
}

}  // namespace

namespace {

TEST(TempNames, InAFolderThatIsNoneTheAnswerIsMinusOne) {
  TempDir t;
  write_file(t.file("file"), "");
  const int file_fd = open(t.file("file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file_fd, 0);
  struct Case {
    int dirfd;
    int err;
  } cases[] = {{-1, EBADF}, {file_fd, ENOTDIR}};
  for (const Case& c : cases) {
    std::string name = "untouched";
    errno = 0;
    EXPECT_EQ(os_create_temp_file_at(c.dirfd, "x", ".tmp", &name), -1) << c.dirfd;
    EXPECT_EQ(errno, c.err) << c.dirfd;
    EXPECT_EQ(name, "untouched");
  }
  close(file_fd);
  std::string path = "untouched";
  EXPECT_EQ(os_create_temp_file(t.file("file"), "x", "", &path), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(path, "untouched");
}

}  // namespace

namespace {

// Every byte asked for is filled, the last of a draw too: of 64 one-byte
// draws over a byte set to 0xA5, some must change it (all staying is a
// chance of 2^-512).
TEST(TempNames, TheSystemSourceFillsEveryByte) {
  for (size_t len : {size_t{1}, size_t{257}}) {
    int changed = 0;
    for (int i = 0; i < 64; ++i) {
      std::vector<unsigned char> buf(len + 1, 0xA5);
      os_random_bytes(buf.data(), len);
      if (buf[len - 1] != 0xA5) ++changed;
      EXPECT_EQ(buf[len], 0xA5) << "past the end";
    }
    EXPECT_GT(changed, 0) << len;
  }
  unsigned char untouched = 0xA5;
  os_random_bytes(&untouched, 0);
  EXPECT_EQ(untouched, 0xA5);
}

}  // namespace
