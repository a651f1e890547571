// File-system queries and actions of the operating-system layer: the type of
// a name, the read-only attribute, copying with replacement, renaming with
// fall-backs, file sizes and directory listings.
//
// Names go to the system as they are: on POSIX "/" is the separator and
// "\" is an ordinary character of a name, on Windows both separate. A file
// is read-only when its owner write bit is clear (on Windows: when it has
// the read-only attribute). Read-only works like the attribute it stands
// for: deleting or replacing a read-only file through these services
// fails, whoever the caller is (root included, whom permission bits alone
// would not stop).
//
// Failures are reported through the reporting layer with the texts given
// below and turned into NO, -1 or a type code; none is fatal.
//
// Thread safety: every call may run on any thread; none keeps state between
// calls. An OsDir is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pk {

// Type codes of get_file_type.
enum FileTypeEnum : int32_t {
  fileTypeNonexistent = 0,
  fileTypeFile = 1,
  fileTypeDirectory = 2,
  fileTypeOther = 3,  // a special file: device, fifo or socket
  fileTypeError = 4,  // the name could not be examined
};

// The type of what FNAME names, following symbolic links. "" counts as a
// directory (the current one). A missing name or a missing directory on the
// way gives fileTypeNonexistent; any other failure logs
// "get_file_type(FNAME): <errno> <error text>" and gives fileTypeError.
FileTypeEnum get_file_type(const std::string& FNAME);

// Clears the read-only attribute (TOWHAT true) or sets it (TOWHAT false),
// keeping every other permission bit. YES on success; NO after logging
// "GetFileAttributes(FNAME) failed: <text>" when FNAME cannot be examined, or
// "SetFileAttributes(FNAME, TOWHAT) failed: <text>" when it cannot be changed
// (TOWHAT as its decimal value).
int32_t setwriteable(const std::string& FNAME, int32_t TOWHAT);

// Copies the regular file SOURCE to DESTINATION, replacing an existing
// DESTINATION (through a symbolic link, the file it leads to). The copy is
// written to a temporary file beside the destination and renamed into place
// once complete, so on any failure the old destination stays as it was and
// no partial file is left. The copy takes the source's permission bits and
// modification time. Fails on a read-only, directory or special destination
// and on a source that is not a regular file. YES on success; NO after
// reporting "copy_file_replacing(SOURCE,DESTINATION) failed: <text>" at
// errError.
int32_t copy_file_replacing(const char* SOURCE, const char* DESTINATION);

// Moves SOURCE to DESTINATION, replacing an existing DESTINATION that is not
// read-only. A move between file systems copies the file (complete and
// closed first) and then deletes the source. Up to four attempts: each
// failed move is reported at errError ("MoveFileEx(SOURCE, DESTINATION)
// failed: <text>") and followed by copy_file_replacing; when that copy works
// " ...copied file instead" is reported and the source deleted (a failure of
// that deletion is reported as " ...but DeleteFile(SOURCE) failed: <text>"
// and still counts as success). Between attempts it waits 50, 200 and 450 ms
// and reports " ...trying again". YES when the file ends up under the new
// name, else NO.
int32_t os_rename(const char* SOURCE, const char* DESTINATION);

// Renames PATH (a file, a folder or a link) to a new name beside it,
// "." + its name + ".old_" + random characters, never over anything that
// exists; the new name in *ASIDE. 0 or an errno value. For making room at a
// name without deleting what was there before its replacement is in place.
int os_move_aside(const std::string& PATH, std::string* ASIDE);

// The size in bytes of the file `filename` (64 bits), or -1 when it cannot
// be opened for reading or is not a regular file.
int64_t get_filesize(const char* filename);

// New string vectors (see containers/vector.h; the caller frees them with
// array_free) of the names in SEARCHDIR that match the wildcard mask NMASK:
// "*" any run of characters, "?" one character, letters without regard to
// case, and "*.*" (or an empty mask) every name. list_files lists everything
// but directories, list_subdirs only directories ("." and ".." never). Names
// starting with "." are hidden and listed only when SHOWHIDDEN is true.
// Sorted by bytes; an unreadable directory gives an empty vector.
std::string* list_files(const std::string& SEARCHDIR, const std::string& NMASK, int32_t SHOWHIDDEN);
std::string* list_subdirs(const std::string& SEARCHDIR, const std::string& NMASK,
                          int32_t SHOWHIDDEN);

// True when NAME matches the wildcard MASK as list_files matches it: the
// directory search's rule, letters without regard to case, "*" zero or
// more characters anywhere, "*.*" every name. The archives' MATCHMASK
// (lumps/lumpfile.h) is a different rule on purpose: byte-exact, case-
// sensitive, and a "*" with more mask after it takes at least one byte.
bool wildcard_match(const std::string& NAME, const std::string& MASK);

// Deletes a file honouring the read-only attribute: a regular file without
// its owner write bit is refused with EACCES, a directory with EISDIR, a
// name holding a zero byte with EINVAL. 0 on success, else -1 with errno
// set. The library's one deletion of a file: KILLFILE (files/fileops.h)
// adds its report, os_remove_file (os/os_files.h) counts a missing file as
// deleted.
int os_delete_file(const std::string& path);

// A folder opened for a walk by descriptor. Names inside it are reached
// relative to it (openat, fdopendir, unlinkat), never through a symbolic
// link, so a folder swapped for a link during a walk cannot lead the walk
// (or a delete) anywhere else. Owns its descriptor; movable, not copyable.
//
// Windows: an OsDir holds the folder's handle and reaches names relative
// to it in the same way (NtCreateFile with the folder as root, deletion
// and renames by handle), opening a reparse point (a junction, a symbolic
// link) as itself, never what it leads to; a folder that is one is refused
// when opened. Links are never made there (copy_link_to answers ENOSYS).
class OsDir {
 public:
  struct Entry {
    std::string name;
    bool is_dir = false;   // a real folder (never a link to one)
    bool is_link = false;  // a symbolic link, wherever it leads
  };

  OsDir() = default;
  ~OsDir();
  OsDir(OsDir&& other) noexcept;
  OsDir& operator=(OsDir&& other) noexcept;
  OsDir(const OsDir&) = delete;
  OsDir& operator=(const OsDir&) = delete;

  // Opens the folder PATH, refusing a link as its last part (ELOOP or
  // ENOTDIR); 0 or an errno value.
  int open(const std::string& path);
  // Opens the subfolder NAME of PARENT the same way; 0 or an errno value.
  int open_sub(const OsDir& parent, const std::string& name);
  bool is_open() const { return fd_ >= 0 || !path_.empty(); }
  void close();

  // The entries ("." and ".." left out), sorted by bytes; empty when the
  // folder cannot be read.
  std::vector<Entry> entries() const;
  // Deletes the file (or link) NAME by os_delete_file's rule; 0 or -1 with
  // errno set.
  int delete_file(const std::string& name) const;
  // Removes the empty subfolder NAME; 0 or an errno value.
  int remove_sub(const std::string& name) const;
  // Copies the regular file NAME to a new file TO_NAME in TO, created
  // exclusively and never through a link, with the permission bits (plus
  // the owner write bit when WRITEABLE) and modification time of NAME. 0 or
  // an errno value (EINVAL for a source that is not a regular file); a
  // failed copy leaves no file behind.
  int copy_file_to(const std::string& name, const OsDir& to, const std::string& to_name,
                   bool writeable) const;
  // Makes TO_NAME in TO a symbolic link with the text of the link NAME here.
  // 0 or an errno value.
  int copy_link_to(const std::string& name, const OsDir& to, const std::string& to_name) const;
  // Creates the subfolder NAME (mode 0777 less the umask); 0 or an errno value.
  int make_sub(const std::string& name) const;
  // True when the caller may create and delete entries here.
  bool may_write() const;
  // True when NAME here is a regular, read-only file (not through a link).
  bool is_readonly_file(const std::string& name) const;

 private:
  int open_at(int dirfd, const std::string& name);
  int fd_ = -1;            // POSIX: the folder's descriptor
  std::string path_;       // Windows: the folder's path, for messages and may_write
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the folder's handle (unused on POSIX)
};

// True when the file at `path` exists, is regular and is read-only.
bool os_is_readonly_file(const char* path);

// True when PATH (may be null) names one place whatever the current folder
// and drive: it starts with "/" on POSIX; on Windows with a drive, a colon
// and a separator ("C:\x") or is a network path ("\\host\x"). "\x" and
// "C:x" lean on the current drive or its folder, and are not.
bool os_is_full_path(const char* path);

}  // namespace pk
