// Files and directories as objects: telling files from directories,
// listing a directory, finding a file by a portable or case-insensitive
// name, creating and deleting files and trees (with a guard against
// deleting the wrong directory), copying files and trees, counting a tree's
// size and making a private temporary directory.
//
// Built on OPENFILE and the operating-system layer's file services; reports
// go to the debug log. Booleans are YES (-1) and NO (0), except MAKEDIR and
// MAKEDIR_RECURSE, which answer 0 for success and 1 for failure. Paths are
// joined as directory + SLASH + name, without simplifying.
//
// File lists are index-ranged string arrays: an operation that fills one
// first resets it to the bounds -1 .. -1 (no names) and appends the names
// at 0, 1, ... Listings are sorted by byte value, so they are the same on
// every run. Hidden entries are those whose names start with ".".
//
// Symbolic links: a listing shows a link as what it leads to (a link to a
// directory is a subdirectory). The tree operations (KILLDIR, RECURSEFILES,
// COUNT_DIRECTORY_SIZE, COPYDIRECTORY, CONFIRMED_COPYDIRECTORY) never follow
// a link inside the tree: they remove, copy or count the link itself, so a
// link to somewhere else is never emptied, and a link loop ends. KILLDIR
// and COPYDIRECTORY walk by folder descriptor (os/fs.h OsDir): a folder of
// the tree swapped for a link while they work in it cannot lead a delete or
// a copy anywhere else.
//
// Thread safety: the operations keep no state of their own and may run on
// any thread; KILLFILE and KILLDIR first close the file layer's lazily
// closed files, which is the only shared state they touch.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// Names of the file type codes of get_file_type, indexed by the code:
// "nonexistent", "a file", "a directory", "a special file", "unreadable".
extern const RArray<std::string> FILETYPE_NAMES;

// The FILETYPE of FINDFILES that lists files and directories together.
constexpr int32_t FINDFILES_ALL = 10;

// ---- Tests (no messages unless stated) ----

// FILEISREADABLE(FILENAME).
int32_t ISFILE(const std::string& FILENAME);
// YES when FILENAME is a regular file; "" logs "real_isfile: no filename".
int32_t REAL_ISFILE(const std::string& FILENAME);
// YES when nothing of that name exists.
int32_t IS_NOT_FILE(const std::string& FILENAME);
// YES when FILENAME is a directory ("" is the current directory).
int32_t ISDIR(const std::string& FILENAME);
// YES for a regular file that OPENFILE can open for reading. "" logs
// "fileisreadable: no filename"; a failed open logs
// "fileisreadable: Error <code> reading <name>" (DEBUGINFO).
int32_t FILEISREADABLE(const std::string& FILENAME);
// YES when FILENAME can be opened for reading and writing; a missing file
// is created for the test and deleted again. A read-only file answers NO
// for every user (root included), as the attribute does. "" logs
// "fileiswriteable: no filename".
int32_t FILEISWRITEABLE(const std::string& FILENAME);
// YES when a file can be created in the directory FILENAME ("" means the
// current directory) and its marker file, "archinym.lmp" or else
// "pelikram.gen" when one exists, is writeable.
int32_t DIRISWRITEABLE(const std::string& FILENAME);

// ---- Listing ----

// FILELIST = the names (without directory) of the entries of DIRECTORY
// matching the wildcard NAMEMASK ("" means "*.*", every name): FILETYPE 1
// files (everything but directories), 2 subdirectories, FINDFILES_ALL both;
// hidden ones only when FINDHIDDEN. "." and ".." never. An empty DIRECTORY
// ("findfiles called with empty directory") or another FILETYPE
// ("findfiles: bad filetype") is reported (showbug) and lists nothing.
void FINDFILES(const std::string& DIRECTORY, const std::string& NAMEMASK, int32_t FILETYPE,
               int32_t FINDHIDDEN, RArray<std::string>& FILELIST);
// Appends the full paths (JOIN_PATH) of the files matching NAMEMASK in the
// tree under DIRECTORY: a directory's own files before those of its
// subdirectories. The outer call (CUR_DEPTH 0) resets FILELIST first.
void RECURSEFILES(const std::string& DIRECTORY, const std::string& NAMEMASK, int32_t FINDHIDDEN,
                  RArray<std::string>& FILELIST, int32_t CUR_DEPTH = 0);
// The total size in bytes of the files in the tree, hidden ones included.
// FILE_COUNT (which the caller starts at 0) grows by one for every file and
// every directory; once it reaches LIMIT the total so far is returned.
int64_t COUNT_DIRECTORY_SIZE(const std::string& DIRECTORY, int32_t& FILE_COUNT, int32_t LIMIT);

// ---- Creating and deleting ----

// Creates one directory: 0 when it exists afterwards (an existing one logs
// "makedir: <dir> already exists"), else 1 after logging
// "Could not mkdir(<dir>): <error text>".
int32_t MAKEDIR(const std::string& DIRECTORY);
// As MAKEDIR, creating missing parents first.
int32_t MAKEDIR_RECURSE(const std::string& DIRECTORY);
// Creates FILENAME empty when missing (an existing file keeps its
// contents); logs "touchfile(): could not open <name>" on failure.
void TOUCHFILE(const std::string& FILENAME);
// Closes the lazily closed files, then deletes FILENAME (a symbolic link is
// removed itself). A read-only file is not deleted, as the attribute says.
// YES on success; NO after logging "Could not remove(<name>): <text>".
int32_t KILLFILE(const std::string& FILENAME);
// KILLFILE when FILENAME is a regular file, else YES (nothing to delete).
int32_t SAFEKILL(const std::string& FILENAME);
// SAFEKILL of every file of DIRNAME matching FILEPATTERN, hidden included.
void SAFEKILL_PATTERN(const std::string& DIRNAME, const std::string& FILEPATTERN);
// Deletes the files of DIRECTORY (with RECURSE its whole tree) and then the
// directory. Refuses (showbug "killdir: refusing suspicious attempt to
// delete directory '<dir>'") a name shorter than five bytes or a directory
// that DIRISWRITEABLE says NO to (so a read-only marker file protects a
// tree, at every level). Something other than a directory is skipped with
// "killdir: '<dir>' is not a directory, it is <type name>. Skipping." A
// symbolic link given as DIRECTORY is such a case: its target is never
// emptied.
void KILLDIR(const std::string& DIRECTORY, int32_t RECURSE);

// ---- Copying ----

// copyfile(SRC, DEST), then the copy made writeable. YES when both worked.
int32_t WRITEABLECOPYFILE(const std::string& SRC, const std::string& DEST);
// WRITEABLECOPYFILE of every file of SRC (hidden ones when COPYHIDDEN) into
// DEST, names lower-cased when LOWERCASE. No subdirectories; failures are
// not reported.
void COPYFILES(const std::string& SRC, const std::string& DEST, int32_t COPYHIDDEN,
               int32_t LOWERCASE);
// Copies the tree SRC into the new directory DEST. "" on success, else the
// first error text: DEST already a directory
// ("copydirectory: Destination \"<dest>\" must not already exist"), DEST
// not creatable ("copydirectory: Couldn't create \"<dest>\""), a file not
// copied ("copydirectory: Couldn't copy file \"<dest>/<name>\"", what was
// copied stays). Symbolic links are copied as links.
std::string COPYDIRECTORY(const std::string& SRC, const std::string& DEST, int32_t COPYHIDDEN);
// copyfile with checks: a missing source ("ERROR: file <src> was missing")
// or a failed copy ("ERROR: couldn't copy file to <dest>") is shown
// (VISIBLE_DEBUG) and gives NO; a copy that vanished is a bug report. The
// copy is made writeable. YES on success.
int32_t CONFIRMED_COPY(const std::string& SRCFILE, const std::string& DESTFILE);
// COPYDIRECTORY(SRC, DEST, YES); on an error text it is shown and the
// partial copy removed. YES on success.
int32_t CONFIRMED_COPYDIRECTORY(const std::string& SRC, const std::string& DEST);

// ---- Finding files ----

// For a path that must be relative: "Absolute path not allowed: <path>"
// when it could be absolute anywhere; else SIMPLIFY_PATH(PATH) when that
// names an existing file or directory; else "Can't find <simplified>".
std::string FIND_FILE_PORTABLY(const std::string& PATH);
// The path of an existing entry (of FILE_TYPE, as in FINDFILES, hidden ones
// included) in PATH's directory whose name equals PATH's last step without
// regard to case; PATH itself when there is none or it holds a wildcard.
// When several match the first by byte order is taken after logging
// "find_path_anycase: multiple files case-insensitively match <path>".
std::string FIND_FILE_ANYCASE(const std::string& PATH, int32_t FILE_TYPE);
// FILENAME unchanged: directory searches already ignore case.
std::string ANYCASE(const std::string& FILENAME);

// ---- Temporary directory ----

// A new directory, created by this call with mode 0700 and returned with a
// trailing separator: <base>/pelikram<yyyymmddhhmmss>.<n>.tmp/ where <base>
// is the first writeable directory of $TEMP, $TMP, $TMPDIR (unset or empty
// ones skipped), /tmp, the executable's directory and the current
// directory. A name that exists already is never reused: another <n> is
// drawn. Ends the process (FATALERROR) when no directory can be made.
// Nothing removes it automatically.
std::string GET_TMPDIR();

}  // namespace pk
