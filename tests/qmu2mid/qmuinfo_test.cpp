// qmuinfo: the describer in this process and the built tool, checked
// against what the converter writes (midicsv's reading of its MIDI file).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"
#include "support/version_line.h"
#include "qmu2mid/voices.h"
#include "qmuinfo/describe.h"

namespace {

using qmutest::Song;
using qmutest::TempDir;
using qmutest::ToolRun;

// Holds qmuinfo's description of a song against an independent reading of the MIDI file that the
// converter makes from the same song. One side comes from the tool's JSON, read by Python, or from
// DESCRIBE_QMU_SONG called directly; the other comes from midicsv's lines, reduced to event count,
// end tick and program changes. The remaining tests compare the tool's text, errors, help and
// README example with fixed wording. Each built tool runs in a given folder, and the input names
// passed to it are relative to that folder.
ToolRun qmuinfo(const std::string& dir, const std::vector<std::string>& args) {
  return qmutest::run_exe(PK_QMUINFO_EXE, dir, args);
}

// What a JSON reader written elsewhere (Python's) finds in qmuinfo's JSON:
// "events N", "ticks N", "seconds X" and one "program C P" line per channel
// of each voice.
std::vector<std::string> read_json(const TempDir& dir, const std::string& json) {
  // The JSON is stored under a fixed name, so an odd song name matters only inside the JSON and
  // never on Python's command line.
  qmutest::write_file(dir.file("info.json"), json);
  // The first four lines have fixed places that the tests index directly, with the program lines
  // from index 4 on. Opening the file as UTF-8 also makes Python fail on bytes that are not valid
  // UTF-8.
  static const char kScript[] =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print('events', d['midi_events'])\n"
      "print('ticks', d['ticks'])\n"
      "print('seconds', d['seconds'])\n"
      "print('file', d['file'])\n"
      "for v in d['voices']:\n"
      "    for c in v['channels']: print('program', c, v['program'])\n";
  qmutest::write_file(dir.file("read.py"), kScript);
  // env finds python3 through PATH. If the script fails, its error text is shown and the result is
  // short, which the callers catch by asking for at least four lines.
  ToolRun r = qmutest::run_exe("/usr/bin/env", dir.path(), {"python3", "read.py", "info.json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The same from midicsv: the track's events (Start_track is none), the End
// of Track's tick, and the (channel, program) pairs of its program changes.
struct MidiFacts {
  // The count includes the tempo event and End of Track, since both have lines in track 1.
  long long events = 0, end = 0;
  std::set<std::pair<int, int>> programs;
};
MidiFacts midi_facts(const qmutest::CsvReading& csv) {
  MidiFacts f;
  for (const std::string& line : csv.lines) {
    // Lines of the track begin with "1, ", while the header and End_of_file lines begin with "0,
    // ".
    if (line.rfind("1, ", 0) != 0 || line.find("Start_track") != std::string::npos) continue;
    ++f.events;
    int track, chan, program;
    long long tick;
    // sscanf answers 4 only when the literal Program_c matched and both numbers after it were
    // read. "1, 0, Program_c, 3, 21" adds the pair (3, 21), while a note line stops after its tick
    // with 2.
    if (sscanf(line.c_str(), "%d, %lld, Program_c, %d, %d", &track, &tick, &chan, &program) == 4)
      f.programs.insert({chan, program});
  }
  f.end = qmutest::end_tick(csv);
  return f;
}

// Gives a real example song, an empty one, one that uses both banks and ends in an endless jump,
// and twelve random ones.
std::vector<std::string> songs_to_describe() {
  std::vector<std::string> songs = {
      qmutest::read_file(std::string(PK_SOURCE_DIR) + "/examples/ode_to_joy.qmu"),
      "CBMF",
      Song().instrument(0, pk::GM_VOICE[23]).instrument(5, pk::IBANK_VOICE[127]).note_on(0, 60)
          .note_on(5, 40).delay(400).note_off(0).label(0).note_off(5).jump(0, 255).ret().end().data(),
  };
  // The fixed seed gives the same songs in every run, so a failure can be repeated. Adding or
  // removing a draw changes everything generated after it.
  std::mt19937 rng(11);
  // Random songs whose jumps each have a label of their own, so that none
  // plays for ever (the endless ones are the cut test's).
  for (int i = 0; i < 12; ++i) {
    Song s;
    int next_jump = 0;
    for (int k = 0; k < 60; ++k) {
      int chan = static_cast<int>(rng() % 16);
      switch (rng() % 7) {
        case 0: s.instrument(chan, rng() % 2 ? pk::GM_VOICE[rng() % 128] : pk::IBANK_VOICE[rng() % 128]); break;
        // One random byte and ten fixed ones make up the 11 bytes of a voice without taking a row
        // from the banks.
        case 1: s.raw({0x30 | chan, int(rng() % 256), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); break;
        case 2: s.note_on(chan, static_cast<int>(rng() % 128)); break;
        case 3: s.note_off(chan); break;
        case 4: s.label(static_cast<int>(rng() % 16)); break;
        case 5:
          // Label numbers have four bits, so at most 16 jumps can each have their own. Once they
          // are used up, this case adds nothing.
          if (next_jump < 16) s.jump(next_jump++, static_cast<int>(rng() % 3));
          break;
        // Gives 4 to 1200 ticks, a multiple of 4 as delay requires, and long enough at times to
        // need several delay bytes.
        default: s.delay(4 * static_cast<int>(rng() % 300 + 1));
      }
    }
    songs.push_back(s.end().data());
  }
  return songs;
}

// Runs both built tools on the same song file and compares events, length and programs. Each song
// gets a fresh folder, so no output of an earlier song can be read by mistake.
TEST(Qmuinfo, JsonAgreesWithWhatTheConverterWrites) {
  if (!qmutest::can_run_python())
    GTEST_SKIP() << "python3 reads the JSON; a Windows program cannot run it (the Windows tools "
                    "check compares qmuinfo.exe's JSON with the Linux build's)";
  for (const std::string& song : songs_to_describe()) {
    TempDir dir;
    qmutest::write_file(dir.file("song.qmu"), song);
    ToolRun conv = qmutest::run_tool(dir.path(), {"song.qmu"});
    ASSERT_EQ(conv.exit_code, 0);
    qmutest::CsvReading csv = qmutest::read_with_midicsv(dir.file("song.mid"));
    // Fatal, because facts counted from a faulty file would only produce misleading mismatches
    // below.
    ASSERT_EQ(csv.problem, "");
    MidiFacts midi = midi_facts(csv);
    ToolRun info = qmuinfo(dir.path(), {"--json", "song.qmu"});
    ASSERT_EQ(info.exit_code, 0) << info.out;
    std::vector<std::string> json = read_json(dir, info.out);
    ASSERT_GE(json.size(), 4u);
    EXPECT_EQ(json[0], "events " + std::to_string(midi.events));
    EXPECT_EQ(json[1], "ticks " + std::to_string(midi.end));
    // The offset of 8 skips "seconds ". A quarter note is 500000 microseconds and 37 ticks, so 296
    // ticks are 8 quarters, or 4 seconds. The tolerance allows for the rounding of the printed
    // decimals.
    EXPECT_NEAR(std::atof(json[2].c_str() + 8), midi.end * 500000.0 / 37.0 / 1e6, 1e-5);
    // Sets are compared because the JSON groups by voice and the MIDI file by time, and a program
    // set again on the same channel should count once.
    std::set<std::pair<int, int>> programs;
    for (size_t i = 4; i < json.size(); ++i) {
      int chan, program;
      ASSERT_EQ(sscanf(json[i].c_str(), "program %d %d", &chan, &program), 2) << json[i];
      programs.insert({chan, program});
    }
    EXPECT_EQ(programs, midi.programs);
  }
}

// A song cut by the runaway bound: the description's counts are those of
// the file the converter writes under the same bound.
TEST(Qmuinfo, CutSongAgreesWithTheConverter) {
  // Two counted jumps back to the same label keep this song going until the bound stops it.
  std::string song = Song().label(1).note_on(0, 60).delay(4).note_off(0).jump(1, 1).jump(1, 1).end().data();
  pk::QmuLimits limits;
  // The describer and the converter must get the same limits, or they would cut at different
  // places.
  limits.track_bytes = 3000;
  pk::MemorySource src(song.data(), song.size());
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, static_cast<int64_t>(song.size()), limits);
  // A second source over the same bytes lets the converter start from the beginning, whatever the
  // describer has read from the first.
  pk::MemorySource again(song.data(), song.size());
  pk::StringSink sink;
  pk::QmuConversion c = pk::CONVERT_QMU_SONG(again, sink, limits);
  // Fatal, since the comparisons below are about a cut song and would prove nothing if the song
  // had ended by itself.
  ASSERT_EQ(c.outcome, pk::QmuConversion::CUT);
  EXPECT_EQ(d.play.outcome, pk::QmuPlay::CUT);
  EXPECT_EQ(d.play.cut_offset, c.cut_offset);
  EXPECT_TRUE(d.loops_forever);
  TempDir dir;
  qmutest::write_file(dir.file("cut.mid"), sink.bytes);
  MidiFacts midi = midi_facts(qmutest::read_with_midicsv(dir.file("cut.mid")));
  EXPECT_EQ(d.midi_events, midi.events);
  EXPECT_EQ(d.play.end_tick, midi.end);
  EXPECT_NE(pk::DESCRIPTION_TEXT(d, "s.qmu").find("then cut at input offset "), std::string::npos);
}

// The text for a small song, whole: every part of the description, and an
// unknown voice as a row ready to paste into the banks.
TEST(Qmuinfo, TextDescribesEveryPart) {
  const uint8_t unknown[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The offsets follow from the bytes: the signature takes 4 and each instrument 12, so the voices
  // start at 4, 16 and 28 and label 1 is at 40. The same unknown voice on channels 2 and 3 must be
  // listed once with two uses. The counted jump is taken once, so the 148 ticks play twice, giving
  // 296 ticks and 4 notes on channel 0.
  std::string song = Song().instrument(0, pk::GM_VOICE[0]).instrument(2, unknown).instrument(3, unknown)
                         .label(1).note_on(0, 60).note_on(2, 72).delay(148).note_off(0).note_on(0, 55)
                         .jump(1, 1).label(0).note_off(2).jump(0, 255).end().data();
  pk::MemorySource src(song.data(), song.size());
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, static_cast<int64_t>(song.size()));
  // The whole text is compared, so any change of wording, spacing or order in the description has
  // to be made here too.
  EXPECT_EQ(pk::DESCRIPTION_TEXT(d, "s.qmu"),
            "song: s.qmu\n"
            "size: 56 bytes\n"
            "plays: 4.000 s (296 ticks), then ends at the end of the stream\n"
            "loops for ever: yes\n"
            "MIDI events: 16\n"
            "channels:\n"
            "   0: 4 notes, 55 (G3) to 60 (C4)\n"
            "   2: 2 notes, 72 (C5) to 72 (C5)\n"
            "   3: 0 notes\n"
            "voices:\n"
            "  21 31 4F 80 F2 72 52 73 00 00 06  General MIDI bank row 0 ACGPIANO, program 0; 1 use on "
            "channel 0, first at 0.000 s (offset 4)\n"
            "  01 02 03 04 05 06 07 08 09 0A 0B  not in the banks (program 0); 2 uses on channels 2, 3, "
            "first at 0.000 s (offset 16)\n"
            "labels:\n"
            "  label 1 at offset 40, met 1 time\n"
            "  label 0 at offset 51, met 1 time\n"
            "jumps:\n"
            "  to label 1 at offset 49, counted (1): met 2 times, taken 1 time\n"
            "  to label 0 at offset 53, endless (255): met 2 times, taken 1 time\n"
            "voices not in the banks, as bank rows:\n"
            "    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},  // channels 2, 3\n");
}

// A voice of each kind (the instrument bank's, a General MIDI voice met
// by its later copy, one in neither bank) on channels of one and two
// digits, as text and as JSON, whole.
TEST(Qmuinfo, EveryKindOfVoiceInTextAndJson) {
  const uint8_t unknown[11] = {0xFF, 0, 0x10, 0xAB, 5, 6, 7, 8, 9, 0xCD, 0xEF};
  std::string song = Song().instrument(15, pk::IBANK_VOICE[127]).instrument(9, unknown).delay(72)
                         .instrument(10, unknown).instrument(12, unknown).instrument(15, pk::GM_VOICE[91])
                         .note_on(10, 200).instrument(15, pk::IBANK_VOICE[127]).end().data();
  pk::MemorySource src(song.data(), song.size());
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, static_cast<int64_t>(song.size()));
  EXPECT_EQ(pk::DESCRIPTION_TEXT(d, "k.qmu"),
            "song: k.qmu\n"
            "size: 80 bytes\n"
            "plays: 0.973 s (72 ticks), then ends at the end of the stream\n"
            "loops for ever: no\n"
            "MIDI events: 9\n"
            "channels:\n"
            "   9: 0 notes\n"
            "  10: 1 note, 200 to 200\n"
            "  12: 0 notes\n"
            "  15: 0 notes\n"
            "voices:\n"
            "  24 31 54 00 55 50 FD 2D 00 00 0E  instrument bank row 127 JUNGLTUN, program 123; 2 uses on "
            "channel 15, first at 0.000 s (offset 4)\n"
            "  FF 00 10 AB 05 06 07 08 09 CD EF  not in the banks (program 0); 3 uses on channels 9, 10, 12, "
            "first at 0.000 s (offset 16)\n"
            "  E1 E1 D0 00 F5 F4 AF 0F 00 01 0C  General MIDI bank row 23 TANGO, program 23; 1 use on "
            "channel 15, first at 0.973 s (offset 53)\n"
            "labels:\n"
            "jumps:\n"
            "voices not in the banks, as bank rows:\n"
            "    {0xFF, 0x00, 0x10, 0xAB, 0x05, 0x06, 0x07, 0x08, 0x09, 0xCD, 0xEF},  // channels 9, 10, 12\n");
  EXPECT_EQ(pk::DESCRIPTION_JSON(d, "k.qmu"),
            "{\"file\":\"k.qmu\",\"size\":80,\"seconds\":0.972973,\"ticks\":72,\"ending\":\"end\","
            "\"cut_offset\":null,\"loops_forever\":false,\"midi_events\":9,\"channels\":["
            "{\"channel\":9,\"notes\":0,\"lowest\":null,\"highest\":null},"
            "{\"channel\":10,\"notes\":1,\"lowest\":200,\"highest\":200},"
            "{\"channel\":12,\"notes\":0,\"lowest\":null,\"highest\":null},"
            "{\"channel\":15,\"notes\":0,\"lowest\":null,\"highest\":null}],\"voices\":["
            "{\"bytes\":\"24 31 54 00 55 50 FD 2D 00 00 0E\",\"bank\":\"instrument\",\"row\":127,"
            "\"name\":\"JUNGLTUN\",\"program\":123,\"uses\":2,\"channels\":[15],\"first_tick\":0,"
            "\"first_offset\":4},"
            "{\"bytes\":\"FF 00 10 AB 05 06 07 08 09 CD EF\",\"bank\":null,\"row\":null,\"name\":null,"
            "\"program\":0,\"uses\":3,\"channels\":[9, 10, 12],\"first_tick\":0,\"first_offset\":16},"
            "{\"bytes\":\"E1 E1 D0 00 F5 F4 AF 0F 00 01 0C\",\"bank\":\"General MIDI\",\"row\":23,"
            "\"name\":\"TANGO\",\"program\":23,\"uses\":1,\"channels\":[15],\"first_tick\":72,"
            "\"first_offset\":53}],\"labels\":[],\"jumps\":[]}\n");
}

// A channel's range of notes, whatever order they come in, from note 0
// to note bytes above the MIDI range (named by number only).
TEST(Qmuinfo, EachChannelsLowestAndHighestNote) {
  struct Case {
    std::vector<int> notes;
    int lowest, highest;
    std::string line, json;
  } cases[] = {
      {{0, 5}, 0, 5, "   4: 2 notes, 0 (C-1) to 5 (F-1)\n", "\"notes\":2,\"lowest\":0,\"highest\":5}"},
      {{5, 0, 3}, 0, 5, "   4: 3 notes, 0 (C-1) to 5 (F-1)\n", "\"notes\":3,\"lowest\":0,\"highest\":5}"},
      {{0}, 0, 0, "   4: 1 note, 0 (C-1) to 0 (C-1)\n", "\"notes\":1,\"lowest\":0,\"highest\":0}"},
      {{128, 127}, 127, 128, "   4: 2 notes, 127 (G9) to 128\n", "\"notes\":2,\"lowest\":127,\"highest\":128}"},
      {{255, 3, 9}, 3, 255, "   4: 3 notes, 3 (D#-1) to 255\n", "\"notes\":3,\"lowest\":3,\"highest\":255}"},
  };
  for (const Case& c : cases) {
    Song song;
    for (int note : c.notes) song.note_on(4, note).delay(4);
    std::string data = song.end().data();
    pk::MemorySource src(data.data(), data.size());
    pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, static_cast<int64_t>(data.size()));
    std::string what = testing::PrintToString(c.notes);
    ASSERT_EQ(d.channels.size(), 1u) << what;
    EXPECT_EQ(d.channels[0].lowest, c.lowest) << what;
    EXPECT_EQ(d.channels[0].highest, c.highest) << what;
    EXPECT_NE(pk::DESCRIPTION_TEXT(d, "n.qmu").find("channels:\n" + c.line + "voices:\n"), std::string::npos) << what;
    EXPECT_NE(pk::DESCRIPTION_JSON(d, "n.qmu").find("\"channels\":[{\"channel\":4," + c.json + "]"), std::string::npos)
        << what << ": " << pk::DESCRIPTION_JSON(d, "n.qmu");
  }
}

// The second a voice is first heard at reads as printf's %.3f of tick / 74
// does, over the first ten thousand ticks and far beyond.
TEST(Qmuinfo, FirstHeardSecondsReadAsPrintfRoundsThem) {
  pk::SongDescription d;
  std::vector<int64_t> ticks;
  for (int64_t t = 0; t < 10000; ++t) ticks.push_back(t);
  for (int64_t t : {int64_t{1} << 31, int64_t{74} * 1000000007, int64_t{1} << 40}) ticks.push_back(t);
  for (int64_t t : ticks) {
    pk::SongDescription::Voice& v = d.voices.emplace_back();
    v.uses = 1, v.channel_set = 1, v.first_tick = t;
  }
  std::istringstream text(pk::DESCRIPTION_TEXT(d, "t.qmu"));
  size_t i = 0;
  for (std::string line; std::getline(text, line) && i < ticks.size();) {
    size_t at = line.find(", first at ");
    if (at == std::string::npos) continue;
    char want[64];
    snprintf(want, sizeof want, ", first at %.3f s (offset 0)", static_cast<double>(ticks[i]) / 74.0);
    ASSERT_EQ(line.substr(at), want) << "tick " << ticks[i];
    ++i;
  }
  EXPECT_EQ(i, ticks.size());
}

#if defined(__GLIBC__)
// What the description's writes hand the C library, one piece a write.
struct Pieces {
  std::vector<size_t> sizes;
  std::string all;
};
FILE* open_pieces(Pieces& p) {
  cookie_io_functions_t io = {};
  io.write = [](void* c, const char* buf, size_t n) -> ssize_t {
    auto* pieces = static_cast<Pieces*>(c);
    pieces->sizes.push_back(n);
    pieces->all.append(buf, n);
    return static_cast<ssize_t>(n);
  };
  FILE* f = fopencookie(&p, "w", io);
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}
#endif

// A song whose every list is megabytes of text (distinct voices in no bank,
// labels, jumps) is written whole, in pieces of about a MiB each, however
// long the list that is being written.
TEST(Qmuinfo, ALongDescriptionIsWrittenInPiecesOfAboutAMebibyte) {
#if defined(__GLIBC__)
  Song song;
  for (int i = 0; i < 16000; ++i) {
    const uint8_t v[11] = {uint8_t(i), uint8_t(i >> 8), 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    song.instrument(1, v);
  }
  for (int i = 0; i < 40000; ++i) song.label(1);
  for (int i = 0; i < 30000; ++i) song.jump(2, 0);
  std::string data = song.end().data();
  pk::MemorySource src(data.data(), data.size());
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, static_cast<int64_t>(data.size()));
  ASSERT_EQ(d.voices.size(), 16000u);
  ASSERT_EQ(d.labels.size(), 40000u);
  ASSERT_EQ(d.jumps.size(), 30000u);
  for (bool json : {false, true}) {
    Pieces p;
    FILE* f = open_pieces(p);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(pk::WRITE_DESCRIPTION(d, "big.qmu", json, f)) << json;
    fclose(f);
    EXPECT_EQ(p.all, json ? pk::DESCRIPTION_JSON(d, "big.qmu") : pk::DESCRIPTION_TEXT(d, "big.qmu")) << json;
    EXPECT_GT(p.sizes.size(), 5u) << json;
    for (size_t n : p.sizes) EXPECT_LE(n, (size_t{1} << 20) + 1024) << json;
  }
#else
  GTEST_SKIP() << "the pieces are seen through the GNU C library's own streams";
#endif
}

TEST(Qmuinfo, OddFileNamesStayValidJson) {
  if (!qmutest::can_run_python())
    GTEST_SKIP() << "python3 reads the JSON; a Windows program cannot run it (the Windows tools "
                    "check compares qmuinfo.exe's JSON with the Linux build's)";
  for (std::string name : {"a \"quoted\" name.qmu", "back\\slash.qmu", "caf\xE9.qmu", "tab\there.qmu", "\xC3\xA9t\xC3\xA9.qmu"}) {
    TempDir dir;
    qmutest::write_file(dir.file(name), "CBMF");
    ToolRun info = qmuinfo(dir.path(), {"--json", name});
    ASSERT_EQ(info.exit_code, 0);
    std::vector<std::string> json = read_json(dir, info.out);
    ASSERT_GE(json.size(), 4u) << name;
    std::string expected = name;
    if (name == "caf\xE9.qmu") expected = "caf\xC3\xA9.qmu";  // the engine's Latin-1, as UTF-8
    EXPECT_EQ(json[3], "file " + expected);
  }
}

TEST(Qmuinfo, BadInputIsOneLineAndAFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;  // the start of what it prints
  } cases[] = {
      {"no arguments", {}, 0, "Usage: qmuinfo [--json] <input>\n"},
      {"missing input", {"missing.qmu"}, 1, "ERROR:        Couldn't open file missing.qmu: No such file or directory\n"},
      {"not a song", {"text.qmu"}, 1, "File text.qmu is not a QMU.\n"},
      {"unknown option", {"--xml", "song.qmu"}, 2, "qmuinfo: unknown option --xml (see qmuinfo --help)\n"},
      {"option without input", {"--xml"}, 2, "qmuinfo: unknown option --xml (see qmuinfo --help)\n"},
      {"an option after the input", {"text.qmu", "--xml"}, 2, "qmuinfo: unknown option --xml (see qmuinfo --help)\n"},
      {"no input", {"--", "--json"}, 1, "ERROR:        Couldn't open file --json: No such file or directory\n"},
      {"a short option", {"-j", "text.qmu"}, 2, "qmuinfo: unknown option -j (see qmuinfo --help)\n"},
      {"a dash in the name", {"x-y.qmu"}, 1, "ERROR:        Couldn't open file x-y.qmu: No such file or directory\n"},
      {"a lone dash is a name", {"-"}, 1, "ERROR:        Couldn't open file -: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    qmutest::write_file(dir.file("text.qmu"), "hello");
    ToolRun r = qmuinfo(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name;
    }
  }
}

// Many distinct voices, each heard twice with others between: every one
// is listed once, in the order first heard, with both uses and channels.
// Voices differing in one byte only, so that their keys lie close. The
// song's size only sizes the index at first: told a size of 0, the
// describer grows the index many times over and still finds every voice.
TEST(Qmuinfo, ManyDistinctVoicesAreEachListedOnce) {
  constexpr int kVoices = 20000;
  std::vector<std::array<uint8_t, 11>> voices(kVoices);
  for (int i = 0; i < kVoices; ++i) voices[i] = {uint8_t(i), uint8_t(i >> 8), 7, 7, 7, 7, 7, 7, 7, 7, uint8_t(i % 3)};
  Song song;
  for (int i = 0; i < kVoices; ++i) song.instrument(1, voices[i].data());
  for (int i = kVoices - 1; i >= 0; --i) song.instrument(2 + i % 2, voices[i].data());
  std::string data = song.end().data();
  for (int64_t size : {static_cast<int64_t>(data.size()), int64_t{0}}) {
    pk::MemorySource src(data.data(), data.size());
    pk::SongDescription d = pk::DESCRIBE_QMU_SONG(src, size);
    ASSERT_EQ(d.voices.size(), static_cast<size_t>(kVoices)) << size;
    for (int i = 0; i < kVoices; ++i) {
      const auto& v = d.voices[static_cast<size_t>(i)];
      ASSERT_EQ(memcmp(v.voice.VBYTE, voices[i].data(), 11), 0) << i;
      EXPECT_EQ(v.uses, 2) << i;
      EXPECT_EQ(v.channel_set, 1u << 1 | 1u << (2 + i % 2)) << i;
      EXPECT_EQ(v.first_offset, 4 + 12 * i) << i;
    }
  }
}

// With --json, standard output holds one JSON document and nothing else,
// wherever the option stands; every note and refusal goes to standard
// error.
TEST(Qmuinfo, JsonOutputIsOneDocumentWhereverTheOptionIs) {
  TempDir dir;
  qmutest::write_file(dir.file("a.qmu"), Song().note_on(0, 60).delay(8).end().data());
  qmutest::write_file(dir.file("text.qmu"), "hello");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // all of standard error
    bool json;        // a document on standard output, else nothing
  } cases[] = {
      {{"--json", "a.qmu", "extra"}, 0, "qmuinfo: ignored the extra argument 'extra'\n", true},
      {{"a.qmu", "--json"}, 0, "", true},
      {{"a.qmu", "extra", "--json", "more"}, 0, "qmuinfo: ignored the extra arguments 'extra' 'more'\n", true},
      {{"--json", "missing.qmu"}, 1, "ERROR:        Couldn't open file missing.qmu: No such file or directory\n", false},
      {{"text.qmu", "--json"}, 1, "File text.qmu is not a QMU.\n", false},
      {{"--json"}, 2, "qmuinfo: no input named (see qmuinfo --help)\n", false},
      {{"--json", "--xml", "a.qmu"}, 2, "qmuinfo: unknown option --xml (see qmuinfo --help)\n", false},
  };
  for (const Case& c : cases) {
    std::string what = testing::PrintToString(c.args);
    ToolRun r = qmuinfo(dir.path(), c.args);
    EXPECT_EQ(r.exit_code, c.code) << what;
    EXPECT_EQ(r.err, c.err) << what;
    if (!c.json) {
      EXPECT_EQ(r.out, "") << what;
      continue;
    }
    EXPECT_EQ(r.out.rfind("{\"file\":\"a.qmu\"", 0), 0u) << what << ": " << r.out;
    if (qmutest::can_run_python()) {
      std::vector<std::string> json = read_json(dir, r.out);
      ASSERT_GE(json.size(), 4u) << what;
      EXPECT_EQ(json[3], "file a.qmu") << what;
    }
  }
}

// Start-up's own report (the environment names a locale the system
// lacks) comes first and the description follows; beside JSON it goes to
// standard error with every other note, as it comes before the options
// are read.
TEST(Qmuinfo, AStartUpReportStaysOutOfTheDocument) {
  if (!qmutest::can_run_python())
    GTEST_SKIP() << "the locale is set through env, a Linux program";
  TempDir dir;
  qmutest::write_file(dir.file("a.qmu"), Song().note_on(0, 60).delay(8).end().data());
  const std::string env = "LC_ALL=xx_YY.nowhere";
  ToolRun text = qmutest::run_exe("/usr/bin/env", dir.path(), {env, PK_QMUINFO_EXE, "a.qmu"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out.rfind("ERROR:        setlocale failed\nsong: a.qmu\n", 0), 0u) << text.out;
  ToolRun json = qmutest::run_exe("/usr/bin/env", dir.path(), {env, PK_QMUINFO_EXE, "a.qmu", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.err, "ERROR:        setlocale failed\n");
  EXPECT_EQ(json.out.rfind("{\"file\":\"a.qmu\"", 0), 0u) << json.out;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
}

// A description that cannot be written (standard output a full device)
// is one line on standard error and exit code 1: a short one that fails
// only when flushed at the end, a long one already in its pieces.
TEST(Qmuinfo, ADescriptionThatCannotBeWrittenFails) {
  if (!qmutest::can_run_python())
    GTEST_SKIP() << "standard output is sent to /dev/full by sh, a Linux program";
  TempDir dir;
  qmutest::write_file(dir.file("short.qmu"), Song().note_on(0, 60).delay(8).end().data());
  Song many;
  for (int i = 0; i < 300; ++i) {
    const uint8_t v[11] = {uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4, 5, 6, 7, 8, 9};
    many.instrument(i % 16, v);
  }
  qmutest::write_file(dir.file("long.qmu"), many.end().data());
  for (const char* song : {"short.qmu", "long.qmu"}) {
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"-c", "\"$0\" \"$@\" >/dev/full", PK_QMUINFO_EXE, song};
      if (json) args.push_back("--json");
      ToolRun r = qmutest::run_exe("/bin/sh", dir.path(), args);
      EXPECT_EQ(r.exit_code, 1) << song << " " << json;
      EXPECT_EQ(r.err, std::string("qmuinfo: could not write the description: ") + strerror(ENOSPC) + "\n")
          << song << " " << json;
    }
  }
}

// The README's example is what the tool prints.
TEST(Qmuinfo, ReadmeExampleIsWhatTheToolPrints) {
  std::string readme = qmutest::read_file(std::string(PK_SOURCE_DIR) + "/README.md");
  const std::string start = "    $ ./build/qmuinfo examples/ode_to_joy.qmu\n";
  size_t from = readme.find(start);
  size_t to = readme.find("<!-- end of qmuinfo example -->", from);
  // Both positions are checked before the subtraction below uses them. If the start is missing,
  // the search for the end begins at npos and fails as well.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string shown;
  std::istringstream block(readme.substr(from + start.size(), to - from - start.size()));
  // Takes off the four spaces that indent a README code block. The min keeps substr within lines
  // shorter than that, such as blank ones, where a start past the end would throw.
  for (std::string line; std::getline(block, line);) shown += line.substr(std::min<size_t>(4, line.size())) + "\n";
  // Runs from the source folder with the relative path shown in the README, because the tool
  // prints the song's name as it was given.
  ToolRun r = qmuinfo(PK_SOURCE_DIR, {"examples/ode_to_joy.qmu"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, shown);
}

TEST(Qmuinfo, HelpAndVersion) {
  TempDir dir;
  ToolRun help = qmuinfo(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: qmuinfo [--json] <input>"), std::string::npos);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  ToolRun version = qmuinfo(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(pk_test::is_version_line("qmuinfo", version.out)) << version.out;
}

}  // namespace
