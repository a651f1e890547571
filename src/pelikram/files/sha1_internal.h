// The block functions behind SHA1Transform and their run-time choice, for
// the tests and benchmarks that compare them.
//
// Thread safety: sha1_use_impl must not run while another thread hashes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pk {

enum class Sha1Impl { Auto, Portable, ShaNi };

// Compress `blocks` consecutive 64-byte blocks into `state`.
void sha1_blocks_portable(uint32_t state[5], const unsigned char* data, size_t blocks);
// Only on x86 processors with the SHA extensions (see sha1_cpu_has_sha_ni).
void sha1_blocks_shani(uint32_t state[5], const unsigned char* data, size_t blocks);

// True when this processor has the SHA extensions (and SSSE3 and SSE4.1,
// which the block function also uses).
bool sha1_cpu_has_sha_ni();
// The same judged from the CPUID answers: leaf 1's ECX (SSSE3 and SSE4.1)
// and leaf 7's EBX (SHA), each 0 for a leaf the processor lacks.
bool sha1_cpuid_has_sha_ni(unsigned leaf1_ecx, unsigned leaf7_ebx);
// Selects the block function; Auto picks the fastest available. False (and
// nothing changed) when the processor lacks the one asked for.
bool sha1_use_impl(Sha1Impl impl);
// The block function in use: Portable or ShaNi.
Sha1Impl sha1_active_impl();

}  // namespace pk
