// The unlump and relump tools, run as built: round trips, every kind of
// problem with its line on standard error, exit codes, salvage.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lumps/lumps_testing.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/salvage.h"
#include "pelikram/text/strutil.h"
#include "support/env_var.h"
#include "support/temp_dir.h"
#include "support/version_line.h"

using lumptest::files_in;
using lumptest::pattern;
using lumptest::record;
using lumptest::RunResult;
using lumptest::run_program;
using lumptest::size_field;
using pk_test::read_file;
using pk_test::TempDir;
using pk_test::write_file;
using Files = std::map<std::string, std::string>;
namespace fs = std::filesystem;

namespace {

// Puts the built unlump executable in front of the arguments and runs it, with cwd passed on as
// the folder to run in. Tests that use a relative name such as "-" or "--list", or check that
// nothing lands where the tool runs, pass dir.path() here.
RunResult unlump(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {PK_UNLUMP_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd);
}

// The same wrapper for relump. Both return the exit code, standard output and standard error
// separately, so a test can hold each stream to its own text.
RunResult relump(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {PK_RELUMP_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd);
}

// Fixture for the tests below. Googletest builds a new object for each test, so each has its own
// dir, and names such as game.rpg can be used again without meeting another test's files.
class Tools : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }
  // The same path as the tools spell a folder they walked: with the
  // system's own separators.
  std::string native(const std::string& name) const {
    // make_preferred turns '/' into '\' on Windows and changes nothing on POSIX. Expected messages
    // need it where the tool prints a parent folder it found itself instead of repeating the
    // argument as it was typed.
    return fs::path(path(name)).make_preferred().string();
  }
  // A directory of files with the given names and contents.
  std::string make_dir(const std::string& name, const Files& files) {
    // Makes one level only, so the parent of name must exist already. The files are written in the
    // map's byte order of names, which matters when two names differ only in case.
    fs::create_directory(path(name));
    for (const auto& [file, data] : files) write_file(path(name + "/" + file), data);
    return path(name);
  }
  TempDir dir;
};

// Gives the names unlump is expected to write, since it lower-cases each lump name. Two names that
// differ only in case would fall together here and the later one would win, so the input must not
// hold such a pair.
Files lower_case_names(const Files& files) {
  Files lower;
  for (const auto& [name, data] : files) lower[pk::LCASE(name)] = data;
  return lower;
}

// The whole path through both tools: files to archive, archive to files, then a look at the
// archive's first bytes. Both tools must stay silent on success.
TEST_F(Tools, RelumpThenUnlumpGivesBackTheSameFiles) {
  Files files = {{"BROWSE.TXT", "browse"}, {"archinym.lmp", "pelikram\n"}, {"empty", ""}};
  // Sizes run from 0 bytes (i = 0) to 39 * 1733 = 67587, so the set has an empty lump as well as
  // one whose size does not fit in 16 bits. Odd i gives a mixed-case extension, so the
  // lower-casing is exercised there too.
  for (int i = 0; i < 40; ++i)
    files["Lump-" + std::to_string(i) + (i % 2 ? ".Bin" : ".dat")] = pattern(static_cast<size_t>(i) * 1733, i);
  make_dir("src", files);
  RunResult r = relump({path("src"), path("game.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  r = unlump({path("game.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files_in(path("game")), lower_case_names(files)) << "default directory: the name without .rpg";
  // Archive order: browse.txt, then archinym.lmp.
  const std::string archive = read_file(path("game.rpg"));
  // rfind with position 0 can match only at the start, so this asks whether the archive begins
  // with these two records. The byte order of the source names alone would not give this:
  // "Lump-0.dat" sorts before "archinym.lmp".
  EXPECT_EQ(archive.rfind(record("BROWSE.TXT", "browse") + record("ARCHINYM.LMP", "pelikram\n"), 0), 0u);
}

TEST_F(Tools, RelumpNamesEveryFileItLeavesOut) {
  // Each name stands for one rule: a space and a '~' are outside the allowed characters, and 51
  // letters is one above the limit of 50. On a file system that ignores case, SAME.BIN is written
  // first and Same.bin then overwrites its data with "1", which is why the archive check further
  // down reads the file back instead of expecting "2".
  make_dir("src", {{"good.bin", "g"}, {"bad name.txt", "b"}, {"tilde~.bin", "t"}, {"Same.bin", "1"},
                   {"SAME.BIN", "2"}, {std::string(51, 'x'), "long"}, {"scratch.tmp", "tmp"},
                   {".hidden", "h"}});
  fs::create_directory(path("src/subdir"));
  fs::create_directory(path("src/.git"));  // hidden entries count like the others
  // Where no FIFO can be made, fifo is false and its line drops out of the expected text, so the
  // rest of the test still runs.
  const bool fifo = lumptest::try_fifo(path("src/zfifo"));
  RunResult r = relump({path("src"), path("out.lmp")});
  // Leaving a file out gives exit code 1 even though the archive is written with the rest. The
  // .tmp file is dropped without a line, and so has no part in the expected errors.
  EXPECT_EQ(r.code, 1);
  const std::string src = path("src") + pk::SLASH_STR;
  // A file system that ignores case (Windows) holds one of Same.bin and
  // SAME.BIN.
  const bool both_cases = files_in(path("src")).count("Same.bin") == 1;
  // Subdirectories first, then the files in the order of the listing, which
  // is by byte value: SAME.BIN comes before Same.bin and keeps the name.
  const std::string cannot_hold = " has a name an archive cannot hold (at most 50 letters, digits, '_', '-' or '.'): left out\n";
  // The whole text is compared, so the order counts as well. By byte value 'S' comes before 'b',
  // 't', 'x' and 'z', which puts Same.bin ahead of "bad name.txt".
  EXPECT_EQ(r.err, "relump: " + src + ".git is a directory; archives hold files only: left out\n" +
                   "relump: " + src + "subdir is a directory; archives hold files only: left out\n" +
                   (both_cases ? "relump: " + src + "Same.bin has the same name in an archive (SAME.BIN) as SAME.BIN: left out\n" : "") +
                   "relump: " + src + "bad name.txt" + cannot_hold +
                   "relump: " + src + "tilde~.bin" + cannot_hold +
                   "relump: " + src + std::string(51, 'x') + cannot_hold +
                   (fifo ? "relump: " + src + "zfifo is not a regular file: left out\n" : ""));
  EXPECT_EQ(r.out, "");
  // The rest is written; .tmp files are not part of an archive.
  EXPECT_EQ(read_file(path("out.lmp")),
            record(".HIDDEN", "h") + record("SAME.BIN", read_file(path("src/SAME.BIN"))) +
                record("GOOD.BIN", "g"));
}

TEST_F(Tools, RelumpIntoItsOwnDirectoryLeavesTheOldArchiveOut) {
  make_dir("src", {{"a.bin", "a"}});
  // The first run only puts an archive into the source folder. The second run is the one under
  // test: it meets that archive both as a file in the listing and as its own target.
  ASSERT_EQ(relump({path("src"), path("src/game.rpg")}).code, 0);
  RunResult r = relump({path("src"), path("src/game.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(path("src/game.rpg")), record("A.BIN", "a"));
  // The two files are a.bin and game.rpg. A temporary file left beside the archive would make
  // three.
  EXPECT_EQ(files_in(path("src")).size(), 2u) << "no temporary file left";
  // Written elsewhere, a file of the archive's name is only a file to store.
  r = relump({path("src"), path("game.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  // Here the target is another file, so src/game.rpg is stored as a lump, with the complete
  // one-lump archive as its data.
  EXPECT_EQ(read_file(path("game.rpg")), record("A.BIN", "a") + record("GAME.RPG", record("A.BIN", "a")));
}

TEST_F(Tools, RelumpFailures) {
  make_dir("src", {{"a.bin", "a"}});
  write_file(path("old.rpg"), "old archive");
  // Each case pairs the arguments with the complete text on standard error. They cover a missing
  // source, a folder as the target, a target in a folder that does not exist, and one argument too
  // few or too many.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{path("none"), path("x.rpg")}, "relump: " + path("none") + " is not a directory\n"},
      {{path("src"), path("src")}, "relump: " + path("src") + " is a directory\n"},
      {{path("src"), path("nodir/x.rpg")}, "relump: could not write " + path("nodir/x.rpg") + ": No such file or directory\n"},
      {{path("src")}, "relump: expected a directory and an archive name (run relump --help for help)\n"},
      {{path("src"), path("x"), path("y")},
       "relump: expected a directory and an archive name (run relump --help for help)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = relump(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << "one line, on one stream";
  }
  // files_in reports files and passes over folders, so src does not show up here. The old archive
  // must be unchanged, and no x.rpg, x or temporary file may have appeared.
  EXPECT_EQ(files_in(dir.path()), (Files{{"old.rpg", "old archive"}})) << "nothing written beside";
}

TEST_F(Tools, UsageWithoutArgumentsAndOnRequest) {
  for (const char* tool : {PK_UNLUMP_EXE, PK_RELUMP_EXE}) {
    // A bare call prints the usage on standard output but still exits with 1. The text is kept in
    // r as the measure for the help calls below, which must print exactly the same and exit with
    // 0.
    RunResult r = run_program({tool});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << tool;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << tool;
    EXPECT_EQ(r.err, "");
    for (const char* help : {"--help", "-h"}) {
      // The second form adds an argument after the help option. It must make no difference: help
      // wins and the path is not touched.
      for (const std::vector<std::string>& args : {std::vector<std::string>{tool, help},
                                                   std::vector<std::string>{tool, help, path("ignored")}}) {
        RunResult h = run_program(args);
        EXPECT_EQ(h.code, 0) << tool << " " << help << " with " << args.size() - 1 << " argument(s)";
        EXPECT_EQ(h.out, r.out) << tool << " " << help;
        EXPECT_EQ(h.err, "");
      }
    }
  }
}

TEST_F(Tools, VersionOnRequest) {
  for (const char* tool : {"unlump", "relump"}) {
    // tool is the plain name the version line is checked against, while the executable to run
    // comes from the build's own path.
    RunResult r = run_program({tool == std::string("unlump") ? PK_UNLUMP_EXE : PK_RELUMP_EXE,
                               "--version"});
    EXPECT_EQ(r.code, 0) << tool;
    EXPECT_TRUE(pk_test::is_version_line(tool, r.out)) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Tools, UnlumpCommandLineProblems) {
  // Both files are sound archives, so each failure below comes from the command line and not from
  // the data. noext serves twice: as an archive without an extension to derive a folder from, and
  // as a file standing where a folder is wanted.
  write_file(path("game.rpg"), record("a.bin", "a"));
  write_file(path("noext"), record("a.bin", "a"));
  // err holds the message without the leading "unlump: " and without the help hint. Where a folder
  // cannot be used, the message names the target as typed and then the part of the path that is in
  // the way: for noext/sub that is noext, not sub.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus", path("game.rpg")}, "unknown option --bogus"},
      {{"-x", path("game.rpg")}, "unknown option -x"},
      {{path("game.rpg"), "--mask"}, "--mask needs a pattern"},
      {{"--mask", "", path("game.rpg")}, "--mask needs a pattern"},
      {{"--list", "--recover", path("game.rpg")}, "--list, --mask and --recover cannot be combined"},
      {{"--list"}, "no archive given"},
      {{path("game.rpg"), path("d1"), path("d2")}, "too many arguments (an archive and a directory at most)"},
      {{path("missing.rpg")}, "cannot read " + path("missing.rpg") + ": No such file or directory"},
      {{"--list", path("missing.rpg")}, "cannot read " + path("missing.rpg") + ": No such file or directory"},
      {{"--recover", path("missing.rpg")}, "cannot read " + path("missing.rpg") + ": No such file or directory"},
      {{"--mask", "*", path("missing.rpg"), path("made/deeper")},
       "cannot read " + path("missing.rpg") + ": No such file or directory"},
      {{""}, "cannot read : No such file or directory"},
      {{dir.path()}, dir.path() + " is a directory, not an archive"},
      {{path("noext")}, path("noext") + " has no extension: name the directory to extract into"},
      {{path("game.rpg"), path("noext/sub")},
       "cannot extract into " + path("noext/sub") + ": " + native("noext") + " is not a directory"},
      {{path("game.rpg"), path("noext")}, "cannot extract into " + path("noext") + ": " + native("noext") + " is not a directory"},
  };
  for (const Case& c : cases) {
    RunResult r = unlump(c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    std::string err = r.err;
    // Some of the messages end in a hint of exactly 40 characters, and it is cut out before
    // comparing. The table can then leave it out, but the test does not tell which messages carry
    // it. The count must change along with the text.
    if (size_t at = err.find(" (run unlump without arguments for help)"); at != std::string::npos) err.erase(at, 40);
    EXPECT_EQ(err, "unlump: " + c.err + "\n");
  }
  // game is the folder unlump would derive from game.rpg, and made is the upper part of
  // made/deeper. Neither may exist, so arguments and archive must be checked before any folder is
  // created.
  EXPECT_FALSE(pk_test::file_exists(path("game"))) << "nothing extracted";
  EXPECT_FALSE(pk_test::file_exists(path("missing"))) << "no folder made for an archive that cannot be read";
  EXPECT_FALSE(pk_test::file_exists(path("made")));
  // "-" alone is a name, not an option.
  RunResult r = unlump({"-"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "unlump: cannot read -: No such file or directory\n");
}

TEST_F(Tools, UnlumpListsMasksAndExtractsIntoAGivenDirectory) {
  write_file(path("game.rpg"), record("ATTACK.BIN", "abc") + record("b.txt", "12") + record("c.TXT", "3"));
  RunResult r = unlump({"--list", path("game.rpg")}, dir.path());
  EXPECT_EQ(r.code, 0);
  // Positions count from 1 and point at the data, after the name, a zero byte and a 4-byte size.
  // ATTACK.BIN has 10 + 1 + 4 = 15 bytes of header, so its data is at 16. Its record ends after 18
  // bytes, and b.txt adds 10 bytes of header, giving 29. The rename note appears only when
  // lower-casing changes the name.
  EXPECT_EQ(r.out,
            "lump 'ATTACK.BIN'\t at 16\t len 3\t (renamed to 'attack.bin')\n"
            "lump 'b.txt'\t at 29\t len 2\n"
            "lump 'c.TXT'\t at 41\t len 1\t (renamed to 'c.txt')\n");
  EXPECT_FALSE(pk_test::file_exists(path("game")));
  EXPECT_EQ(files_in(dir.path()).size(), 1u) << "nothing extracted where it runs";

  // The mask ignores case: *.TXT takes both b.txt and c.TXT. Neither texts nor texts/deep exists
  // yet, so unlump has to make both levels.
  r = unlump({"--mask", "*.TXT", path("game.rpg"), path("texts/deep")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files_in(path("texts/deep")), (Files{{"b.txt", "12"}, {"c.txt", "3"}}));

  // Options may also follow the archive and the folder. This adds a third file to texts/deep,
  // which the later check on that folder relies on.
  r = unlump({path("game.rpg"), path("texts/deep"), "--mask", "attack.bin"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files_in(path("texts/deep")).count("attack.bin"), 1u);

  // A mask that matches nothing is a failure with exit code 1, not damage. Both new levels, none
  // and none/deeper, have to be taken away again.
  r = unlump({"--mask", "*.png", path("game.rpg"), path("none/deeper")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "unlump: no lump matches *.png\n");
  EXPECT_FALSE(pk_test::file_exists(path("none"))) << "the folders it made for nothing are gone";
  r = unlump({"--mask", "*.png", path("game.rpg"), path("texts/deep")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(files_in(path("texts/deep")), (Files{{"attack.bin", "abc"}, {"b.txt", "12"}, {"c.txt", "3"}}))
      << "what was there stays";

  // "--" ends the options: a file may be called --list.
  write_file(path("--list"), record("z.bin", "z"));
  // The run takes place inside dir, because "--list" has to be given as a bare name for "--" to
  // matter. An absolute path would not look like an option.
  r = unlump({"--", "--list", path("zz")}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files_in(path("zz")), (Files{{"z.bin", "z"}}));
}

TEST_F(Tools, UnlumpOfADamagedArchive) {
  // The good part is 16 + 17 = 33 bytes. The broken header adds 4 bytes of name and 4 of size, and
  // "rest" adds 4 more, which makes the 45 in the message. The explicit length in
  // std::string("bad\0", 4) keeps the zero byte that ends the name.
  const std::string good = record("first.bin", "11") + record("second.bin", "22");
  write_file(path("game.rpg"), good + std::string("bad\0", 4) + size_field(5000) + "rest");
  RunResult r = unlump({path("game.rpg")});
  // Damage gives exit code 2, while wrong usage and files that cannot be written give 1. The lumps
  // before the bad header are still extracted.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unlump: " + path("game.rpg") +
                       " appears to be corrupt: bad lump size 5000 exceeds source size 45 (maybe the file is "
                       "cut short); 'unlump --recover' salvages what follows it\n");
  EXPECT_EQ(files_in(path("game")), (Files{{"first.bin", "11"}, {"second.bin", "22"}}));

  // Listing finds the same damage and exits with the same code, but its message ends without the
  // advice to use --recover.
  r = unlump({"--list", path("game.rpg")});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "lump 'first.bin'\t at 15\t len 2\nlump 'second.bin'\t at 32\t len 2\n");
  EXPECT_EQ(r.err, "unlump: " + path("game.rpg") +
                       " appears to be corrupt: bad lump size 5000 exceeds source size 45 (maybe the file is "
                       "cut short)\n");
}

TEST_F(Tools, UnlumpReportsLumpsItCannotWrite) {
  write_file(path("game.rpg"), record("a.bin", "a") + record("b.bin", "b"));
  // The folder game/a.bin takes the place of the file to be written. Extraction goes on after that
  // failure, so b.bin is there at the end, and files_in does not count the folder.
  fs::create_directories(path("game/a.bin"));  // in the way
  RunResult r = unlump({path("game.rpg")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "unlump: could not write " + path("game") + pk::SLASH_STR + "a.bin: Is a directory\n");
  EXPECT_EQ(r.out, "") << "one line, on one stream";
  EXPECT_EQ(files_in(path("game")), (Files{{"b.bin", "b"}}));
}

// A salvaged lump that cannot be written makes the salvage of a sound
// archive fail; the others are written.
TEST_F(Tools, RecoverReportsLumpsItCannotWrite) {
  write_file(path("game.rpg"), record("a.bin", "a") + record("b.bin", "b"));
  fs::create_directories(path("saved/a.bin"));  // in the way
  // Runs inside dir with an explicit target, so that anything written to the working folder by
  // mistake shows up in the last check, where game.rpg must be the only file.
  RunResult r = unlump({"--recover", path("game.rpg"), path("saved")}, dir.path());
  EXPECT_EQ(r.code, 1);
  const std::string saved = path("saved") + pk::SLASH_STR;
  EXPECT_EQ(r.err, "unlump: could not write " + saved + "a.bin: Is a directory\n");
  // Keeps the lines about single lumps and cuts off the summary. If the summary were missing, find
  // would return npos, the whole output would be compared and the check would fail.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n2 lumps found")),
            "lump 'a.bin' (1 byte at 11) found, but not written\n"
            "lump 'b.bin' (1 byte at 22) written to " + saved + "b.bin")
      << r.out;
  EXPECT_EQ(files_in(path("saved")), (Files{{"b.bin", "b"}}));
  EXPECT_EQ(files_in(dir.path()).size(), 1u) << "nothing written where it runs";
}

TEST_F(Tools, Recover) {
  const std::string a(4, '\x01'), b(4, '\x02'), c(4, '\x03');  // data that cannot pass for names
  std::string damaged = record("attack.bin", a) + record("browse.txt", b) + record("songdata.bin", c);
  // The first record takes 19 bytes, so browse.txt starts at 19. Its 'b' stays, bytes 20 to 25
  // ("rowse.") are overwritten and "txt" stays, which gives the name in the message. The record
  // length does not change, so songdata.bin still starts at 38 and its data is at 38 + 17 + 1 =
  // 56.
  damaged.replace(20, 6, std::string(6, '\x05'));  // inside the name of browse.txt
  write_file(path("game.rpg"), damaged);
  RunResult r = unlump({"--recover", path("game.rpg"), path("saved")});
  // Exit code 2 tells that the archive was damaged, even though the salvage itself worked. A sound
  // archive, as in the second half of this test, gives 0.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unlump: " + path("game.rpg") +
                       " is damaged (unallowable lump name 'b\\x05\\x05\\x05\\x05\\x05\\x05txt'); what could be "
                       "found is in " + path("saved") + "\n");
  // Each line says what was done; the bytes that no header claims go to
  // the lump before them.
  const std::string saved = path("saved") + pk::SLASH_STR;
  EXPECT_EQ(r.out, "lump 'attack.bin' (4 bytes at 16) written to " + saved +
                       "attack.bin with the 19 bytes unclaimed after it, up to the next lump header\n"
                       "lump 'songdata.bin' (4 bytes at 56) written to " + saved + "songdata.bin\n"
                       "2 lumps found, written to " + path("saved") +
                       "; a game archive with one map holds 67 lumps and this archive had 2 of them: not a "
                       "game archive, so no list of game lumps it lacks\n");
  Files files = files_in(path("saved"));
  // The count comes before the lookups because operator[] on a map adds an empty entry for a name
  // that is absent.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["songdata.bin"], c);
  // The data of attack.bin starts at 15 and the next header that can be read at 38. That makes 23
  // bytes: its own 4 and the 19 of the ruined record.
  EXPECT_EQ(files["attack.bin"], damaged.substr(15, 38 - 15)) << "its data and the bytes up to the next header";

  write_file(path("good.rpg"), record("a.bin", "1"));
  r = unlump({"--recover", path("good.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files_in(path("good")), (Files{{"a.bin", "1"}}));
  // The part after the ';' compares the archive with a game archive and is left to other tests.
  // Without a folder argument the salvage goes to the name without .rpg, as in a normal
  // extraction.
  EXPECT_EQ(r.out.substr(0, r.out.find(';')), "lump 'a.bin' (1 byte at 11) written to " + path("good") +
                                                 pk::SLASH_STR + "a.bin\n1 lump found, written to " + path("good"));

  // A single byte before the first header is named too.
  write_file(path("lead.rpg"), "\x01" + record("a.bin", "1"));
  r = unlump({"--recover", path("lead.rpg")});
  EXPECT_EQ(r.code, 2);
  // Takes the first line with its line break. The stray byte moves the header of a.bin to offset
  // 1, and the salvage has to look for it there and still exit with 2.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "the 1 byte before the first lump header belong to no lump: not written\n");
  EXPECT_EQ(files_in(path("lead")), (Files{{"a.bin", "1"}}));

  write_file(path("nothing.rpg"), "no header here");
  r = unlump({"--recover", path("nothing.rpg")});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "no lump header found in the 14 bytes of " + path("nothing.rpg") + ": nothing written\n");
  EXPECT_FALSE(pk_test::file_exists(path("nothing"))) << "no empty folder left";
}

// A game archive gets the list of the game lumps it lacks, introduced by
// what the list means.
TEST_F(Tools, RecoverListsTheLumpsAGameArchiveLacks) {
  std::string archive;
  // For maps 0 to 2 the list has 81 names, and two are held back, so 79 are stored. One data byte
  // for each lump is enough, since the salvage's list goes by names.
  for (const std::string& name : pk::game_archive_lumps(2))
    if (name != "attack.bin" && name != "pelikram.z01") archive += record(name, "x");
  write_file(path("game.rpg"), archive);
  RunResult r = unlump({"--recover", path("game.rpg")});
  // Lacking game lumps is not damage: the archive is sound, so the exit code is 0 and the list is
  // only information.
  EXPECT_EQ(r.code, 0) << r.err;
  const size_t summary = r.out.find("\n79 lumps found");
  ASSERT_NE(summary, std::string::npos) << r.out;
  // The numbers agree with the other messages: 67 lumps for one map, 74 for two and 81 for three,
  // so each further map adds 7. The comparison runs to the end of the output, so nothing may
  // follow the two names.
  EXPECT_EQ(r.out.substr(summary + 1),
            "79 lumps found, written to " + path("game") +
                "; a game archive with maps 0 to 2 (the highest map number among them) holds 81 lumps; this "
                "one had 79 of them and lacks the 2 below (lost to the damage, or never in it):\n"
                "Didn't see attack.bin\n"
                "Didn't see pelikram.z01\n");
  EXPECT_EQ(r.out.find("lastmap"), std::string::npos);

  // One that lacks nothing says so.
  archive.clear();
  for (const std::string& name : pk::game_archive_lumps(0)) archive += record(name, "x");
  write_file(path("whole.rpg"), archive);
  r = unlump({"--recover", path("whole.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The output ends in a line break. Searching back from the character before it finds the break
  // that precedes the last line, so the substring is exactly that line.
  const size_t last = r.out.rfind('\n', r.out.size() - 2);
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(last + 1), "67 lumps found, written to " + path("whole") +
                                        "; a game archive with one map holds 67 lumps, and all of them are here\n");
}

// An archive cut short is damage: the cut lump is named and not left behind
// as if whole; the salvage keeps the part there is and says so.
TEST_F(Tools, CutArchive) {
  // The record of a.bin takes 11 bytes and the header of B.BIN 10, so its data is at 22. The size
  // field promises 10 bytes and only "xyz" follows. The length 6 keeps the zero byte after the
  // name.
  write_file(path("cut.rpg"), record("a.bin", "\x01") + std::string("B.BIN\0", 6) + size_field(10) + "xyz");
  RunResult r = unlump({path("cut.rpg")});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unlump: " + path("cut.rpg") +
                       " appears to be corrupt: the archive ends inside lump 'b.bin': 3 of its 10 bytes are there "
                       "(maybe the file is cut short); 'unlump --recover' salvages what follows it\n");
  // b.bin must be absent here, although 3 of its bytes could be read. Only the salvage further
  // down writes such a part, and says that it did.
  EXPECT_EQ(files_in(path("cut")), (Files{{"a.bin", "\x01"}}));

  r = unlump({"--list", path("cut.rpg")});
  EXPECT_EQ(r.code, 2);
  // The cut lump is not listed either. Only lumps that are there in full get a line.
  EXPECT_EQ(r.out, "lump 'a.bin'\t at 11\t len 1\n");

  r = unlump({"--recover", path("cut.rpg"), path("saved")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("lump 'B.BIN' (10 bytes at 22) cut short by the end of the file: its 3 bytes there written "
                       "to " + path("saved") + pk::SLASH_STR + "b.bin\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(files_in(path("saved")), (Files{{"a.bin", "\x01"}, {"b.bin", "xyz"}}));
}

// Names that would lead out of the target folder stop the extraction as
// damage; nothing appears outside the folder. Every name is shown with the
// bytes outside printable ASCII escaped.
TEST_F(Tools, CraftedNamesStayInside) {
  // The target lies two folders down, so that "../x" would land in deep/deeper and "../../x" in
  // deep. Both are inside the temporary folder, where the checks after the loop can see them.
  fs::create_directories(path("deep/deeper"));
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"../x", "../x"},     {"/abs", "/abs"}, {"a\\b", "a\\b"}, {"C:x", "c:x"},
      {"..", ".."},         {"../../x\xE9\x01", "../../x\\xE9\\x01"},
  };
  for (const Case& c : cases) {
    // The bad name stands between two good ones. ok.bin shows that extraction ran up to it, and
    // the absence of after.bin shows that it stopped there.
    write_file(path("evil.rpg"), record("ok.bin", "1") + record(c.name, "evil") + record("after.bin", "2"));
    // Clears the result of the case before, so that ok.bin can only come from this run.
    fs::remove_all(path("deep/deeper/out"));
    RunResult r = unlump({path("evil.rpg"), path("deep/deeper/out")});
    EXPECT_EQ(r.code, 2) << c.shown;
    EXPECT_EQ(r.err, "unlump: " + path("evil.rpg") + " appears to be corrupt: unallowable lump name '" + c.shown +
                         "'; 'unlump --recover' salvages what follows it\n");
    EXPECT_EQ(files_in(path("deep/deeper/out")), (Files{{"ok.bin", "1"}})) << c.shown;
  }
  // deep and deep/deeper hold nothing but folders, which files_in does not report, so any entry
  // here would be a file written above the target.
  EXPECT_EQ(files_in(path("deep")), Files{});
  EXPECT_EQ(files_in(path("deep/deeper")), Files{});
  EXPECT_EQ(files_in(dir.path()), (Files{{"evil.rpg", read_file(path("evil.rpg"))}}));
  EXPECT_FALSE(pk_test::file_exists("/abs"));
}

// A link planted in the target folder under a lump's name is replaced by
// the lump; what it pointed to (here a stand-in home's .bashrc) stays as it
// was, and so does a planted link to a folder.
TEST_F(Tools, PlantedLinksInTheTargetFolderAreNotFollowed) {
  fs::create_directories(path("home"));
  write_file(path("home/.bashrc"), "the user's own");
  pk_test::EnvVar home("HOME", path("home").c_str());
  const std::string archive =
      record("BROWSE.TXT", "from the archive") + record("a.bin", "a") + record("sub.bin", "s");
  write_file(path("game.rpg"), archive);
  fs::create_directories(path("game"));
  // The first link decides whether the system has symbolic links at all; without them the test is
  // skipped. Once it has worked, the second one, to a folder, is required to work too.
  if (!lumptest::try_symlink(path("home/.bashrc"), path("game/browse.txt")))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(lumptest::try_symlink(path("home"), path("game/sub.bin")));
  RunResult r = unlump({path("game.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(path("home/.bashrc")), "the user's own");
  EXPECT_EQ(files_in(path("home")), (Files{{".bashrc", "the user's own"}}));
  // is_symlink looks at the entry itself and does not follow it. The check on contents at the end
  // would not be enough alone, because reading through a link gives the same text.
  EXPECT_FALSE(fs::is_symlink(path("game/browse.txt")));
  EXPECT_FALSE(fs::is_symlink(path("game/sub.bin")));
  EXPECT_EQ(files_in(path("game")), (Files{{"browse.txt", "from the archive"}, {"a.bin", "a"}, {"sub.bin", "s"}}));

  // The salvage writes the same way.
  fs::remove_all(path("saved"));
  fs::create_directories(path("saved"));
  ASSERT_TRUE(lumptest::try_symlink(path("home/.bashrc"), path("saved/browse.txt")));
  r = unlump({"--recover", path("game.rpg"), path("saved")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(path("home/.bashrc")), "the user's own");
  EXPECT_FALSE(fs::is_symlink(path("saved/browse.txt")));
}

// The archives of examples/ behave as the README says.
TEST_F(Tools, ExampleArchives) {
  const std::string examples = std::string(PK_SOURCE_DIR) + "/examples/";
  RunResult r = unlump({"--list", examples + "demo.rpg"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("lump 'BROWSE.TXT'"), std::string::npos);
  r = unlump({examples + "damaged.rpg", path("damaged")});
  EXPECT_EQ(r.code, 2);
  const std::string where = "lump name length not in range 1--50: '\\xEB\\xF2\\xF9";
  // Only the start of the message is compared. The quoted name goes on with further damaged bytes,
  // and the next check picks up after it with the position and the advice.
  EXPECT_EQ(r.err.rfind("unlump: " + examples + "damaged.rpg appears to be corrupt: " + where, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("' @ 2459; 'unlump --recover' salvages what follows it\n"), std::string::npos) << r.err;
  r = unlump({"--recover", examples + "damaged.rpg", path("recovered")});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("unlump: " + examples + "damaged.rpg is damaged (" + where, 0), 0u) << r.err;
  const std::string saved = path("recovered") + pk::SLASH_STR;
  // Each text must occur somewhere in the output, so lines for other lumps may stand between them.
  // The positions fit together: the data of pelikram.e00 starts at 1920, and 474 bytes plus 641
  // unclaimed plus the 17-byte header of PELIKRAM.GEN lead to 3052.
  for (const std::string& line :
       {"lump 'BROWSE.TXT' (74 bytes at 16) written to " + saved + "browse.txt\n",
        "lump 'PELIKRAM.E00' (474 bytes at 1920) written to " + saved +
            "pelikram.e00 with the 641 bytes unclaimed after it, up to the next lump header\n",
        "lump 'PELIKRAM.GEN' (256 bytes at 3052) written to " + saved + "pelikram.gen\n",
        "lump 'PELIKRAM.T01' (550 bytes at 6125) written to " + saved +
            "pelikram.t01 with the 12 bytes unclaimed after it, up to the end of the file\n11 lumps found, "
            "written to " + path("recovered") + "; a game archive with maps 0 to 1 (the highest map number among them) holds "
            "74 lumps and this archive had 11 of them: not a game archive, so no list of game lumps it lacks\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_EQ(r.out.find("Didn't see"), std::string::npos);
  r = unlump({examples + "demo.rpg", path("demo")});
  // An assertion, because everything below compares against this undamaged extraction and would
  // say nothing without it.
  ASSERT_EQ(r.code, 0);
  Files demo = files_in(path("demo")), recovered = files_in(path("recovered"));
  EXPECT_EQ(demo.size(), 14u);
  // The damage starts in the last 10 bytes of pelikram.e00 and destroys the
  // header of pelikram.e01, whose remaining bytes go to pelikram.e00; the cut
  // takes songdata.bin and readme.txt, and pelikram.t01, the last lump
  // found, keeps the 12 bytes left of the header of readme.txt. Everything
  // else comes back exactly.
  EXPECT_EQ(recovered.size(), 11u);
  EXPECT_EQ(recovered.count("pelikram.e01") + recovered.count("songdata.bin") + recovered.count("readme.txt"), 0u);
  for (const auto& [name, data] : recovered) {
    // Stops before demo[name] is used, which would otherwise add an empty entry for an unknown
    // name and compare against that.
    ASSERT_TRUE(demo.count(name)) << name;
    if (name == "pelikram.e00") {
      // Leaves out the last 10 bytes, where the damage begins. What stands before them must match,
      // and the lump must come out longer than the original because of the bytes added after it.
      const size_t kept = demo[name].size() - 10;
      EXPECT_EQ(data.substr(0, kept), demo[name].substr(0, kept));
      EXPECT_GT(data.size(), demo[name].size());
    } else if (name == "pelikram.t01") {
      EXPECT_EQ(data.substr(0, demo[name].size()), demo[name]);
      EXPECT_EQ(data.size(), demo[name].size() + 12);
    } else {
      EXPECT_EQ(data, demo[name]) << name;
    }
  }
  // relump of the extracted files gives the example back byte for byte.
  r = relump({path("demo"), path("again.rpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(path("again.rpg")), read_file(examples + "demo.rpg"));
}

}  // namespace
