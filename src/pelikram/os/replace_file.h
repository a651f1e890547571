// Replacing a file in one step.
//
// A FileReplacement writes the new contents of a file into a temporary file
// beside it (made with O_EXCL under an unpredictable name, so nothing
// planted at a guessed name can redirect the write), puts them on the disk,
// renames the temporary file over the target and puts the folder on the
// disk. Readers see the old file or the new one, never a part of either; a
// failure anywhere before the rename (a full disk, a failed flush or close)
// leaves the old file byte-identical and removes the temporary file.
//
// - A target that is a symbolic link is replaced at the link's destination;
//   the link stays (a dangling link is replaced itself).
// - A target that is not a regular file (a device such as /dev/full, a FIFO)
//   is written in place: a rename would put a regular file where the device
//   node was.
// - A regular target in a folder the caller may not write to (no temporary
//   file can be made beside it) is written in place too, truncated first:
//   the one case in which a failed write loses the old bytes. On Windows
//   the same holds for a target so near the path limit (259 characters in
//   full) that no temporary name beside it fits, and such a target is made
//   in place when missing; a nearly as long one gets a shorter temporary
//   name ("." and eight random characters) instead of one naming it.
// - A read-only target (owner write bit clear) is refused with EACCES and a
//   folder with EISDIR, whoever the caller is (root included).
// - The new file keeps the old one's permission bits (and owner, where the
//   caller may set it); a new file gets 0666 less the umask, as an open
//   would make it.
// - Temporary files that an unfinished replacement holds when the process
//   exits (a run-time error ends it) are removed at exit, and when SIGINT,
//   SIGTERM or SIGHUP (on Windows the console's Ctrl+C and close events)
//   ends it (pending_removal.h).
//
// open_in_folder() is the form for a name that comes from outside input (a
// lump of an archive being extracted): everything happens relative to the
// folder's descriptor (on Windows its handle, and the temporary file is
// renamed and removed by its own handle), so nothing outside the folder
// can be reached, and
// whatever the name holds meanwhile (a file, a link planted there, a special
// file) is replaced by the rename, never followed or written through. It
// puts nothing on the disk: its source (the archive) still holds the data,
// and a sync per file would cost far more than the copy.
//
// Writing: write() for bytes in hand, or open_stream() for a stdio stream
// on the same file (close it before commit). The first failed write() is
// kept, and commit() then abandons and answers it.
//
// Thread safety: one replacement is used by one thread at a time; any
// number of replacements may run on different threads at once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace pk {

class FileReplacement {
 public:
  FileReplacement() = default;
  // Abandons a replacement that was neither committed nor abandoned.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Starts replacing TARGET (an unfinished replacement is abandoned first).
  // 0, or an errno value: EINVAL for an empty name or one holding a zero
  // byte, EISDIR, EACCES for a read-only target, or why the temporary file
  // (or, in place, the target) could not be opened. Without
  // MAY_WRITE_IN_PLACE a target that would be written in place is refused
  // instead: EINVAL for a special file, ENAMETOOLONG where no temporary
  // name fits (Windows), the temporary file's error else.
  int open(const std::string& target, bool may_write_in_place = true);

  // Starts writing NAME, a plain name (no "/", not "." or ".."), inside the
  // folder FOLDER ("" is the current one), as described above. 0, or an
  // errno value: EINVAL for a name that is no plain name, ENOTDIR or ENOENT
  // for the folder, EISDIR when NAME is a folder, ENAMETOOLONG where no
  // temporary name beside it fits the path limit (Windows), or why the
  // temporary file could not be made.
  int open_in_folder(const std::string& folder, const std::string& name);

  // The descriptor written to (the temporary file, or the target in
  // place); -1 when no replacement is open. Owned by the replacement.
  int fd() const { return fd_; }

  // Writes all LEN bytes; 0 or an errno value (also kept for commit).
  int write(const void* data, size_t len);

  // A new stdio stream ("wb") on a duplicate of fd(); null with errno set
  // on failure. The caller closes it with fclose before commit and checks
  // that close: a failed flush there is a failed write.
  FILE* open_stream();

  // Flushes the data to the disk, closes, renames over the target and
  // flushes the folder. 0, or an errno value (the first failed write, or
  // the failing step): the replacement is then abandoned and the target
  // untouched, except when written in place.
  int commit();

  // Closes and removes the temporary file; the target stays as it was.
  // Does nothing when no replacement is open.
  void abandon();

  // True while writing straight into the target (see above).
  bool in_place() const { return fd_ >= 0 && temp_.empty(); }
  // The file being replaced: the target, or its link's destination.
  const std::string& target() const { return target_; }

 private:
  int open_in_place(bool truncate);
  int start_temp(const std::string& prefix);
  // The temporary file's path as recorded for removal at exit.
  std::string held_path() const;
  // Renames the temporary file over the target (and, in the path form,
  // puts that on the disk); 0 or an errno value.
  int rename_into_place();

  int fd_ = -1;
  int error_ = 0;
  // In open_in_folder's form: the folder, open (POSIX: dir_; Windows:
  // dir_handle_, with the temporary file's own handle in temp_handle_), and
  // the target's name in it; temp_ is then a name in that folder too (on
  // Windows its path, for the record of temporary files).
  bool in_folder_ = false;
  int dir_ = -1;
  void* dir_handle_ = nullptr;
  void* temp_handle_ = nullptr;
  std::string name_;
  std::string target_;
  std::string temp_;
};

}  // namespace pk
