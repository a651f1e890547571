// The lump index: an in-memory table of the lumps of one lumped archive (see
// lumpfile.h) or of one directory of loose files, and the lump objects in it.
//
// An index hashes lump names into 512 buckets (STRHASH modulo 512; names
// compare byte for byte) and keeps every lump in insertion order in an
// intrusive list threaded through the lumps' SEQ links. It owns its lumps,
// and the open archive when it was built with KEEPOPEN. Archive indexes hold
// lower-case names.
//
// A lump is a plain heap record whose kind (LUMPTYPE) selects its operations
// in one table, LUMPVTABLE: archive lumps read from the index's open archive,
// file lumps from a file of their own. FILEWRAPPER reads a lump like a
// stream.
//
// Failures of index building are logged and answer null; reading errors at
// the level of the file system are run-time errors. Booleans are -1 / 0.
//
// Thread safety: an index and its lumps belong to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/containers/lists.h"

namespace pk {

enum LUMPTYPE : int32_t { LT_LUMPED = 0, LT_FILE = 1, LT_NUM = 2 };

struct LUMPINDEX;

// The common part of every lump.
struct LUMP {
  LUMPTYPE TYPE = LT_LUMPED;
  std::string LUMPNAME;
  int32_t LENGTH = 0;             // data length (0 for file lumps of a directory index)
  LUMP* BUCKET_CHAIN = nullptr;   // next lump in the same bucket
  DLISTITEM SEQ;                  // links of the index's ordered list
  LUMPINDEX* INDEX = nullptr;     // the owning index, or null
  int32_t OPENCOUNT = 0;
};

// Data inside an archive, at the 1-based position OFFSET.
struct LUMPEDLUMP : LUMP {
  int32_t OFFSET = 0;
};

// Data in a file of its own: FILENAME, or the index's UNLUMPEDDIR + LUMPNAME
// when FILENAME is empty. A temporary copy (ISTEMP) is deleted with the lump.
struct FILELUMP : LUMP {
  int32_t FHANDLE = 0;  // file number while open, else 0
  std::string FILENAME;
  uint32_t ISTEMP : 1 = 0;
};

struct LUMPINDEX {
  int32_t TABLESIZE = 0;
  LUMP** TABLE = nullptr;  // TABLESIZE bucket heads (then the chains' tails)
  DOUBLELIST LUMPS;        // every lump in insertion order
  int32_t FHANDLE = 0;     // the archive kept open for reading, or 0
  std::string UNLUMPEDDIR; // the directory of a loose-file index, else empty
};

// One row per kind of lump; a null slot means the kind lacks the operation.
struct LUMPVTABLE_T {
  void (*DESTRUCT)(LUMP* THIS);
  void (*OPEN)(LUMP* THIS);
  void (*CLOSE)(LUMP* THIS);
  // Copies the lump's data into the open file FILENO from the 1-based
  // POSITION on; YES when all of it was copied.
  int32_t (*WRITETOFILE)(LUMP* THIS, int32_t FILENO, int64_t POSITION);
  void (*WRITECHANGES)(LUMP* THIS);
  int32_t (*READ)(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE);
};
extern const LUMPVTABLE_T LUMPVTABLE[LT_NUM];

constexpr int32_t LUMPINDEX_TABLESIZE = 512;

// ---- Index building and lookup ----

// Prepares THIS: 512 empty buckets, an empty list, no archive, no directory.
void CONSTRUCT_LUMPINDEX(LUMPINDEX& THIS);
// Closes the archive, destroys and frees every lump, frees the buckets.
void DESTRUCT_LUMPINDEX(LUMPINDEX& THIS);
// DESTRUCT_LUMPINDEX and delete for an index made by INDEXLUMPFILE or
// INDEXUNLUMPEDDIR; THIS becomes null.
void FREE_LUMPINDEX(LUMPINDEX*& THIS);
// Adds LUMP (heap-allocated with new, as its own type) at the end of its
// bucket and of the list; the index owns it from now on.
void LUMPINDEX_ADDLUMP(LUMPINDEX& THIS, LUMP* LUMP);
// The first lump named exactly LUMPNAME, or null.
LUMP* LUMPINDEX_FINDLUMP(LUMPINDEX& THIS, const std::string& LUMPNAME);
// Writes a consistency report of buckets and list to the debug log.
void LUMPINDEX_DEBUG(LUMPINDEX& THIS);
// A new index of the archive's lumps (free with FREE_LUMPINDEX), or null
// after a log line when the file is unreadable or corrupt (an empty file
// included). A lump whose name lump_name_safe refuses is left out of the
// index after a log line, and the walk goes on after its data. With
// KEEPOPEN the archive stays open for reading lump data.
LUMPINDEX* INDEXLUMPFILE(const std::string& LUMPFILE, int32_t KEEPOPEN);
// A new index with one file lump per regular, visible file of WHICHDIR,
// which must end in a separator (free with FREE_LUMPINDEX).
LUMPINDEX* INDEXUNLUMPEDDIR(const std::string& WHICHDIR);

// ---- Lump operations ----

// Opens the lump (counted; a file lump opens its file on the first open).
void LUMP_OPEN(LUMP* THIS);
void LUMP_CLOSE(LUMP* THIS);
// Reads up to SIZE bytes from the 0-based POSITION; the count read. A null
// lump logs "Null lump error" and reads nothing.
int32_t LUMP_READ(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE);
// Writes the lump's data to WHERETO + LUMPNAME. YES when all of it was
// written; NO after a log line (a half-written output is removed), also for
// a name that lump_name_safe refuses: nothing is written outside WHERETO.
int32_t LUMP_UNLUMPFILE(LUMP* THIS, const std::string& WHERETO);
// The base destructor: logs a lump destroyed while still open.
void LUMP_DESTRUCT(LUMP* THIS);

void LUMPEDLUMP_DESTRUCT(LUMP* THIS);
int32_t LUMPEDLUMP_READ(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE);
// Logs "lumped file not open" and answers NO when the index keeps no archive.
int32_t LUMPEDLUMP_WRITETOFILE(LUMP* THIS, int32_t FILENO, int64_t POSITION);

void FILELUMP_OPEN(LUMP* THIS);
// At the last close the file closes; a temporary lump then frees itself.
void FILELUMP_CLOSE(LUMP* THIS);
// Logs "open FileLump before read" and reads nothing while the file is closed.
int32_t FILELUMP_READ(LUMP* THIS, int32_t POSITION, void* BUFR, int32_t SIZE);
// Copies the backing file; NO after a log line when it cannot be read.
int32_t FILELUMP_WRITETOFILE(LUMP* THIS, int32_t FILENO, int64_t POSITION);
// Closes the file; a temporary lump's file is deleted.
void FILELUMP_DESTRUCT(LUMP* THIS);
// A file lump with the data of LMP: LMP itself (opened once more) when it is
// a file lump, else a new temporary file lump (OPENCOUNT 1, no index) whose
// last FILELUMP_CLOSE deletes the file and the lump. Null when the copy
// fails.
FILELUMP* FILELUMP_TEMPFROMLUMP(LUMP* LMP);

// The directory, with a trailing separator, where FILELUMP_TEMPFROMLUMP
// puts its files. A host may set it; left empty, the first temporary lump
// makes a private one with GET_TMPDIR.
extern std::string LUMP_TMPDIR;

// ---- Stream wrapper ----

struct FILEWRAPPER {
  ::pk::LUMP* LUMP;
  int32_t POS;  // 0-based offset in the lump
};

// A new wrapper at offset 0 (the lump is not opened by it).
FILEWRAPPER* FileWrapper_open(LUMP* LUMP);
// Frees the wrapper only; 0.
int FileWrapper_close(FILEWRAPPER* THIS);
// Moves POS (WHENCE 0 from the start, 1 from POS, 2 from the end; other
// values only clamp), clamped to 0..LENGTH; the new POS.
int32_t FileWrapper_seek(FILEWRAPPER* THIS, int32_t OFFSET, int32_t WHENCE);
// Reads SIZE * MAXNUM bytes at POS; the number of whole elements read.
int32_t FileWrapper_read(FILEWRAPPER* THIS, void* BUFR, int32_t SIZE, int32_t MAXNUM);

}  // namespace pk
