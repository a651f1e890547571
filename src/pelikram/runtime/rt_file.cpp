// Numbered files over C streams: slots, the plain and encoding-aware
// operation tables, and the raw and checked calls.
#include "pelikram/runtime/rt_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_sys.h"
#include "pelikram/runtime/rt_utf8.h"

namespace pk {

// Slots are made when first used and kept: a program pays at start-up for
// none of the 255, and the byte reads find a slot with one load.
constinit RtFile* rt_file_slots[RT_FILE_MAX + 1] = {};

namespace {

// The state of the I/O lock. Constant-initialised and trivially destroyed,
// so files can be used from static constructors and destructors and from
// other threads until the very end.
struct IoLockState {
  RtMutex mutex;
  std::atomic<const void*> owner{nullptr};
  int depth = 0;
  bool real = false;  // the mutex was really taken
};
static_assert(std::is_trivially_destructible_v<IoLockState>);
constinit IoLockState g_io;
constinit RtIoMutex g_io_mutex;

// A per-thread address identifies the calling thread.
const void* this_thread_id() {
  static thread_local char marker;
  return &marker;
}

// The last operation on a stream. OP_UNSYNCED: the stream stands past
// `pos` (read-ahead bytes were given back), so the next operation seeks.
enum LastOp { OP_NONE = 0, OP_READ = 1, OP_WRITE = 2, OP_UNSYNCED = 3 };

// ISO C wants a seek between a write and a read on one stream (and back).
int prepare(RtFile* f, int op) {
  if (f->last_op != OP_NONE && f->last_op != op) {
    if (fseeko(f->stream, f->pos, SEEK_SET) != 0) return RTERR_FILE_IO;
  }
  f->last_op = op;
  return 0;
}

const char* fopen_mode(RtMode mode, RtAccess access) {
  // A text file forced read-only (a protected hooked file) must not be
  // created or truncated by its open.
  if (access == RtAccess::Read && mode != RtMode::Binary) return "re";
  switch (mode) {
    case RtMode::Input: return "re";
    case RtMode::Output: return "we";
    case RtMode::Append: return "ae";
    case RtMode::Binary: break;
  }
  switch (access) {
    case RtAccess::Read: return "rbe";
    case RtAccess::Write: return "wbe";
    default: return "r+be";
  }
}

// fopen that refuses directories, which stdio opens happily for reading.
FILE* open_stream(const char* name, const char* mode) {
  FILE* fp = rt_fopen(name, mode);
  if (!fp) return nullptr;
  if (rt_stream_is_directory(fp)) {
    fclose(fp);
    errno = EISDIR;
    return nullptr;
  }
  return fp;
}

int open_stream_for(RtFile* f, const char* filename) {
  const char* mode = fopen_mode(f->mode, f->access);
  FILE* fp = open_stream(filename, mode);
  bool binary_rw = f->mode == RtMode::Binary &&
                   (f->access == RtAccess::Default || f->access == RtAccess::ReadWrite ||
                    f->access == RtAccess::Any);
  if (!fp && binary_rw && errno == ENOENT) fp = open_stream(filename, "w+be");
  if (!fp && f->access == RtAccess::Any) {
    fp = open_stream(filename, "rbe");
    if (fp) f->access = RtAccess::Read;
  }
  if (!fp) return RTERR_FILE_NOT_FOUND;
  f->stream = fp;
  f->pos = 0;
  if (f->mode == RtMode::Append) {
    fseeko(fp, 0, SEEK_END);
    f->pos = ftello(fp);
  }
  f->last_op = OP_NONE;
  return 0;
}

// ---- the read-ahead window of plain binary reads ----

// Bytes fetched per refill. One window per slot, in static storage: only
// the pages of slots that are really read from are ever touched.
constexpr size_t kAhead = 8192;
uint8_t g_ahead_buf[RT_FILE_MAX + 1][kAhead];

int op_eof(RtFile* f);
int op_seek(RtFile* f, int64_t pos);
int op_read(RtFile* f, void* buf, size_t* len);

bool readable(const RtFile* f) {
  return f->access != RtAccess::Write && f->mode != RtMode::Output && f->mode != RtMode::Append;
}

// Only files read through the plain operations get a window, so that a
// replaced read, seek or end-of-file test (a hook, an injected failure)
// still sees every read.
bool windowed(const RtFile* f) {
  return f->ops->read == op_read && f->ops->eof == op_eof && f->ops->seek == op_seek &&
         readable(f);
}

// Gives the unread part of the window back: the stream then stands past
// `pos`, and the next operation seeks (see prepare).
void drop_window(RtFile* f) {
  if (f->ahead != f->ahead_end) f->last_op = OP_UNSYNCED;
  f->ahead = f->ahead_end = nullptr;
}

// Fills an empty window from `pos` on; at the end of the file it stays
// empty. Answers an error code.
int refill(RtFile* f) {
  f->ahead = f->ahead_end = nullptr;
  if (prepare(f, OP_READ)) return RTERR_FILE_IO;
  uint8_t* buf = g_ahead_buf[f->fnum];
  size_t got = rt_fread_unlocked(buf, 1, kAhead, f->stream);
  bool err = rt_ferror_unlocked(f->stream);
  rt_clearerr_unlocked(f->stream);
  if (err) {
    f->last_op = OP_UNSYNCED;  // how far the stream got is unknown
    return RTERR_FILE_IO;
  }
  f->ahead = buf;
  f->ahead_end = buf + got;
  return 0;
}

// Moves to `pos` inside the window when it holds that byte.
bool move_in_window(RtFile* f, int64_t pos) {
  if (!f->ahead) return false;
  const uint8_t* buf = g_ahead_buf[f->fnum];
  int64_t start = f->pos - (f->ahead - buf);
  if (pos < start || pos >= start + (f->ahead_end - buf)) return false;
  f->ahead = buf + (pos - start);
  f->pos = pos;
  return true;
}

// The slot of an open file with its window given back, as every operation
// but the byte reads wants it; null when the number is not open.
RtFile* synced_slot(int fnum) {
  RtFile* f = rt_file_slot(fnum);
  if (f) drop_window(f);
  return f;
}

// ---- plain operations ----

int op_eof(RtFile* f) {
  if (prepare(f, OP_READ)) return 1;
  int c = rt_getc_unlocked(f->stream);
  if (c == EOF) {
    rt_clearerr_unlocked(f->stream);
    return 1;
  }
  ungetc(c, f->stream);
  return 0;
}

int op_seek(RtFile* f, int64_t pos) {
  if (pos < 0 || fseeko(f->stream, pos, SEEK_SET) != 0) return RTERR_ILLEGAL_CALL;
  f->pos = pos;
  f->last_op = OP_NONE;
  return 0;
}

int op_tell(RtFile* f, int64_t* pos) {
  *pos = f->pos;
  return 0;
}

int op_read(RtFile* f, void* buf, size_t* len) {
  // A read that fails before the stream is read has read nothing.
  if (!readable(f)) {
    *len = 0;
    return RTERR_ILLEGAL_CALL;
  }
  if (prepare(f, OP_READ)) {
    *len = 0;
    return RTERR_FILE_IO;
  }
  if (*len == 1) {  // byte-by-byte readers are the common case: skip fread
    int c = rt_getc_unlocked(f->stream);
    if (c != EOF) {
      *static_cast<unsigned char*>(buf) = static_cast<unsigned char>(c);
      ++f->pos;
      return 0;
    }
    *len = 0;
    bool err = rt_ferror_unlocked(f->stream);
    rt_clearerr_unlocked(f->stream);
    return err ? RTERR_FILE_IO : 0;
  }
  size_t got = rt_fread_unlocked(buf, 1, *len, f->stream);
  f->pos += static_cast<int64_t>(got);
  *len = got;
  if (rt_ferror_unlocked(f->stream)) {
    rt_clearerr_unlocked(f->stream);
    return RTERR_FILE_IO;
  }
  rt_clearerr_unlocked(f->stream);
  return 0;
}

int op_write(RtFile* f, const void* buf, size_t len) {
  if (f->access == RtAccess::Read || f->mode == RtMode::Input) return RTERR_ILLEGAL_CALL;
  if (prepare(f, OP_WRITE)) return RTERR_FILE_IO;
  size_t put = rt_fwrite_unlocked(buf, 1, len, f->stream);
  f->pos += static_cast<int64_t>(put);
  if (put != len) {
    rt_clearerr_unlocked(f->stream);
    return RTERR_FILE_IO;
  }
  return 0;
}

int op_lock_range(RtFile* f, int64_t pos, int64_t size, char kind) {
  if (f->last_op == OP_WRITE && fflush(f->stream) != 0) return RTERR_FILE_IO;
  return rt_stream_lock(f->stream, pos, size, kind) == 0 ? 0 : RTERR_FILE_IO;
}

int op_lock(RtFile* f, int64_t pos, int64_t size) {
  bool read_only = f->access == RtAccess::Read || f->mode == RtMode::Input;
  return op_lock_range(f, pos, size, read_only ? 'r' : 'w');
}

int op_unlock(RtFile* f, int64_t pos, int64_t size) {
  return op_lock_range(f, pos, size, 'u');
}

int op_readline(RtFile* f, std::string* line) {
  line->clear();
  if (prepare(f, OP_READ)) return RTERR_FILE_IO;
  int c;
  bool any = false;
  while ((c = rt_getc_unlocked(f->stream)) != EOF) {
    any = true;
    ++f->pos;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  bool err = rt_ferror_unlocked(f->stream);
  rt_clearerr_unlocked(f->stream);
  if (err) return RTERR_FILE_IO;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any ? 0 : RTERR_END_OF_FILE;
}

// Plain files hold single-byte text: wide characters above 255 become '?'.
int op_write_wstr(RtFile* f, const wchar_t* buf, size_t len) {
  std::string narrow(len, '?');
  for (size_t i = 0; i < len; ++i)
    if (static_cast<uint32_t>(buf[i]) < 256) narrow[i] = static_cast<char>(buf[i]);
  return f->ops->write(f, narrow.data(), narrow.size());
}

int op_read_wstr(RtFile* f, std::wstring* out, size_t max_chars) {
  std::string bytes(max_chars, '\0');
  size_t len = max_chars;
  int err = f->ops->read(f, bytes.data(), &len);
  out->assign(len, L'\0');
  for (size_t i = 0; i < len; ++i) (*out)[i] = static_cast<unsigned char>(bytes[i]);
  return err;
}

int op_readline_wstr(RtFile* f, std::wstring* line) {
  std::string narrow;
  int err = f->ops->readline(f, &narrow);
  line->assign(narrow.size(), L'\0');
  for (size_t i = 0; i < narrow.size(); ++i) (*line)[i] = static_cast<unsigned char>(narrow[i]);
  return err;
}

int op_set_width(RtFile* f, int width) {
  f->width = width;
  return 0;
}

int op_flush(RtFile* f) { return fflush(f->stream) == 0 ? 0 : RTERR_FILE_IO; }

// ---- encoded text files ----
//
// Writing: every character is written as a Unicode scalar value; one that
// is not (a surrogate, anything above U+10FFFF) is written as U+FFFD, so
// the library never writes text that its own readers would refuse.
//
// Reading: ill-formed input never stops a read. Each maximal subpart of an
// ill-formed UTF-8 sequence becomes one U+FFFD (the codec's rule); in
// UTF-16 a lone surrogate, and in UTF-32 a unit that is no scalar value,
// becomes U+FFFD; a unit cut off by the end of the file becomes U+FFFD.

void encode_char(RtEncoding e, uint32_t c, std::string* out) {
  c = utf8_scalar(c);
  if (e == RtEncoding::Utf8) {
    unsigned char bytes[4];
    out->append(reinterpret_cast<const char*>(bytes),
                static_cast<size_t>(utf8_encode_char(bytes, c)));
  } else if (e == RtEncoding::Utf16) {
    auto unit = [out](uint32_t u) {
      out->push_back(static_cast<char>(u & 0xFF));
      out->push_back(static_cast<char>(u >> 8));
    };
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 | (c >> 10));
      unit(0xDC00 | (c & 0x3FF));
    } else {
      unit(c);
    }
  } else {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  }
}

int encod_write_units(RtFile* f, const std::string& bytes) {
  return op_write(f, bytes.data(), bytes.size());
}

int encod_write(RtFile* f, const void* buf, size_t len) {
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  for (size_t i = 0; i < len; ++i) encode_char(f->encoding, p[i], &out);
  return encod_write_units(f, out);
}

int encod_write_wstr(RtFile* f, const wchar_t* buf, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = static_cast<uint32_t>(buf[i]);
    // A UTF-16 surrogate pair is one character (a lone surrogate stays one
    // unit, which the encoder replaces).
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < len &&
        static_cast<uint32_t>(buf[i + 1]) >= 0xDC00 && static_cast<uint32_t>(buf[i + 1]) < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(buf[++i]) - 0xDC00);
    encode_char(f->encoding, c, &out);
  }
  return encod_write_units(f, out);
}

// Reads `n` bytes of one code unit, little-endian; answers how many were
// there (fewer only at the end of the file).
int read_unit(RtFile* f, int n, uint32_t* unit) {
  *unit = 0;
  for (int i = 0; i < n; ++i) {
    int b = rt_getc_unlocked(f->stream);
    if (b == EOF) return i;
    ++f->pos;
    *unit |= static_cast<uint32_t>(b) << (8 * i);
  }
  return n;
}

bool decode_utf16(RtFile* f, uint32_t* c) {
  uint32_t u;
  int got = read_unit(f, 2, &u);
  if (got == 0) return false;
  if (got < 2 || (u >= 0xDC00 && u < 0xE000)) return *c = UNICODE_REPLACEMENT, true;
  if (u < 0xD800 || u >= 0xDC00) return *c = u, true;
  uint32_t lo;
  got = read_unit(f, 2, &lo);
  if (got == 2 && lo >= 0xDC00 && lo < 0xE000) {
    *c = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    return true;
  }
  // A high surrogate on its own: the unit after it is read again next
  // time, unless the stream cannot step back (then both become U+FFFD).
  if (got > 0 && fseeko(f->stream, -got, SEEK_CUR) == 0) f->pos -= got;
  *c = UNICODE_REPLACEMENT;
  return true;
}

bool decode_utf32(RtFile* f, uint32_t* c) {
  uint32_t u;
  int got = read_unit(f, 4, &u);
  if (got == 0) return false;
  *c = got < 4 ? UNICODE_REPLACEMENT : utf8_scalar(u);
  return true;
}

bool decode_utf8(RtFile* f, uint32_t* c) {
  Utf8Decoder decoder;
  for (;;) {
    int b = rt_getc_unlocked(f->stream);
    if (b == EOF) return decoder.finish(c);
    switch (decoder.feed(static_cast<unsigned char>(b), c)) {
      case Utf8Decoder::MORE:
        ++f->pos;
        break;
      case Utf8Decoder::CHAR:
        ++f->pos;
        return true;
      case Utf8Decoder::AGAIN:
        ungetc(b, f->stream);  // it starts the next character
        return true;
    }
  }
}

// Reads one character; false at the end of the file.
bool decode_char(RtFile* f, uint32_t* c) {
  switch (f->encoding) {
    case RtEncoding::Utf16: return decode_utf16(f, c);
    case RtEncoding::Utf32: return decode_utf32(f, c);
    default: return decode_utf8(f, c);
  }
}

// wchar_t holds UTF-32 on POSIX and UTF-16 on Windows, where a character
// beyond the Basic Multilingual Plane takes a surrogate pair.
void push_wide(std::wstring* s, uint32_t c) {
  if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
    c -= 0x10000;
    s->push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    c = 0xDC00 + (c & 0x3FF);
  }
  s->push_back(static_cast<wchar_t>(c));
}

// The characters of one line, without its line end.
int encod_readline_chars(RtFile* f, std::u32string* line) {
  line->clear();
  if (prepare(f, OP_READ)) return RTERR_FILE_IO;
  uint32_t c;
  bool any = false;
  while (decode_char(f, &c)) {
    any = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  rt_clearerr_unlocked(f->stream);
  if (!line->empty() && line->back() == U'\r') line->pop_back();
  return any ? 0 : RTERR_END_OF_FILE;
}

int encod_readline_wstr(RtFile* f, std::wstring* line) {
  std::u32string chars;
  int err = encod_readline_chars(f, &chars);
  line->clear();
  for (char32_t c : chars) push_wide(line, c);
  return err;
}

int encod_readline(RtFile* f, std::string* line) {
  std::u32string chars;
  int err = encod_readline_chars(f, &chars);
  line->assign(chars.size(), '?');
  for (size_t i = 0; i < chars.size(); ++i)
    if (chars[i] < 256) (*line)[i] = static_cast<char>(chars[i]);
  return err;
}

int encod_read_wstr(RtFile* f, std::wstring* out, size_t max_chars) {
  out->clear();
  if (prepare(f, OP_READ)) return RTERR_FILE_IO;
  uint32_t c;
  while (out->size() < max_chars && decode_char(f, &c)) push_wide(out, c);
  rt_clearerr_unlocked(f->stream);
  return 0;
}

const char* bom_of(RtEncoding e, size_t* len) {
  switch (e) {
    case RtEncoding::Utf8: *len = 3; return "\xEF\xBB\xBF";
    case RtEncoding::Utf16: *len = 2; return "\xFF\xFE";
    case RtEncoding::Utf32: *len = 4; return "\xFF\xFE\x00\x00";
    default: *len = 0; return "";
  }
}

// Reading skips a byte-order mark; writing a new file starts with one.
void handle_bom(RtFile* f) {
  size_t len;
  const char* bom = bom_of(f->encoding, &len);
  if (f->mode == RtMode::Input) {
    char head[4] = {};
    size_t got = rt_fread_unlocked(head, 1, len, f->stream);
    if (got == len && memcmp(head, bom, len) == 0) {
      f->pos = static_cast<int64_t>(len);
    } else {
      fseeko(f->stream, 0, SEEK_SET);
      f->pos = 0;
    }
    rt_clearerr_unlocked(f->stream);
  } else if (f->pos == 0) {
    op_write(f, bom, len);
  }
}

}  // namespace

RtFileOps rt_file_ops = {
    op_eof,        rt_dev_file_close, op_seek,  op_tell,   op_read,
    op_read_wstr,  op_write,          op_write_wstr, op_lock, op_unlock,
    op_readline,   op_readline_wstr,  op_set_width,  op_flush,
};

RtFileOps rt_file_ops_encod = {
    op_eof,          rt_dev_file_close, op_seek,         op_tell,  nullptr,
    encod_read_wstr, encod_write,       encod_write_wstr, op_lock, op_unlock,
    encod_readline,  encod_readline_wstr, op_set_width,  op_flush,
};

void RtIoMutex::lock() {
  const void* me = this_thread_id();
  if (g_io.owner.load(std::memory_order_relaxed) == me) {
    ++g_io.depth;
    return;
  }
  // A process with one thread cannot race: skip the atomic operations, as
  // stdio does. (A thread must not be started while this lock is held.)
  bool real = !rt_single_threaded();
  if (real) g_io.mutex.lock();
  g_io.real = real;
  g_io.owner.store(me, std::memory_order_relaxed);
  g_io.depth = 1;
}

// Work that waits for this thread to let go of the I/O lock. The flag is
// what the hot path reads; the list is only touched when it is set. The
// list lives on the heap and a thread keeps only a plain pointer to it:
// mingw-w64's threads library may free a thread's storage before it runs
// the destructors of what lives there, so nothing with a destructor may
// be thread_local. The list is empty and freed whenever the lock is let go.
using DeferredList = std::vector<std::function<void()>>;
static thread_local bool t_has_deferred = false;
static thread_local DeferredList* t_deferred = nullptr;

static void run_deferred() {
  while (t_has_deferred) {
    std::unique_ptr<DeferredList> work(t_deferred);
    t_deferred = nullptr;
    t_has_deferred = false;
    for (auto& fn : *work) fn();  // may take the lock and defer again
  }
}

void RtIoMutex::unlock() {
  if (--g_io.depth == 0) {
    g_io.owner.store(nullptr, std::memory_order_relaxed);
    if (g_io.real) g_io.mutex.unlock();
    if (t_has_deferred) run_deferred();
  }
}

void rt_io_defer(std::function<void()> fn) {
  if (g_io.owner.load(std::memory_order_relaxed) != this_thread_id()) {
    fn();
    return;
  }
  if (!t_deferred) t_deferred = new DeferredList;
  t_deferred->push_back(std::move(fn));
  t_has_deferred = true;
}

RtIoMutex& rt_io_mutex() { return g_io_mutex; }

int rt_dev_file_open(RtFile* f, const char* filename, size_t) {
  int err = open_stream_for(f, filename);
  if (err) return err;
  f->ops = &rt_file_ops;
  return 0;
}

int rt_dev_file_open_encod(RtFile* f, const char* filename, size_t len) {
  if (f->encoding == RtEncoding::Ascii || f->mode == RtMode::Binary)
    return rt_dev_file_open(f, filename, len);
  int err = open_stream_for(f, filename);
  if (err) return err;
  f->ops = &rt_file_ops_encod;
  handle_bom(f);
  return 0;
}

int rt_dev_file_adopt(RtFile* f, FILE* stream) {
  f->stream = stream;
  f->pos = 0;
  f->last_op = OP_NONE;
  f->ops = &rt_file_ops;
  return 0;
}

int rt_dev_file_close(RtFile* f) {
  if (!f->stream) return 0;
  int r = fclose(f->stream);
  f->stream = nullptr;
  return r == 0 ? 0 : RTERR_FILE_IO;
}

RtFile* rt_file_slot_raw(int fnum) {
  if (fnum < 0 || fnum > RT_FILE_MAX) return nullptr;
  RtIoLock lock(rt_io_mutex());
  if (!rt_file_slots[fnum]) rt_file_slots[fnum] = new RtFile;  // kept for good
  return rt_file_slots[fnum];
}

RtFile* rt_file_slot(int fnum) {
  if (fnum < 1 || fnum > RT_FILE_MAX) return nullptr;
  RtFile* f = rt_file_slots[fnum];
  return f && f->ops ? f : nullptr;
}

int rt_file_free() {
  for (int i = 1; i <= RT_FILE_MAX; ++i)
    if (!rt_file_slots[i] || !rt_file_slots[i]->ops) return i;
  return 0;
}

int rt_file_open_slot(int fnum, const std::string& filename, RtMode mode, RtAccess access,
                      RtEncoding encoding, RtOpenFn open_fn, void* open_arg) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = rt_file_slot_raw(fnum);
  if (!f || fnum == 0 || f->ops) return RTERR_ILLEGAL_CALL;
  *f = RtFile{};
  f->fnum = fnum;
  f->mode = mode;
  f->access = access;
  f->encoding = encoding;
  f->name = filename;
  f->open_arg = open_arg;
  if (filename.empty() || has_nul(filename) ||
      open_fn(f, filename.c_str(), filename.size()) != 0 || !f->ops) {
    if (f->stream) fclose(f->stream);
    *f = RtFile{};
    return RTERR_FILE_NOT_FOUND;
  }
  f->open_arg = nullptr;
  return 0;
}

int rt_file_open(const std::string& filename, RtMode mode, RtAccess access, int* fnum,
                 RtEncoding encoding) {
  RtIoLock lock(rt_io_mutex());
  *fnum = 0;
  int n = rt_file_free();
  if (!n) return RTERR_ILLEGAL_CALL;
  int err = rt_file_open_slot(n, filename, mode, access, encoding,
                              encoding == RtEncoding::Ascii ? rt_dev_file_open
                                                            : rt_dev_file_open_encod);
  if (!err) *fnum = n;
  return err;
}

int rt_file_close(int fnum) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f) return RTERR_ILLEGAL_CALL;
  int err = f->ops->close ? f->ops->close(f) : rt_dev_file_close(f);
  if (f->stream) fclose(f->stream);  // a close operation that left the stream open
  *f = RtFile{};
  return err;
}

int rt_file_seek(int fnum, int64_t pos1) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = rt_file_slot(fnum);
  if (!f || !f->ops->seek || pos1 < 1) return RTERR_ILLEGAL_CALL;
  if (windowed(f) && move_in_window(f, pos1 - 1)) return 0;
  drop_window(f);
  if (pos1 - 1 == f->pos && (f->last_op == OP_NONE || f->last_op == OP_READ)) return 0;
  return f->ops->seek(f, pos1 - 1);
}

int rt_file_get(int fnum, int64_t pos1, void* buf, size_t len, size_t* got) {
  RtIoLock lock(rt_io_mutex());
  if (got) *got = 0;
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->read || pos1 < 0) return RTERR_ILLEGAL_CALL;
  if (pos1 > 0 && (pos1 - 1 != f->pos || f->last_op == OP_WRITE)) {
    int err = f->ops->seek(f, pos1 - 1);
    if (err) return err;
  }
  size_t n = len;
  int err = f->ops->read(f, buf, &n);
  if (n < len) memset(static_cast<char*>(buf) + n, 0, len - n);
  if (got) *got = n;
  return err;
}

int rt_file_get_byte(int fnum, int64_t pos1, uint8_t* out) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = rt_file_slot(fnum);
  if (!f || pos1 < 0 || !windowed(f)) {
    if (f) drop_window(f);
    return rt_file_get(fnum, pos1, out, 1);
  }
  int64_t want = pos1 == 0 ? f->pos : pos1 - 1;
  if (want != f->pos && !move_in_window(f, want)) {
    drop_window(f);
    if (int err = f->ops->seek(f, want)) return err;
  }
  if (f->ahead == f->ahead_end) {
    if (int err = refill(f)) return err;
  }
  if (f->ahead == f->ahead_end) {
    *out = 0;  // past the end
    return 0;
  }
  *out = *f->ahead++;
  ++f->pos;
  return 0;
}

int rt_file_put(int fnum, int64_t pos1, const void* buf, size_t len) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->write || pos1 < 0) return RTERR_ILLEGAL_CALL;
  if (pos1 > 0 && (pos1 - 1 != f->pos || f->last_op == OP_READ)) {
    int err = f->ops->seek(f, pos1 - 1);
    if (err) return err;
  }
  return f->ops->write(f, buf, len);
}

int rt_file_flush(int fnum) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->flush) return RTERR_ILLEGAL_CALL;
  return f->ops->flush(f);
}

int rt_file_lock(int fnum, int64_t pos1, int64_t size) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->lock || pos1 < 1) return RTERR_ILLEGAL_CALL;
  return f->ops->lock(f, pos1 - 1, size);
}

int rt_file_unlock(int fnum, int64_t pos1, int64_t size) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->unlock || pos1 < 1) return RTERR_ILLEGAL_CALL;
  return f->ops->unlock(f, pos1 - 1, size);
}

int rt_file_line_input(int fnum, std::string* line) {
  RtIoLock lock(rt_io_mutex());
  line->clear();
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->readline) return RTERR_ILLEGAL_CALL;
  return f->ops->readline(f, line);
}

int rt_file_print(int fnum, const std::string& text, bool newline) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->write) return RTERR_ILLEGAL_CALL;
  int err = f->ops->write(f, text.data(), text.size());
  if (!err && newline) err = f->ops->write(f, "\n", 1);
  return err;
}

int rt_file_set_width(int fnum, int width) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->set_width) return RTERR_ILLEGAL_CALL;
  return f->ops->set_width(f, width);
}

int rt_file_wread(int fnum, std::wstring* out, size_t max_chars) {
  RtIoLock lock(rt_io_mutex());
  out->clear();
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->read_wstr) return RTERR_ILLEGAL_CALL;
  return f->ops->read_wstr(f, out, max_chars);
}

int rt_file_wwrite(int fnum, const std::wstring& text) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->write_wstr) return RTERR_ILLEGAL_CALL;
  return f->ops->write_wstr(f, text.data(), text.size());
}

int rt_file_wline_input(int fnum, std::wstring* line) {
  RtIoLock lock(rt_io_mutex());
  line->clear();
  RtFile* f = synced_slot(fnum);
  if (!f || !f->ops->readline_wstr) return RTERR_ILLEGAL_CALL;
  return f->ops->readline_wstr(f, line);
}

// ---- checked calls ----

int64_t file_read_pieces(int from, int64_t from_pos1, int64_t size,
                         const std::function<void(const void* data, size_t len)>& put,
                         SourceLoc loc) {
  char buf[32768];
  int64_t copied = 0;
  while (size < 0 || copied < size) {
    const size_t want =
        size < 0 ? sizeof buf : static_cast<size_t>(std::min<int64_t>(size - copied, sizeof buf));
    size_t got = 0;
    file_get(from, from_pos1, buf, want, &got, loc);
    if (got) put(buf, got);
    copied += static_cast<int64_t>(got);
    if (got < want) break;
    from_pos1 = 0;  // on from where the last piece ended
  }
  return copied;
}

int64_t file_copy(int from, int64_t from_pos1, int to, int64_t to_pos1, int64_t size,
                  SourceLoc loc) {
  return file_read_pieces(
      from, from_pos1, size,
      [&](const void* data, size_t len) {
        file_put(to, to_pos1, data, len, loc);
        to_pos1 = 0;
      },
      loc);
}

void file_get(int fnum, int64_t pos1, void* buf, size_t len, size_t* got,
              SourceLoc loc) {
  if (int err = rt_file_get(fnum, pos1, buf, len, got)) rt_raise(err, loc);
}

uint8_t file_get_byte_slow_path(int fnum, int64_t pos1, SourceLoc loc) {
  uint8_t b = 0;
  if (int err = rt_file_get_byte(fnum, pos1, &b)) rt_raise(err, loc);
  return b;
}

void file_put(int fnum, int64_t pos1, const void* buf, size_t len, SourceLoc loc) {
  if (int err = rt_file_put(fnum, pos1, buf, len)) rt_raise(err, loc);
}

void file_put(int fnum, int64_t pos1, const std::string& bytes, SourceLoc loc) {
  file_put(fnum, pos1, bytes.data(), bytes.size(), loc);
}

void file_seek(int fnum, int64_t pos1, SourceLoc loc) {
  if (int err = rt_file_seek(fnum, pos1)) rt_raise(err, loc);
}

int64_t file_loc(int fnum, SourceLoc loc) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f) rt_raise(RTERR_ILLEGAL_CALL, loc);
  return f->pos;
}

int64_t file_pos(int fnum, SourceLoc loc) { return file_loc(fnum, loc) + 1; }

int64_t file_lof(int fnum, SourceLoc loc) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = synced_slot(fnum);
  if (!f || !f->stream) rt_raise(RTERR_ILLEGAL_CALL, loc);
  if (f->last_op == OP_WRITE) fflush(f->stream);
  const int64_t size = rt_stream_size(f->stream);
  if (size < 0) rt_raise(RTERR_FILE_IO, loc);
  return size;
}

bool file_eof_slow_path(int fnum, SourceLoc loc) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = rt_file_slot(fnum);
  if (!f || !f->ops->eof) rt_raise(RTERR_ILLEGAL_CALL, loc);
  if (f->ahead != f->ahead_end) return false;
  // A failed read ends the file here, as it does for the stream's own test;
  // the read that follows reports it.
  if (windowed(f)) return refill(f) != 0 || f->ahead == f->ahead_end;
  drop_window(f);
  return f->ops->eof(f) != 0;
}

void file_flush(int fnum, SourceLoc loc) {
  if (int err = rt_file_flush(fnum)) rt_raise(err, loc);
}

bool file_line_input(int fnum, std::string* line, SourceLoc loc) {
  int err = rt_file_line_input(fnum, line);
  if (err == RTERR_END_OF_FILE) return false;
  if (err) rt_raise(err, loc);
  return true;
}

void file_print(int fnum, const std::string& text, bool newline, SourceLoc loc) {
  if (int err = rt_file_print(fnum, text, newline)) rt_raise(err, loc);
}

}  // namespace pk
