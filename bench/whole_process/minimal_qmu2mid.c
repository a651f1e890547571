/* The least a QMU-to-MIDI converter can do, as a yardstick for the whole
 * qmu2mid process: read the song with one call, convert in memory, write
 * the MIDI file with one call. No file layer, no run-time error path, no
 * start-up of a support library; otherwise the same output byte for byte
 * (voice recognition, 7-bit data bytes, long deltas carried by empty text
 * events, the same bound on songs that play for ever).
 *
 * Built with MINIMAL_DURABLE it replaces the output as the converter does
 * (a new file beside it, written, forced to the disk, renamed over it, the
 * folder forced to the disk), so that the start-up and the conversion can
 * be compared apart from the price of durability.
 *
 * Usage: minimal_qmu2mid <input> <output> */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef MINIMAL_DURABLE
#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>
#endif

#define BANK_ROWS 128
#define VOICE_BYTES 11
#include "qmu2mid/voice_banks.inc"

enum { MAX_VARVAL = 0x0FFFFFFF };
static const int64_t TRACK_LIMIT = (int64_t)16 << 20;

typedef struct {
  uint8_t *data;
  size_t len, cap;
} Buf;

/* Room for `n` more bytes; the buffer doubles when full. */
static inline uint8_t *room(Buf *b, size_t n) {
  if (b->len + n > b->cap) {
    b->cap = (b->len + n) * 2;
    b->data = realloc(b->data, b->cap);
    if (!b->data) exit(1);
  }
  return b->data + b->len;
}

static inline size_t varval(uint8_t *out, uint32_t v) {
  if (v < 0x80) {
    out[0] = (uint8_t)v;
    return 1;
  }
  uint8_t tmp[4];
  size_t n = 0;
  do {
    tmp[n++] = (uint8_t)(v & 0x7F);
    v >>= 7;
  } while (v);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
  return n;
}

/* One event: the pending delta, then `n` (at most 6) bytes. */
static inline void event(Buf *b, int64_t *delta, const uint8_t *ev, size_t n) {
  while (*delta > MAX_VARVAL) {
    uint8_t *p = room(b, 8);
    size_t k = varval(p, MAX_VARVAL);
    p[k] = 0xFF, p[k + 1] = 0x01, p[k + 2] = 0x00;
    b->len += k + 3;
    *delta -= MAX_VARVAL;
  }
  uint8_t *p = room(b, 16);
  size_t k = varval(p, (uint32_t)*delta);
  for (size_t i = 0; i < n; ++i) p[k + i] = ev[i];
  b->len += k + n;
  *delta = 0;
}

static int program_of(const uint8_t *v) {
  for (int i = 0; i < BANK_ROWS; ++i)
    if (memcmp(GM_VOICE[i], v, VOICE_BYTES) == 0) return i;
  for (int i = 0; i < BANK_ROWS; ++i)
    if (memcmp(IBANK_VOICE[i], v, VOICE_BYTES) == 0) return IBANK_MAP[i];
  return 0;
}

#ifdef MINIMAL_DURABLE
/* The output replaced in one step: a temporary file beside it, forced to
 * the disk, renamed over it, then the folder forced to the disk. */
static int write_durably(const char *path, const Buf *out) {
  size_t n = strlen(path);
  char *tmp = malloc(n + 8), *dir = malloc(n + 1);
  if (!tmp || !dir) return 1;
  memcpy(tmp, path, n);
  memcpy(tmp + n, ".XXXXXX", 8);
  memcpy(dir, path, n + 1);
  int fd = mkstemp(tmp);
  if (fd < 0) return 0;
  int ok = write(fd, out->data, out->len) == (ssize_t)out->len && fsync(fd) == 0;
  ok = close(fd) == 0 && ok && rename(tmp, path) == 0;
  if (!ok) {
    unlink(tmp);
    fputs("ERROR: file I/O error\n", stdout);
    return 1;
  }
  int dfd = open(dirname(dir), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  free(tmp);
  free(dir);
  return 0;
}
#endif

int main(int argc, char **argv) {
  if (argc < 3) {
    puts("Usage: minimal_qmu2mid input output");
    return 0;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  uint8_t *song = malloc((size_t)size + 1);
  if (!song || fread(song, 1, (size_t)size, f) != (size_t)size) return 1;
  fclose(f);
  if (size < 4 || memcmp(song, "CBMF", 4) != 0) {
    printf("File %s is not a QMU.\n", argv[1]);
    return 0;
  }
#define AT(p) ((p) < size ? song[p] : 0)

  Buf out = {0};
  room(&out, (size_t)size * 3 + 4096);
  static const uint8_t header[22] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x25,
                                     'M', 'T', 'r', 'k', 0, 0, 0, 0};
  static const uint8_t tempo[6] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  memcpy(room(&out, sizeof header), header, sizeof header);
  out.len = sizeof header;
  int64_t delta = 0, steps = 0, returnpos = -1, labelpos[16];
  int32_t loopcount[16], tracknote[16] = {0};
  for (int i = 0; i < 16; ++i) labelpos[i] = loopcount[i] = -1;
  labelpos[0] = 4;
  event(&out, &delta, tempo, 6);

  long pos = 4;
  uint8_t ub = AT(pos);
  ++pos;
  while (pos < size) {
    if ((int64_t)(out.len - 22) >= TRACK_LIMIT || steps >= TRACK_LIMIT * 4) {
      printf("File %s: song cut at input offset %ld (it plays on too long, perhaps in an "
             "endless loop)\n", argv[1], pos - 1);
      break;
    }
    ++steps;
    int chan = ub & 0x0F, stop = 0;
    uint8_t ev[3];
    if (ub >= 0x80) {
      delta += (ub - 127) * 4;
    } else {
      switch (ub & 0xF0) {
        case 0x10:
          tracknote[chan] = AT(pos);
          ++pos;
          ev[0] = (uint8_t)(0x90 + chan), ev[1] = tracknote[chan] & 0x7F, ev[2] = 0x60;
          event(&out, &delta, ev, 3);
          break;
        case 0x20:
          ev[0] = (uint8_t)(0x80 + chan), ev[1] = tracknote[chan] & 0x7F, ev[2] = 0x40;
          event(&out, &delta, ev, 3);
          break;
        case 0x30: {
          uint8_t voice[VOICE_BYTES];
          for (int i = 0; i < VOICE_BYTES; ++i) voice[i] = AT(pos + i);
          pos += VOICE_BYTES;
          ev[0] = (uint8_t)(0xC0 + chan), ev[1] = (uint8_t)program_of(voice);
          event(&out, &delta, ev, 2);
          break;
        }
        case 0x50:
          if (chan == 0) {
            static const uint8_t marker[3] = {0xB0, 0x6F, 0x7F};
            event(&out, &delta, marker, 3);
          }
          labelpos[chan] = pos;
          break;
        case 0x60: {
          uint8_t count = AT(pos);
          ++pos;
          if (labelpos[chan] == -1) break;
          if (count == 255 && returnpos == -1) returnpos = pos, pos = labelpos[chan];
          if (count == 254) stop = 1;
          if (count < 254) {
            if (loopcount[chan] == -1) loopcount[chan] = count;
            if (loopcount[chan] == 0) {
              loopcount[chan] = -1;
            } else {
              --loopcount[chan];
              pos = labelpos[chan];
            }
          }
          break;
        }
        case 0x70:
          if (returnpos != -1) pos = returnpos, returnpos = -1;
          break;
        default: break;
      }
    }
    if (stop) break;
    ub = AT(pos);
    ++pos;
  }
  static const uint8_t end[3] = {0xFF, 0x2F, 0x00};
  event(&out, &delta, end, 3);
  uint32_t tracklen = (uint32_t)(out.len - 22);
  for (int i = 0; i < 4; ++i) out.data[18 + i] = (uint8_t)(tracklen >> (24 - 8 * i));

#ifdef MINIMAL_DURABLE
  return write_durably(argv[2], &out);
#else
  remove(argv[2]); /* as the converter does: a fresh file, not a truncated one */
  FILE *o = fopen(argv[2], "wb");
  if (!o) return 0;
  if (fwrite(out.data, 1, out.len, o) != out.len || fclose(o) != 0) {
    fputs("ERROR: file I/O error\n", stdout);
    return 1;
  }
  return 0;
#endif
}
