// Lumped archives: one file holding many small named files ("lumps") back
// to back, and the operations on whole archives.
//
// Layout, repeated to the end of the file, with no header, directory or end
// marker: the lump name (1 to 50 bytes), a 0 byte, the data length N as four
// bytes in a mixed order (bits 16-23, 24-31, 0-7, 8-15: the high 16-bit half
// first, each half little-endian), then the N data bytes. A size with its top
// bit set is corrupt for every reader. A zero-length file is an archive
// without lumps here (the index of lumpindex.h refuses it).
//
// Every operation applies the one lump-name rule of lumpname.h, and some a
// character set of their own: the writer stores upper-case names of
// "A-Z0-9_-."; the extractor writes the names it accepts in lower case;
// ISLUMPFILE accepts "a-z0-9_-~. " after lower-casing.
//
// Every file is opened through OPENFILE. Problems found in an archive are
// answered in words and never end the process; a failed read, write or seek
// at the level of the file system is a run-time error. Booleans are -1 / 0.
// Positions in messages are 1-based.
//
// Thread safety: the operations keep no state between calls; calls on
// different archives may run on different threads, but the product settings
// below are plain globals to be set once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pelikram/lumps/lumpname.h"
#include "pelikram/runtime/rt_array.h"

namespace pk {

// Product setting: the help page named at the end of the corruption message
// that UNLUMPFILE shows. Hosts set it to their own page.
extern std::string LUMPFILE_HELP_ADDRESS;

// The size field at FH's position (four bytes; the file is left after them).
// A failed read is a run-time error.
int32_t READ_LUMP_SIZE(int FH);

// Copies SIZE bytes from LF's position (a lump's data) into DESTFILE, which
// is created or replaced; stops early at the end of the archive. YES when the
// output was written; NO, with a message (shown when SHOWERRORS, else
// logged), when DESTFILE cannot be opened for writing or is the archive
// itself. SRCFILE names the archive in messages.
int32_t EXTRACT_LUMP(int LF, const std::string& SRCFILE, const std::string& DESTFILE,
                     int32_t SIZE, int32_t SHOWERRORS);
// EXTRACT_LUMP without a message: "" when DESTFILE was written, else why
// not (the system's error text, or that it is the archive itself).
std::string extract_lump_quietly(int LF, const std::string& SRCFILE, const std::string& DESTFILE,
                                 int32_t SIZE);

// Extracts the lumps of LUMPFILE whose lower-cased names match the
// lower-cased FMASK (MATCHMASK; empty: all) into the directory PATH, as
// lower-case file names. A mask without "*" or "?" extracts the first match
// only. With VERBOSE every lump is listed on standard output. Answers "" or
// the first problem found in the archive; lumps written before it stay.
std::string UNLUMPFILE_INTERNAL(const std::string& LUMPFILE, const std::string& FMASK,
                                const std::string& PATH, int32_t SHOWERRORS, int32_t VERBOSE);
// What the extractor's walk wrote: output paths in archive order.
struct UnlumpReport {
  struct Unwritten {
    std::string path;
    std::string reason;  // why it could not be written, e.g. "Permission denied"
  };
  std::vector<std::string> written;
  std::vector<Unwritten> unwritten;  // matching lumps that could not be written
};
// The extractor's walk, with more control for tools: with EXTRACT NO it
// only checks (and with VERBOSE lists) the archive; with REPORT (not null)
// a lump that cannot be written is not logged or shown but recorded there
// with its reason, and REPORT receives the paths of the lumps written.
std::string unlumpfile_walk(const std::string& LUMPFILE, const std::string& FMASK,
                            const std::string& PATH, int32_t SHOWERRORS, int32_t VERBOSE,
                            int32_t EXTRACT, UnlumpReport* REPORT);
// The same walk over LF, an archive LUMPFILE open for reading, from its
// start; LF stays open. A tool that opened the archive once, to tell why it
// cannot be read, walks what it opened.
std::string unlumpfile_walk_open(int LF, const std::string& LUMPFILE, const std::string& FMASK,
                                 const std::string& PATH, int32_t SHOWERRORS, int32_t VERBOSE,
                                 int32_t EXTRACT, UnlumpReport* REPORT);
// UNLUMPFILE_INTERNAL that reports a problem as "<archive> appears to be
// corrupt: <problem>": shown with a help paragraph when SHOWERRORS, else
// logged.
void UNLUMPFILE(const std::string& LUMPFILE, const std::string& FMASK, const std::string& PATH,
                int32_t SHOWERRORS, int32_t VERBOSE);
// Extracts every lump (UNLUMPFILE with an empty mask); always YES.
int32_t UNLUMP(const std::string& LUMPFILE, const std::string& ULPATH, int32_t SHOWERRORS,
               int32_t VERBOSE);
// Copies one lump to the directory DEST as a lower-case file name, from an
// archive or from a directory of loose lumps (found in any letter case). A
// missing lump is not copied; with IGNOREMISSING NO an archive problem is
// shown.
void COPYLUMP(const std::string& PACKAGE, const std::string& LUMP, const std::string& DEST,
              int32_t IGNOREMISSING);

// YES when the archive holds, before its first defect, a lump whose
// lower-cased name matches the lower-cased FMASK. Defects and a failed open
// are logged and answer NO.
int32_t ISLUMPFILE(const std::string& LUMPFILE, const std::string& FMASK);

// Byte-exact wildcard match: "?" is one byte; "*" at the end of MASK is zero
// or more bytes, a "*" followed by more mask is one or more (a*b does not
// match ab). The empty mask matches everything. Not the directory search's
// wildcard_match (os/fs.h), which ignores letter case, lets every "*" take
// zero characters and reads "*.*" as every name: lump names are matched by
// the archive format's own rule.
int32_t MATCHMASK(const std::string& MATCH, const std::string& MASK);

// Writes the files PATH + FILELIST(i) (PATH: empty or ending in a separator)
// into a new archive LUMPFILE, in list order, under their upper-case names.
// Names the writer cannot store are logged and left out. Answers "" or the
// error: the archive cannot be written, an input cannot be opened or is too
// large (2 GiB or more; the loop stops there), or the bytes written do not
// add up.
std::string LUMPFILES(const RArray<std::string>& FILELIST, const std::string& LUMPFILE,
                      const std::string& PATH);

// Where lumpfiles_to hands the archive's bytes, in order.
using LumpSink = std::function<void(const void* DATA, size_t LEN)>;
// LUMPFILES into PUT instead of a named file, for callers that put the
// archive in place themselves: "" or the error (an input that cannot be
// read, with the system's reason; one that is too large; one that changed
// while it was copied). Nothing is logged but the names it cannot store.
std::string lumpfiles_to(const RArray<std::string>& FILELIST, const std::string& PATH, const LumpSink& PUT);

// Puts a file list in archive order: "browse.txt" first, "archinym.lmp"
// second (any letter case), and drops every name ending in ".tmp".
void FIXLUMPORDER(RArray<std::string>& FILELIST);

}  // namespace pk
