// The built qmu2wav: its files (read back through libsndfile), its
// messages and exit codes, and the old output kept when a render fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qmu2mid/qmu_testing.h"
#include "support/version_line.h"
#include "qmu2mid/voices.h"
#include "qmu2wav/audio_testing.h"
#include "qmu2wav/wav_header.h"
#include "support/sys.h"

namespace {

using qmutest::Song;
using qmutest::TempDir;
using qmutest::ToolRun;

// Every test goes through here and then looks for results under dir while passing bare names such
// as song.qmu, so the tool has to resolve relative names against dir. The negative default for
// size_limit is what all the tests but the failed-write one use.
ToolRun qmu2wav(const std::string& dir, const std::vector<std::string>& args, long long size_limit = -1,
                bool unprivileged = false) {
  return qmutest::run_exe(PK_QMU2WAV_EXE, dir, args, size_limit, unprivileged);
}

// A set makes the comparison independent of directory order. Since it holds every entry, a
// leftover temporary file fails a test just as a missing output does.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Tests call this again to get the expected bytes or samples rather than keeping a copy, so it
// must return the same data on each call.
std::string short_song() {
  return Song().instrument(0, pk::GM_VOICE[0]).note_on(0, 69).delay(74).note_off(0).end().data();
}

struct AudioInfo {
  bool ok = false;
  int format = 0, rate = 0, channels = 0;
  long long frames = 0;
  std::vector<int16_t> samples;
};
// A file libsndfile can't open comes back with ok false and no samples, so callers check ok before
// trusting the other fields.
AudioInfo read_audio(const std::string& path) {
  AudioInfo a;
  // For reading, libsndfile wants the format field zero on entry; it fills in the rest from the
  // file's header.
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.ok = true;
  a.format = info.format;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.frames = info.frames;
  // Samples are interleaved, while sf_readf_short counts frames: 100 stereo frames need room for
  // 200 values.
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
    std::string out = "";  // all that it prints
  } cases[] = {
      {{"song.qmu"}, "song.wav", SF_FORMAT_WAV, 44100},
      {{"--rate", "chip", "song.qmu"}, "song.wav", SF_FORMAT_WAV, 49716},
      {{"song.qmu", "out.FLAC"}, "out.FLAC", SF_FORMAT_FLAC, 44100},
      {{"song.qmu", "out.ogg"}, "out.ogg", SF_FORMAT_OGG, 44100},
      {{"song.qmu", "out.flac", "--rate", "chip"}, "out.flac", SF_FORMAT_FLAC, 49716},
      {{"song.qmu", "--max-seconds", "5", "--", "out.wav"}, "out.wav", SF_FORMAT_WAV, 44100},
      // the limits: the song of 1 s is not cut at 1 s
      {{"song.qmu", "--max-seconds", "1000000"}, "song.wav", SF_FORMAT_WAV, 44100},
      {{"--max-seconds", "1", "song.qmu", "one.wav"}, "one.wav", SF_FORMAT_WAV, 44100},
      {{"song.qmu", "two.wav", "extra", "more"}, "two.wav", SF_FORMAT_WAV, 44100,
       "qmu2wav: ignored the extra arguments 'extra' 'more'\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("song.qmu"), short_song());
    ToolRun r = qmu2wav(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, 0) << c.file << r.out;
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_EQ(r.err, "") << c.file << ": no progress line where standard error is a file";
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
      {"option after the input", {"song.qmu", "--loud"}, 2, "qmu2wav: unknown option --loud (see qmu2wav --help)\n"},
      {"no limit", {"song.qmu", "--max-seconds", "0"}, 2,
       "qmu2wav: --max-seconds takes a whole number of seconds from 1 to 1000000 (see qmu2wav --help)\n"},
      {"limit beyond the most", {"--max-seconds", "1000001", "song.qmu"}, 2, "qmu2wav: --max-seconds takes"},
      {"limit not a number", {"--max-seconds", "1h", "song.qmu"}, 2, "qmu2wav: --max-seconds takes"},
      {"limit without its value", {"song.qmu", "--max-seconds"}, 2,
       "qmu2wav: --max-seconds needs a value (see qmu2wav --help)\n"},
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
// size limit makes the write fail (EFBIG), in the middle of the audio or
// already at the file's header, also when the file is its header alone
// (a song of no sound, the Ogg stream's pages written at its end);
// nothing else is left behind.
TEST(Qmu2wav, AFailedWriteKeepsTheOldOutput) {
  struct Case {
    long long limit;
    std::string output;
    std::string song;
  } cases[] = {
      {10000, "song.wav", short_song()},         {100, "song.wav", short_song()},
      {100, "song.flac", short_song()},          {100, "song.ogg", short_song()},
      {1000, "song.ogg", Song().end().data()},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("song.qmu"), c.song);
    qmutest::write_file(dir.file(c.output), "the old output");
    ToolRun r = qmu2wav(dir.path(), {"song.qmu", c.output}, c.limit);
    EXPECT_EQ(r.exit_code, 1) << c.output << " " << c.limit;
    EXPECT_EQ(r.out, "ERROR:        Couldn't write file " + c.output + ": File too large\n") << c.limit;
    EXPECT_EQ(qmutest::read_file(dir.file(c.output)), "the old output") << c.output << " " << c.limit;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"song.qmu", c.output})) << c.output << " " << c.limit;
  }
}

// One held note, then counted loops of delays that re-arm each other: the
// song plays for about 104 days.
std::string looping_song() {
  Song s;
  s.instrument(0, pk::GM_VOICE[0]).note_on(0, 60);
  s.label(1).delay(512 * 20).label(2).delay(512 * 20).jump(2, 253).jump(1, 253);
  return s.end().data();
}

struct FileSizes {
  std::string head;  // the first 4 KiB
  uint64_t size = 0;
};
FileSizes file_sizes(const std::string& path) {
  FileSizes f;
  std::string bytes = qmutest::read_file(path);
  f.size = bytes.size();
  f.head = bytes.substr(0, 4096);
  return f;
}

// A song longer than --max-seconds is cut there and says so; the audio
// holds the limit and the release, and its header describes the file
// exactly, by our own reading and libsndfile's. Also a song whose end
// alone lies past the limit (no event there).
TEST(Qmu2wav, ALongSongStopsAtMaxSecondsWithAHeaderThatMatchesTheFile) {
  struct Case {
    const char* name;
    std::string song;
    std::vector<std::string> args;
    std::string file;
    int rate;
  } cases[] = {
      {"loops of delays", looping_song(), {"loop.qmu", "--max-seconds", "2"}, "loop.wav", 44100},
      {"loops, at the chip's rate", looping_song(), {"--rate", "chip", "--max-seconds", "3", "loop.qmu"}, "loop.wav", 49716},
      {"loops, as FLAC", looping_song(), {"--max-seconds", "2", "loop.qmu", "loop.flac"}, "loop.flac", 44100},
      {"a held note", Song().instrument(0, pk::GM_VOICE[0]).note_on(0, 60).delay(512 * 20).end().data(),
       {"loop.qmu", "--max-seconds", "1"}, "loop.wav", 44100},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("loop.qmu"), c.song);
    ToolRun r = qmu2wav(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    const std::string seconds = c.args[std::find(c.args.begin(), c.args.end(), "--max-seconds") - c.args.begin() + 1];
    EXPECT_EQ(r.out, "File loop.qmu: cut at " + seconds + " s; --max-seconds changes the limit\n") << c.name;
    AudioInfo a = read_audio(dir.file(c.file));
    ASSERT_TRUE(a.ok) << c.name;
    const long long limit = std::stoll(seconds) * c.rate;
    EXPECT_GT(a.frames, limit + c.rate / 10) << c.name << ": the limit and the piano's release";
    EXPECT_LE(a.frames, limit + 1 + pk::MAX_RELEASE_SECONDS * c.rate) << c.name;
    if (c.file.ends_with(".wav")) {
      FileSizes f = file_sizes(dir.file(c.file));
      EXPECT_EQ(wavtest::wav_sizes_problem(f.head, f.size, static_cast<uint64_t>(a.frames), 4), "") << c.name;
    }
  }
}

// A failed write (a file size limit: EFBIG) ends the run at once, not
// after rendering the hour the song asks for; the old output stays.
TEST(Qmu2wav, AFailedWriteEndsTheRunAtOnce) {
  TempDir dir;
  qmutest::write_file(dir.file("loop.qmu"), looping_song());
  qmutest::write_file(dir.file("loop.wav"), "the old output");
  auto start = std::chrono::steady_clock::now();
  ToolRun r = qmu2wav(dir.path(), {"loop.qmu"}, 1 << 20);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR:        Couldn't write file loop.wav: File too large\n");
  // 1 MiB is 6 s of audio, rendered in well under a second; the hour
  // would take about a minute.
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(qmutest::read_file(dir.file("loop.wav")), "the old output");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"loop.qmu", "loop.wav"}));
}

// SIGINT, SIGTERM or SIGHUP in the middle of a render: the temporary file
// goes, the old output stays byte for byte, and the process ends as the
// signal ends it.
TEST(Qmu2wav, AnInterruptedRenderLeavesNoTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    qmutest::write_file(dir.file("loop.qmu"), looping_song());
    qmutest::write_file(dir.file("loop.wav"), "the old output");
    int status = pk_test::signal_mid_write({PK_QMU2WAV_EXE, "loop.qmu"}, dir.path(), dir.path(), ".loop.wav.", sig);
    ASSERT_NE(status, -1) << "signal " << sig << ": the render was not caught writing";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"loop.qmu", "loop.wav"})) << "signal " << sig;
    EXPECT_EQ(qmutest::read_file(dir.file("loop.wav")), "the old output") << "signal " << sig;
  }
}

// With standard error on a terminal, the progress shows there on one line,
// rewritten in place and cleared at the end.
TEST(Qmu2wav, ATerminalShowsTheProgress) {
  TempDir dir;
  qmutest::write_file(dir.file("loop.qmu"), looping_song());
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  int pid = pk_test::start_to_files({PK_QMU2WAV_EXE, "--max-seconds", "60", "loop.qmu"}, dir.path(), "/dev/null", name);
  close(slave);
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
  close(master);
  int status = pk_test::wait_for_status(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  size_t line = shown.find(" s of 60.0 s rendered, ");
  ASSERT_NE(line, std::string::npos) << shown;
  EXPECT_NE(shown.find("x real time, ", line), std::string::npos) << shown;
  ASSERT_GE(shown.size(), 2u);
  const std::string last = shown.substr(shown.rfind('\r', shown.size() - 2));
  EXPECT_EQ(last, "\r" + std::string(last.size() - 2, ' ') + "\r") << shown;
}

// A WAV's header is written again at the end, so a fifo cannot take one:
// refused in one line before any audio is made.
TEST(Qmu2wav, AWavIntoAFifoIsRefused) {
  TempDir dir;
  qmutest::write_file(dir.file("song.qmu"), short_song());
  ASSERT_EQ(mkfifo(dir.file("out.wav").c_str(), 0644), 0);
  int reader = open(dir.file("out.wav").c_str(), O_RDONLY | O_NONBLOCK);  // so that the tool's open goes through
  ASSERT_GE(reader, 0);
  ToolRun r = qmu2wav(dir.path(), {"song.qmu", "out.wav"});
  char buf[64];
  EXPECT_LE(read(reader, buf, sizeof buf), 0);
  close(reader);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("ERROR:        Couldn't write file out.wav: ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"song.qmu", "out.wav"}));
}

// The tool starts as every program of the engine does: a locale the
// system lacks, named by the environment, is reported and the render goes
// on.
TEST(Qmu2wav, AMissingLocaleIsReportedAndTheRenderGoesOn) {
  TempDir dir;
  qmutest::write_file(dir.file("song.qmu"), short_song());
  ToolRun r = qmutest::run_exe("/usr/bin/env", dir.path(), {"LC_ALL=xx_YY.nowhere", PK_QMU2WAV_EXE, "song.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "ERROR:        setlocale failed\n");
  EXPECT_TRUE(read_audio(dir.file("song.wav")).ok);
}

// The .wav name gets past the check of the output's type, so the refusal must come from comparing
// the files. The two spellings, song.wav and ./song.wav, differ as text, so comparing the names
// alone would miss it and the song would be overwritten.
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
  // rfind with position 0 can match only at the start, so this is a prefix test; the offset itself
  // is left open.
  EXPECT_EQ(r.out.rfind("File loop.qmu: song cut at input offset ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  // A cut song still counts as a success: exit code 0 and a readable file.
  EXPECT_TRUE(read_audio(dir.file("loop.wav")).ok);
}

TEST(Qmu2wav, NotesAboveTheRangeAreSaidOnce) {
  TempDir dir;
  struct Case {
    std::vector<int> notes;
    const char* out;
  } cases[] = {
      {{127, 130}, "File high.qmu: 2 notes above the chip's range (the first: 127) play at its highest pitch\n"},
      {{60, 120}, "File high.qmu: 1 note above the chip's range (the first: 120) plays at its highest pitch\n"},
      {{60, 114}, ""},
  };
  for (const Case& c : cases) {
    Song song;
    song.instrument(0, pk::GM_VOICE[0]);
    for (int note : c.notes) song.note_on(0, note);
    qmutest::write_file(dir.file("high.qmu"), song.delay(8).end().data());
    ToolRun r = qmu2wav(dir.path(), {"high.qmu"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out) << c.notes.back();
  }
}

TEST(Qmu2wav, UsageHelpAndVersion) {
  TempDir dir;
  ToolRun none = qmu2wav(dir.path(), {});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out.rfind("Usage: qmu2wav [--rate chip] [--max-seconds N] <input> [<output>]\n", 0), 0u);
  ToolRun help = qmu2wav(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  EXPECT_NE(help.out.find("(--max-seconds, 1 to 1000000; 3600 when not given)"), std::string::npos) << help.out;
  ToolRun version = qmu2wav(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(pk_test::is_version_line("qmu2wav", version.out)) << version.out;
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
