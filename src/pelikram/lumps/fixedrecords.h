// Fixed-size record files, as the engine's data files are laid out: record
// N (from 0) of R "ints" is R 16-bit signed little-endian values at byte
// N * R * 2. In memory a record is an array of 32-bit integers: loading
// sign-extends, storing keeps the low 16 bits.
//
// Bad arguments are reported and do nothing; reads past the end of a file
// give zeros and show in the result. A failed read, write or seek at the
// level of the file system is a run-time error. Booleans are -1 / 0.
//
// Thread safety: calls on different files may run on different threads.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/runtime/rt_array.h"

namespace pk {

// Loads record RECORD (-1: at FH's position) of RECORDSIZE values into BUF,
// from BUF's lower bound on (at most its length; elements past RECORDSIZE
// stay untouched, missing bytes read as 0). YES for a whole record,
// PARTIAL_RETVAL for part of one, NO when nothing was read or the arguments
// are bad. With EXPECT_EXISTS a short read is logged.
int32_t LOADRECORD(RArray<int32_t>& BUF, int FH, int32_t RECORDSIZE, int32_t RECORD,
                   int32_t EXPECT_EXISTS, int32_t PARTIAL_RETVAL);
// The same from the file FILEN (opened for reading, closed lazily). A file
// that cannot be opened zeroes BUF's first RECORDSIZE elements and answers NO.
int32_t LOADRECORD(RArray<int32_t>& BUF, const std::string& FILEN, int32_t RECORDSIZE,
                   int32_t RECORD, int32_t EXPECT_EXISTS, int32_t PARTIAL_RETVAL);

// Stores BUF's first RECORDSIZE values (missing elements as 0) as record
// RECORD (-1: at FH's position).
void STORERECORD(const RArray<int32_t>& BUF, int FH, int32_t RECORDSIZE, int32_t RECORD);
// The same into the file FILEN (opened for reading and writing, created when
// missing, closed lazily); a file that cannot be opened is logged.
void STORERECORD(const RArray<int32_t>& BUF, const std::string& FILEN, int32_t RECORDSIZE,
                 int32_t RECORD);

// Compares two record files record by record. DIFFERENCES(i), from 0, is 0
// for equal records, 1 for different ones (only the positions whose
// MASKARRAY value is not 0 count when MASKARRAY is given: RECORDSIZE values),
// 2 for a record only in the left file and -2 for one only in the right
// file. YES when both files were compared, NO when either failed to open.
int32_t COMPARE_FILES_BY_RECORD(RArray<int32_t>& DIFFERENCES, const std::string& LEFTFILE,
                                const std::string& RIGHTFILE, int32_t RECORDSIZE,
                                const int32_t* MASKARRAY);

}  // namespace pk
