// Audio files written through libsndfile: 16-bit stereo WAV or FLAC, or Ogg
// Vorbis, onto an open descriptor (a file being replaced, qmu2wav's output).
//
// Thread safety: one writer belongs to one thread.
#pragma once

#include <string>

#include "qmu2wav/opl_renderer.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace pk {

enum class AudioType { UNKNOWN, WAV, FLAC, OGG };

// The type an output name asks for by its extension (".wav", ".flac",
// ".ogg", in any letter case); UNKNOWN for any other name.
AudioType AUDIO_TYPE_FOR_NAME(const std::string& name);

class AudioFileWriter : public AudioSink {
 public:
  AudioFileWriter() = default;
  ~AudioFileWriter() override;
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Starts a file of `type` at `rate` frames per second on `fd` (which
  // stays the caller's; the header is written again at the end, so a WAV
  // needs a seekable file); false with error() set on failure.
  bool open(int fd, AudioType type, int rate);
  // Writes the frames; the first failure is kept and later writes do nothing.
  void write(const int16_t* samples, size_t frames) override;
  // Finishes the file (its header, the last block); false with error() set
  // when this or an earlier write failed.
  bool close();
  // Why it failed: the system's reason where there is one.
  const std::string& error() const { return error_; }

 private:
  void fail();
  sf_private_tag* file_ = nullptr;
  std::string error_;
};

}  // namespace pk
