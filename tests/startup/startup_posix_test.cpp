// Start-up on POSIX: the locale taken from the environment (LC_ALL, a
// locale compiled with localedef), and the converter starting through the
// whole sequence with output that no locale changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/startup/startup.h"
#include "startup_testing.h"
#include "support/temp_dir.h"

using namespace pk;
namespace fs = std::filesystem;

namespace {

sttest::Result probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = env;
  s.unset_env = {"LANGUAGE"};
  return sttest::run(s);
}

// A locale whose decimal separator is a comma, compiled into a temporary
// directory (LOCPATH) so that no system setting is needed.
class CommaLocale : public testing::Test {
 protected:
  // Built once for the whole suite (localedef takes seconds).
  static void SetUpTestSuite() {
    dir_ = new pk_test::TempDir;
    sttest::Spawn s;
    s.argv = {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir_->file("de_DE.UTF-8")};
    if (access(s.argv[0].c_str(), X_OK) != 0) {
      problem_ = "localedef is not installed";
      return;
    }
    sttest::Result r = sttest::run(s, 300);
    if (!fs::exists(dir_->file("de_DE.UTF-8/LC_NUMERIC")))
      problem_ = "could not build the de_DE locale: " + r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!problem_.empty()) GTEST_SKIP() << problem_;
    env_ = {"LOCPATH=" + dir_->path(), "LC_ALL=de_DE.UTF-8"};
  }
  static pk_test::TempDir* dir_;
  static std::string problem_;
  std::vector<std::string> env_;
};
pk_test::TempDir* CommaLocale::dir_ = nullptr;
std::string CommaLocale::problem_;

TEST_F(CommaLocale, CharactersFollowTheLocaleButNumbersAndMessagesDoNot) {
  sttest::Result r = probe({"locale"}, env_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "number=1.50\nstrerror=No such file or directory\nctype=de_DE.UTF-8\n");

  r = probe({"locale"}, {"LC_ALL=C"});
  EXPECT_EQ(r.out, "number=1.50\nstrerror=No such file or directory\nctype=C\n");
}

TEST(InitCrt, AnUnknownLocaleIsReportedAndStartUpGoesOn) {
  sttest::Result r = probe({"locale"}, {"LC_ALL=xx_NOWHERE.UTF-8"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "ERROR:        setlocale failed\nnumber=1.50\nstrerror=No such file or directory\nctype=C\n");
}

// The converter starts through the whole sequence: its output, files and
// messages alike, is the same under any locale.
TEST_F(CommaLocale, ConverterOutputIsTheSameUnderEveryLocale) {
  pk_test::TempDir work;
  // A tiny song: two notes with delays and an instrument.
  const std::string song = std::string("CBMF") + "\x30" + std::string(11, '\x21') +
                           "\x10\x3c\x90\x20\x10\x40\x88\x20" + std::string(1, '\0');
  pk_test::write_file(work.file("song.qmu"), song);
  struct Run {
    std::vector<std::string> args;
  } runs[] = {
      {{"song.qmu", "out.mid"}}, {{"missing.qmu", "x.mid"}}, {{}}, {{"song.qmu", "nodir/out.mid"}}};
  for (const Run& run : runs) {
    std::string outputs[2], files[2];
    int codes[2];
    std::vector<std::string> envs[2] = {env_, {"LC_ALL=C"}};
    for (int i = 0; i < 2; ++i) {
      fs::remove(work.file("out.mid"));
      sttest::Spawn s;
      s.argv = {PK_QMU2MID_EXE};
      s.argv.insert(s.argv.end(), run.args.begin(), run.args.end());
      s.env = envs[i];
      s.cwd = work.path();
      sttest::Result r = sttest::run(s);
      outputs[i] = r.out + "|" + r.err;
      codes[i] = r.code;
      files[i] =
          fs::exists(work.file("out.mid")) ? pk_test::read_file(work.file("out.mid")) : "(none)";
    }
    std::string what = testing::PrintToString(run.args);
    EXPECT_EQ(outputs[0], outputs[1]) << what;
    EXPECT_EQ(codes[0], codes[1]) << what;
    EXPECT_EQ(files[0], files[1]) << what;
  }
}

}  // namespace
