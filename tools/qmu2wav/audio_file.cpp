// Audio files through libsndfile.
#include "qmu2wav/audio_file.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>

namespace pk {

namespace {

bool ends_with(const std::string& name, const char* ext) {
  size_t n = strlen(ext);
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

int sndfile_format(AudioType type, bool rf64) {
  switch (type) {
    case AudioType::WAV: return (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    case AudioType::FLAC: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioType::OGG: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioType::UNKNOWN: break;
  }
  return 0;
}

}  // namespace

AudioType AUDIO_TYPE_FOR_NAME(const std::string& name) {
  if (ends_with(name, ".wav")) return AudioType::WAV;
  if (ends_with(name, ".flac")) return AudioType::FLAC;
  if (ends_with(name, ".ogg")) return AudioType::OGG;
  return AudioType::UNKNOWN;
}

AudioFileWriter::~AudioFileWriter() {
  if (file_) sf_close(file_);
}

// The system's reason when a system call failed, else libsndfile's.
void AudioFileWriter::fail() {
  if (!error_.empty()) return;
  int err = errno;
  error_ = err ? strerror(err) : sf_strerror(file_);
}

bool AudioFileWriter::open(int fd, AudioType type, int rate, int64_t most_frames) {
  if (type == AudioType::FLAC && most_frames > FLAC_MAX_FRAMES) {
    error_ = "a FLAC file holds at most " + std::to_string(FLAC_MAX_FRAMES / rate) + " s at this rate";
    return false;
  }
  constexpr int64_t kFrameBytes = 4;  // 16-bit stereo
  rf64_ = type == AudioType::WAV && most_frames > (wav_max_bytes_ - WAV_HEADER_ROOM) / kFrameBytes;
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 2;
  info.format = sndfile_format(type, rf64_);
  errno = 0;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file_) {
    int err = errno;
    error_ = err ? strerror(err) : sf_strerror(nullptr);
    return false;
  }
  return true;
}

bool AudioFileWriter::write(const int16_t* samples, size_t frames) {
  if (!file_ || !error_.empty()) return false;
  errno = 0;
  if (sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
    fail();
  return error_.empty();
}

bool AudioFileWriter::close() {
  if (!file_) return false;
  errno = 0;
  sf_write_sync(file_);
  if (sf_error(file_) != SF_ERR_NO_ERROR) fail();
  int err = errno;
  if (sf_close(file_) != 0 && error_.empty()) error_ = err ? strerror(err) : "cannot finish the file";
  file_ = nullptr;
  return error_.empty();
}

}  // namespace pk
