// SHA-1 (FIPS 180-4): the incremental hash, one-call forms, a 64-bit hash
// taken from the digest, and the digest as hexadecimal text.
//
// The compression of 64-byte blocks has two implementations: a portable one
// and one using the x86 SHA extensions, chosen once at run time from CPUID.
// Both give the same digests; the choice only changes the speed.
//
// SHA-1 is broken for collision resistance: use it to identify files, not
// to defend against someone who picks their contents.
//
// Thread safety: a SHA1_CTX belongs to one thread at a time; everything else
// may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pk {

constexpr int SHA1_DIGEST_SIZE = 20;

// The running state of one hash.
struct SHA1_CTX {
  uint32_t STATE[5];
  uint32_t COUNT[2];  // message length in bits, low word first
  unsigned char BUFFER[64];  // input waiting for a whole block
};

// Starts a new hash in `context`.
void SHA1Init(SHA1_CTX* context);
// Feeds `len` bytes; any number of calls, of any sizes.
void SHA1Update(SHA1_CTX* context, const void* data, size_t len);
// Finishes the hash into the 20 bytes of `digest` and wipes `context` (start
// again with SHA1Init to reuse it).
void SHA1Final(unsigned char digest[SHA1_DIGEST_SIZE], SHA1_CTX* context);
// Compresses one 64-byte block into `state`: the step the others build on.
void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]);

// The digest of `len` bytes at `str` into `hash_out` (20 bytes); `len` <= 0
// hashes the empty message.
void SHA1(unsigned char* hash_out, const void* str, int64_t len);
// The first 8 digest bytes of `len` bytes at `str`, read as a big-endian
// number; `len` <= 0 hashes the empty message.
uint64_t SHA1_64(const void* str, int64_t len);
// The 40 lower-case hexadecimal digits of a digest, two per byte in order.
std::string SHA1_TO_STRING(const unsigned char HASH[SHA1_DIGEST_SIZE]);
// `v` with its eight bytes in reverse order.
uint64_t int64_to_bigendian(uint64_t v);

}  // namespace pk
