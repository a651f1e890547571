// relump against POSIX special files and permission bits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "support/sys.h"
#include "support/temp_dir.h"

using lumptest::record;
using lumptest::RunResult;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

RunResult relump(const std::string& folder, const std::string& archive) {
  return lumptest::run_program({PK_RELUMP_EXE, folder, archive});
}

// A special file is written in place, never replaced by a regular file;
// an archive replaced by a rename keeps its permissions.
TEST(RelumpSpecialFiles, AFifoIsWrittenInPlaceAndModesKept) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  write_file(dir.file("src/a.bin"), "a");
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunResult r = relump(dir.file("src"), pipe);
  EXPECT_EQ(r.code, 0) << r.err;
  char buf[256];
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), record("A.BIN", "a"));
  struct stat st;
  ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const std::string old = dir.file("old.rpg");
  write_file(old, "old");
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  ASSERT_EQ(relump(dir.file("src"), old).code, 0);
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(old), record("A.BIN", "a"));
}

// SIGINT or SIGTERM while relump writes: the temporary archive goes, the
// old archive stays byte for byte, and relump ends as the signal ends it.
// A large (sparse) file keeps it writing long enough to be caught.
TEST(RelumpSignals, AnInterruptedRelumpLeavesNoTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("src"));
    write_file(dir.file("src/a.bin"), "a");
    write_file(dir.file("src/big.bin"), "");
    std::filesystem::resize_file(dir.file("src/big.bin"), 128 << 20);
    write_file(dir.file("old.rpg"), "the old archive");
    int status = pk_test::signal_mid_write({PK_RELUMP_EXE, "src", "old.rpg"}, dir.path(), dir.path(), ".old.rpg.", sig);
    if (status == -1) GTEST_SKIP() << "relump wrote 128 MiB before it could be caught";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"old.rpg", "src"})) << "signal " << sig;
    EXPECT_EQ(read_file(dir.file("old.rpg")), "the old archive") << "signal " << sig;
  }
}

// The name a program was started under is no option: relump and unlump
// started as "--version" or "--help" (bash's exec -a) do their job.
TEST(ToolNames, AProgramNameThatLooksLikeAnOptionIsNotOne) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  write_file(dir.file("src/a.bin"), "a");
  const std::string as_named = "exec -a \"$1\" \"$0\" \"$2\" \"$3\"";
  RunResult r = lumptest::run_program(
      {"bash", "-c", as_named, PK_RELUMP_EXE, "--version", dir.file("src"), dir.file("x.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("x.rpg")), record("A.BIN", "a"));
  r = lumptest::run_program({"bash", "-c", as_named, PK_UNLUMP_EXE, "--help", dir.file("x.rpg"), dir.file("out")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("out/a.bin")), "a");
}

// A file too large for a lump's size field fails the whole archive, and
// the old archive stays. The 2 GiB file is sparse and is never read.
TEST(RelumpSpecialFiles, AFileOfTwoGibibytesFailsTheArchive) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  write_file(dir.file("src/a.bin"), "a");
  write_file(dir.file("src/big.bin"), "");
  std::filesystem::resize_file(dir.file("src/big.bin"), uint64_t{1} << 31);
  write_file(dir.file("old.rpg"), "the old archive");
  RunResult r = relump(dir.file("src"), dir.file("old.rpg"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "relump: could not write " + dir.file("old.rpg") + ": Failed to lump " + dir.file("src") +
                       "/BIG.BIN: 2 GiB or more is too large for a lump\n");
  EXPECT_EQ(read_file(dir.file("old.rpg")), "the old archive");
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"old.rpg", "src"})) << "no temporary file left";
}

// A path from the command line keeps its letters in unlump's lines; only
// control bytes are escaped.
TEST(UnlumpLines, PathsKeepTheirLettersAndControlBytesAreEscaped) {
  TempDir dir;
  const std::string missing = dir.file("gr\xC3\xBC\xC3\x9F" "e\x01.rpg");
  RunResult r = lumptest::run_program({PK_UNLUMP_EXE, missing});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "unlump: cannot read " + dir.file("gr\xC3\xBC\xC3\x9F" "e\\x01.rpg") +
                       ": No such file or directory\n");
}

// What the system gives as the reason an archive cannot be opened is the
// reason on the line: a socket is no file to read.
TEST(UnlumpLines, AnArchiveThatCannotBeOpenedIsToldWithTheSystemsReason) {
  TempDir dir;
  const std::string sock = dir.file("game.rpg");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const char* mode : {"--list", "--recover", "--mask"}) {
    std::vector<std::string> argv = {PK_UNLUMP_EXE, mode, sock};
    if (mode == std::string("--mask")) argv.insert(argv.begin() + 2, "*.bin");
    RunResult r = lumptest::run_program(argv);
    EXPECT_EQ(r.code, 1) << mode;
    EXPECT_EQ(r.err, "unlump: cannot read " + sock + ": No such device or address\n") << mode;
    EXPECT_EQ(r.out, "") << mode;
  }
  close(fd);
  EXPECT_FALSE(std::filesystem::exists(dir.file("game"))) << "no folder made";
}

// With both streams in one pipe, a problem comes after the lines said
// before it.
TEST(UnlumpLines, AProblemComesAfterTheLinesBeforeIt) {
  TempDir dir;
  write_file(dir.file("game.rpg"), record("a.bin", "a") + record("b.bin", "b"));
  std::filesystem::create_directories(dir.file("saved/b.bin"));  // in the way
  RunResult r = lumptest::run_program(
      {"bash", "-c", "exec \"$0\" --recover \"$1\" \"$2\" 2>&1", PK_UNLUMP_EXE, dir.file("game.rpg"), dir.file("saved")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n2 lumps found")),
            "lump 'a.bin' (1 byte at 11) written to " + dir.file("saved/a.bin") + "\n"
            "lump 'b.bin' (1 byte at 22) found, but not written\n"
            "unlump: could not write " + dir.file("saved/b.bin") + ": Is a directory");
}

// A device that fills up fails the archive with the system's reason.
TEST(RelumpSpecialFiles, AFullDeviceIsAFailureWithItsReason) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  write_file(dir.file("src/a.bin"), "a");
  RunResult r = relump(dir.file("src"), "/dev/full");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "relump: could not write /dev/full: No space left on device\n");
}

}  // namespace
