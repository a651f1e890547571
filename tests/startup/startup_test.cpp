// The start-up sequence: its order (watched step by step in the probe
// program), the processor check, the locale, the x87 precision, and the
// converter starting through it with output that no locale changes.
#include "pelikram/startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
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

TEST(LowlevelInit, StepsRunInOrderEachOnWhatTheEarlierOnesLeft) {
  // Each line: the step about to run, then what is already in place.
  const std::string expected =
      "step=PROGRAM_START_TIMER timer=0 locale=0 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=external_log timer=1 locale=0 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=init_crt timer=1 locale=0 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=os_init timer=1 locale=1 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=cpu_check timer=1 locale=1 os=1 hook=0 exename=0 handler=0 interned=0\n"
      "step=hook_fb_End timer=1 locale=1 os=1 hook=0 exename=0 handler=0 interned=0\n"
      "step=EXENAME timer=1 locale=1 os=1 hook=1 exename=0 handler=0 interned=0\n"
      "step=setup_exception_handler timer=1 locale=1 os=1 hook=1 exename=1 handler=0 interned=0\n"
      "step=INIT_INTERN_STRING timer=1 locale=1 os=1 hook=1 exename=1 handler=1 interned=0\n"
      "step=disable_extended_precision timer=1 locale=1 os=1 hook=1 exename=1 handler=1 "
      "interned=1\n"
      "step=RESEED_PRNG timer=1 locale=1 os=1 hook=1 exename=1 handler=1 interned=1\n";
  sttest::Result r = probe({"init", "--watch"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_GE(r.out.size(), expected.size());
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_NE(r.out.find("\nexename=startup_probe\n"), std::string::npos) << r.out;
}

TEST(LowlevelInit, ProcessorWithoutSse2IsRefused) {
  sttest::Result r = probe({"init", "--watch", "--old-cpu"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "PELIKRAM Error\nYour CPU doesn't support SSE2 instructions (Pentium 4+). Go to " +
                PRODUCT_WEBSITE +
                " and download a 'Win95' build of the PELIKRAM for older computers\n");
  // Nothing after the check ran.
  EXPECT_NE(r.out.find("step=cpu_check "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("step=hook_fb_End"), std::string::npos) << r.out;
}

TEST(LowlevelInit, Sse2NeedsBothFeatureBits) {
  struct Case {
    uint32_t edx;
    int32_t ok;
  } cases[] = {{0, NO},
               {1u << 25, NO},
               {1u << 26, NO},
               {(1u << 25) | (1u << 26), YES},
               {0xFFFFFFFFu, YES},
               {0xFFFFFFFFu & ~(1u << 26), NO},
               {0x178BFBFFu, YES}};  // a real processor's flags
  for (const Case& c : cases) EXPECT_EQ(cpu_features_have_sse2(c.edx), c.ok) << std::hex << c.edx;
}

TEST(LowlevelInit, X87RoundsAsDoubleAfterwards) {
#if defined(__i386__) || defined(__x86_64__)
  ASSERT_EQ(x87_precision_control(), 3) << "the process did not start in extended precision";
  sttest::Result r = probe({"fpu"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "precision=2\nrounds_as_double=1\n");
#else
  GTEST_SKIP() << "no x87 unit";
#endif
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
