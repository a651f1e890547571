// The conversion core on its own: bytes in memory to a MIDI sink, the same
// bytes as the tool's files, its outcomes, and conversions on two threads
// at once that must not disturb each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/voices.h"

namespace {

using qmutest::Song;

// Holds threads back until all have arrived, so that their conversions
// overlap. (Not std::latch: the atomic waits of mingw-w64's libstdc++ 12
// can miss the last arrival's wake-up, and the test then hangs.)
class StartGate {
 public:
  explicit StartGate(size_t count) : left_(count) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--left_ == 0) open_.notify_all();
    open_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  size_t left_;
};

std::string convert_in_memory(const std::string& song, pk::QmuConversion* result = nullptr,
                              int64_t track_limit = pk::QMU2MID_DEFAULT_TRACK_LIMIT) {
  pk::MemorySource src(song.data(), song.size());
  pk::StringSink sink;
  pk::QmuLimits limits;
  limits.track_bytes = track_limit;
  pk::QmuConversion r = pk::CONVERT_QMU_SONG(src, sink, limits);
  if (result) *result = r;
  return sink.bytes;
}

// An endless song: two counted jumps to one label re-arm each other.
std::string endless_song() {
  return Song().label(1).note_on(0, 60).delay(4).note_off(0).jump(1, 1).jump(1, 1).end().data();
}

std::vector<std::string> sample_songs() {
  std::vector<std::string> songs = {
      "CBMF",
      Song().instrument(0, pk::GM_VOICE[23]).note_on(0, 60).delay(40).note_off(0).end().data(),
      Song().label(1).note_on(2, 50).delay(8).note_off(2).jump(1, 3).raw({0xFF, 0xFF}).end().data(),
  };
  for (const auto& e : std::filesystem::directory_iterator(std::string(PK_SOURCE_DIR) + "/examples"))
    if (e.path().extension() == ".qmu") songs.push_back(qmutest::read_file(e.path().string()));
  return songs;
}

TEST(ConversionCore, WritesTheSameBytesAsTheToolsFiles) {
  for (const std::string& song : sample_songs()) {
    pk::QmuConversion r;
    std::string midi = convert_in_memory(song, &r);
    EXPECT_EQ(r.outcome, pk::QmuConversion::CONVERTED);
    qmutest::Conversion file = qmutest::convert(song);
    EXPECT_EQ(midi, file.midi) << testing::PrintToString(song.substr(0, 40));
  }
}

TEST(ConversionCore, WhatIsNoSongLeavesTheSinkUntouched) {
  for (const std::string& bytes : {std::string(), std::string("CBM"), std::string("cbmf\x10\x3C")}) {
    pk::QmuConversion r;
    r.outcome = pk::QmuConversion::CUT;
    EXPECT_EQ(convert_in_memory(bytes, &r), "") << bytes;
    EXPECT_EQ(r.outcome, pk::QmuConversion::NOT_QMU) << bytes;
  }
}

// The string sink overwrites what it holds, up to its very last byte;
// a patch reaching past the end (or before the start) changes nothing.
TEST(ConversionCore, TheStringSinkPatchesWhatItHolds) {
  struct Case {
    int64_t offset;
    std::string patch, after;
  } cases[] = {
      {0, "XY", "XYcdef"}, {2, "XY", "abXYef"}, {4, "XY", "abcdXY"}, {5, "XY", "abcdef"},
      {-1, "XY", "abcdef"}, {6, "", "abcdef"}, {0, "ABCDEF", "ABCDEF"}, {0, "ABCDEFG", "abcdef"},
  };
  for (const Case& c : cases) {
    pk::StringSink sink;
    sink.append(reinterpret_cast<const uint8_t*>("abc"), 3);
    sink.append(reinterpret_cast<const uint8_t*>("def"), 3);
    sink.patch(c.offset, reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size());
    EXPECT_EQ(sink.bytes, c.after) << c.offset << " " << c.patch;
  }
}

TEST(ConversionCore, LimitsCutTheSongWhereTheySay) {
  const std::string song = endless_song();
  for (int64_t limit : {64, 1000, 50000}) {
    pk::QmuConversion r;
    std::string midi = convert_in_memory(song, &r, limit);
    EXPECT_EQ(r.outcome, pk::QmuConversion::CUT) << limit;
    EXPECT_GE(r.cut_offset, 4) << limit;
    EXPECT_LT(r.cut_offset, static_cast<int64_t>(song.size())) << limit;
    EXPECT_GE(static_cast<int64_t>(midi.size()), 22 + limit) << limit;
    EXPECT_LE(static_cast<int64_t>(midi.size()), 22 + limit + 16) << limit;
    qmutest::TempDir dir;
    qmutest::write_file(dir.file("cut.mid"), midi);
    EXPECT_TRUE(qmutest::IsSoundMidi(dir.file("cut.mid"))) << limit;
  }
}

// Each conversion has its own buffers and limits: two threads converting
// different songs with different limits, over and over, give exactly what
// one thread alone gives.
TEST(ConversionCore, ConversionsOnTwoThreadsDoNotDisturbEachOther) {
  struct Job {
    std::string song;
    int64_t limit;
    std::string expected;
  };
  // Deltas of two and of three bytes, and a song cut by its limit.
  Song two_byte_deltas, three_byte_deltas;
  for (int i = 0; i < 3000; ++i) two_byte_deltas.note_on(0, 60).delay(508).note_off(0);
  for (int i = 0; i < 1000; ++i) three_byte_deltas.note_on(1, 70).delay(40000).note_off(1);
  std::vector<Job> jobs = {
      {two_byte_deltas.end().data(), pk::QMU2MID_DEFAULT_TRACK_LIMIT, ""},
      {three_byte_deltas.end().data(), pk::QMU2MID_DEFAULT_TRACK_LIMIT, ""},
      {endless_song(), 1000, ""},
  };
  for (Job& j : jobs) j.expected = convert_in_memory(j.song, nullptr, j.limit);
  std::vector<int> wrong(jobs.size(), 0);
  std::vector<std::thread> threads;
  StartGate start(jobs.size());
  for (size_t t = 0; t < jobs.size(); ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 60; ++round)
        if (convert_in_memory(jobs[t].song, nullptr, jobs[t].limit) != jobs[t].expected) ++wrong[t];
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < jobs.size(); ++t) EXPECT_EQ(wrong[t], 0) << "job " << t;
}

// The same for the tool's conversion of files, which also shares the file
// layer between the threads.
TEST(ConversionCore, FileConversionsOnTwoThreadsDoNotDisturbEachOther) {
  qmutest::TempDir dir;
  std::vector<std::string> songs = sample_songs();
  std::vector<std::string> expected;
  for (size_t i = 0; i < songs.size(); ++i) {
    qmutest::write_file(dir.file("s" + std::to_string(i) + ".qmu"), songs[i]);
    expected.push_back(convert_in_memory(songs[i]));
  }
  std::vector<int> wrong(2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = static_cast<size_t>(t); i < songs.size(); i += 2) {
          std::string in = dir.file("s" + std::to_string(i) + ".qmu");
          std::string out = dir.file("t" + std::to_string(t) + ".mid");
          pk::QMU2MID(in, out);
          if (qmutest::read_file(out) != expected[i]) ++wrong[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
