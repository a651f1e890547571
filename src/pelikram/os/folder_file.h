// Writing a file inside a folder under a name that comes from outside input
// (a lump of an archive being extracted), so that nothing outside the folder
// can be reached.
//
// The folder is opened once; the new file is made in it relative to that
// descriptor under a temporary, unpredictable name (O_EXCL, never through a
// link) and renamed over NAME when complete. Whatever NAME is meanwhile (a
// file, a symbolic link planted there, a special file) is replaced by the
// rename and never followed or written through; a folder at NAME is refused.
// A failure before the rename removes the temporary file and leaves NAME as
// it was. Nothing is forced to the disk: the source of the data (the
// archive) still holds it.
//
// Thread safety: one FolderFile belongs to one thread; any number may run at
// once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace pk {

class FolderFile {
 public:
  FolderFile() = default;
  // Abandons a file that was neither committed nor abandoned.
  ~FolderFile();
  FolderFile(const FolderFile&) = delete;
  FolderFile& operator=(const FolderFile&) = delete;

  // Starts writing NAME (a plain name: no "/", not "." or "..") in the
  // folder FOLDER ("" is the current one). 0, or an errno value: EINVAL for
  // a name that is no plain name, ENOTDIR or ENOENT for the folder, EISDIR
  // when NAME is a folder, or why the temporary file could not be made.
  int open(const std::string& folder, const std::string& name);
  // Writes all LEN bytes; 0 or an errno value (also kept for commit).
  int write(const void* data, size_t len);
  // A new stdio stream ("wb") on the file being written; null with errno
  // set on failure. The caller closes it with fclose before commit and
  // checks that close: a failed flush there is a failed write.
  FILE* open_stream();
  // Closes and renames the file over NAME. 0, or an errno value (the first
  // failed write, or the failing step): the file is then abandoned.
  int commit();
  // Closes and removes the temporary file; NAME stays as it was.
  void abandon();

 private:
  int dir_ = -1;
  int fd_ = -1;
  int error_ = 0;
  std::string name_;
  std::string temp_;
};

}  // namespace pk
