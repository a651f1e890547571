// The audio file writer: a WAV whose 32-bit sizes could not hold the
// frames it is started for is written as RF64, and every header it writes
// describes exactly the file (checked by our own header reader and read
// back through libsndfile). The limit is made small here instead of
// writing 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "qmu2mid/qmu_testing.h"
#include "qmu2wav/audio_file.h"
#include "qmu2wav/wav_header.h"

namespace {

using qmutest::TempDir;

std::vector<int16_t> ramp(int64_t frames) {
  std::vector<int16_t> s(static_cast<size_t>(2 * frames));
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i * 7);
  return s;
}

TEST(AudioFile, AWavTooLongForItsSizesIsRf64AndEveryHeaderMatchesTheFile) {
  constexpr int64_t kLimit = 100000;  // bytes of the largest plain WAV
  constexpr int64_t kFits = (kLimit - pk::WAV_HEADER_ROOM) / 4;
  struct Case {
    const char* name;
    int64_t most_frames, frames;
    bool rf64;
  } cases[] = {
      {"short", 1000, 1000, false},
      {"as long as a WAV may be", kFits, kFits, false},
      {"one frame more", kFits + 1, kFits + 1, true},
      {"longer than a WAV, written in full", 3 * kFits, 3 * kFits, true},
      {"started long, ended short", 3 * kFits, 10, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    pk::AudioFileWriter w(kLimit);
    ASSERT_TRUE(w.open(fd, pk::AudioType::WAV, pk::AUDIO_CD_RATE, c.most_frames)) << c.name << w.error();
    EXPECT_EQ(w.rf64(), c.rf64) << c.name;
    std::vector<int16_t> samples = ramp(c.frames);
    EXPECT_TRUE(w.write(samples.data(), static_cast<size_t>(c.frames))) << c.name;
    ASSERT_TRUE(w.close()) << c.name << w.error();
    close(fd);
    std::string bytes = qmutest::read_file(path);
    EXPECT_EQ(bytes.substr(0, 4), c.rf64 ? "RF64" : "RIFF") << c.name;
    EXPECT_EQ(wavtest::wav_sizes_problem(bytes.substr(0, 4096), bytes.size(), static_cast<uint64_t>(c.frames), 4), "")
        << c.name;
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) << c.name;
    EXPECT_EQ(info.frames, c.frames) << c.name;
    std::vector<int16_t> back(samples.size());
    EXPECT_EQ(sf_readf_short(f, back.data(), info.frames), c.frames) << c.name;
    EXPECT_EQ(back, samples) << c.name;
    sf_close(f);
  }
}

// What FLAC cannot count is refused before anything is written; a write
// after a failure fails too.
TEST(AudioFile, ALengthTheTypeCannotHoldIsRefused) {
  TempDir dir;
  const std::string path = dir.file("out.flac");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  pk::AudioFileWriter w;
  EXPECT_FALSE(w.open(fd, pk::AudioType::FLAC, pk::AUDIO_CD_RATE, pk::FLAC_MAX_FRAMES + 1));
  EXPECT_EQ(w.error(), "a FLAC file holds at most 1558264 s at this rate");
  int16_t frame[2] = {};
  EXPECT_FALSE(w.write(frame, 1));
  close(fd);
  EXPECT_EQ(qmutest::read_file(path), "");
}

// The type by the name's last letters, in either case; a name that is
// only the ending has it too.
TEST(AudioFile, TheTypeForAName) {
  const std::pair<const char*, pk::AudioType> cases[] = {
      {"a.wav", pk::AudioType::WAV},     {".wav", pk::AudioType::WAV},   {"A.WAV", pk::AudioType::WAV},
      {"x.flac", pk::AudioType::FLAC},   {".FLAC", pk::AudioType::FLAC}, {"x.ogg", pk::AudioType::OGG},
      {".ogg", pk::AudioType::OGG},      {"wav", pk::AudioType::UNKNOWN}, {"x.wav.mp3", pk::AudioType::UNKNOWN},
      {"", pk::AudioType::UNKNOWN},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(pk::AUDIO_TYPE_FOR_NAME(name), type) << name;
}

// A file libsndfile will not open (no type it knows) is refused with its
// reason; nothing can be written to it, nor closed.
TEST(AudioFile, AFileOfNoKnownTypeIsRefused) {
  TempDir dir;
  const std::string path = dir.file("out.raw");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  pk::AudioFileWriter w;
  EXPECT_FALSE(w.open(fd, pk::AudioType::UNKNOWN, pk::AUDIO_CD_RATE, 100));
  EXPECT_NE(w.error(), "");
  int16_t frame[2] = {};
  EXPECT_FALSE(w.write(frame, 1));
  EXPECT_FALSE(w.close());
  close(fd);
  EXPECT_EQ(qmutest::read_file(path), "");
}

}  // namespace
