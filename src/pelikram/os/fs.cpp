// The file-system services' own logic: the reports, the retries of a move,
// the wildcard rule and the listings. The system's calls are in
// fs_posix.cpp and fs_win32.cpp (fs_internal.h).
#include "pelikram/os/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/vector.h"
#include "pelikram/os/fs_internal.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/cstring_glue.h"
#include "pelikram/text/strutil.h"

namespace pk {

namespace {

const char* text_of(const char* s) { return s ? s : ""; }

// Names in SEARCHDIR matching NMASK, directories or everything else.
std::string* list_entries(const std::string& SEARCHDIR, const std::string& NMASK,
                          int32_t SHOWHIDDEN, bool want_dirs) {
  std::vector<std::string> names;
  if (!has_nul(SEARCHDIR)) {
    for (OsListEntry& e : os_list_folder(SEARCHDIR.empty() ? "." : SEARCHDIR)) {
      if (e.hidden && !SHOWHIDDEN) continue;
      if (e.is_dir != want_dirs || !wildcard_match(e.name, NMASK)) continue;
      names.push_back(std::move(e.name));
    }
  }
  std::sort(names.begin(), names.end());
  // A folder that yields no names takes the same path with size 0, so the caller frees the result
  // the same way in every case.
  std::string* vec = nullptr;
  V_NEW(vec, static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) vec[i] = std::move(names[i]);
  return vec;
}

// Example: "abcb" against "*b". The star first takes nothing, and "a" is not "b", so it takes "a";
// "b" then matches, but the mask is used up with "cb" left. The restart lets the star take "ab",
// then "abc", and the last "b" ends both strings: a match.
bool match_from(const char* name, const char* mask) {
  // Greedy matching with one restart point: the last "*" seen.
  const char* star = nullptr;
  // Where in the name the text after that star was last tried; each restart moves it one byte on,
  // so the loop ends.
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (*mask == '?' || (*mask && char_lower(static_cast<unsigned char>(*mask)) ==
                                             char_lower(static_cast<unsigned char>(*name)))) {
      ++mask;
      ++name;
    } else if (star) {
      // Going back to the last star is enough: what stands before it has already matched at its
      // earliest place, and an earlier star taking more could only leave less of the name for the
      // rest.
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  // The name is used up; only stars, which may match nothing, can be left in the mask.
  return *mask == 0;
}

}  // namespace

FileTypeEnum get_file_type(const std::string& FNAME) {
  if (FNAME.empty()) return fileTypeDirectory;
  int err = 0;
  FileTypeEnum type = os_query_file_type(FNAME, &err);
  if (type == fileTypeError)
    DEBUG("get_file_type(" + FNAME + "): " + std::to_string(err) + " " + win_error_str(err));
  return type;
}

int32_t setwriteable(const std::string& FNAME, int32_t TOWHAT) {
  bool at_read = false;
  // TOWHAT asks for writeable while the call takes read-only, hence the negation. at_read tells
  // which step failed and so picks the message.
  if (int err = os_change_readonly(FNAME, !TOWHAT, &at_read)) {
    if (at_read)
      DEBUG("GetFileAttributes(" + FNAME + ") failed: " + win_error_str(err));
    else
      DEBUG("SetFileAttributes(" + FNAME + ", " + std::to_string(TOWHAT) +
            ") failed: " + win_error_str(err));
    return NO;
  }
  return YES;
}

int32_t copy_file_replacing(const char* SOURCE, const char* DESTINATION) {
  if (int err = os_copy_file(SOURCE, DESTINATION)) {
    DEBUGERROR(std::string("copy_file_replacing(") + text_of(SOURCE) + "," + text_of(DESTINATION) +
               ") failed: " + win_error_str(err));
    return NO;
  }
  return YES;
}

int32_t os_rename(const char* SOURCE, const char* DESTINATION) {
  // Checked before the loop, where both pointers go straight into the messages and a null would be
  // undefined for "%s".
  if (!SOURCE || !DESTINATION) {
    DEBUGERROR(strprintf("MoveFileEx(%s, %s) failed: %s", text_of(SOURCE), text_of(DESTINATION),
                         win_error_str(kOsInvalidArgument)));
    return NO;
  }
  for (int attempt = 1; attempt <= 4; ++attempt) {
    int err = os_move_file(SOURCE, DESTINATION);
    if (!err) return YES;
    DEBUGERROR(strprintf("MoveFileEx(%s, %s) failed: %s", SOURCE, DESTINATION, win_error_str(err)));
    // The copy is tried after a failed move whatever the error was, and its own failure adds a
    // second report for the same attempt.
    if (copy_file_replacing(SOURCE, DESTINATION)) {
      DEBUGINFO(" ...copied file instead");
      // The destination is complete by now, so a source that cannot be deleted leaves two files,
      // not a failed move.
      if (int del_err = os_delete_moved_source(SOURCE))
        DEBUGERROR(strprintf(" ...but DeleteFile(%s) failed: %s", SOURCE, win_error_str(del_err)));
      return YES;
    }
    // Leaves before the wait, so the last failure returns at once; the waits add up to 700 ms at
    // most.
    if (attempt == 4) break;
    os_fs_calls.sleep_ms(attempt * attempt * 50);
    DEBUGINFO(" ...trying again");
  }
  return NO;
}

int os_move_aside(const std::string& PATH, std::string* ASIDE) {
  if (PATH.empty() || has_nul(PATH)) return EINVAL;
  // Trailing separators are dropped so that "a/b/" gives the folder "a/" and the name "b", not an
  // empty name. A lone separator stays, to keep the path from becoming empty.
  std::string path = PATH;
  while (path.size() > 1 && std::strchr(kOsPathSeparators, path.back())) path.pop_back();
  const size_t sep = path.find_last_of(kOsPathSeparators);
  // Keeps its separator, so the new name lands in the same folder and the rename stays within one
  // file system. Without a separator it is empty, and the new name is relative to the current
  // folder.
  const std::string dir = sep == std::string::npos ? "" : path.substr(0, sep + 1);
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // At most 1 + 64 + 5 + 8 = 78 bytes after the folder, however long the old name is.
    std::string aside = dir + "." + name.substr(0, 64) + ".old_" + os_random_chars(8);
    int err = os_rename_no_replace(path, aside);
    if (!err) {
      *ASIDE = aside;
      return 0;
    }
    // Only a name already taken is worth new random characters; another error would come back on
    // each try.
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

bool wildcard_match(const std::string& NAME, const std::string& MASK) {
  // "*.*" needs its own case: match_from would insist on a dot and miss a name such as "README".
  if (MASK.empty() || MASK == "*.*") return true;
  // match_from stops at the first zero byte and would judge only the part before it, so such
  // strings are compared whole, with wildcards as plain characters.
  if (has_nul(NAME) || has_nul(MASK)) return NAME == MASK;
  return match_from(NAME.c_str(), MASK.c_str());
}

std::string* list_files(const std::string& SEARCHDIR, const std::string& NMASK,
                        int32_t SHOWHIDDEN) {
  return list_entries(SEARCHDIR, NMASK, SHOWHIDDEN, false);
}

std::string* list_subdirs(const std::string& SEARCHDIR, const std::string& NMASK,
                          int32_t SHOWHIDDEN) {
  return list_entries(SEARCHDIR, NMASK, SHOWHIDDEN, true);
}

}  // namespace pk
