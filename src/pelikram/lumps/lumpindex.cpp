// The lump index, the two kinds of lump and the stream wrapper.
#include "pelikram/lumps/lumpindex.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/containers/hashtable.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/notices.h"
#include "pelikram/lumps/archive_reader_internal.h"
#include "pelikram/lumps/lump_output_internal.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/lumps/lumpname.h"
#include "pelikram/os/os_files.h"
#include "pelikram/os/temp_names.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/strutil.h"

namespace pk {

// offsetof is only guaranteed for standard-layout types, so a virtual method in LUMP would break
// the list links. Dispatch by TYPE through LUMPVTABLE does the work of virtual methods instead.
static_assert(std::is_standard_layout_v<LUMP>, "the list finds SEQ by its offset");

namespace {

// Name bytes the indexer takes before it calls the name too long.
constexpr size_t kIndexNameMax = 51;

// TABLESIZE must not be 0 here. DESTRUCT_LUMPINDEX sets it to 0, so a destructed index can take no
// add or find until it is constructed again.
uint32_t bucket_of(const LUMPINDEX& index, const std::string& name) {
  return STRHASH(name) % static_cast<uint32_t>(index.TABLESIZE);
}

// NEXT holds the address of the next record itself, not of its SEQ member, so a cast is enough.
LUMP* next_in_list(const LUMP* l) { return static_cast<LUMP*>(l->SEQ.NEXT); }

// Frees the record as the type it was made as.
void release_lump(LUMP* l) {
  // LUMP has no virtual destructor, so deleting a derived record through the base pointer would be
  // undefined. TYPE must therefore match the type given to new.
  if (l->TYPE == LT_FILE) {
    delete static_cast<FILELUMP*>(l);
  } else if (l->TYPE == LT_LUMPED) {
    delete static_cast<LUMPEDLUMP*>(l);
  } else {
    delete l;
  }
}

// Unlike vtable_of, this accepts a TYPE out of range and falls back to the base check, so teardown
// can go on. It frees no record; release_lump follows for that.
void run_destruct(LUMP* l) {
  if (l->TYPE >= 0 && l->TYPE < LT_NUM && LUMPVTABLE[l->TYPE].DESTRUCT) {
    LUMPVTABLE[l->TYPE].DESTRUCT(l);
  } else {
    LUMP_DESTRUCT(l);
  }
}

const LUMPVTABLE_T* vtable_of(const LUMP* l) {
  if (l->TYPE < 0 || l->TYPE >= LT_NUM)
    PK_ERR(errFatalBug, "lump %s has bad type %d", l->LUMPNAME.c_str(), l->TYPE);
  return &LUMPVTABLE[l->TYPE];
}

std::string opencount_message(const LUMP* l) {
  return l->LUMPNAME + " at destruction had nonzero opencount " + std::to_string(l->OPENCOUNT);
}

// Reads the index's lumps from an open archive; false after logging a defect.
bool index_records(LUMPINDEX& index, const std::string& lumpfile, int fh) {
  const int64_t length = file_lof(fh);
  if (length > INT32_MAX) {
    // Lump positions are 32-bit: a bigger archive cannot be indexed.
    DEBUG("indexlumpfile: " + lumpfile + " is too large (2 GiB or more)");
    return false;
  }
  ArchiveReader in(fh, length);
  // The body runs at least once, so an empty file reaches the at_end test below with an empty name
  // and is refused as garbage.
  do {
    std::string name;
    // A 50-byte name ends at its 0 byte with size 50 and passes; a 51st name byte stops the loop
    // and makes the size test below fail.
    while (!in.at_end() && name.size() < kIndexNameMax) {
      uint8_t b = in.byte();
      if (b == 0) break;
      name += static_cast<char>(b);
    }
    if (name.size() > static_cast<size_t>(LUMP_NAME_MAX)) {
      DEBUG("indexlumpfile: corrupt lump file " + lumpfile + " : lump name too long: '" + name +
            "'");
      return false;
    }
    // Catches a name cut off by the end of the file, and a file that ends right after the 0 byte,
    // before a size field is read.
    if (in.at_end()) {
      DEBUG("indexlumpfile: corrupt lump file " + lumpfile + " : garbage");
      return false;
    }
    int32_t size = in.size_field();
    // pos1() is now the 1-based position of the first data byte. In a 20-byte archive with data
    // starting at 11, size 10 gives 21 and just fits; size 11 gives 22 and is refused.
    if (size < 0 || in.pos1() + size > length + 1) {
      DEBUG(lumpfile + ": corrupt lump size " + std::to_string(size) + " exceeds source size " +
            std::to_string(length));
      return false;
    }
    if (!lump_name_safe(LCASE(name))) {
      // Copied out, the name would land outside the folder it is copied to
      // (or not be a file name at all); the lumps around it are good.
      DEBUG("indexlumpfile: " + lumpfile + " : skipping lump with unallowable name '" +
            escape_unprintable(name) + "' @ " + std::to_string(in.pos1()));
      // The data must be stepped over, or its bytes would be read as the next name. The continue
      // goes to the loop's end test, so a skipped last lump ends the walk normally.
      in.skip(size);
      continue;
    }
    auto* lump = new LUMPEDLUMP;
    lump->TYPE = LT_LUMPED;
    lump->LUMPNAME = LCASE(name);
    // Kept 1-based, the form file_get and file_copy are given later.
    lump->OFFSET = static_cast<int32_t>(in.pos1());
    lump->LENGTH = size;
    LUMPINDEX_ADDLUMP(index, lump);
    in.skip(size);
  } while (!in.at_end());
  return true;
}

}  // namespace

// Rows are indexed by TYPE, so their order must follow the LT_ values. A null OPEN or CLOSE makes
// LUMP_OPEN and LUMP_CLOSE merely count; lumped data is read through the index's shared handle.
const LUMPVTABLE_T LUMPVTABLE[LT_NUM] = {
    {LUMPEDLUMP_DESTRUCT, nullptr, nullptr, LUMPEDLUMP_WRITETOFILE, nullptr, LUMPEDLUMP_READ},
    {FILELUMP_DESTRUCT, FILELUMP_OPEN, FILELUMP_CLOSE, FILELUMP_WRITETOFILE, nullptr,
     FILELUMP_READ},
};

// ---- The index ----

void CONSTRUCT_LUMPINDEX(LUMPINDEX& THIS) {
  THIS.TABLESIZE = LUMPINDEX_TABLESIZE;
  // The trailing () nulls every slot; adding and finding take a null head as an empty bucket.
  THIS.TABLE = new LUMP*[2 * LUMPINDEX_TABLESIZE]();  // heads, then tails
  DLIST_CONSTRUCT(THIS.LUMPS, static_cast<int32_t>(offsetof(LUMP, SEQ)));
  THIS.FHANDLE = 0;
  THIS.UNLUMPEDDIR.clear();
}

void DESTRUCT_LUMPINDEX(LUMPINDEX& THIS) {
  if (THIS.FHANDLE) {
    rt_file_close(THIS.FHANDLE);
    THIS.FHANDLE = 0;
  }
  LUMP* l = static_cast<LUMP*>(THIS.LUMPS.FIRST);
  while (l) {
    // Fetched before release_lump frees the record that holds the link.
    LUMP* next = next_in_list(l);
    // Destruct methods run without an index, so none of them may depend on it.
    l->INDEX = nullptr;
    run_destruct(l);
    release_lump(l);
    l = next;
  }
  THIS.LUMPS = DOUBLELIST{};
  delete[] THIS.TABLE;
  THIS.TABLE = nullptr;
  THIS.TABLESIZE = 0;
  THIS.UNLUMPEDDIR.clear();
}

void FREE_LUMPINDEX(LUMPINDEX*& THIS) {
  if (!THIS) return;
  DESTRUCT_LUMPINDEX(*THIS);
  delete THIS;
  THIS = nullptr;
}

// The index takes ownership and later deletes the record, so it must come from new with TYPE set.
// LUMPNAME must be final too, since a later change would leave the lump in the wrong bucket.
void LUMPINDEX_ADDLUMP(LUMPINDEX& THIS, LUMP* LUMP) {
  rt_check_ptr(LUMP);
  // With a TABLESIZE of 8, bucket 3 has its head in slot 3 and its tail in slot 11.
  const uint32_t b = bucket_of(THIS, LUMP->LUMPNAME);
  // The tail kept after the heads saves walking a long chain; it is trusted
  // only while it still ends its chain.
  ::pk::LUMP*& tail = THIS.TABLE[THIS.TABLESIZE + static_cast<int32_t>(b)];
  ::pk::LUMP** slot = &THIS.TABLE[b];
  // If the tail is null or has a successor, slot stays at the head and the loop below walks the
  // whole chain.
  if (*slot && tail && !tail->BUCKET_CHAIN) slot = &tail->BUCKET_CHAIN;
  while (*slot) slot = &(*slot)->BUCKET_CHAIN;
  *slot = LUMP;
  tail = LUMP;
  // The new lump must end its chain: searches stop at this null, and the next add checks it before
  // using the tail.
  LUMP->BUCKET_CHAIN = nullptr;
  LUMP->INDEX = &THIS;
  DLIST_INSERTAT(THIS.LUMPS, nullptr, LUMP);
}

// The comparison is byte-exact, and INDEXLUMPFILE stores lower-case names, so callers must
// lower-case theirs for an archive. Of duplicate names the first one added is found, because new
// lumps join the end of the chain.
LUMP* LUMPINDEX_FINDLUMP(LUMPINDEX& THIS, const std::string& LUMPNAME) {
  for (LUMP* l = THIS.TABLE[bucket_of(THIS, LUMPNAME)]; l; l = l->BUCKET_CHAIN)
    if (l->LUMPNAME == LUMPNAME) return l;
  return nullptr;
}

void LUMPINDEX_DEBUG(LUMPINDEX& THIS) {
  DEBUG("===LumpIndex_debug===");
  int32_t count = 0;
  for (int32_t b = 0; b < THIS.TABLESIZE; ++b) {
    for (LUMP* l = THIS.TABLE[b]; l; l = l->BUCKET_CHAIN) {
      ++count;
      if (bucket_of(THIS, l->LUMPNAME) != static_cast<uint32_t>(b))
        DEBUG("LumpIndex_debug error: lump in wrong bucket");
    }
  }
  // The hash chains and the list must hold the same lumps, so the table count is compared with the
  // list's own, and the list is then walked separately.
  if (count != THIS.LUMPS.NUMITEMS) {
    DEBUG("error: " + std::to_string(count) + " lumps in table, " +
          std::to_string(THIS.LUMPS.NUMITEMS) + " recorded");
  }
  count = 0;
  for (LUMP* l = static_cast<LUMP*>(THIS.LUMPS.FIRST); l; l = next_in_list(l)) {
    ++count;
    if (l->TYPE == LT_LUMPED) {
      DEBUG(l->LUMPNAME + "  at " + std::to_string(static_cast<LUMPEDLUMP*>(l)->OFFSET) + " len " +
            std::to_string(l->LENGTH));
    } else {
      DEBUG(l->LUMPNAME + "  in " + THIS.UNLUMPEDDIR);
    }
    if (!l->SEQ.NEXT) {
      if (l != THIS.LUMPS.LAST) DEBUG("error: ->last corrupt");
      if (count != THIS.LUMPS.NUMITEMS) {
        DEBUG("error: " + std::to_string(count) + " lumps chained, " +
              std::to_string(THIS.LUMPS.NUMITEMS) + " recorded");
      }
      DEBUG("=====================");
    }
  }
}

// Answers null when the file is unreadable or corrupt; otherwise the caller owns the index and
// releases it with FREE_LUMPINDEX. Without KEEPOPEN the lumps can be found and listed, but their
// data cannot be copied out through the index.
LUMPINDEX* INDEXLUMPFILE(const std::string& LUMPFILE, int32_t KEEPOPEN) {
  if (!FILEISREADABLE(LUMPFILE)) {
    DEBUG("indexlumpfile: could not read " + LUMPFILE);
    return nullptr;
  }
  auto* index = new LUMPINDEX;
  CONSTRUCT_LUMPINDEX(*index);
  log_openfile(LUMPFILE.c_str());
  int fh;
  if (int err = rt_file_open(LUMPFILE, RtMode::Binary, RtAccess::Read, &fh)) rt_raise(err);
  // Stored before the walk, so that on a defect FREE_LUMPINDEX closes the handle. Without
  // KEEPOPEN, FHANDLE stays 0 and the handle is closed here, so exactly one side closes it.
  if (KEEPOPEN) index->FHANDLE = fh;
  bool ok = index_records(*index, LUMPFILE, fh);
  if (!KEEPOPEN) rt_file_close(fh);
  if (!ok) FREE_LUMPINDEX(index);
  return index;
}

// WHICHDIR must end in a separator, since backing_file joins it directly to the lump name.
LUMPINDEX* INDEXUNLUMPEDDIR(const std::string& WHICHDIR) {
  auto* index = new LUMPINDEX;
  CONSTRUCT_LUMPINDEX(*index);
  index->UNLUMPEDDIR = WHICHDIR;
  RArray<std::string> names;
  FINDFILES(WHICHDIR, "*.*", 1, NO, names);
  for (int i = 0; i <= names.ub(); ++i) {  // names from 0; -1 is the empty slot
    auto* lump = new FILELUMP;
    lump->TYPE = LT_FILE;
    lump->LUMPNAME = names[i];
    LUMPINDEX_ADDLUMP(*index, lump);
  }
  return index;
}

// ---- Lumps ----

void LUMP_OPEN(LUMP* THIS) {
  rt_check_ptr(THIS);
  if (auto open = vtable_of(THIS)->OPEN) {
    open(THIS);
  } else {
    ++THIS->OPENCOUNT;
  }
}

void LUMP_CLOSE(LUMP* THIS) {
  rt_check_ptr(THIS);
  if (auto close = vtable_of(THIS)->CLOSE) {
    close(THIS);
  } else {
    --THIS->OPENCOUNT;
  }
}

// POSITION counts from 0. The answer is the number of bytes read, which may be less than SIZE.
int32_t LUMP_READ(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE) {
  if (!THIS) {
    DEBUG("Null lump error");
    return 0;
  }
  auto read = vtable_of(THIS)->READ;
  return read ? read(THIS, POSITION, BUFR, SIZE) : 0;
}

int32_t LUMP_UNLUMPFILE(LUMP* THIS, const std::string& WHERETO) {
  if (!THIS) {
    DEBUG("Null lump error");
    return NO;
  }
  auto write = vtable_of(THIS)->WRITETOFILE;
  if (!write) {
    DEBUG("lump writetofile method not supported");
    return NO;
  }
  // Checked again here because names from INDEXUNLUMPEDDIR have not been through the indexer's
  // name test, and the name becomes part of the output path.
  if (!lump_name_extractable(THIS->LUMPNAME)) {
    DEBUG("Could not unlump to " + WHERETO + ": unallowable lump name '" +
          escape_unprintable(THIS->LUMPNAME) + "'");
    return NO;
  }
  const std::string dest = WHERETO + THIS->LUMPNAME;
  LumpOutput out;
  if (!out.open(dest).empty()) {
    DEBUG("Could not unlump to " + dest);
    return NO;
  }
  // Lump methods take 1-based file positions, so 1 writes from the start of the output.
  if (!write(THIS, out.fnum(), 1)) return NO;  // the output is thrown away
  if (!out.commit().empty()) {
    DEBUG("Could not unlump to " + dest);
    return NO;
  }
  return YES;
}

void LUMP_DESTRUCT(LUMP* THIS) {
  if (THIS->OPENCOUNT != 0) DEBUG(opencount_message(THIS));
}

void LUMPEDLUMP_DESTRUCT(LUMP* THIS) { LUMP_DESTRUCT(THIS); }

int32_t LUMPEDLUMP_READ(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE) {
  auto* l = static_cast<LUMPEDLUMP*>(THIS);
  LUMPINDEX* index = rt_check_ptr(l->INDEX);
  // Clips the read to the lump, so it cannot run into the next one. With LENGTH 100 and POSITION
  // 90, a SIZE of 20 becomes 10; at POSITION 100 nothing is left and the answer is 0.
  int64_t count = std::min<int64_t>(SIZE, static_cast<int64_t>(l->LENGTH) - POSITION);
  if (count <= 0 || POSITION < 0) return 0;
  size_t got = 0;
  file_get(index->FHANDLE, static_cast<int64_t>(l->OFFSET) + POSITION, BUFR,
           static_cast<size_t>(count), &got);
  return static_cast<int32_t>(got);
}

int32_t LUMPEDLUMP_WRITETOFILE(LUMP* THIS, int32_t FILENO, int64_t POSITION) {
  auto* l = static_cast<LUMPEDLUMP*>(THIS);
  if (!l->INDEX || l->INDEX->FHANDLE == 0) {
    DEBUG("lumped file not open");
    return NO;
  }
  // A lump that runs past the end of the archive copies short: a failure.
  const int64_t copied = file_copy(l->INDEX->FHANDLE, l->OFFSET, FILENO, POSITION, l->LENGTH);
  return copied == l->LENGTH ? YES : NO;
}

// ---- File lumps ----

namespace {

FILELUMP* as_filelump(LUMP* l) { return static_cast<FILELUMP*>(rt_check_ptr(l)); }

// The backing file: FILENAME, or the index's directory + LUMPNAME.
std::string backing_file(FILELUMP* l) {
  if (!l->FILENAME.empty()) return l->FILENAME;
  return rt_check_ptr(l->INDEX)->UNLUMPEDDIR + l->LUMPNAME;
}

// Unlinks nothing, so it suits only lumps that no index holds; an index would keep dangling
// pointers in its chain and list.
void destroy_lump(LUMP* l) {
  run_destruct(l);
  release_lump(l);
}

}  // namespace

// Filled from GET_TMPDIR on first use if still empty. File names are appended directly, so a value
// set by a host must end in a separator.
std::string LUMP_TMPDIR;

void FILELUMP_OPEN(LUMP* THIS) {
  FILELUMP* l = as_filelump(THIS);
  ++l->OPENCOUNT;
  // Nested opens share one handle, which the close that brings OPENCOUNT back to 0 releases.
  if (l->FHANDLE) return;
  const std::string name = backing_file(l);
  log_openfile(name.c_str());
  // Read and write where allowed, read-only otherwise; a file that vanished
  // is an error rather than something to create.
  if (!REAL_ISFILE(name)) rt_raise(RTERR_FILE_NOT_FOUND);
  int fh;
  if (int err = rt_file_open(name, RtMode::Binary, RtAccess::Any, &fh)) rt_raise(err);
  l->FHANDLE = fh;
}

void FILELUMP_CLOSE(LUMP* THIS) {
  FILELUMP* l = as_filelump(THIS);
  if (--l->OPENCOUNT != 0) return;
  if (l->FHANDLE) {
    rt_file_close(l->FHANDLE);
    l->FHANDLE = 0;
  }
  // The last close of a temporary lump deletes its file and frees the record, so the caller must
  // not use the pointer afterwards.
  if (l->ISTEMP) destroy_lump(l);
}

int32_t FILELUMP_READ(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE) {
  FILELUMP* l = as_filelump(THIS);
  if (!l->FHANDLE) {
    DEBUG("open FileLump before read");
    return 0;
  }
  if (SIZE <= 0 || POSITION < 0) return 0;
  size_t got = 0;
  // The 0-based POSITION becomes a 1-based file position. There is no clipping to LENGTH; the end
  // of the file limits the read.
  file_get(l->FHANDLE, static_cast<int64_t>(POSITION) + 1, BUFR, static_cast<size_t>(SIZE), &got);
  return static_cast<int32_t>(got);
}

// Opens the backing file on a handle of its own, so the lump need not be open and an existing
// FHANDLE is left alone.
int32_t FILELUMP_WRITETOFILE(LUMP* THIS, int32_t FILENO, int64_t POSITION) {
  FILELUMP* l = as_filelump(THIS);
  const std::string name = backing_file(l);
  int in;
  if (rt_file_open(name, RtMode::Binary, RtAccess::Read, &in) != 0) {
    DEBUG("FileLump: could not read " + name);
    return NO;
  }
  file_copy(in, 1, FILENO, POSITION, -1);
  rt_file_close(in);
  return YES;
}

void FILELUMP_DESTRUCT(LUMP* THIS) {
  FILELUMP* l = as_filelump(THIS);
  LUMP_DESTRUCT(l);
  // Closed before the deletion below, since some systems refuse to delete an open file.
  if (l->FHANDLE) {
    rt_file_close(l->FHANDLE);
    l->FHANDLE = 0;
  }
  if (l->ISTEMP) {
    if (l->FILENAME.empty()) {
      DEBUG("FileLump without explicit filename marked temp");
    } else {
      SAFEKILL(l->FILENAME);
    }
  }
}

FILELUMP* FILELUMP_TEMPFROMLUMP(LUMP* LMP) {
  rt_check_ptr(LMP);
  if (LMP->TYPE == LT_FILE) {
    FILELUMP* l = as_filelump(LMP);
    // Counts as an open without opening a handle, so the caller ends with FILELUMP_CLOSE for
    // either kind of lump. FILENAME is filled in so that the path can be read from the record.
    ++l->OPENCOUNT;
    if (l->FILENAME.empty()) l->FILENAME = rt_check_ptr(l->INDEX)->UNLUMPEDDIR + l->LUMPNAME;
    return l;
  }
  if (LUMP_TMPDIR.empty()) LUMP_TMPDIR = GET_TMPDIR();
  const std::string name = LUMP_TMPDIR + os_random_chars(8) + "_" + LMP->LUMPNAME;
  // LUMP_UNLUMPFILE can only write under the lump's own name, so the copy is renamed afterwards.
  // The random prefix keeps several copies of one lump apart.
  if (!LUMP_UNLUMPFILE(LMP, LUMP_TMPDIR)) return nullptr;
  if (!renamefile(LUMP_TMPDIR + LMP->LUMPNAME, name)) {
    // Without its own name the copy would be overwritten by the next one.
    SAFEKILL(LUMP_TMPDIR + LMP->LUMPNAME);
    return nullptr;
  }
  auto* l = new FILELUMP;
  l->TYPE = LT_FILE;
  l->LUMPNAME = LMP->LUMPNAME;
  l->LENGTH = LMP->LENGTH;
  l->FILENAME = name;
  // The caller holds this one open, although FHANDLE is not open yet. A single FILELUMP_CLOSE
  // brings the count to 0 and, through ISTEMP, removes file and record.
  l->OPENCOUNT = 1;
  l->ISTEMP = 1;
  return l;
}

// ---- Stream wrapper ----

FILEWRAPPER* FileWrapper_open(LUMP* LUMP) { return new FILEWRAPPER{LUMP, 0}; }

// Frees the wrapper only; the lump's OPENCOUNT is untouched, so whoever opened the lump closes it.
int FileWrapper_close(FILEWRAPPER* THIS) {
  delete THIS;
  return 0;
}

int32_t FileWrapper_seek(FILEWRAPPER* THIS, int32_t OFFSET, int32_t WHENCE) {
  rt_check_ptr(THIS);
  const int64_t length = rt_check_ptr(THIS->LUMP)->LENGTH;
  int64_t pos = THIS->POS;
  if (WHENCE == 0) pos = OFFSET;
  if (WHENCE == 1) pos += OFFSET;
  if (WHENCE == 2) pos = length + OFFSET;
  // With length 100 and POS 90, moving by 20 from the current position stops at 100. An unknown
  // WHENCE leaves the position as it was.
  THIS->POS = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, length));
  return THIS->POS;
}

int32_t FileWrapper_read(FILEWRAPPER* THIS, void* BUFR, int32_t SIZE, int32_t MAXNUM) {
  rt_check_ptr(THIS);
  if (SIZE < 1 || MAXNUM < 1) return 0;
  // Multiplied in 64 bits, since SIZE times MAXNUM can exceed 32 bits; the request is then capped
  // at INT32_MAX.
  const int64_t wanted = static_cast<int64_t>(SIZE) * MAXNUM;
  const int32_t got = LUMP_READ(THIS->LUMP, THIS->POS, BUFR,
                                static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX)));
  const int64_t length = THIS->LUMP ? THIS->LUMP->LENGTH : 0;
  THIS->POS =
      static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(THIS->POS) + got, 0, length));
  // Counts whole items, while POS moves by bytes. With SIZE 4 and 10 bytes read, POS advances by
  // 10 and the answer is 2.
  return got / SIZE;
}

}  // namespace pk
