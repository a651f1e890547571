// Files as one value: read into a string or a list of lines, write a string
// or lines, grow an open file, sizes in human units, and SHA-1 digests and
// 64-bit hashes of whole files.
//
// Every file is opened through OPENFILE, so open filters and hooks see each
// access; file handles (FH) are OPENFILE's file numbers. Text written here
// ends its lines in CR LF; reading accepts CR LF and LF.
//
// Failure to open is a return value (and, where said, a message); a failed
// read, write or close after a successful open is a run-time error, which
// ends the process (as does a file too large for memory: out of memory).
// Writers replace the file in one step (REPLACE_FILE of the file layer): a
// write that fails leaves the old file byte-identical.
//
// Thread safety: the functions may run on any thread; two threads must not
// write the same file at once, nor share an open FH.
#pragma once

#include <cstdint>
#include <string>

#include "pelikram/files/sha1.h"
#include "pelikram/runtime/rt_array.h"

namespace pk {

// The file's bytes. *SUCCESS (when given) is YES after a read, NO when the
// file could not be opened; the empty string then. With EXPECT_EXISTS the
// file layer reports a failure to open.
std::string READ_FILE(const std::string& FILENAME, int32_t EXPECT_EXISTS = -1,
                      int32_t* SUCCESS = nullptr);
// Creates FILENAME or replaces its contents with OUTDATA. Does nothing, and
// says nothing, when the file cannot be opened for writing.
void WRITE_FILE(const std::string& FILENAME, const std::string& OUTDATA);
// READ_FILE with every CR LF turned into LF (lone CRs stay).
std::string STRING_FROM_FILE(const std::string& FILENAME, int32_t EXPECT_EXISTS = -1,
                             int32_t* SUCCESS = nullptr);
// WRITE_FILE of the text with every LF and CR LF written as CR LF. Note the
// order: text first, then the file name.
void STRING_TO_FILE(const std::string& STRING_TO_WRITE, const std::string& FILENAME);
// The first line of a text file without its line end; "" for an empty file
// or one that cannot be opened.
std::string STRING_FROM_FIRST_LINE_OF_FILE(const std::string& FILENAME);
// Sets STRARRAY to the lines of the file (without line ends) at indices 0
// up, after the placeholder at -1; YES. When the file cannot be opened:
// STRARRAY holds only the placeholder, NO, and the message "Missing file: "
// + FILENAME (only with EXPECT_EXISTS) for a missing file or
// "lines_from_file: Couldn't open " + FILENAME for any other failure.
int32_t LINES_FROM_FILE(RArray<std::string>& STRARRAY, const std::string& FILENAME,
                        int32_t EXPECT_EXISTS = -1);
// Writes the elements from index 0 to the last, each followed by LINEENDING,
// as the new contents of FILENAME; YES. NO with the message "lines_to_file:
// Couldn't open " + FILENAME when it cannot be opened for writing.
int32_t LINES_TO_FILE(const RArray<std::string>& STRARRAY, const std::string& FILENAME,
                      const std::string& LINEENDING = "\r\n");
// Appends zero bytes to the open file FH up to LENGTH bytes and puts the
// position back where it was; a file already that long is left alone.
void EXTENDFILE(int FH, int64_t LENGTH);

// "N/A" when FILE is not a readable file, else FORMAT_FILESIZE of its
// length.
std::string FILESIZE(const std::string& FILE);
// A short text such as "512 B", "1.5 KB" or "12 MB": bytes up to 1024, then
// kilobytes up to 1048576, then megabytes, with one decimal below 100 units.
std::string FORMAT_FILESIZE(int64_t SIZE);

// The SHA-1 digest of the whole open file FH into RESULT_OUT; the position
// is left at the end of the data read. When a read delivers nothing before
// the length the file had at the start, logs "file_hash: fgetiob failed!"
// and gives 20 zero bytes.
void FILE_HASH_SHA1(int FH, unsigned char RESULT_OUT[SHA1_DIGEST_SIZE]);
// The same for a file by name; when it cannot be opened, logs "file_hash:
// couldn't open " + FILENAME and gives 20 zero bytes.
void FILE_HASH_SHA1(const std::string& FILENAME, unsigned char RESULT_OUT[SHA1_DIGEST_SIZE]);
// The first 8 bytes of the file's SHA-1 digest as a big-endian number; 0 for
// a file that cannot be read.
uint64_t FILE_HASH64(int FH);
uint64_t FILE_HASH64(const std::string& FILENAME);

}  // namespace pk
