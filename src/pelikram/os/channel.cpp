// The line protocol of pipe channels, which every system shares: the byte
// counters, line reading in pieces, writing whole buffers and the closing
// on any failure. The pipes themselves are channel_posix.cpp's and
// channel_win32.cpp's.
#include "pelikram/os/channel.h"

#include "pelikram/base/debug.h"
#include "pelikram/os/channel_internal.h"

namespace pk {

namespace {

// The counters are 32 bits and wrap after 4 GiB of traffic; comparing by
// difference keeps them right across the wrap.
bool all_consumed(const NamedPipeInfo* c) {
  return static_cast<int32_t>(static_cast<uint32_t>(c->READAMOUNT) -
                              static_cast<uint32_t>(c->AVAILABLE)) >= 0;
}
void add_to(int32_t& counter, uint32_t n) {
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + n);
}

// Reads up to 511 bytes, through the first LF, as fgets would; answers the
// count (0 at end of stream or on error). Counting bytes rather than
// measuring a C string keeps zero bytes and the count exact.
size_t read_piece(FILE* f, char* buf) {
  size_t n = 0;
  while (n < 511) {
    int ch = getc(f);
    if (ch == EOF) break;
    buf[n++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  return n;
}

}  // namespace

int32_t channel_write(IPCChannel& CHANNEL, const void* BUF, int32_t BUFLEN) {
  NamedPipeInfo* c = CHANNEL;
  if (!c) return NO;
  size_t done = 0;
  int err = os_channel_send(c, BUF, BUFLEN, &done);
  if (!err) return YES;
  DEBUGINFO("channel_write error (closing) (wrote " + std::to_string(done) + " of " +
            std::to_string(BUFLEN) + "): " + win_error_str(err));
  channel_close(CHANNEL);
  return NO;
}

int32_t channel_write_line(IPCChannel& CHANNEL, const std::string& BUF) {
  std::string line = BUF + "\n";
  return channel_write(CHANNEL, line.data(), static_cast<int32_t>(line.size()));
}

int32_t channel_input_line(IPCChannel& CHANNEL, std::string& LINE_IN) {
  LINE_IN.clear();
  NamedPipeInfo* c = CHANNEL;
  if (!c) return 0;
  if (all_consumed(c)) {
    // Bytes that reached the reader without being announced (the rest of a
    // line read while blocking, or what the stream's buffer took in after
    // the last peek) are announced first, so that none is left unseen.
    uint32_t buffered = os_stream_buffered(c->CFILE);
    c->AVAILABLE = static_cast<int32_t>(static_cast<uint32_t>(c->READAMOUNT) + buffered);
    if (buffered == 0) {
      uint32_t waiting = 0;
      int err = 0;
      if (!os_channel_peek(c, &waiting, &err)) {
        DEBUGINFO(std::string("PeekNamedPipe error (closing) : ") + win_error_str(err));
        channel_close(CHANNEL);
        return 0;
      }
      add_to(c->AVAILABLE, waiting);
      if (all_consumed(c)) return 0;
    }
  }
  for (;;) {
    char buf[512] = {};
    size_t n = read_piece(c->CFILE, buf);
    if (n == 0) {
      int err = os_channel_read_error(c->CFILE);
      DEBUGINFO(std::string("pipe read error (closing): ") + win_error_str(err));
      channel_close(CHANNEL);
      return 0;
    }
    add_to(c->READAMOUNT, static_cast<uint32_t>(n));
    bool has_lf = buf[n - 1] == '\n';
    LINE_IN.append(buf, has_lf ? n - 1 : n);
    if (has_lf) return 1;
  }
}

void channel_close(IPCChannel& CHANNEL) {
  if (!CHANNEL) return;
  channel_delete(CHANNEL);
  CHANNEL = nullptr;
}

}  // namespace pk
