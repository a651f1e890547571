// The built qmu2wav: its files (read back through libsndfile), its
// messages and exit codes, and the old output kept when a render fails.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qmu2mid/qmu_testing.h"
#include "support/version_line.h"
#include "qmu2mid/voices.h"
#include "qmu2wav/audio_testing.h"

namespace {

using qmutest::Song;
using qmutest::TempDir;
using qmutest::ToolRun;

ToolRun qmu2wav(const std::string& dir, const std::vector<std::string>& args, long long size_limit = -1,
                bool unprivileged = false) {
  return qmutest::run_exe(PK_QMU2WAV_EXE, dir, args, size_limit, unprivileged);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string short_song() {
  return Song().instrument(0, pk::GM_VOICE[0]).note_on(0, 69).delay(74).note_off(0).end().data();
}

struct AudioInfo {
  bool ok = false;
  int format = 0, rate = 0, channels = 0;
  long long frames = 0;
  std::vector<int16_t> samples;
};
AudioInfo read_audio(const std::string& path) {
  AudioInfo a;
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.ok = true;
  a.format = info.format;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.frames = info.frames;
  a.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, a.samples.data(), info.frames);
  sf_close(f);
  return a;
}

// Each type by its name and both rates; a WAV holds exactly what the
// renderer makes in memory.
TEST(Qmu2wav, WritesEachTypeAtEachRate) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    int major, rate;
  } cases[] = {
      {{"song.qmu"}, "song.wav", SF_FORMAT_WAV, 44100},
      {{"--rate", "chip", "song.qmu"}, "song.wav", SF_FORMAT_WAV, 49716},
      {{"song.qmu", "out.FLAC"}, "out.FLAC", SF_FORMAT_FLAC, 44100},
      {{"song.qmu", "out.ogg"}, "out.ogg", SF_FORMAT_OGG, 44100},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("song.qmu"), short_song());
    ToolRun r = qmu2wav(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, 0) << c.file << r.out;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"song.qmu", c.file})) << c.file;
    AudioInfo a = read_audio(dir.file(c.file));
    ASSERT_TRUE(a.ok) << c.file;
    EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, c.major) << c.file;
    EXPECT_EQ(a.rate, c.rate) << c.file;
    EXPECT_EQ(a.channels, 2) << c.file;
    wavtest::Rendered mem = wavtest::render(short_song(), c.rate);
    EXPECT_EQ(a.frames, mem.frames()) << c.file;
    if (c.major != SF_FORMAT_OGG) {
      EXPECT_EQ(a.samples, mem.samples) << c.file;
    }
  }
}

TEST(Qmu2wav, BadInputIsOneLineAndNothingIsMade) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {"missing input", {"missing.qmu"}, 1, "ERROR:        Couldn't open file missing.qmu: No such file or directory\n"},
      {"not a song", {"text.qmu"}, 1, "File text.qmu is not a QMU.\n"},
      {"output in a missing folder", {"song.qmu", "nodir/x.wav"}, 1,
       "ERROR:        Couldn't open file nodir/x.wav: No such file or directory\n"},
      {"output is the input", {"song.qmu", "./song.qmu"}, 2,
       "qmu2wav: cannot tell the audio type of ./song.qmu: name it .wav, .flac or .ogg (see qmu2wav --help)\n"},
      {"full device", {"song.qmu", "/dev/full"}, 2, "qmu2wav: cannot tell the audio type of /dev/full"},
      {"unknown type", {"song.qmu", "x.mp3"}, 2, "qmu2wav: cannot tell the audio type of x.mp3"},
      {"unknown option", {"--loud", "song.qmu"}, 2, "qmu2wav: unknown option --loud (see qmu2wav --help)\n"},
      {"bad rate", {"--rate", "96000", "song.qmu"}, 2, "qmu2wav: --rate takes the word chip (see qmu2wav --help)\n"},
      {"option without input", {"--rate", "chip"}, 2, "qmu2wav: no input named (see qmu2wav --help)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("song.qmu"), short_song());
    qmutest::write_file(dir.file("text.qmu"), "hello");
    std::set<std::string> before = names_in(dir.path());
    ToolRun r = qmu2wav(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name << ": " << r.out;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name;
  }
}

// A render that cannot be written leaves the old output as it was: a file
// size limit makes the write fail (EFBIG); nothing else is left behind.
TEST(Qmu2wav, AFailedWriteKeepsTheOldOutput) {
  TempDir dir;
  qmutest::write_file(dir.file("song.qmu"), short_song());
  qmutest::write_file(dir.file("song.wav"), "the old output");
  ToolRun r = qmu2wav(dir.path(), {"song.qmu"}, 10000);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR:        Couldn't write file song.wav: File too large\n");
  EXPECT_EQ(qmutest::read_file(dir.file("song.wav")), "the old output");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"song.qmu", "song.wav"}));
}

TEST(Qmu2wav, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  qmutest::write_file(dir.file("song.wav"), short_song());
  ToolRun r = qmu2wav(dir.path(), {"song.wav", "./song.wav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "File song.wav is not rendered: the output ./song.wav is the input file itself.\n");
  EXPECT_EQ(qmutest::read_file(dir.file("song.wav")), short_song());
}

TEST(Qmu2wav, EndlessSongIsCutAndSaidSo) {
  TempDir dir;
  // Without delays: the cut comes after millions of events but no time, so
  // the audio stays short.
  qmutest::write_file(dir.file("loop.qmu"),
                      Song().label(1).note_on(0, 60).note_off(0).jump(1, 1).jump(1, 1).end().data());
  ToolRun r = qmu2wav(dir.path(), {"loop.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("File loop.qmu: song cut at input offset ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_TRUE(read_audio(dir.file("loop.wav")).ok);
}

TEST(Qmu2wav, NotesAboveTheRangeAreSaidOnce) {
  TempDir dir;
  qmutest::write_file(dir.file("high.qmu"),
                      Song().instrument(0, pk::GM_VOICE[0]).note_on(0, 127).note_on(0, 130).delay(8).end().data());
  ToolRun r = qmu2wav(dir.path(), {"high.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "File high.qmu: 2 notes above the chip's range (the first: 127) play at its highest pitch\n");
}

TEST(Qmu2wav, UsageHelpAndVersion) {
  TempDir dir;
  ToolRun none = qmu2wav(dir.path(), {});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out.rfind("Usage: qmu2wav [--rate chip] <input> [<output>]\n", 0), 0u);
  ToolRun help = qmu2wav(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  ToolRun version = qmu2wav(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(pk_test::is_version_line("qmu2wav", version.out)) << version.out;
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
