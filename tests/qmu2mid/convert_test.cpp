// Song-to-MIDI conversion, run in this process: exact bytes for the small
// cases, midicsv's reading for the hand-checked songs, the refusals, and the
// songs that play too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pelikram/os/fs_internal.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/voices.h"

namespace {

using qmutest::bytes;
using qmutest::convert;
using qmutest::midi_file;
using qmutest::Song;
using Lines = std::vector<std::string>;

// The End of Track event without its delta, so the bytes put before it must end with one: 0x00, or
// the ticks still pending.
const std::string kEnd = bytes({0xFF, 0x2F, 0x00});

TEST(Convert, SignatureAloneGivesThe33ByteFile) {
  qmutest::Conversion c = convert("CBMF");
  // The track length 0x0B counts 7 bytes for the tempo event with its delta and 4 for End of
  // Track. With the 14-byte header chunk and the 8-byte track header before them the file has 33
  // bytes. The tempo 0x07A120 is 500000 microseconds per quarter note.
  EXPECT_EQ(c.midi, bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x25, 'M', 'T', 'r',
                           'k', 0, 0, 0, 0x0B, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00,
                           0xFF, 0x2F, 0x00}));
  EXPECT_EQ(c.printed, "");
}

TEST(Convert, NoteOnAndOffAndTheUnplayedLastByte) {
  qmutest::Conversion whole = convert(Song().raw({0x10, 0x3C, 0x85, 0x20, 0x00}).data());
  // A delay byte of 0x80 or above lasts ((byte & 0x7F) + 1) * 4 ticks: 0x85 gives 6 * 4 = 24, the
  // 0x18 before the note-off.
  EXPECT_EQ(whole.midi, midi_file(bytes({0x00, 0x90, 0x3C, 0x60, 0x18, 0x80, 0x3C, 0x40, 0x00}) +
                                  kEnd));
  // Byte 21 is the low byte of the track length: 7 for the tempo, 4 for each of the two note
  // events and 4 for End of Track make 19. Without the note-off, below, 15 remain.
  EXPECT_EQ(whole.midi[21], 0x13);
  // Without the final byte the note-off is the last byte: read, never played,
  // and the pending 24 ticks go to the End of Track.
  qmutest::Conversion cut = convert(Song().raw({0x10, 0x3C, 0x85, 0x20}).data());
  EXPECT_EQ(cut.midi, midi_file(bytes({0x00, 0x90, 0x3C, 0x60, 0x18}) + kEnd));
  EXPECT_EQ(cut.midi[21], 0x0F);
}

TEST(Convert, NoteOffWithoutNoteOnPlaysNoteZero) {
  // A note-off command carries no note byte; it ends the note last started on its own channel.
  // Channel 5 has started none, so note 0 is written, and the 0x3C of channel 0 must not leak into
  // it.
  qmutest::Conversion c = convert(Song().raw({0x10, 0x3C, 0x25, 0x00}).data());
  EXPECT_EQ(c.midi, midi_file(bytes({0x00, 0x90, 0x3C, 0x60, 0x00, 0x85, 0x00, 0x40, 0x00}) +
                              kEnd));
  // on the first channels too, and on the last
  qmutest::Conversion first = convert(Song().raw({0x20, 0x23, 0x2F, 0x00}).data());
  EXPECT_EQ(first.midi, midi_file(bytes({0x00, 0x80, 0x00, 0x40, 0x00, 0x83, 0x00, 0x40, 0x00, 0x8F, 0x00, 0x40, 0x00}) +
                                  kEnd));
}

// A song's note byte of 0x80 or above keeps its low 7 bits; written as it
// is, it would be a status byte in the middle of an event.
TEST(Convert, NoteBytesKeepSevenBits) {
  // 0xBC & 0x7F is 0x3C. The note-off must name the masked note too, or it would not end the one
  // that was started.
  qmutest::Conversion c = convert(Song().raw({0x12, 0xBC, 0x22, 0x00}).data());
  EXPECT_EQ(c.midi, midi_file(bytes({0x00, 0x92, 0x3C, 0x60, 0x00, 0x82, 0x3C, 0x40, 0x00}) +
                              kEnd));
}

TEST(Convert, DelaysBecomeVariableLengthDeltas) {
  struct Case {
    std::string delays;
    std::string delta;
  };
  // The deltas are in MIDI's base 128, high group first, with the top bit set on each byte but the
  // last. 0x9F is 32 * 4 = 128 ticks, the first value to need two bytes; 32 bytes of 0xFF are 32 *
  // 512 = 16384, the first to need three. The mixed case holds five 0x80 delays, so 20 ticks; its
  // 0x05 is the count of jump 0x67.
  const Case cases[] = {
      {"", bytes({0x00})},
      {bytes({0x80}), bytes({0x04})},
      {bytes({0x9F}), bytes({0x81, 0x00})},
      {bytes({0xFF}), bytes({0x84, 0x00})},
      {bytes({0xFF, 0xFF}), bytes({0x88, 0x00})},
      {std::string(32, '\xFF'), bytes({0x81, 0x80, 0x00})},
      // Ignored commands, other labels, jumps to nowhere and returns with
      // nothing to return to leave the delay pending.
      {bytes({0x80, 0x00, 0x80, 0x4F, 0x80, 0x53, 0x80, 0x67, 0x05, 0x80, 0x70}),
       bytes({0x14})},
  };
  for (const Case& c : cases) {
    // The closing 0x00 keeps the note-on from being the song's unplayed last byte.
    qmutest::Conversion conv = convert("CBMF" + c.delays + bytes({0x10, 0x3C, 0x00}));
    EXPECT_EQ(conv.midi, midi_file(c.delta + bytes({0x90, 0x3C, 0x60, 0x00}) + kEnd))
        << testing::PrintToString(c.delays);
  }
}

TEST(Convert, LabelZeroWritesTheMarkerWithThePendingDelay) {
  // 0x84 is 5 * 4 = 20 ticks, or 0x14. The marker, controller 111 with value 127 on channel 0,
  // takes them all, so the note after it has delta 0.
  qmutest::Conversion c = convert(Song().raw({0x84, 0x50, 0x10, 0x3C, 0x00}).data());
  EXPECT_EQ(c.midi, midi_file(bytes({0x14, 0xB0, 0x6F, 0x7F, 0x00, 0x90, 0x3C, 0x60, 0x00}) +
                              kEnd));
}

TEST(Convert, InstrumentsBecomeProgramChanges) {
  struct Case {
    int chan;
    const uint8_t* voice;
    int program;
  };
  static const uint8_t kUnknown[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The program is not always the row number: GM row 91 comes out as 23, and IBANK rows 127 and 0
  // as 123 and 1. An unknown voice still writes a program change, to program 0.
  const Case cases[] = {
      {0, pk::GM_VOICE[0], 0},        {5, pk::GM_VOICE[23], 23}, {9, pk::GM_VOICE[91], 23},
      {2, pk::IBANK_VOICE[127], 123}, {15, pk::IBANK_VOICE[0], 1}, {3, kUnknown, 0},
  };
  for (const Case& c : cases) {
    qmutest::Conversion conv = convert(Song().delay(8).instrument(c.chan, c.voice).end().data());
    EXPECT_EQ(conv.midi, midi_file(bytes({0x08, 0xC0 + c.chan, c.program, 0x00}) + kEnd))
        << c.chan;
  }
}

// An instrument definition cut off by the end of the file is completed
// with zero bytes.
TEST(Convert, InstrumentCutShortIsCompletedWithZeros) {
  // Row 0 is passed over because its program is 0, which an unrecognised voice gives as well: a
  // failed completion would look like a success.
  int row = 1;
  while (row < pk::BANK_ROWS && pk::GM_VOICE[row][10] != 0) ++row;
  ASSERT_LT(row, pk::BANK_ROWS) << "no row ends in a zero byte";
  // 0x31 defines an instrument on channel 1. Only 10 of its 11 voice bytes follow, and the missing
  // one is the zero that the search above made sure of.
  std::string song = "CBMF" + bytes({0x31});
  song.append(reinterpret_cast<const char*>(pk::GM_VOICE[row]), 10);
  qmutest::Conversion c = convert(song);
  EXPECT_EQ(c.midi, midi_file(bytes({0x00, 0xC1, row, 0x00}) + kEnd));
}

TEST(Convert, JumpsToUndefinedLabelsConsumeTheirCount) {
  // The counts 0x10 and 0xFE would otherwise play as a note-on and a stop.
  for (int count : {0x10, 0x05, 0xFE, 0xFF}) {
    qmutest::Conversion c = convert(Song().jump(3, count).raw({0x10, 0x3C, 0x00}).data());
    EXPECT_EQ(c.midi, midi_file(bytes({0x00, 0x90, 0x3C, 0x60, 0x00}) + kEnd)) << count;
  }
}

TEST(Convert, JumpToLabelZeroBeforeItsCommandRestartsTheSong) {
  // With no label 0 in the song, a jump to it goes back to the first command. Count 1 allows one
  // jump, so the note-on is played twice before the note-off is reached.
  qmutest::Conversion c = convert(Song().note_on(0, 0x3C).jump(0, 1).note_off(0).end().data());
  EXPECT_EQ(c.midi, midi_file(bytes({0x00, 0x90, 0x3C, 0x60, 0x00, 0x90, 0x3C, 0x60, 0x00, 0x80,
                                     0x3C, 0x40, 0x00}) +
                              kEnd));
}

TEST(Convert, StopJumpEndsTheSongWithItsPendingDelay) {
  qmutest::Conversion c =
      convert(Song().label(1).note_on(0, 0x3C).delay(20).jump(1, 254).note_off(0).end().data());
  // The stop writes no note-off for the sounding note; End of Track takes the 20 pending ticks
  // (0x14).
  EXPECT_EQ(c.midi, midi_file(bytes({0x00, 0x90, 0x3C, 0x60, 0x14}) + kEnd));
}

// Counts lines that contain the text, not its occurrences, so a longer text such as "Note_on_c, 0,
// 60" narrows the count to one channel and note.
int count_of(const qmutest::Conversion& c, const std::string& what) {
  int n = 0;
  for (const std::string& line : c.csv.lines) n += line.find(what) != std::string::npos;
  return n;
}

TEST(Convert, CountedJumpPlaysItsSectionCountPlusOneTimes) {
  // 253 is the largest plain count, since 254 stops the song and 255 marks an endless section. It
  // gives 254 passes of 4 ticks, ending at tick 1016.
  for (int count : {0, 1, 2, 7, 253}) {
    qmutest::Conversion c =
        convert(Song().label(1).note_on(0, 60).delay(4).note_off(0).jump(1, count).end().data());
    EXPECT_EQ(count_of(c, "Note_on_c"), count + 1) << count;
    EXPECT_EQ(qmutest::end_tick(c.csv), 4LL * (count + 1)) << count;
  }
}

TEST(Convert, NestedCountedJumpsReArmTheInnerCounter) {
  qmutest::Conversion c =
      convert(Song().label(2).label(1).note_on(0, 60).jump(1, 1).jump(2, 2).end().data());
  // The inner jump plays the note twice in each of the three outer passes. If its counter stayed
  // used up after the first outer pass, the notes would be 2 + 1 + 1 = 4.
  EXPECT_EQ(count_of(c, "Note_on_c"), 2 * 3);
}

// Songs are read in windows of the file; loops that cross a window's end,
// and jumps far back, must play as any other.
TEST(Convert, LoopsAcrossLongSongs) {
  // The first two sizes put label 1 at offsets 65526 and 65536 (4 signature bytes, 2 of the first
  // note-on, then the padding), close to 64 KiB. The larger ones make the jumps reach back over
  // 100000 bytes and more.
  for (size_t padding : {size_t{65520}, size_t{65530}, size_t{100000}, size_t{200000}}) {
    Song song;
    song.note_on(1, 40);
    std::string data = song.data() + std::string(padding, '\0');  // ignored bytes
    // Each Song begins with the 4-byte signature; substr(4) drops it so that only the start of the
    // joined data has one.
    data += Song().label(1).note_on(0, 60).delay(4).note_off(0).data().substr(4);
    data += std::string(padding, '\0');
    // Three passes of the section, then one restart of the whole song, as no label 0 is defined.
    // The restart must re-arm the first jump: 3 * 2 notes on channel 0, but only 2 of the opening
    // note on channel 1.
    data += Song().jump(1, 2).jump(0, 1).end().data().substr(4);
    qmutest::Conversion c = convert(data);
    EXPECT_EQ(count_of(c, "Note_on_c, 0, 60"), 3 * 2) << padding;
    EXPECT_EQ(count_of(c, "Note_on_c, 1, 40"), 2) << padding;
    EXPECT_EQ(qmutest::end_tick(c.csv), 4 * 3 * 2) << padding;
  }
}

struct SongCase {
  const char* name;
  std::string song;
  Lines lines;
  // The tick of End of Track, which lies after the last line's tick when the song ends in a delay.
  // In the nested loops an outer pass takes 4 + 4 + 8 = 16 ticks, so the last note-off is at 24
  // and the end at 32.
  long long end;
};

// Expected events worked out from the commands. The two endless sections show the rule for count
// 255: the jump is taken once, then passed. A return does nothing on the first pass, and on the
// second it leaves for the command after the jump, so the note-off behind it is played only once.
std::vector<SongCase> hand_checked_songs() {
  return {
      {"two instruments, two channels",
       Song()
           .instrument(0, pk::GM_VOICE[23])
           .instrument(1, pk::IBANK_VOICE[127])
           .note_on(0, 60)
           .delay(40)
           .note_on(1, 64)
           .delay(80)
           .note_off(0)
           .note_off(1)
           .end()
           .data(),
       {"1, 0, Program_c, 0, 23", "1, 0, Program_c, 1, 123", "1, 0, Note_on_c, 0, 60, 96",
        "1, 40, Note_on_c, 1, 64, 96", "1, 120, Note_off_c, 0, 60, 64",
        "1, 120, Note_off_c, 1, 64, 64"},
       120},
      {"label 0 marker, the section after it played twice",
       Song().label(0).note_on(0, 67).delay(20).note_off(0).jump(0, 1).end().data(),
       // The jump resumes after the label command: one marker only.
       {"1, 0, Control_c, 0, 111, 127", "1, 0, Note_on_c, 0, 67, 96",
        "1, 20, Note_off_c, 0, 67, 64", "1, 20, Note_on_c, 0, 67, 96",
        "1, 40, Note_off_c, 0, 67, 64"},
       40},
      {"nested loops",
       Song()
           .label(1)
           .label(2)
           .note_on(0, 50)
           .delay(4)
           .note_off(0)
           .jump(2, 1)
           .delay(8)
           .jump(1, 1)
           .end()
           .data(),
       {"1, 0, Note_on_c, 0, 50, 96", "1, 4, Note_off_c, 0, 50, 64", "1, 4, Note_on_c, 0, 50, 96",
        "1, 8, Note_off_c, 0, 50, 64", "1, 16, Note_on_c, 0, 50, 96",
        "1, 20, Note_off_c, 0, 50, 64", "1, 20, Note_on_c, 0, 50, 96",
        "1, 24, Note_off_c, 0, 50, 64"},
       32},
      {"endless section left by its return on the second pass",
       Song()
           .label(1)
           .note_on(0, 60)
           .delay(8)
           .ret()
           .note_off(0)
           .jump(1, 255)
           .note_on(0, 61)
           .end()
           .data(),
       {"1, 0, Note_on_c, 0, 60, 96", "1, 8, Note_off_c, 0, 60, 64", "1, 8, Note_on_c, 0, 60, 96",
        "1, 16, Note_on_c, 0, 61, 96"},
       16},
      {"endless section without a return is played twice",
       Song()
           .label(1)
           .note_on(0, 60)
           .delay(8)
           .note_off(0)
           .jump(1, 255)
           .note_on(0, 61)
           .end()
           .data(),
       {"1, 0, Note_on_c, 0, 60, 96", "1, 8, Note_off_c, 0, 60, 64", "1, 8, Note_on_c, 0, 60, 96",
        "1, 16, Note_off_c, 0, 60, 64", "1, 16, Note_on_c, 0, 61, 96"},
       16},
      {"delays carried over a label, ignored bytes and idle jumps",
       Song()
           .delay(4)
           .label(3)
           .delay(4)
           .raw({0x05})
           .delay(4)
           .raw({0x45})
           .delay(4)
           .jump(7, 9)
           .delay(4)
           .ret()
           .note_on(4, 72)
           .end()
           .data(),
       {"1, 20, Note_on_c, 4, 72, 96"},
       20},
      {"stop jump after a loop",
       Song()
           .label(1)
           .note_on(9, 36)
           .delay(12)
           .note_off(9)
           .jump(1, 1)
           .delay(12)
           .jump(1, 254)
           .note_on(9, 38)
           .end()
           .data(),
       {"1, 0, Note_on_c, 9, 36, 96", "1, 12, Note_off_c, 9, 36, 64",
        "1, 12, Note_on_c, 9, 36, 96", "1, 24, Note_off_c, 9, 36, 64"},
       36},
  };
}

TEST(Convert, HandCheckedSongs) {
  for (const SongCase& c : hand_checked_songs()) {
    qmutest::Conversion conv = convert(c.song);
    EXPECT_EQ(qmutest::song_lines(conv.csv), c.lines) << c.name;
    EXPECT_EQ(qmutest::end_tick(conv.csv), c.end) << c.name;
    EXPECT_EQ(conv.printed, "") << c.name;
  }
}

// Delays past the largest MIDI delta are carried by empty text events, so
// the note after them still sounds at its absolute tick.
TEST(Convert, LongDelayKeepsItsAbsoluteTick) {
  Song song;
  song.label(2).label(1);
  for (int i = 0; i < 16; ++i) song.raw({0xFF});
  song.jump(1, 253).jump(2, 253).note_on(0, 60).delay(4).note_off(0).end();
  // 16 bytes of 0xFF are 8192 ticks, played 254 times by the inner jump and 254 times over by the
  // outer one.
  const long long tick = 254LL * 254 * 16 * 512;  // 528547840 > 0x0FFFFFFF
  qmutest::Conversion c = convert(song.data());
  // The total of 528515072 ticks is more than one delta can hold. The text event takes the
  // largest, 268435455, and the 260079617 ticks left fit in the note's own delta, so a single
  // carrier is enough.
  EXPECT_EQ(qmutest::song_lines(c.csv),
            (Lines{"1, 268435455, Text_t, \"\"", "1, " + std::to_string(tick) + ", Note_on_c, 0, 60, 96",
                   "1, " + std::to_string(tick + 4) + ", Note_off_c, 0, 60, 64"}));
  EXPECT_EQ(c.printed, "");
}

// The limit is a setting of the whole process, so it must be put back after each test, or later
// conversions would be cut at 4096 bytes too.
class ConvertLimited : public testing::Test {
 protected:
  void SetUp() override { pk::SET_QMU2MID_TRACK_LIMIT(4096); }
  void TearDown() override { pk::SET_QMU2MID_TRACK_LIMIT(pk::QMU2MID_DEFAULT_TRACK_LIMIT); }
};

// Two counted jumps to one label re-arm each other's counter for ever.
TEST_F(ConvertLimited, EndlessSongsAreCutAndStillSound) {
  struct Case {
    const char* name;
    std::string song;
  };
  const Case cases[] = {
      {"notes", Song().label(1).note_on(0, 60).delay(4).note_off(0).jump(1, 1).jump(1, 1).end()
                    .data()},
      {"silence", Song().label(1).delay(4).jump(1, 1).jump(1, 1).end().data()},
  };
  const std::string cut = "in.qmu: song cut at input offset ";
  for (const Case& c : cases) {
    qmutest::Conversion conv = convert(c.song);
    size_t at = conv.printed.find(cut);
    // Must stop the test here: the offset below is read from a pointer built on this position.
    ASSERT_NE(at, std::string::npos) << c.name << ": " << conv.printed;
    EXPECT_EQ(conv.printed.rfind("File ", 0), 0u) << conv.printed;
    EXPECT_EQ(std::count(conv.printed.begin(), conv.printed.end(), '\n'), 1) << conv.printed;
    long long offset = std::atoll(conv.printed.c_str() + at + cut.size());
    // The offset counts from the start of the file, so it can lie neither in the 4-byte signature
    // nor at or past the end.
    EXPECT_GE(offset, 4) << c.name;
    EXPECT_LT(offset, static_cast<long long>(c.song.size())) << c.name;
    // 22 bytes of chunk headers and the limit, with 16 more for the events that close the track
    // once the limit is reached.
    EXPECT_LE(conv.midi.size(), 22u + 4096u + 16u) << c.name;
    EXPECT_TRUE(conv.csv.problem.empty()) << c.name;
  }
}

// A song cut in the middle of its notes ends each of them before End of
// Track: no note of the MIDI file stays on (a note-on starts a key, a
// note-off of that key ends it).
TEST_F(ConvertLimited, CutSongsEndEverySoundingNote) {
  // Between them the songs leave notes sounding on several channels, several notes on one channel,
  // and one key struck twice: 0xBC is 0x3C after masking. Ending just the last note of each
  // channel would not be enough.
  const std::string songs[] = {
      Song().label(1).note_on(0, 60).note_on(1, 64).note_on(2, 67).delay(4).note_off(1).jump(1, 1)
          .jump(1, 1).end().data(),
      Song().label(1).note_on(15, 0x3C).note_on(15, 0xBC).note_on(15, 10).delay(8).jump(1, 2).jump(1, 2)
          .end().data(),
      // the first and the last note byte
      Song().label(1).note_on(3, 255).note_on(4, 0).delay(8).jump(1, 2).jump(1, 2).end().data(),
      // a note ended before the loop is not ended again
      Song().note_on(1, 65).delay(4).note_off(1).label(1).note_on(0, 60).delay(4).jump(1, 1).jump(1, 1)
          .end().data(),
  };
  for (const std::string& song : songs) {
    qmutest::Conversion conv = convert(song);
    ASSERT_NE(conv.printed.find("song cut at input offset"), std::string::npos) << conv.printed;
    ASSERT_TRUE(conv.csv.problem.empty()) << conv.csv.problem;
    // A key counts as on or off however often it was struck, so one note-off clears it here. The
    // multiset below keeps every strike, so that a key struck twice may also be ended twice, but
    // not a third time.
    std::set<std::pair<int, int>> on;
    std::multiset<std::pair<int, int>> starts;  // each note-on not yet ended by a note-off
    // Stays -1 when no note-off is found, which fails the comparison with the end tick.
    long long last_tick = -1;
    for (const std::string& line : conv.csv.lines) {
      int track, chan, note;
      long long tick;
      char kind[16];
      // Lines with fewer than five such fields, as Start_track and Tempo, are skipped. The width
      // 15 leaves room in kind for the closing null.
      if (sscanf(line.c_str(), "%d, %lld, %15[A-Za-z_], %d, %d", &track, &tick, kind, &chan, &note) != 5) continue;
      if (strcmp(kind, "Note_on_c") == 0) on.insert({chan, note}), starts.insert({chan, note});
      if (strcmp(kind, "Note_off_c") == 0) {
        auto start = starts.find({chan, note});
        EXPECT_NE(start, starts.end()) << "a note-off of a note not on: " << line;
        // The expectation above does not stop the test, and erasing end() is undefined. Erasing by
        // iterator removes one strike; erasing by value would remove all strikes of the key.
        if (start != starts.end()) starts.erase(start);
        on.erase({chan, note}), last_tick = tick;
      }
    }
    EXPECT_TRUE(on.empty()) << on.size() << " notes still on";
    EXPECT_EQ(last_tick, qmutest::end_tick(conv.csv));  // ended where the song stops
  }
}

TEST_F(ConvertLimited, LimitIsClampedToAWorkableRange) {
  // Values outside the range are moved to its nearest end: 64 bytes below, 2^30 above.
  pk::SET_QMU2MID_TRACK_LIMIT(0);
  EXPECT_EQ(pk::GET_QMU2MID_TRACK_LIMIT(), 64);
  pk::SET_QMU2MID_TRACK_LIMIT(int64_t{1} << 40);
  EXPECT_EQ(pk::GET_QMU2MID_TRACK_LIMIT(), int64_t{1} << 30);
}

TEST(ConvertRefusals, NotAQmuLeavesTheOutputUntouched) {
  const std::string cases[] = {"", "CBM", "cbmf", "XBMF\x10\x3C\x00", "MThd"};
  for (const std::string& song : cases) {
    qmutest::TempDir dir;
    std::string in = dir.file("in.qmu"), out = dir.file("out.mid");
    qmutest::write_file(in, song);
    // The old content shows whether a refused song had its output opened for writing or replaced.
    qmutest::write_file(out, "previous output");
    testing::internal::CaptureStdout();
    pk::QMU2MID(in, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File " + in + " is not a QMU.\n");
    EXPECT_EQ(qmutest::read_file(out), "previous output");
  }
}

TEST(ConvertRefusals, MissingInputIsOneLineWithTheReason) {
  qmutest::TempDir dir;
  std::string in = dir.file("none.qmu"), out = dir.file("out.mid");
  testing::internal::CaptureStdout();
  pk::QMU2MID(in, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:        Couldn't open file " + in + ": " + strerror(ENOENT) + "\n");
  EXPECT_FALSE(qmutest::file_exists(out));
}

TEST(ConvertRefusals, AConvertibleSongReplacesTheOldOutputWhole) {
  qmutest::TempDir dir;
  std::string in = dir.file("in.qmu"), out = dir.file("out.mid");
  qmutest::write_file(in, "CBMF");
  // The old file is longer than the 33 bytes of the new one, so a tail left over from it would
  // show in the size.
  qmutest::write_file(out, std::string(5000, 'x'));
  pk::QMU2MID(in, out);
  EXPECT_EQ(qmutest::read_file(out).size(), 33u);
  EXPECT_TRUE(qmutest::IsSoundMidi(out));
}

// A conversion that fails at its end (the new file cannot be put on the
// disk: an injected failure of the flush, of the close, of the rename) ends
// the process with run-time error 3 and leaves the old output byte for byte,
// with no half-written file beside it.
TEST(ConvertRefusals, AFailedConversionLeavesTheOldOutput) {
  struct Case {
    const char* name;
    void (*inject)();
  } cases[] = {
      {"flush to the disk", [] { pk::os_fs_calls.sync = [](int) { return errno = EIO, -1; }; }},
      {"close", [] { pk::os_fs_calls.close = [](int fd) { pk::os_fs_system_calls().close(fd); return errno = ENOSPC, -1; }; }},
      {"rename", [] { pk::os_fs_calls.rename = [](const char*, const char*) { return pk::kOsNotSameDevice; }; }},
  };
  Song big;
  for (int i = 0; i < 20000; ++i) big.note_on(1, 60).delay(4).note_off(1);
  for (const Case& c : cases) {
    qmutest::TempDir dir;
    std::string in = dir.file("in.qmu"), out = dir.file("out.mid");
    qmutest::write_file(in, big.end().data());
    qmutest::write_file(out, "the old output");
    // The statement runs in a child process, so the replaced call never reaches this process or
    // the next case. exit(0) is reached only if the conversion returns, and then the expected
    // status 1 is missed.
    EXPECT_EXIT(
        {
          c.inject();
          pk::QMU2MID(in, out);
          exit(0);
        },
        testing::ExitedWithCode(1), "")
        << c.name;
    EXPECT_EQ(qmutest::read_file(out), "the old output") << c.name;
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    // The whole listing is compared, so a temporary file left under any name fails the test.
    EXPECT_EQ(names, (std::set<std::string>{"in.qmu", "out.mid"})) << c.name;
  }
}

TEST(ConvertRefusals, EmptyOutputNameBecomesInputPlusMid) {
  qmutest::TempDir dir;
  std::string in = dir.file("song.qmu"), out;
  qmutest::write_file(in, "CBMF");
  pk::QMU2MID(in, out);
  // The name is handed back through the argument. It keeps the whole input name, song.qmu.mid,
  // where DERIVE_MIDI_NAME below would give song.mid.
  EXPECT_EQ(out, in + ".mid");
  EXPECT_TRUE(qmutest::IsSoundMidi(out));
}

TEST(ConvertNames, DerivedOutputNames) {
  // Only one final ".qmu", in any mix of case, is replaced; after any other ending ".mid" is
  // added. The dot is required, a trailing space counts as part of the name, and a directory's
  // ending is left alone.
  const std::pair<std::string, std::string> cases[] = {
      {"song.qmu", "song.mid"},     {"SONG.QMU", "SONG.mid"},       {"song.QmU", "song.mid"},
      {"song", "song.mid"},         {"song.txt", "song.txt.mid"},   {"a.qmu.qmu", "a.qmu.mid"},
      {".qmu", ".mid"},             {"qmu", "qmu.mid"},             {"dir.qmu/x", "dir.qmu/x.mid"},
      {"x.qmu ", "x.qmu .mid"},     {"x", "x.mid"},                 {"songxqmu", "songxqmu.mid"},
      {"song.qmx", "song.qmx.mid"}, {"song.xmu", "song.xmu.mid"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pk::DERIVE_MIDI_NAME(in), out) << in;
}

}  // namespace
