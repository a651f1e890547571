// OPENFILE, lazy closing, the open filter and the open-file log.
#include "pelikram/files/filelayer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer_internal.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

std::string RECENT_FILES[RECENT_FILES_COUNT];
double RECENT_FILE_TIMES[RECENT_FILES_COUNT];

namespace {

std::unique_ptr<FileInfo> g_openfiles[RT_FILE_MAX + 1];
// The replacements of files opened with REPLACE_FILE, by file number; under
// the open-file table's mutex.
std::unique_ptr<FileReplacement> g_replacements[RT_FILE_MAX + 1];
int g_num_lazy_files = 0;

// Created before main and never destroyed, so files can be closed from
// static destructors and other threads until the very end.
std::mutex& openfiles_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::mutex& recent_files_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::atomic<FnOpenCallback> g_filter{nullptr};
std::atomic<bool> g_allow_lump_writes{true};
std::atomic<bool> g_allow_lazyclose{true};
std::atomic<void*> g_channel{nullptr};
// The notice sender: unless a caller set one, the notice module's, which
// set_OPEN_hook (filelayer_hook.cpp) puts here. Notices only arise with a
// hook installed, and a program that never installs one links neither the
// notices nor the channels under them.
void default_change_notice(const std::string& name);
std::atomic<FnChangeNotice> g_change_notice{default_change_notice};
std::atomic<FnChangeNotice> g_default_notice{nullptr};

void default_change_notice(const std::string& name) {
  if (FnChangeNotice notice = g_default_notice.load()) notice(name);
}

// The I/O layer's own write, before any table entry was replaced.
const decltype(RtFileOps::write) g_plain_write = rt_file_ops.write;

RtFileOps make_lumpfile_hooks() {
  RtFileOps hooks = rt_file_ops;
  hooks.close = file_wrapper_close;
  hooks.write = file_wrapper_write;
  hooks.set_width = nullptr;
  return hooks;
}
RtFileOps lumpfile_hooks = make_lumpfile_hooks();

// Sends the notice once this thread lets go of the I/O lock: a peer that
// stops reading must hold up only the thread that writes to it, never every
// file operation of the process.
void send_change_notice(const std::string& name) {
  if (FnChangeNotice notice = g_change_notice.load()) rt_io_defer([notice, name] { notice(name); });
}

struct Decoded {
  RtMode mode = RtMode::Binary;
  RtAccess access = RtAccess::Default;
  RtEncoding encoding = RtEncoding::Ascii;
};

// Checks the three flag groups; false (after reporting) when one is bad.
bool decode_flags(int32_t openbits, Decoded* d) {
  int32_t for_bits = openbits & FOR_BITMASK;
  int32_t access_bits = openbits & ACCESS_BITMASK;
  int32_t enc_bits = openbits & ENCODING_BITMASK;
  switch (for_bits) {
    case FOR_BINARY:
      switch (access_bits) {
        case 0:
          d->access = RtAccess::Default;
          break;
        case ACCESS_ANY:
          d->access = RtAccess::Any;
          break;
        case ACCESS_READ:
          d->access = RtAccess::Read;
          break;
        case ACCESS_WRITE:
          d->access = RtAccess::Write;
          break;
        case ACCESS_READ_WRITE:
          d->access = RtAccess::ReadWrite;
          break;
        default:
          PK_REPORT(errShowBug, "OPENFILE: bad flags (bad ACCESS): %x", openbits);
          return false;
      }
      break;
    case 0:
    case FOR_INPUT:
    case FOR_OUTPUT:
    case FOR_APPEND:
      if (access_bits) {
        PK_REPORT(errShowBug, "OPENFILE: bad flags (ACCESS_* only valid with FOR_BINARY): %x",
                  openbits);
        return false;
      }
      d->mode = for_bits == FOR_INPUT    ? RtMode::Input
                : for_bits == FOR_OUTPUT ? RtMode::Output
                : for_bits == FOR_APPEND ? RtMode::Append
                                         : RtMode::Binary;
      break;
    default:
      PK_REPORT(errShowBug, "OPENFILE: bad flags (bad FOR): %x", openbits);
      return false;
  }
  if ((openbits & REPLACE_FILE) &&
      !((for_bits == FOR_BINARY && access_bits == ACCESS_WRITE) ||
        (for_bits == FOR_OUTPUT && (enc_bits == 0 || enc_bits == ENCODING_ASCII)))) {
    PK_REPORT(errShowBug, "OPENFILE: bad flags (REPLACE_FILE only valid for writing): %x",
              openbits);
    return false;
  }
  switch (enc_bits) {
    case 0:
    case ENCODING_ASCII:
      d->encoding = RtEncoding::Ascii;
      break;
    case ENCODING_UTF8:
      d->encoding = RtEncoding::Utf8;
      break;
    case ENCODING_UTF16:
      d->encoding = RtEncoding::Utf16;
      break;
    case ENCODING_UTF32:
      d->encoding = RtEncoding::Utf32;
      break;
    default:
      PK_REPORT(errShowBug, "OPENFILE: bad flags (bad ENCODING): %x", openbits);
      return false;
  }
  return true;
}

// What the opener of a replacing file needs.
struct ReplacingOpen {
  FileReplacement* replacement;
  bool hooked;
};

// Opens the replacement of `filename` and hands the slot a stream on it.
int replacing_file_opener(RtFile* f, const char* filename, size_t) {
  auto* how = static_cast<ReplacingOpen*>(f->open_arg);
  if (int err = how->replacement->open(filename)) {
    errno = err;
    return RTERR_FILE_NOT_FOUND;
  }
  FILE* stream = how->replacement->open_stream();
  if (!stream) return RTERR_FILE_NOT_FOUND;
  rt_dev_file_adopt(f, stream);
  if (how->hooked) f->ops = &lumpfile_hooks;
  return 0;
}

// Takes the replacement of `fnum` out of the table (null for other files).
std::unique_ptr<FileReplacement> take_replacement(int fnum) {
  std::lock_guard<std::mutex> lock(openfiles_mutex());
  return std::move(g_replacements[fnum]);
}

bool is_replacing(int fnum) {
  std::lock_guard<std::mutex> lock(openfiles_mutex());
  return g_replacements[fnum] != nullptr;
}

enum class Reuse { None, Reused, Fresh };

// Looks for a lazily closed file of the same name to hand back. Answers
// Reused with `fnum` set, or Fresh when a new file must be opened.
Reuse try_reuse(const std::string& filename, int32_t openbits, int& fnum) {
  int32_t saved = openbits & SAVE_OPENBITS_MASK;
  bool write_access = (openbits & ACCESS_BITMASK) == ACCESS_WRITE;
  int found = 0;
  bool in_use = false, reusable = false;
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    for (int i = 1; i <= RT_FILE_MAX; ++i) {
      FileInfo* info = g_openfiles[i].get();
      if (!info || info->name != filename) continue;
      found = i;
      in_use = info->in_use != 0;
      if (!in_use) {
        // Claim it now: either it is handed back or it is really closed.
        reusable = info->openbits == saved && !write_access;
        info->in_use = 1;
        --g_num_lazy_files;
      }
      break;
    }
  }
  if (!found) return Reuse::Fresh;
  if (in_use) {
    PK_REPORT(errBug, "Opening %s twice! Probably a mistake", filename.c_str());
    return Reuse::Fresh;
  }
  if (reusable) {
    if ((openbits & FOR_BITMASK) == FOR_APPEND || rt_file_seek(found, 1) == 0) {
      fnum = found;
      return Reuse::Reused;
    }
    PK_REPORT(errError, "OPENFILE: couldn't reset file position when reusing open file %s",
              filename.c_str());
  }
  rt_file_close(found);
  return Reuse::Fresh;
}

}  // namespace

int OPENFILE(const std::string& filename, int32_t openbits, int& fnum) {
  fnum = 0;
  if (filename.empty()) {
    PK_REPORT(errBug, "OPENFILE: empty filename");
    return RTERR_ILLEGAL_CALL;
  }
  Decoded d;
  if (!decode_flags(openbits, &d)) return RTERR_ILLEGAL_CALL;

  if (try_reuse(filename, openbits, fnum) == Reuse::Reused) return 0;
  // A lazily closed handle of the file under any spelling would go on
  // reading the replaced one.
  if (openbits & REPLACE_FILE) close_lazy_files();

  bool hooked = false;
  RtOpenFn open_fn = d.encoding == RtEncoding::Ascii ? rt_dev_file_open : rt_dev_file_open_encod;
  if (FnOpenCallback filter = g_filter.load()) {
    bool writes_allowed = g_allow_lump_writes.load();
    int writable = (openbits & 0xCC0000) ? -1 : 0;
    switch (filter(std::string(filename), writable, writes_allowed ? -1 : 0)) {
      case HOOK:
        hooked = true;
        if (!writes_allowed) d.access = RtAccess::Read;
        if (d.encoding != RtEncoding::Ascii) {
          PK_REPORT(errShowBug, "OPENFILE: ENCODING not implemented for hooked files");
          return RTERR_ILLEGAL_CALL;
        }
        open_fn = lump_file_opener;
        break;
      case DONT_HOOK:
        break;
      case DENY:
        return RTERR_ILLEGAL_CALL;
      case HIDE:
        return RTERR_FILE_NOT_FOUND;
      default:
        PK_FATAL(errFatalError, "OPENFILE: Invalid action returned by filter function");
    }
  }

  std::unique_lock<RtIoMutex> io(rt_io_mutex());
  int n = rt_file_free();
  if (!n) {
    io.unlock();
    PK_REPORT(errShowError, "OPENFILE: too many open files");
    return RTERR_ILLEGAL_CALL;
  }
  bool stale;
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    stale = g_openfiles[n] != nullptr;
  }
  if (stale) PK_FATAL(errFatalBug, "OPENFILE: stale entry for free file %d", n);
  errno = 0;
  // A hooked file whose writes are refused is opened for reading: nothing
  // to replace it with.
  std::unique_ptr<FileReplacement> replacement;
  ReplacingOpen how{nullptr, hooked};
  if ((openbits & REPLACE_FILE) && d.access != RtAccess::Read) {
    replacement = std::make_unique<FileReplacement>();
    how.replacement = replacement.get();
    open_fn = replacing_file_opener;
  }
  int err = rt_file_open_slot(n, filename, d.mode, d.access, d.encoding, open_fn, &how);
  if (err) {
    int saved_errno = errno;
    io.unlock();
    const char* why = strerror(saved_errno);
    if (err != RTERR_FILE_NOT_FOUND)
      PK_REPORT(errError, "OPENFILE(%s, 0x%x)=%d: %s", filename.c_str(), openbits, err, why);
    if (openbits & OR_ERROR)
      PK_REPORT(errShowError, "Couldn't open file %s: %s", filename.c_str(), why);
    return err;
  }
  auto info = std::make_unique<FileInfo>();
  info->name = filename;
  info->hooked = hooked;
  info->openbits = openbits & SAVE_OPENBITS_MASK;
  info->in_use = 1;
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    g_openfiles[n] = std::move(info);
    g_replacements[n] = std::move(replacement);
  }
  // From now on every close of a file of this kind passes the wrapper.
  RtFile* slot = rt_file_slot(n);
  if (slot->ops->close == rt_dev_file_close) slot->ops->close = file_wrapper_close;
  io.unlock();
  log_openfile(filename.c_str());
  fnum = n;
  return 0;
}

int lump_file_opener(RtFile* handle, const char* filename, size_t filename_len) {
  int err = rt_dev_file_open(handle, filename, filename_len);
  if (!err) handle->ops = &lumpfile_hooks;
  return err;
}

int file_wrapper_write(RtFile* handle, const void* value, size_t valuelen) {
  const bool allowed = g_allow_lump_writes.load();  // one answer for the whole write
  std::string refused_name;
  bool known;
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    FileInfo* info = g_openfiles[handle->fnum].get();
    known = info != nullptr;
    if (info && allowed) info->dirty = true;
    if (info && !allowed) {
      if (!info->reported_error) refused_name = info->name;
      info->reported_error = true;
    }
  }
  // Reported with the table unlocked: the fatal path's clean-up may close files.
  if (!known)
    PK_FATAL(errFatalBug, "file_wrapper_write: no entry for hooked file %d", handle->fnum);
  if (allowed) return g_plain_write(handle, value, valuelen);
  if (!refused_name.empty())
    PK_REPORT(errShowBug, "Tried to write to protected file %s", refused_name.c_str());
  return RTERR_ILLEGAL_CALL;
}

int file_wrapper_close(RtFile* handle) {
  std::unique_ptr<FileInfo> entry;
  bool notice = false, lazy = false;
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    FileInfo* info = g_openfiles[handle->fnum].get();
    if (info) {
      notice = info->in_use && info->hooked && info->dirty;
      lazy = !info->in_use;
      if (lazy) --g_num_lazy_files;
      entry = std::move(g_openfiles[handle->fnum]);
    }
  }
  std::unique_ptr<FileReplacement> replacement = take_replacement(handle->fnum);
  if (!entry) return rt_dev_file_close(handle);
  if (lazy) PK_REPORT(errBug, "Double close (close after lazyclose) of %s", entry->name.c_str());
  // A write that failed earlier leaves its mark on the stream even when the
  // close's own flush works: such a file must not replace the old one.
  const bool failed_before = replacement && handle->stream && ferror(handle->stream);
  int err = rt_dev_file_close(handle);
  if (replacement) {
    if (!err && failed_before) err = RTERR_FILE_IO;
    if (!err && replacement->commit() != 0) err = RTERR_FILE_IO;
  }
  // Announced once the new bytes are in the file, where the peer reads them;
  // a replacement that failed changed nothing.
  if (notice && !(replacement && err)) send_change_notice(entry->name);
  // A close that fails is a failed write of the last buffered bytes: the
  // caller hears "file I/O error", not "illegal function call".
  if (err) return err;
  return lazy ? RTERR_ILLEGAL_CALL : 0;
}

int abandon_file(int fnum) {
  if (fnum < 1 || fnum > RT_FILE_MAX) return rt_file_close(fnum);
  // Out of the table first, so that the close does not commit it; alive
  // until the stream is closed, then thrown away.
  std::unique_ptr<FileReplacement> replacement = take_replacement(fnum);
  int err = rt_file_close(fnum);
  if (replacement) replacement->abandon();
  return err;
}

int lazyclose(int fnum) {
  if (!g_allow_lazyclose.load() || fnum < 1 || fnum > RT_FILE_MAX || is_replacing(fnum))
    return rt_file_close(fnum);
  FileInfo copy;
  int lazy_now;
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    FileInfo* info = g_openfiles[fnum].get();
    if (info) copy = *info;
    lazy_now = g_num_lazy_files;
    if (!info) copy.in_use = -1;
  }
  if (copy.in_use == -1) return rt_file_close(fnum);
  if (!copy.in_use) {
    PK_REPORT(errBug, "Double [lazy]close of %s", copy.name.c_str());
    return RTERR_ILLEGAL_CALL;
  }
  if (lazy_now > 3) close_lazy_files();
  bool written =
      (copy.openbits & FOR_BITMASK) != FOR_INPUT && (copy.openbits & ACCESS_BITMASK) != ACCESS_READ;
  if (copy.dirty || (!copy.hooked && written)) rt_file_flush(fnum);
  if (copy.hooked && copy.dirty) send_change_notice(copy.name);
  std::lock_guard<std::mutex> lock(openfiles_mutex());
  if (FileInfo* info = g_openfiles[fnum].get()) {
    info->in_use = 0;
    info->dirty = false;
    ++g_num_lazy_files;
  }
  return 0;
}

void close_lazy_files() {
  {
    std::lock_guard<std::mutex> lock(openfiles_mutex());
    if (g_num_lazy_files == 0) return;
  }
  for (int i = 0; i <= RT_FILE_MAX; ++i) {
    bool claimed = false;
    {
      std::lock_guard<std::mutex> lock(openfiles_mutex());
      FileInfo* info = g_openfiles[i].get();
      if (info && !info->in_use) {
        info->in_use = 1;
        --g_num_lazy_files;
        claimed = true;
      }
    }
    if (claimed) rt_file_close(i);
  }
}

void store_OPEN_hook(FnOpenCallback lumpfile_filter, bool lump_writes_allowed,
                     bool lazyclose_allowed, void* channel, FnChangeNotice default_notice) {
  g_default_notice = default_notice;
  g_filter = lumpfile_filter;
  g_allow_lump_writes = lump_writes_allowed;
  g_allow_lazyclose = lazyclose_allowed;
  g_channel = channel;
}

void clear_OPEN_hook() {
  g_allow_lump_writes = true;
  g_allow_lazyclose = true;
  g_channel = nullptr;
}

FnOpenCallback get_OPEN_hook() { return g_filter.load(); }
bool lump_writes_allowed() { return g_allow_lump_writes.load(); }
bool lazyclose_allowed() { return g_allow_lazyclose.load(); }
void* lump_updates_channel() { return g_channel.load(); }
void set_change_notice_sender(FnChangeNotice sender) { g_change_notice = sender; }

int num_lazy_files() {
  std::lock_guard<std::mutex> lock(openfiles_mutex());
  return g_num_lazy_files;
}

bool get_fileinfo(int fnum, FileInfo* out) {
  if (fnum < 0 || fnum > RT_FILE_MAX) return false;
  std::lock_guard<std::mutex> lock(openfiles_mutex());
  if (!g_openfiles[fnum]) return false;
  *out = *g_openfiles[fnum];
  return true;
}

void dump_openfiles() {
  int count = 0;
  for (int i = 0; i <= RT_FILE_MAX; ++i) {
    FileInfo copy;
    if (!get_fileinfo(i, &copy)) continue;
    ++count;
    PK_REPORT(errDebug, " fnum=%d (%s) hooked=%d dirty=%d error=%d", i, copy.name.c_str(),
              copy.hooked ? 1 : 0, copy.dirty ? 1 : 0, copy.reported_error ? 1 : 0);
  }
  PK_REPORT(errDebug, "%d open OPENFILE files", count);
}

std::string get_fb_filename(int fnum) {
  FileInfo copy;
  if (get_fileinfo(fnum, &copy)) return copy.name;
  return "<Non-OPENFILE file>";
}

const char* trimpath(const char* filename) {
  const char* base = filename;
  for (const char* p = filename; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

bool recent_file_snapshot(int IDX, char* BUF, double* OPENTIME) {
  if (IDX < 0 || IDX >= RECENT_FILES_COUNT) return false;
  // Never waits: a crash handler may run while this thread, or a stopped
  // one, holds the lock. Whoever changes the log holds it, so a copy made
  // under it is whole.
  std::unique_lock<std::mutex> lock(recent_files_mutex(), std::try_to_lock);
  if (!lock.owns_lock() || RECENT_FILES[IDX].empty()) return false;
  const std::string& name = RECENT_FILES[IDX];
  const size_t n = std::min(name.size(), RECENT_FILE_NAME_MAX - 1);
  memcpy(BUF, name.data(), n);
  BUF[n] = '\0';
  if (OPENTIME) *OPENTIME = RECENT_FILE_TIMES[IDX];
  return true;
}

void log_openfile(const char* FILENAME) {
  std::lock_guard<std::mutex> lock(recent_files_mutex());
  double now = rt_timer();
  int oldest = 0;
  double oldest_time = 1e99;
  for (int i = 0; i < RECENT_FILES_COUNT; ++i) {
    if (RECENT_FILES[i] == FILENAME) {
      RECENT_FILE_TIMES[i] = now;
      return;
    }
    if (RECENT_FILE_TIMES[i] < oldest_time) {
      oldest_time = RECENT_FILE_TIMES[i];
      oldest = i;
    }
  }
  RECENT_FILES[oldest] = FILENAME;
  RECENT_FILE_TIMES[oldest] = now;
}

}  // namespace pk
