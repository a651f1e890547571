// The lumped-archive layout: size fields, the writer, the extractor, the lump
// test and the wildcard matcher.
#include "pelikram/lumps/lumpfile.h"

#include <cstdio>
#include <map>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/lists.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/archive_reader_internal.h"
#include "pelikram/runtime/rt_sys.h"
#include "pelikram/lumps/lump_output_internal.h"
#include "pelikram/os/os_files.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/strutil.h"

namespace pk {

std::string LUMPFILE_HELP_ADDRESS =
    "the section \"Lumped archives: unlump and relump\" of the README that came with this program";

namespace {

// Name bytes the extractor and ISLUMPFILE take before giving up on a name.
constexpr size_t kNameScanMax = 64;

// The four size bytes in file order.
void size_field_bytes(uint32_t s, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(s >> 16);
  out[1] = static_cast<uint8_t>(s >> 24);
  out[2] = static_cast<uint8_t>(s);
  out[3] = static_cast<uint8_t>(s >> 8);
}

// Reads a lump name the way the extractor and ISLUMPFILE do: `b` holds the
// byte already read; the terminating 0 is consumed, a name cut off by the end
// of the file is not completed, and at most 64 bytes are taken.
std::string scan_name(ArchiveReader& in, uint8_t& b) {
  std::string name;
  while (b != 0 && !in.at_end() && name.size() < kNameScanMax) {
    name += static_cast<char>(b);
    b = in.byte();
  }
  return name;
}

// The problem of a record whose header the end of the archive cuts.
std::string cut_header_problem(const std::string& name) {
  return "the archive ends inside the header of lump '" + name + "' (maybe the file is cut short)";
}

// Gives a file the stream buffer `buf`, which must outlive the file, when no
// I/O has touched its stream yet (a lazily closed file handed back by
// OPENFILE keeps the buffer it has). The copies move 32 KiB pieces and
// the walkers read small blocks; with a large buffer many small lumps reach
// the disk in one write and an archive is read in few calls.
void enlarge_stream_buffer(int fnum, std::vector<char>& buf) {
  RtIoLock lock(rt_io_mutex());
  RtFile* f = rt_file_slot(fnum);
  if (f && f->stream && rt_stream_buffer_size(f->stream) == 0) setvbuf(f->stream, buf.data(), _IOFBF, buf.size());
}

// Writing over the archive being read would destroy it, whatever path (or
// link) leads there.
bool is_the_archive(const std::string& dest, const std::string& archive) {
  return os_same_file(dest, archive);
}

}  // namespace

int32_t READ_LUMP_SIZE(int FH) {
  uint8_t b0 = file_get_byte(FH), b1 = file_get_byte(FH);
  uint8_t b2 = file_get_byte(FH), b3 = file_get_byte(FH);
  return lump_size_from_bytes(b0, b1, b2, b3);
}

// ---- Wildcards ----

int32_t MATCHMASK(const std::string& MATCH, const std::string& MASK) {
  const size_t n = MATCH.size(), mn = MASK.size();
  if (mn == 0) return YES;
  size_t i = 0, m = 0, si = 0, sm = 0;
  while (i < n && m < mn && MASK[m] != '*') {
    if (MATCH[i] != MASK[m] && MASK[m] != '?') return NO;
    ++i;
    ++m;
  }
  if (m == mn && i < n) return NO;
  while (i < n) {
    if (m == mn) {
      i = si + 1;
      si = i;
      m = sm;
    } else if (MASK[m] == '*') {
      // The star takes at least this byte; it gives up more on backtracking.
      ++m;
      if (m == mn) return YES;
      ++i;
      sm = m;
      si = i;
    } else if (MASK[m] == MATCH[i] || MASK[m] == '?') {
      ++i;
      ++m;
    } else {
      i = si + 1;
      si = i;
      m = sm;
    }
  }
  while (m < mn && MASK[m] == '*') ++m;
  return yes_no(m == mn);
}

// ---- Writing ----

void FIXLUMPORDER(RArray<std::string>& FILELIST) {
  if (!FILELIST.allocated()) return;
  const int lb = FILELIST.lb();
  int found = A_FINDCASEI(FILELIST, "browse.txt", lb - 1);
  if (found >= lb) std::swap(FILELIST[found], FILELIST[lb]);
  found = A_FINDCASEI(FILELIST, "archinym.lmp", lb - 1);
  if (found >= lb && FILELIST.len() >= 2) std::swap(FILELIST[found], FILELIST[lb + 1]);
  int kept = lb;
  for (int i = lb; i <= FILELIST.ub(); ++i) {
    const std::string& s = FILELIST[i];
    bool temp = s.size() >= 4 && LCASE(s.substr(s.size() - 4)) == ".tmp";
    if (temp) continue;
    if (i != kept) std::swap(FILELIST[i], FILELIST[kept]);
    ++kept;
  }
  if (kept == lb) {
    FILELIST.erase();
  } else {
    FILELIST.redim_preserve(lb, kept - 1);
  }
}

namespace {

// The writer's loop: every storable entry of FILELIST as a record, handed
// to `put` piece by piece. Answers "" or the first input that could not be
// lumped (with the system's reason when `reasons`); `total` gets the bytes
// meant for the archive.
std::string write_lumps(const RArray<std::string>& FILELIST, const std::string& PATH, const LumpSink& put,
                        bool reasons, int64_t& total) {
  std::vector<char> input_buf(65536);
  total = 0;
  for (int i = FILELIST.lb(); FILELIST.allocated() && i <= FILELIST.ub(); ++i) {
    const std::string& entry = FILELIST[i];
    std::string name = UCASE(entry);
    if (!lumpfiles_name_ok(entry)) {
      DEBUG("lumpfiles: bad lump name '" + name + "'. Ignoring and continuing");
      continue;
    }
    int in;
    if (OPENFILE(PATH + entry, FOR_BINARY | ACCESS_READ, in) != 0) {
      return "Failed to open " + PATH + name + " for lumping" + (reasons ? std::string(": ") + get_sys_err_string() : "");
    }
    enlarge_stream_buffer(in, input_buf);  // closed below, before the buffer's next use
    int64_t size = file_lof(in);
    if (size > INT32_MAX) {
      // The size field is signed 32-bit: a larger lump would make the whole
      // archive unreadable.
      rt_file_close(in);
      return "Failed to lump " + PATH + name + ": 2 GiB or more is too large for a lump";
    }
    put(name.c_str(), name.size() + 1);
    total += size + static_cast<int64_t>(name.size()) + 5;
    uint8_t field[4];
    size_field_bytes(static_cast<uint32_t>(size), field);
    put(field, 4);
    file_read_pieces(in, 0, size, put);  // a file that shrank meanwhile fails the count check
    if (int err = rt_file_close(in)) rt_raise(err);
  }
  return "";
}

}  // namespace

std::string LUMPFILES(const RArray<std::string>& FILELIST, const std::string& LUMPFILE,
                      const std::string& PATH) {
  int out;
  if (OPENFILE(LUMPFILE, FOR_BINARY | ACCESS_WRITE, out) != 0) {
    std::string msg = "Could not write to destination file " + LUMPFILE;
    DEBUG("lumpfiles: " + msg);
    return msg;
  }
  std::vector<char> stream_buf(262144);
  enlarge_stream_buffer(out, stream_buf);
  int64_t total = 0;
  std::string result = write_lumps(
      FILELIST, PATH, [out](const void* data, size_t len) { file_put(out, 0, data, len); }, false, total);
  int64_t written = file_pos(out) - 1;
  if (written != total) {
    result = "lumpfiles failed: Tried to write " + std::to_string(total) +
             " bytes, but actually wrote " + std::to_string(written);
  }
  if (int err = rt_file_close(out)) rt_raise(err);
  return result;
}

std::string lumpfiles_to(const RArray<std::string>& FILELIST, const std::string& PATH, const LumpSink& PUT) {
  int64_t total = 0, written = 0;
  std::string result = write_lumps(
      FILELIST, PATH,
      [&](const void* data, size_t len) {
        PUT(data, len);
        written += static_cast<int64_t>(len);
      },
      true, total);
  if (result.empty() && written != total) {
    result = "lumpfiles failed: Tried to write " + std::to_string(total) + " bytes, but actually wrote " +
             std::to_string(written) + " (an input file changed meanwhile)";
  }
  return result;
}

// ---- Extracting ----

std::string extract_lump_quietly(int LF, const std::string& SRCFILE, const std::string& DESTFILE,
                                 int32_t SIZE) {
  // The archive itself counts as a destination that cannot be written.
  if (is_the_archive(DESTFILE, SRCFILE)) return "it is the archive being read";
  std::vector<char> stream_buf(65536);  // outlives the output's stream
  LumpOutput out;
  if (std::string why = out.open(DESTFILE); !why.empty()) return why;
  const int fnum = out.fnum();
  enlarge_stream_buffer(fnum, stream_buf);
  file_copy(LF, 0, fnum, 0, SIZE);
  return out.commit();
}

int32_t EXTRACT_LUMP(int LF, const std::string& SRCFILE, const std::string& DESTFILE,
                     int32_t SIZE, int32_t SHOWERRORS) {
  if (extract_lump_quietly(LF, SRCFILE, DESTFILE, SIZE).empty()) return YES;
  if (SHOWERRORS) {
    showerror(("Could not unlump " + DESTFILE + " (file not writeable) from " + SRCFILE +
               ". Some game data will be missing.")
                  .c_str());
  } else {
    DEBUG("unlumpfile(" + SRCFILE + "): " + DESTFILE + " not writable, skipping");
  }
  if (REAL_ISFILE(DESTFILE)) DEBUG("(file already exists)");
  return NO;
}

namespace {

// Records STORED as the spelling of NAME (its lower-cased form) when NAME
// is new; true when an earlier lump spelt NAME otherwise, so that this one
// would overwrite another lump's file.
bool spelt_otherwise_before(std::map<std::string, std::string>& first_spelling,
                       const std::string& stored, const std::string& name) {
  const auto [it, added] = first_spelling.emplace(name, stored);
  return !added && it->second != stored;
}

// The one line for a lump skipped because its name differs from an earlier
// one's only in letter case; DATA_POS1 is where its data starts.
void skipped_as_twin(const std::string& archive, const std::string& stored,
                     const std::string& earlier, int64_t data_pos1) {
  DEBUG("unlumpfile: " + archive + " : skipping lump '" + escape_unprintable(stored) + "' @ " +
        std::to_string(data_pos1) + ": its name differs only in letter case from the earlier lump '" +
        escape_unprintable(earlier) + "'");
}

}  // namespace

std::string UNLUMPFILE_INTERNAL(const std::string& LUMPFILE, const std::string& FMASK,
                                const std::string& PATH, int32_t SHOWERRORS, int32_t VERBOSE) {
  return unlumpfile_walk(LUMPFILE, FMASK, PATH, SHOWERRORS, VERBOSE, YES, nullptr);
}

std::string unlumpfile_walk(const std::string& LUMPFILE, const std::string& FMASK,
                            const std::string& PATH, int32_t SHOWERRORS, int32_t VERBOSE,
                            int32_t EXTRACT, UnlumpReport* REPORT) {
  int lf;
  if (OPENFILE(LUMPFILE, FOR_BINARY | ACCESS_READ, lf) != 0) return "Can't open file";
  std::vector<char> stream_buf(262144);
  enlarge_stream_buffer(lf, stream_buf);
  std::string problem = unlumpfile_walk_open(lf, LUMPFILE, FMASK, PATH, SHOWERRORS, VERBOSE, EXTRACT, REPORT);
  if (int err = rt_file_close(lf)) rt_raise(err);
  return problem;
}

std::string unlumpfile_walk_open(int lf, const std::string& LUMPFILE, const std::string& FMASK,
                                 const std::string& PATH, int32_t SHOWERRORS, int32_t VERBOSE,
                                 int32_t EXTRACT, UnlumpReport* REPORT) {
  const int64_t length = file_lof(lf);
  const std::string dir = ADD_TRAILING_SLASH(PATH);
  const std::string mask = LCASE(FMASK);
  const bool single = !FMASK.empty() && FMASK.find_first_of("*?") == std::string::npos;
  ArchiveReader in(lf, length);
  std::string problem;
  // The stored spelling of each lower-cased name extracted so far.
  std::map<std::string, std::string> first_spelling;
  // Each pass starts at a record; a record that the end of the file cuts
  // anywhere (in its name, its size or its data) is damage, not a lump.
  bool more = length > 0;
  uint8_t b = more ? in.byte() : 0;
  while (more) {
    std::string name = scan_name(in, b);
    if (b != 0 && in.at_end() && name.size() < kNameScanMax) {
      problem = cut_header_problem(name + static_cast<char>(b));
      break;
    }
    if (name.empty() || name.size() > static_cast<size_t>(LUMP_NAME_MAX)) {
      problem = "lump name length not in range 1--50: '" + name + "' @ " + std::to_string(in.pos1());
      break;
    }
    const std::string stored = name;
    name = LCASE(name);
    if (!(EXTRACT ? lump_name_extractable(name) : lump_name_safe(name))) {
      problem = "unallowable lump name '" + name + "'";
      break;
    }
    if (in.pos() + 4 > length) {
      problem = cut_header_problem(name);
      break;
    }
    const int32_t size = in.size_field();
    if (size > length || size < 0) {
      problem = "bad lump size " + std::to_string(size) + " exceeds source size " +
                std::to_string(length) + " (maybe the file is cut short)";
      break;
    }
    if (in.pos() + size > length) {
      problem = "the archive ends inside lump '" + name + "': " + std::to_string(length - in.pos()) +
                " of its " + std::to_string(size) + " bytes are there (maybe the file is cut short)";
      break;
    }
    if (VERBOSE) {
      std::string line = "lump '" + stored + "'\t at " + std::to_string(in.pos1()) + "\t len " +
                         std::to_string(size);
      if (name != stored) line += "\t (renamed to '" + name + "')";
      line += "\n";
      fwrite(line.data(), 1, line.size(), stdout);
    }
    bool consumed = false;
    const bool wanted = EXTRACT && MATCHMASK(name, mask);
    if (wanted && spelt_otherwise_before(first_spelling, stored, name)) {
      skipped_as_twin(LUMPFILE, stored, first_spelling.at(name), in.pos1());
    } else if (wanted) {
      in.sync_file();
      std::string why;
      if (REPORT) {
        why = extract_lump_quietly(lf, LUMPFILE, dir + name, size);
        consumed = why.empty();
      } else {
        consumed = EXTRACT_LUMP(lf, LUMPFILE, dir + name, size, SHOWERRORS) != NO;
      }
      if (consumed) {
        in.seek(file_loc(lf));
        in.forget();
      }
      if (REPORT) {
        if (consumed) {
          REPORT->written.push_back(dir + name);
        } else {
          REPORT->unwritten.push_back({dir + name, why});
        }
      }
      if (single) break;
    }
    if (!consumed) in.skip(size);
    more = !in.at_end();
    if (more) b = in.byte();
  }
  return problem;
}

void UNLUMPFILE(const std::string& LUMPFILE, const std::string& FMASK, const std::string& PATH,
                int32_t SHOWERRORS, int32_t VERBOSE) {
  std::string problem = UNLUMPFILE_INTERNAL(LUMPFILE, FMASK, PATH, SHOWERRORS, VERBOSE);
  if (problem.empty()) return;
  std::string msg = LUMPFILE + " appears to be corrupt: " + problem;
  if (SHOWERRORS) {
    msg += "\nIt might be possible to ignore this error, or to fix this file by running the "
           "'unlump' tool with the --recover argument. Otherwise, email the developers for help. "
           "See " +
           LUMPFILE_HELP_ADDRESS;
    showerror(msg.c_str());
  } else {
    DEBUG(msg);
  }
}

int32_t UNLUMP(const std::string& LUMPFILE, const std::string& ULPATH, int32_t SHOWERRORS,
               int32_t VERBOSE) {
  UNLUMPFILE(LUMPFILE, "", ULPATH, SHOWERRORS, VERBOSE);
  return YES;
}

void COPYLUMP(const std::string& PACKAGE, const std::string& LUMP, const std::string& DEST,
              int32_t IGNOREMISSING) {
  const std::string dest = ADD_TRAILING_SLASH(DEST);
  if (ISDIR(PACKAGE)) {
    // Loose lumps: the file may be stored in any letter case.
    const std::string found = FIND_FILE_ANYCASE(PACKAGE + SLASH + LUMP, 1);
    if (IGNOREMISSING && !ISFILE(found)) return;
    WRITEABLECOPYFILE(found, dest + LCASE(TRIMPATH(found)));
  } else {
    UNLUMPFILE(PACKAGE, LUMP, dest, IGNOREMISSING ? NO : YES, NO);
  }
}

// ---- Testing for a lump ----

int32_t ISLUMPFILE(const std::string& LUMPFILE, const std::string& FMASK) {
  int fh;
  if (OPENFILE(LUMPFILE, FOR_BINARY | ACCESS_READ, fh) != 0) {
    DEBUG("islumpfile: Can't open " + LUMPFILE);
    return NO;
  }
  const int64_t length = file_lof(fh);
  const std::string mask = LCASE(FMASK);
  ArchiveReader in(fh, length);
  int32_t result = NO;
  uint8_t b = in.byte();
  while (!in.at_end()) {
    std::string name = scan_name(in, b);
    if (name.size() > static_cast<size_t>(LUMP_NAME_MAX)) {
      DEBUG("islumpfile: corrupt lump file " + LUMPFILE + " : lump name too long: '" + name + "'");
      break;
    }
    name = LCASE(name);
    if (!islumpfile_name_ok(name)) {
      DEBUG("corrupt lump file " + LUMPFILE + " : unallowable lump name '" + name + "'");
      break;
    }
    if (in.at_end()) break;  // a name without a size field
    int32_t size = in.size_field();
    if (size < 0 || size > length) {
      DEBUG(LUMPFILE + ": corrupt lump size " + std::to_string(size) + " exceeds source size " +
            std::to_string(length));
      break;
    }
    if (MATCHMASK(name, mask)) {
      result = YES;
      break;
    }
    in.skip(size);
    if (!in.at_end()) b = in.byte();
  }
  rt_file_close(fh);
  return result;
}

}  // namespace pk
