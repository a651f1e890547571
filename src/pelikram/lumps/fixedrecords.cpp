// Loading, storing and comparing fixed-size records.
#include "pelikram/lumps/fixedrecords.h"

#include <algorithm>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/runtime/rt_file.h"

namespace pk {

namespace {

// The 0-based byte offset, to which callers add 1 for the file layer. Record 3 of 20 values starts
// at 3 * 20 * 2 = 120; the cast comes first so that large files do not overflow 32 bits.
int64_t record_offset(int32_t record, int32_t recordsize) {
  return static_cast<int64_t>(record) * recordsize * 2;
}

// The cast to 16 bits brings the sign back: bytes FE FF combine to 65534 and come out as -2, which
// stays -2 when stored in a 32-bit element.
int16_t word_at(const std::vector<uint8_t>& bytes, size_t i) {
  return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

}  // namespace

int32_t LOADRECORD(RArray<int32_t>& BUF, int FH, int32_t RECORDSIZE, int32_t RECORD,
                   int32_t EXPECT_EXISTS, int32_t PARTIAL_RETVAL) {
  if (RECORD < -1) {
    PK_REPORT(errShowBug, "LOADRECORD: Tried to read record %d of %s", RECORD,
              get_fb_filename(FH).c_str());
    return NO;
  }
  if (RECORDSIZE < 1) return NO;
  const std::string name = get_fb_filename(FH);
  // A short array is reported but does not end the load: the whole record is still read, and the
  // copy below stops at the array's length.
  if (BUF.len() < RECORDSIZE) {
    showbug(("loadrecord: " + std::to_string(RECORDSIZE) + " ints will not fit in " +
             std::to_string(BUF.len()) + " element array, in " + name)
                .c_str());
  }
  const size_t want = static_cast<size_t>(RECORDSIZE) * 2;
  // Zeroed beforehand, so whatever a short read does not reach loads as 0.
  std::vector<uint8_t> bytes(want, 0);
  size_t got = 0;
  // Position 0 stands for the file's current position, which is how RECORD -1 is passed on; record
  // 0 becomes position 1.
  file_get(FH, RECORD == -1 ? 0 : record_offset(RECORD, RECORDSIZE) + 1, bytes.data(), want, &got);
  int32_t result = YES;
  if (got < want) {
    const bool partial = got > 0;
    result = partial ? PARTIAL_RETVAL : NO;
    // The test is on the result, not on the byte count: a partial record is logged only when
    // PARTIAL_RETVAL is NO, so a caller that accepts partial records gets no log line.
    if (EXPECT_EXISTS && result == NO) {
      DEBUG("loadrecord: record " + std::to_string(RECORD) + " is " +
            (partial ? "partially " : "") + "off the end of " + name + " read " +
            std::to_string(got) + " instead of " + std::to_string(want));
    }
  }
  const int n = std::min(RECORDSIZE, BUF.len());
  for (int i = 0; i < n; ++i) BUF.data()[i] = word_at(bytes, static_cast<size_t>(i));
  return result;
}

int32_t LOADRECORD(RArray<int32_t>& BUF, const std::string& FILEN, int32_t RECORDSIZE,
                   int32_t RECORD, int32_t EXPECT_EXISTS, int32_t PARTIAL_RETVAL) {
  // Checked before the open, so a bad size leaves both BUF and the file untouched.
  if (RECORDSIZE < 1) return NO;
  int fh;
  if (OPENFILE(FILEN, FOR_BINARY | ACCESS_READ, fh) != 0) {
    if (EXPECT_EXISTS) DEBUG("File not found loading record " + std::to_string(RECORD) + " from " + FILEN);
    const int n = std::min(RECORDSIZE, BUF.len());
    for (int i = 0; i < n; ++i) BUF.data()[i] = 0;
    return NO;
  }
  int32_t result = LOADRECORD(BUF, fh, RECORDSIZE, RECORD, EXPECT_EXISTS, PARTIAL_RETVAL);
  // OPENFILE can hand a lazily closed file back, which spares loops that load record after record
  // by name.
  lazyclose(fh);
  return result;
}

void STORERECORD(const RArray<int32_t>& BUF, int FH, int32_t RECORDSIZE, int32_t RECORD) {
  if (RECORD < -1) {
    PK_REPORT(errShowBug, "STORERECORD: Tried to write record %d of %s", RECORD,
              get_fb_filename(FH).c_str());
    return;
  }
  if (RECORDSIZE < 1) return;
  if (BUF.len() < RECORDSIZE) {
    PK_REPORT(errBug, "storerecord: array has only %d elements, record is %d ints", BUF.len(),
              RECORDSIZE);
  }
  // Elements the array lacks stay 0 in the file, so a full record is written even from a short
  // array.
  std::vector<uint8_t> bytes(static_cast<size_t>(RECORDSIZE) * 2, 0);
  const int n = std::min(RECORDSIZE, BUF.len());
  for (int i = 0; i < n; ++i) {
    // Going through unsigned makes the shift plain and drops the high half: 70000 is stored as 70
    // 11 (hex) and loads back as 4464.
    uint32_t v = static_cast<uint32_t>(BUF.data()[i]);
    bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(v >> 8);
  }
  file_put(FH, RECORD == -1 ? 0 : record_offset(RECORD, RECORDSIZE) + 1, bytes.data(), bytes.size());
}

void STORERECORD(const RArray<int32_t>& BUF, const std::string& FILEN, int32_t RECORDSIZE,
                 int32_t RECORD) {
  int fh;
  if (OPENFILE(FILEN, FOR_BINARY | ACCESS_READ_WRITE, fh) != 0) {
    DEBUG("could not write record to " + FILEN);
    return;
  }
  STORERECORD(BUF, fh, RECORDSIZE, RECORD);
  lazyclose(fh);
}

int32_t COMPARE_FILES_BY_RECORD(RArray<int32_t>& DIFFERENCES, const std::string& LEFTFILE,
                                const std::string& RIGHTFILE, int32_t RECORDSIZE,
                                const int32_t* MASKARRAY) {
  // Callers find a one-element array, not an earlier result, when the comparison ends early with
  // NO.
  DIFFERENCES.redim(0, 0);
  if (RECORDSIZE < 1) return NO;
  int left, right;
  if (OPENFILE(LEFTFILE, FOR_BINARY | ACCESS_READ, left) != 0) return NO;
  if (OPENFILE(RIGHTFILE, FOR_BINARY | ACCESS_READ, right) != 0) {
    rt_file_close(left);
    return NO;
  }
  const int64_t record_bytes = static_cast<int64_t>(RECORDSIZE) * 2;
  // Only whole records count, since the division drops a partial one at the end: with 20 values
  // (40 bytes) a 130-byte file has 3 records, and its last 10 bytes are never compared.
  const int64_t n1 = file_lof(left) / record_bytes, n2 = file_lof(right) / record_bytes;
  const int64_t count = std::max(n1, n2);
  DIFFERENCES.redim(0, static_cast<int>(count) - 1);
  RArray<int32_t> a(0, RECORDSIZE - 1), b(0, RECORDSIZE - 1);
  for (int64_t i = 0; i < count; ++i) {
    // No branch stores 0: equal records keep the value that redim gave the element.
    int32_t& d = DIFFERENCES[static_cast<int>(i)];
    if (i >= n1) {
      d = -2;
    } else if (i >= n2) {
      d = 2;
    } else {
      LOADRECORD(a, left, RECORDSIZE, static_cast<int32_t>(i), YES, NO);
      LOADRECORD(b, right, RECORDSIZE, static_cast<int32_t>(i), YES, NO);
      for (int j = 0; j < RECORDSIZE; ++j) {
        // The first unmasked difference settles the record, so the rest of its values are not
        // looked at.
        if ((!MASKARRAY || MASKARRAY[j] != 0) && a[j] != b[j]) {
          d = 1;
          break;
        }
      }
    }
  }
  rt_file_close(left);
  rt_file_close(right);
  return YES;
}

}  // namespace pk
