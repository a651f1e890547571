// Audio files through libsndfile.
#include "qmu2wav/audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pk {

// A regular file written through our own calls: libsndfile does not say
// when a write of its own (a header, the last pages of an Ogg stream) came
// short, so the first failure is kept here.
struct AudioFileIo {
  int fd = -1;
  int error = 0;  // errno of the first failed write or seek
};

namespace {

AudioFileIo& io_of(void* user) { return *static_cast<AudioFileIo*>(user); }

sf_count_t io_length(void* user) {
  struct stat st;
  return fstat(io_of(user).fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}

sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
  off_t at = lseek(io_of(user).fd, static_cast<off_t>(offset), whence);
  if (at < 0 && !io_of(user).error) io_of(user).error = errno;
  return static_cast<sf_count_t>(at);
}

sf_count_t io_read(void* to, sf_count_t n, void* user) {
  sf_count_t done = 0;
  while (done < n) {
    ssize_t got = read(io_of(user).fd, static_cast<char*>(to) + done, static_cast<size_t>(n - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

sf_count_t io_write(const void* from, sf_count_t n, void* user) {
  AudioFileIo& io = io_of(user);
  sf_count_t done = 0;
  while (done < n) {
    ssize_t put = write(io.fd, static_cast<const char*>(from) + done, static_cast<size_t>(n - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (!io.error) io.error = put < 0 ? errno : EIO;
      break;
    }
    done += put;
  }
  return done;
}

sf_count_t io_tell(void* user) { return static_cast<sf_count_t>(lseek(io_of(user).fd, 0, SEEK_CUR)); }

bool ends_with(const std::string& name, const char* ext) {
  size_t n = strlen(ext);
  // The length test comes first, as a name shorter than the extension would put the pointer before
  // the string.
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

AudioFileWriter::AudioFileWriter(int64_t wav_max_bytes) : wav_max_bytes_(wav_max_bytes), io_(new AudioFileIo) {}

AudioFileWriter::~AudioFileWriter() {
  // Reached with a handle only when close() was not called; a failure here goes unreported, so a
  // caller who needs the result calls close().
  if (file_) sf_close(file_);
}

// The system's reason when a system call failed, else libsndfile's.
void AudioFileWriter::fail() {
  if (!error_.empty()) return;
  int err = io_->error ? io_->error : errno;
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
  // A regular file through our own calls (see AudioFileIo); a fifo or a
  // device as libsndfile's own, which knows what it cannot seek.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    io_->fd = fd;
    static SF_VIRTUAL_IO calls = {io_length, io_seek, io_read, io_write, io_tell};
    file_ = sf_open_virtual(&calls, SFM_WRITE, &info, io_.get());
  } else {
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  }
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
  if (sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames) ||
      io_->error)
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
  if (io_->error && error_.empty()) error_ = strerror(io_->error);
  return error_.empty();
}

}  // namespace pk
