// File and directory operations over OPENFILE and the operating-system
// layer's file services.
#include "pelikram/files/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/array.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/notices.h"
#include "pelikram/files/paths.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/os_dirs.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_sys.h"
#include "pelikram/text/strutil.h"

namespace pk {

const RArray<std::string> FILETYPE_NAMES(0, {"nonexistent", "a file", "a directory",
                                             "a special file", "unreadable"});

namespace {

constexpr int32_t kFiles = 1;
constexpr int32_t kDirs = 2;

// DIR + SLASH + NAME, without a second separator when DIR already ends in
// one (a root, or a name given with its trailing separator).
std::string in_dir(const std::string& dir, const std::string& name) {
  if (!dir.empty() && is_path_sep(dir.back())) return dir + name;
  return dir + SLASH + name;
}

// The error text of a system error number.
std::string sys_err_text(int err) {
  errno = err;
  return get_sys_err_string();
}

// The names of a directory listing of the OS layer, freed here.
std::vector<std::string> take_names(std::string* vec) {
  std::vector<std::string> names;
  const int32_t n = array_length(vec);
  names.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) names.push_back(std::move(vec[i]));
  array_free(vec);
  return names;
}

// Names of FINDFILES as a plain vector: the tree operations walk these.
std::vector<std::string> find_names(const std::string& dir, const std::string& mask, int32_t type,
                                    int32_t hidden) {
  RArray<std::string> list;
  FINDFILES(dir, mask, type, hidden, list);
  std::vector<std::string> names;
  for (int32_t i = 0; i <= list.ub(); i++) names.push_back(list[i]);
  return names;
}

void reset_list(RArray<std::string>& list) { list.redim(-1, -1); }

}  // namespace

// ---- Tests ----

int32_t ISFILE(const std::string& FILENAME) { return FILEISREADABLE(FILENAME); }

int32_t REAL_ISFILE(const std::string& FILENAME) {
  if (FILENAME.empty()) {
    DEBUG("real_isfile: no filename");
    return NO;
  }
  return yes_no(get_file_type(FILENAME) == fileTypeFile);
}

int32_t IS_NOT_FILE(const std::string& FILENAME) {
  return yes_no(get_file_type(FILENAME) == fileTypeNonexistent);
}

int32_t ISDIR(const std::string& FILENAME) {
  return yes_no(get_file_type(FILENAME) == fileTypeDirectory);
}

int32_t FILEISREADABLE(const std::string& FILENAME) {
  if (FILENAME.empty()) {
    DEBUG("fileisreadable: no filename");
    return NO;
  }
  if (get_file_type(FILENAME) != fileTypeFile) return NO;
  int fh = 0;
  int err = OPENFILE(FILENAME, FOR_BINARY + ACCESS_READ, fh);
  if (err) {
    DEBUGINFO("fileisreadable: Error " + std::to_string(err) + " reading " + FILENAME);
    return NO;
  }
  rt_file_close(fh);
  return YES;
}

int32_t FILEISWRITEABLE(const std::string& FILENAME) {
  if (FILENAME.empty()) {
    DEBUG("fileiswriteable: no filename");
    return NO;
  }
  const FileTypeEnum exists = get_file_type(FILENAME);
  // The read-only attribute refuses writes to everyone, root included.
  if (exists != fileTypeNonexistent && os_is_readonly_file(FILENAME.c_str())) return NO;
  // Opening a link that leads nowhere would create its target, which the
  // clean-up below (deleting the name) would then leave behind.
  if (exists == fileTypeNonexistent && os_is_symlink(FILENAME)) return NO;
  int fh = 0;
  if (OPENFILE(FILENAME, FOR_BINARY + ACCESS_READ_WRITE, fh) != 0) return NO;
  rt_file_close(fh);
  if (exists == fileTypeNonexistent) KILLFILE(FILENAME);
  return YES;
}

int32_t DIRISWRITEABLE(const std::string& FILENAME) {
  const std::string testdir = FILENAME.empty() ? os_current_dir() : FILENAME;
  std::string marker;
  if (REAL_ISFILE(in_dir(testdir, "archinym.lmp")))
    marker = in_dir(testdir, "archinym.lmp");
  else if (REAL_ISFILE(in_dir(testdir, "pelikram.gen")))
    marker = in_dir(testdir, "pelikram.gen");
  if (!marker.empty() && !FILEISWRITEABLE(marker)) return NO;
  return FILEISWRITEABLE(in_dir(testdir, "__testwrite_" + os_random_chars(8) + ".tmp"));
}

// ---- Listing ----

void FINDFILES(const std::string& DIRECTORY, const std::string& NAMEMASK, int32_t FILETYPE,
               int32_t FINDHIDDEN, RArray<std::string>& FILELIST) {
  reset_list(FILELIST);
  if (DIRECTORY.empty()) {
    showbug("findfiles called with empty directory");
    return;
  }
  if (FILETYPE != kFiles && FILETYPE != kDirs && FILETYPE != FINDFILES_ALL) {
    showbug("findfiles: bad filetype");
    return;
  }
  std::string nmask = ANYCASE(NAMEMASK);
  if (nmask.empty()) nmask = "*.*";
  const std::string searchdir = ADD_TRAILING_SLASH(DIRECTORY);
  std::vector<std::string> names;
  if (FILETYPE != kDirs) names = take_names(list_files(searchdir, nmask, FINDHIDDEN));
  if (FILETYPE != kFiles) {
    std::vector<std::string> dirs = take_names(list_subdirs(searchdir, nmask, FINDHIDDEN));
    const size_t files_end = names.size();
    names.insert(names.end(), std::make_move_iterator(dirs.begin()),
                 std::make_move_iterator(dirs.end()));
    std::inplace_merge(names.begin(), names.begin() + static_cast<ptrdiff_t>(files_end),
                       names.end());
  }
  std::vector<std::string>& out = FILELIST.items();
  out.reserve(out.size() + names.size());
  for (std::string& name : names) out.push_back(std::move(name));
}

void RECURSEFILES(const std::string& DIRECTORY, const std::string& NAMEMASK, int32_t FINDHIDDEN,
                  RArray<std::string>& FILELIST, int32_t CUR_DEPTH) {
  if (CUR_DEPTH == 0) reset_list(FILELIST);
  for (const std::string& name : find_names(DIRECTORY, NAMEMASK, kFiles, FINDHIDDEN))
    FILELIST.items().push_back(JOIN_PATH(DIRECTORY, name));
  for (const std::string& name : find_names(DIRECTORY, "*.*", kDirs, FINDHIDDEN)) {
    const std::string sub = JOIN_PATH(DIRECTORY, name);
    if (os_is_symlink(sub)) continue;  // a link leads out of the tree
    RECURSEFILES(sub, NAMEMASK, FINDHIDDEN, FILELIST, CUR_DEPTH + 1);
  }
}

int64_t COUNT_DIRECTORY_SIZE(const std::string& DIRECTORY, int32_t& FILE_COUNT, int32_t LIMIT) {
  int64_t bytes = 0;
  for (const std::string& name : find_names(DIRECTORY, "*.*", kFiles, YES)) {
    // A link counts with its own size, never its target's.
    bytes += std::max<int64_t>(os_entry_size(in_dir(DIRECTORY, name)), 0);
    if (++FILE_COUNT >= LIMIT) return bytes;
  }
  for (const std::string& name : find_names(DIRECTORY, "*.*", kDirs, YES)) {
    const std::string sub = in_dir(DIRECTORY, name);
    if (os_is_symlink(sub))
      bytes += std::max<int64_t>(os_entry_size(sub), 0);
    else
      bytes += COUNT_DIRECTORY_SIZE(sub, FILE_COUNT, LIMIT);
    if (++FILE_COUNT >= LIMIT) return bytes;
  }
  return bytes;
}

// ---- Creating and deleting ----

int32_t MAKEDIR(const std::string& DIRECTORY) {
  if (ISDIR(DIRECTORY)) {
    DEBUGINFO("makedir: " + DIRECTORY + " already exists");
    return 0;
  }
  const int err = os_make_dir(DIRECTORY);
  if (err == 0) return 0;
  // Made by someone else meanwhile: there is a directory, as asked. A file
  // of that name is no directory, so that is a failure like any other.
  if (err == EEXIST && ISDIR(DIRECTORY)) return 0;
  DEBUG("Could not mkdir(" + DIRECTORY + "): " + sys_err_text(err));
  return 1;
}

int32_t MAKEDIR_RECURSE(const std::string& DIRECTORY) {
  const std::string trimmed = TRIM_TRAILING_SLASHES(DIRECTORY);
  const std::string parent = TRIMFILENAME(trimmed);
  // A parent no shorter than the name itself is a root: nothing above it.
  if (!parent.empty() && parent != "/" && parent.size() < trimmed.size() && !ISDIR(parent)) {
    if (MAKEDIR_RECURSE(parent) != 0) return 1;
  }
  return MAKEDIR(DIRECTORY);
}

void TOUCHFILE(const std::string& FILENAME) {
  int fh = 0;
  if (OPENFILE(FILENAME, FOR_BINARY + ACCESS_READ_WRITE, fh) != 0) {
    DEBUG("touchfile(): could not open " + FILENAME);
    return;
  }
  rt_file_close(fh);
}

int32_t KILLFILE(const std::string& FILENAME) {
  close_lazy_files();
  if (os_delete_file(FILENAME) == 0) return YES;
  const int err = errno;
  DEBUG("Could not remove(" + FILENAME + "): " + sys_err_text(err));
  return NO;
}

int32_t SAFEKILL(const std::string& FILENAME) {
  if (REAL_ISFILE(FILENAME)) return KILLFILE(FILENAME);
  return YES;
}

void SAFEKILL_PATTERN(const std::string& DIRNAME, const std::string& FILEPATTERN) {
  if (DIRNAME.empty()) {
    DEBUGINFO("safekill_pattern: empty dirname, do nothing.");
    return;
  }
  if (!ISDIR(DIRNAME)) {
    DEBUGINFO("safekill_pattern: \"" + DIRNAME + "\" directory does not exist, do nothing.");
    return;
  }
  for (const std::string& name : find_names(DIRNAME, FILEPATTERN, kFiles, YES))
    SAFEKILL(in_dir(DIRNAME, name));
}

namespace {

// KILLDIR's guard for a folder inside the tree, by its descriptor: a
// read-only marker file or a folder the caller may not change stops it.
bool may_kill(const OsDir& dir) {
  return !dir.is_readonly_file("archinym.lmp") && !dir.is_readonly_file("pelikram.gen") &&
         dir.may_write();
}

// Empties the open folder DIR (named PATH in messages): its files and links
// first, then with RECURSE its subfolders, each opened from its parent by
// descriptor and never through a link, so a folder swapped for a link
// meanwhile leads nowhere else.
void kill_tree(const OsDir& dir, const std::string& path, int32_t RECURSE) {
  const std::vector<OsDir::Entry> entries = dir.entries();
  for (const OsDir::Entry& e : entries) {
    if (e.is_dir) continue;
    if (dir.delete_file(e.name) != 0)  // a link goes, what it leads to stays
      DEBUG("Could not remove(" + in_dir(path, e.name) + "): " + sys_err_text(errno));
  }
  if (!RECURSE) return;
  for (const OsDir::Entry& e : entries) {
    if (!e.is_dir) continue;
    const std::string sub_path = in_dir(path, e.name);
    OsDir sub;
    if (int err = sub.open_sub(dir, e.name)) {
      DEBUG("Could not rmdir(" + sub_path + "): " + sys_err_text(err));
      continue;
    }
    if (!may_kill(sub)) {
      showbug(("killdir: refusing suspicious attempt to delete directory '" + sub_path + "'").c_str());
      continue;
    }
    kill_tree(sub, sub_path, YES);
    sub.close();
    if (int err = dir.remove_sub(e.name)) DEBUG("Could not rmdir(" + sub_path + "): " + sys_err_text(err));
  }
}

}  // namespace

void KILLDIR(const std::string& DIRECTORY, int32_t RECURSE) {
  close_lazy_files();
  if (os_is_symlink(DIRECTORY)) {
    // Emptying a link's target would delete what lies outside.
    VISIBLE_DEBUG("killdir: '" + DIRECTORY +
                  "' is not a directory, it is a symbolic link. Skipping.");
    return;
  }
  const FileTypeEnum type = get_file_type(DIRECTORY);
  if (type != fileTypeDirectory) {
    const std::string msg = "killdir: '" + DIRECTORY + "' is not a directory, it is " +
                            SAFE_CAPTION(FILETYPE_NAMES, type, "filetype") + ". Skipping.";
    if (type == fileTypeNonexistent)
      DEBUGINFO(msg);
    else
      VISIBLE_DEBUG(msg);
    return;
  }
  if (DIRECTORY.size() < 5 || !DIRISWRITEABLE(DIRECTORY)) {
    showbug(
        ("killdir: refusing suspicious attempt to delete directory '" + DIRECTORY + "'").c_str());
    return;
  }
  OsDir dir;
  if (int err = dir.open(DIRECTORY)) {
    DEBUG("Could not rmdir(" + DIRECTORY + "): " + sys_err_text(err));
    return;
  }
  kill_tree(dir, DIRECTORY, RECURSE);
  const int err = os_remove_dir(DIRECTORY);
  if (err) DEBUG("Could not rmdir(" + DIRECTORY + "): " + sys_err_text(err));
}

// ---- Copying ----

int32_t WRITEABLECOPYFILE(const std::string& SRC, const std::string& DEST) {
  if (!copyfile(SRC, DEST)) return NO;
  return yes_no(setwriteable(DEST, YES) != NO);
}

void COPYFILES(const std::string& SRC, const std::string& DEST, int32_t COPYHIDDEN,
               int32_t LOWERCASE) {
  for (const std::string& name : find_names(SRC, "*.*", kFiles, COPYHIDDEN))
    WRITEABLECOPYFILE(in_dir(SRC, name), in_dir(DEST, LOWERCASE ? LCASE(name) : name));
}

namespace {

// Copies the open folder FROM (named SRC in messages) into the new folder
// DEST: made by name at the top (PARENT null), else as NAME inside the open
// folder PARENT. Both trees are walked by folder descriptor, never through
// a link, so a folder swapped for a link meanwhile cannot lead the copy
// elsewhere; files are made new (O_EXCL) and go through the open filter as
// copyfile's do. Links are copied as links. "" or the first error text.
std::string copy_tree(const OsDir& from, const std::string& SRC, const OsDir* parent,
                      const std::string& name, const std::string& DEST, int32_t COPYHIDDEN) {
  // Listed before DEST exists, so that a DEST inside SRC is not copied
  // into itself over and over.
  std::vector<OsDir::Entry> entries = from.entries();
  if (!COPYHIDDEN)
    std::erase_if(entries, [](const OsDir::Entry& e) { return e.name[0] == '.'; });
  const std::string not_made = "copydirectory: Couldn't create \"" + DEST + "\"";
  OsDir to;
  if (parent) {
    if (int err = parent->make_sub(name)) {
      DEBUG("Could not mkdir(" + DEST + "): " + sys_err_text(err));
      return not_made;
    }
    if (to.open_sub(*parent, name) != 0) return not_made;
  } else if (MAKEDIR(DEST) != 0 || to.open(DEST) != 0) {
    return not_made;
  }

  auto failed = [&](const std::string& entry) {
    return "copydirectory: Couldn't copy file \"" + in_dir(DEST, entry) + "\"";
  };
  for (const OsDir::Entry& e : entries) {
    if (e.is_dir) continue;
    const std::string src_path = in_dir(SRC, e.name), dest_path = in_dir(DEST, e.name);
    if (e.is_link) {
      if (from.copy_link_to(e.name, to, e.name) != 0) return failed(e.name);
      continue;
    }
    const int32_t copied = copy_through_filter(src_path, dest_path, [&] {
      const int err = from.copy_file_to(e.name, to, e.name, true);
      if (err)
        DEBUGERROR("copy_file_replacing(" + src_path + "," + dest_path + ") failed: " +
                   sys_err_text(err));
      return err ? NO : YES;
    });
    if (!copied) return failed(e.name);
  }
  for (const OsDir::Entry& e : entries) {
    if (!e.is_dir) continue;
    OsDir sub;
    sub.open_sub(from, e.name);  // an unreadable folder copies as an empty one
    std::string result =
        copy_tree(sub, in_dir(SRC, e.name), &to, e.name, in_dir(DEST, e.name), COPYHIDDEN);
    if (!result.empty()) return result;
  }
  return "";
}

}  // namespace

std::string COPYDIRECTORY(const std::string& SRC, const std::string& DEST, int32_t COPYHIDDEN) {
  if (ISDIR(DEST)) return "copydirectory: Destination \"" + DEST + "\" must not already exist";
  OsDir from;
  from.open(SRC);  // an unreadable source copies as an empty folder
  return copy_tree(from, SRC, nullptr, "", DEST, COPYHIDDEN);
}

int32_t CONFIRMED_COPY(const std::string& SRCFILE, const std::string& DESTFILE) {
  if (!ISFILE(SRCFILE)) {
    VISIBLE_DEBUG("ERROR: file " + SRCFILE + " was missing");
    return NO;
  }
  if (!copyfile(SRCFILE, DESTFILE)) {
    VISIBLE_DEBUG("ERROR: couldn't copy file to " + DESTFILE);
    return NO;
  }
  if (!ISFILE(DESTFILE)) {
    showbug(("Couldn't copy file to " + DESTFILE + ", although copyfile() succeeded").c_str());
    return NO;
  }
  setwriteable(DESTFILE, YES);
  return YES;
}

int32_t CONFIRMED_COPYDIRECTORY(const std::string& SRC, const std::string& DEST) {
  // Only a tree this call made is removed again: a destination that was
  // there before belongs to someone else.
  const bool existed = ISDIR(DEST) || !IS_NOT_FILE(DEST);
  const std::string result = COPYDIRECTORY(SRC, DEST, YES);
  if (result.empty()) return YES;
  VISIBLE_DEBUG(result);
  if (!existed && ISDIR(DEST)) KILLDIR(DEST, YES);
  return NO;
}

// ---- Finding files ----

std::string FIND_FILE_PORTABLY(const std::string& PATH) {
  if (IS_POSSIBLY_ABSOLUTE_PATH(PATH)) return "Absolute path not allowed: " + PATH;
  const std::string p = SIMPLIFY_PATH(PATH);
  if (ISFILE(p) || ISDIR(p)) return p;
  return "Can't find " + p;
}

std::string FIND_FILE_ANYCASE(const std::string& PATH, int32_t FILE_TYPE) {
  if (PATH.find_first_of("*?") != std::string::npos) return PATH;
  std::string dirname = TRIMFILENAME(PATH);
  if (dirname.empty()) dirname = os_current_dir();
  RArray<std::string> found;
  FINDFILES(dirname, TRIMPATH(PATH), FILE_TYPE, YES, found);
  if (found.ub() < 0) return PATH;
  if (found.ub() > 0) DEBUG("find_path_anycase: multiple files case-insensitively match " + PATH);
  return in_dir(dirname, found[0]);
}

std::string ANYCASE(const std::string& FILENAME) { return FILENAME; }

// ---- Temporary directory ----

namespace {

// The first writeable directory to put temporary directories in, or "".
std::string writable_temp_base() {
  std::vector<std::string> candidates;
  for (const char* var : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = getenv(var);
    if (value && *value) candidates.emplace_back(value);
  }
  candidates.emplace_back("/tmp");
  candidates.push_back(os_exe_dir());
  candidates.push_back(os_current_dir());
  for (const std::string& dir : candidates)
    if (!dir.empty() && DIRISWRITEABLE(dir)) return dir;
  return "";
}

std::string local_timestamp() {
  time_t now = time(nullptr);
  struct tm tm_now;
  char buf[32] = "";
  if (rt_localtime(now, &tm_now)) strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm_now);
  return buf;
}

}  // namespace

std::string GET_TMPDIR() {
  std::string tmp = writable_temp_base();
  if (tmp.empty()) FATALERROR("Unable to find any writable temp dir");
  if (!ISDIR(tmp) && MAKEDIR(tmp) != 0)
    FATALERROR("Temp directory " + tmp + " missing and unable to create it");
  std::string dir;
  // A name somebody else holds already is never used: another is drawn.
  if (os_create_temp_dir(tmp, "pelikram" + local_timestamp() + ".", ".tmp", &dir) != 0)
    FATALERROR("Unable to create temp directory " + dir + SLASH);
  return dir + SLASH;
}

}  // namespace pk
