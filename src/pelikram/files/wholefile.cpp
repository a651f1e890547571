// Whole-file reading, writing and hashing through the file layer.
#include "pelikram/files/wholefile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/files/fileops.h"
#include "pelikram/os/fs.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/text/replace.h"

namespace pk {

namespace {

constexpr int32_t kBinaryRead = FOR_BINARY | ACCESS_READ;
// Whole files are written as replacements: a failed write keeps the old file.
constexpr int32_t kBinaryWrite = FOR_BINARY | ACCESS_WRITE | REPLACE_FILE;

// Reads for hashing go in pieces this large: big enough that the per-call
// cost vanishes, small enough to stay in the cache.
constexpr size_t kHashPiece = 256 * 1024;

// A real close: the last buffered bytes are written now, and a failure to
// write them (a full disk) must not pass unnoticed.
void close_checked(int fnum, SourceLoc loc = SourceLoc::current()) {
  if (rt_file_close(fnum) != 0) rt_raise(RTERR_FILE_IO, loc);
}

// A string of `len` bytes, or the run-time error "out of memory".
std::string make_buffer(int64_t len, SourceLoc loc = SourceLoc::current()) {
  try {
    if (len < 0 || static_cast<uint64_t>(len) > std::string().max_size()) throw std::bad_alloc();
    return std::string(static_cast<size_t>(len), '\0');
  } catch (const std::bad_alloc&) {
    rt_raise(RTERR_OUT_OF_MEMORY, loc);
  }
}

void zero_digest(unsigned char* out) { memset(out, 0, SHA1_DIGEST_SIZE); }

uint64_t digest_to_64(const unsigned char* d) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | d[i];
  return v;
}

}  // namespace

std::string READ_FILE(const std::string& FILENAME, int32_t EXPECT_EXISTS, int32_t* SUCCESS) {
  if (SUCCESS) *SUCCESS = NO;
  int fh;
  if (OPENFILE(FILENAME, kBinaryRead | (EXPECT_EXISTS ? OR_ERROR : 0), fh) != 0) return "";
  std::string buf = make_buffer(file_lof(fh));
  if (!buf.empty()) {
    size_t got = 0;
    file_get(fh, 1, buf.data(), buf.size(), &got);
    buf.resize(got);  // a file that shrank meanwhile: what is there, no padding
  }
  close_checked(fh);
  if (SUCCESS) *SUCCESS = YES;
  return buf;
}

void WRITE_FILE(const std::string& FILENAME, const std::string& OUTDATA) {
  int fh;
  if (OPENFILE(FILENAME, kBinaryWrite, fh) != 0) return;
  if (!OUTDATA.empty()) file_put(fh, 1, OUTDATA);
  close_checked(fh);
}

std::string STRING_FROM_FILE(const std::string& FILENAME, int32_t EXPECT_EXISTS, int32_t* SUCCESS) {
  return NORMALIZE_NEWLINES(READ_FILE(FILENAME, EXPECT_EXISTS, SUCCESS), "\n");
}

void STRING_TO_FILE(const std::string& STRING_TO_WRITE, const std::string& FILENAME) {
  WRITE_FILE(FILENAME, NORMALIZE_NEWLINES(STRING_TO_WRITE, "\r\n"));
}

std::string STRING_FROM_FIRST_LINE_OF_FILE(const std::string& FILENAME) {
  int fh;
  if (OPENFILE(FILENAME, FOR_INPUT, fh) != 0) return "";
  std::string line;
  file_line_input(fh, &line);
  close_checked(fh);
  return line;
}

int32_t LINES_FROM_FILE(RArray<std::string>& STRARRAY, const std::string& FILENAME,
                        int32_t EXPECT_EXISTS) {
  STRARRAY.redim(-1, -1);
  int fh;
  int err = OPENFILE(FILENAME, FOR_INPUT, fh);
  if (err == RTERR_FILE_NOT_FOUND) {
    if (EXPECT_EXISTS) showerror(("Missing file: " + FILENAME).c_str());
    return NO;
  }
  if (err) {
    showerror(("lines_from_file: Couldn't open " + FILENAME).c_str());
    return NO;
  }
  // Lines go straight into the storage: a line may hold zero bytes.
  std::vector<std::string>& lines = STRARRAY.items();
  std::string line;
  while (file_line_input(fh, &line)) lines.push_back(std::move(line));
  close_checked(fh);
  return YES;
}

int32_t LINES_TO_FILE(const RArray<std::string>& STRARRAY, const std::string& FILENAME,
                      const std::string& LINEENDING) {
  int fh;
  if (OPENFILE(FILENAME, kBinaryWrite, fh) != 0) {
    showerror(("lines_to_file: Couldn't open " + FILENAME).c_str());
    return NO;
  }
  std::string out;
  for (int i = std::max(0, STRARRAY.lb()); i <= STRARRAY.ub(); ++i) {
    out += STRARRAY[i];
    out += LINEENDING;
  }
  if (!out.empty()) file_put(fh, 1, out);
  close_checked(fh);
  return YES;
}

void EXTENDFILE(int FH, int64_t LENGTH) {
  const int64_t length = file_lof(FH);
  if (length >= LENGTH) return;
  const int64_t here = file_pos(FH);
  static const char zeros[64 * 1024] = {};
  for (int64_t at = length; at < LENGTH;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(LENGTH - at, sizeof zeros));
    file_put(FH, at + 1, zeros, n);
    at += static_cast<int64_t>(n);
  }
  file_seek(FH, here);
}

std::string FILESIZE(const std::string& FILE) {
  if (!ISFILE(FILE)) return "N/A";
  return FORMAT_FILESIZE(get_filesize(FILE.c_str()));
}

std::string FORMAT_FILESIZE(int64_t SIZE) {
  // Exact integer rounding of the divisions, ties to even. 64 bits hold
  // every step: a size above 1 MiB is divided by 1024 before the tenths
  // multiply it by 10, so nothing exceeds 2^57.
  auto divide_rounded = [](uint64_t num, uint64_t den) {
    uint64_t q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return q;
  };
  if (SIZE <= 1024) return std::to_string(SIZE) + " B";
  uint64_t size = static_cast<uint64_t>(SIZE);
  const char* units = " KB";
  if (SIZE > 1048576) {
    size = divide_rounded(size, 1024);
    units = " MB";
  }
  // Tenths of a unit: size / 102.4 = size * 10 / 1024.
  const int64_t tenths = static_cast<int64_t>(divide_rounded(size * 10, 1024));
  std::string text = std::to_string(tenths / 10);
  if (tenths < 1000) text += "." + std::to_string(tenths % 10);
  return text + units;
}

void FILE_HASH_SHA1(int FH, unsigned char RESULT_OUT[SHA1_DIGEST_SIZE]) {
  int64_t size = file_lof(FH);
  file_seek(FH, 1);
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  std::string piece = make_buffer(std::min<int64_t>(size, kHashPiece));
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size, kHashPiece));
    size_t got = 0;
    file_get(FH, 0, piece.data(), want, &got);
    if (got == 0) {
      DEBUG("file_hash: fgetiob failed!");
      zero_digest(RESULT_OUT);
      return;
    }
    SHA1Update(&ctx, piece.data(), got);
    size -= static_cast<int64_t>(got);
  }
  SHA1Final(RESULT_OUT, &ctx);
}

void FILE_HASH_SHA1(const std::string& FILENAME, unsigned char RESULT_OUT[SHA1_DIGEST_SIZE]) {
  int fh;
  if (OPENFILE(FILENAME, kBinaryRead, fh) != 0) {
    DEBUG("file_hash: couldn't open " + FILENAME);
    zero_digest(RESULT_OUT);
    return;
  }
  FILE_HASH_SHA1(fh, RESULT_OUT);
  close_checked(fh);
}

uint64_t FILE_HASH64(int FH) {
  unsigned char digest[SHA1_DIGEST_SIZE];
  FILE_HASH_SHA1(FH, digest);
  return digest_to_64(digest);
}

uint64_t FILE_HASH64(const std::string& FILENAME) {
  unsigned char digest[SHA1_DIGEST_SIZE];
  FILE_HASH_SHA1(FILENAME, digest);
  return digest_to_64(digest);
}

}  // namespace pk
