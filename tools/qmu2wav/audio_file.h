// Audio files written through libsndfile: 16-bit stereo WAV or FLAC, or Ogg
// Vorbis, onto an open descriptor (a file being replaced, qmu2wav's output).
//
// A WAV file's sizes are 32-bit: one that would hold more than that
// describes is written as RF64 (the 64-bit WAV that libsndfile writes and
// reads, as do ffmpeg, sox and most editors), so that no header ever
// describes fewer frames than the file holds. The choice is made when the
// file is started, from the most frames it will get.
//
// Thread safety: one writer belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include "qmu2wav/opl_renderer.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace pk {

enum class AudioType { UNKNOWN, WAV, FLAC, OGG };

struct AudioFileIo;

// The type an output name asks for by its extension (".wav", ".flac",
// ".ogg", in any letter case); UNKNOWN for any other name.
AudioType AUDIO_TYPE_FOR_NAME(const std::string& name);

// The most bytes a WAV file may have: its RIFF size (the file's less 8)
// is 32-bit.
constexpr int64_t WAV_MAX_FILE_BYTES = (int64_t{1} << 32) - 1 + 8;
// Bytes kept for the header (libsndfile's is 44 for 16-bit stereo).
constexpr int64_t WAV_HEADER_ROOM = 4096;
// FLAC counts the frames of its stream in 36 bits.
constexpr int64_t FLAC_MAX_FRAMES = (int64_t{1} << 36) - 1;

class AudioFileWriter : public AudioSink {
 public:
  // `wav_max_bytes`: the largest plain WAV file it writes; tests give a
  // small one to see the choice of RF64 without writing gigabytes.
  explicit AudioFileWriter(int64_t wav_max_bytes = WAV_MAX_FILE_BYTES);
  ~AudioFileWriter() override;
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Starts a file of `type` at `rate` frames per second on `fd` (which
  // stays the caller's; the header is written again at the end, so a WAV
  // needs a seekable file) for at most `most_frames` frames: a WAV as RF64
  // when a plain one could not hold them. False with error() set on
  // failure, or when the type cannot hold that many frames (FLAC past
  // FLAC_MAX_FRAMES; nothing is written then).
  bool open(int fd, AudioType type, int rate, int64_t most_frames);
  // True when open chose RF64.
  bool rf64() const { return rf64_; }
  // Writes the frames; false at the first failure (kept: later writes do
  // nothing and fail).
  bool write(const int16_t* samples, size_t frames) override;
  // Finishes the file (its header, the last block); false with error() set
  // when this or an earlier write failed.
  bool close();
  // Why it failed: the system's reason where there is one.
  const std::string& error() const { return error_; }

 private:
  void fail();
  int64_t wav_max_bytes_;
  sf_private_tag* file_ = nullptr;
  std::unique_ptr<AudioFileIo> io_;
  bool rf64_ = false;
  std::string error_;
};

}  // namespace pk
