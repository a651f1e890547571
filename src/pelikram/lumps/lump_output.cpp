// Writing a lump out to a file in its folder.
#include "pelikram/lumps/lump_output_internal.h"

#include <cerrno>
#include <cstring>

#include "pelikram/files/filelayer.h"
#include "pelikram/files/notices.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/lumpname.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// Opens a slot on the stream handed over as the open's argument.
int adopt_stream(RtFile* f, const char*, size_t) {
  return rt_dev_file_adopt(f, static_cast<FILE*>(f->open_arg));
}

}  // namespace

std::string LumpOutput::open(const std::string& DESTFILE) {
  abandon();
  if (FnOpenCallback filter = get_OPEN_hook()) {
    FilterActionEnum answer = filter(DESTFILE, 1, lump_writes_allowed() ? 1 : 0);
    if (answer == DENY || answer == HIDE) return "the open filter refuses it";
    hooked_ = answer == HOOK;
  }
  close_lazy_files();
  // The folder ends at the last separator the system knows: "/" here, "/"
  // or "\\" on Windows (where the folder given may use either).
  const size_t sep = DESTFILE.find_last_of(SLASH == '\\' ? "/\\" : "/");
  const std::string folder = sep == std::string::npos ? "" : DESTFILE.substr(0, sep == 0 ? 1 : sep);
  const std::string name = sep == std::string::npos ? DESTFILE : DESTFILE.substr(sep + 1);
  // Windows would change such a name or send the bytes elsewhere (a
  // device, a stream of another file); every caller has checked it before.
  if (SLASH == '\\' && !lump_name_extractable(name)) return strerror(EINVAL);
  if (int err = file_.open_in_folder(folder, name)) return strerror(err);
  FILE* stream = file_.open_stream();
  if (!stream) {
    const int err = errno;
    file_.abandon();
    return strerror(err);
  }
  RtIoLock lock(rt_io_mutex());
  const int n = rt_file_free();
  if (!n) fclose(stream);
  if (!n || rt_file_open_slot(n, DESTFILE, RtMode::Binary, RtAccess::Write, RtEncoding::Ascii,
                              adopt_stream, stream) != 0) {
    file_.abandon();
    return "no free file number";
  }
  fnum_ = n;
  dest_ = DESTFILE;
  return "";
}

std::string LumpOutput::commit() {
  if (!fnum_) return strerror(EBADF);
  const int closed = rt_file_close(fnum_);
  fnum_ = 0;
  if (closed != 0) {
    file_.abandon();
    return "its bytes could not be written";
  }
  if (int err = file_.commit()) return strerror(err);
  if (hooked_) send_lump_modified_msg(dest_);
  return "";
}

void LumpOutput::abandon() {
  if (fnum_) rt_file_close(fnum_);
  fnum_ = 0;
  file_.abandon();
}

}  // namespace pk
