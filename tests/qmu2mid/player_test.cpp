// The song's player on its own: the events and tick times a back end hears,
// the runaway bound measured as the MIDI writer writes, and the jumps and
// labels it reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qmu2mid/player.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"

namespace {

using qmutest::Song;

struct Heard : pk::QmuBackEnd {
  std::vector<pk::QmuEvent> events;
  std::vector<pk::QmuJump> jumps;
  std::vector<int> labels;
  int64_t end_tick = -1;
  bool cut = false;
  void event(const pk::QmuEvent& e) override { events.push_back(e); }
  void label(int n, int64_t, int64_t) override { labels.push_back(n); }
  void jump(const pk::QmuJump& j) override { jumps.push_back(j); }
  void end(int64_t tick, bool c) override { end_tick = tick, cut = c; }
};

pk::QmuPlay play(const std::string& song, Heard& heard, int64_t limit = pk::QMU2MID_DEFAULT_TRACK_LIMIT) {
  pk::MemorySource src(song.data(), song.size());
  pk::QmuLimits limits;
  limits.track_bytes = limit;
  return pk::PLAY_QMU_SONG(src, heard, limits);
}

uint32_t track_length_field(const std::string& midi) {
  uint32_t v = 0;
  for (int i = 18; i < 22; ++i) v = v << 8 | static_cast<uint8_t>(midi[static_cast<size_t>(i)]);
  return v;
}

TEST(Player, EventsCarryTheirTicksAndWhatTheyPlay) {
  const uint8_t voice[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Heard h;
  pk::QmuPlay r = play(Song().instrument(3, voice).delay(8).note_on(3, 69).delay(512)
                           .label(0).note_off(3).delay(4).raw({0x40}).end().data(), h);
  EXPECT_EQ(r.outcome, pk::QmuPlay::PLAYED);
  ASSERT_EQ(h.events.size(), 4u);
  EXPECT_EQ(h.events[0].kind, pk::QmuEvent::INSTRUMENT);
  EXPECT_EQ(std::string(h.events[0].voice.VBYTE, h.events[0].voice.VBYTE + 11),
            std::string(voice, voice + 11));
  EXPECT_EQ(h.events[1].kind, pk::QmuEvent::NOTE_ON);
  EXPECT_EQ(h.events[1].tick, 8);
  EXPECT_EQ(h.events[1].note, 69);
  EXPECT_EQ(h.events[2].kind, pk::QmuEvent::MARKER);
  EXPECT_EQ(h.events[2].tick, 520);
  EXPECT_EQ(h.events[3].kind, pk::QmuEvent::NOTE_OFF);
  EXPECT_EQ(h.events[3].chan, 3);
  EXPECT_EQ(h.events[3].note, 69);
  EXPECT_EQ(h.end_tick, 524);
  EXPECT_EQ(r.end_tick, 524);
  EXPECT_EQ(h.labels, std::vector<int>{0});
}

TEST(Player, JumpsAreReportedWithWhetherTheyWereTaken) {
  Heard h;
  play(Song().label(1).note_on(0, 60).note_off(0).jump(1, 1).jump(2, 3).label(3).jump(3, 254)
           .note_on(0, 1).end().data(), h);
  ASSERT_EQ(h.jumps.size(), 4u);  // counted jump met twice, the undefined label, the stop
  EXPECT_TRUE(h.jumps[0].taken);
  EXPECT_FALSE(h.jumps[1].taken);
  EXPECT_EQ(h.jumps[2].label, 2);
  EXPECT_FALSE(h.jumps[2].taken);
  EXPECT_EQ(h.jumps[3].count, 254);
  EXPECT_TRUE(h.jumps[3].taken);
  EXPECT_EQ(h.events.size(), 4u);  // the note after the stop is never heard
}

// An endless jump plays its label's section until a return command, then
// goes on after itself; a return outside such a call does nothing. The
// next endless jump calls the section again, and its return comes back
// after that jump.
TEST(Player, EndlessJumpsCallTheSectionAndReturnEachTime) {
  Heard h;
  play(Song().label(1).note_on(0, 60).delay(4).ret().note_on(0, 61).delay(4).jump(1, 255).note_on(0, 62)
           .delay(4).jump(1, 255).note_on(0, 63).ret().note_on(0, 64).end().data(), h);
  std::vector<int> notes;
  std::vector<int64_t> ticks;
  for (const pk::QmuEvent& e : h.events)
    if (e.kind == pk::QmuEvent::NOTE_ON) notes.push_back(e.note), ticks.push_back(e.tick);
  EXPECT_EQ(notes, (std::vector<int>{60, 61, 60, 62, 60, 63, 64}));
  EXPECT_EQ(ticks, (std::vector<int64_t>{0, 4, 8, 12, 16, 20, 20}));
  ASSERT_EQ(h.jumps.size(), 2u);
  EXPECT_TRUE(h.jumps[0].taken);
  EXPECT_TRUE(h.jumps[1].taken);
}

// Until a song sets label 0 it stands at the stream's first command
// (offset 4): a counted jump to it plays from there again, one command a
// pass, so 200 passes stay inside the smallest bound's 256 commands.
TEST(Player, LabelZeroStartsAtTheFirstCommand) {
  Heard h;
  pk::QmuPlay r = play(Song().jump(0, 200).end().data(), h, 64);
  EXPECT_EQ(r.outcome, pk::QmuPlay::PLAYED);
  ASSERT_EQ(h.jumps.size(), 201u);
  for (size_t i = 0; i < h.jumps.size(); ++i) {
    EXPECT_EQ(h.jumps[i].offset, 4) << i;
    EXPECT_EQ(h.jumps[i].taken, i < 200) << i;
  }
  EXPECT_TRUE(h.labels.empty());
}

// Only the whole signature makes a song: nothing is played or heard of
// one whose fourth byte differs.
TEST(Player, OnlyTheWholeSignatureIsASong) {
  Heard h;
  pk::QmuPlay r = play("CBMX" + Song().note_on(0, 60).delay(4).end().data().substr(4), h);
  EXPECT_EQ(r.outcome, pk::QmuPlay::NOT_QMU);
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(h.end_tick, -1);
}

// The bound cuts the song at the command that would be played once the
// track has reached it: with the smallest bound, 64 bytes, the tempo
// event's 7 and fifteen notes of 4 bytes reach it, and the sixteenth
// note's command (at offset 4 + 15 * 2) is where the song is cut.
TEST(Player, TheCutIsAtTheFirstCommandPastTheBound) {
  Song song;
  for (int i = 0; i < 40; ++i) song.note_on(0, 60);
  Heard h;
  pk::QmuPlay r = play(song.end().data(), h, 64);
  EXPECT_EQ(r.outcome, pk::QmuPlay::CUT);
  EXPECT_EQ(r.cut_offset, 34);
  EXPECT_TRUE(h.cut);
}

// The bound also counts commands, four for each byte of the track: with the
// smallest bound 256 commands play, the first of them at offset 4, and the
// 257th is where the song is cut.
TEST(Player, TheSmallestBoundPlays256Commands) {
  for (int commands : {256, 257}) {
    Song song;
    for (int i = 0; i < commands; ++i) song.raw({0x40});
    Heard h;
    pk::QmuPlay r = play(song.end().data(), h, 64);
    EXPECT_EQ(r.outcome, commands == 256 ? pk::QmuPlay::PLAYED : pk::QmuPlay::CUT) << commands;
    EXPECT_EQ(r.cut_offset, commands == 256 ? -1 : 4 + 256) << commands;
  }
}

// The runaway bound is the MIDI track's size: the player's measure must be
// the length the writer puts in the file, for songs of every shape,
// including deltas too long for one quantity and songs the bound cuts.
TEST(Player, MeasuresTheTrackAsTheWriterWritesIt) {
  std::mt19937 rng(5);
  std::vector<std::string> songs = {"CBMF", Song().label(1).note_on(0, 60).note_off(0).jump(1, 1)
                                                .jump(1, 1).end().data()};
  Song long_rest;
  for (int i = 0; i < 600000; ++i) long_rest.raw({0xFF});
  songs.push_back(long_rest.note_on(0, 60).end().data());
  for (int i = 0; i < 200; ++i) {
    std::string s = "CBMF";
    int n = static_cast<int>(rng() % 400);
    for (int k = 0; k < n; ++k) s += static_cast<char>(rng() % 256);
    songs.push_back(s);
  }
  auto check = [](const std::string& song, int64_t limit) {
    Heard h;
    pk::QmuPlay r = play(song, h, limit);
    pk::MemorySource src(song.data(), song.size());
    pk::StringSink sink;
    pk::QmuLimits limits;
    limits.track_bytes = limit;
    pk::CONVERT_QMU_SONG(src, sink, limits);
    EXPECT_EQ(r.track_bytes, track_length_field(sink.bytes)) << limit;
    return r;
  };
  for (const std::string& song : songs)
    for (int64_t limit : {int64_t{64}, int64_t{2000}, int64_t{100000}}) check(song, limit);
  // A bound large enough for the long rest to play whole, past one quantity.
  EXPECT_EQ(check(songs[2], int64_t{1} << 20).outcome, pk::QmuPlay::PLAYED);
}

}  // namespace
