// Gzip streams: the header written, round trips, the optional header fields,
// damaged and unsupported streams, trailers that lie, and agreement with
// gzip(1) and Python's gzip and zlib modules in both directions.
#include "pelikram/files/gzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<libdeflate.h>) && !defined(__EMSCRIPTEN__)
#include <libdeflate.h>
#endif

#include "files/tool_runner.h"
#include "pelikram/files/deflate_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::random_bytes;
using pk_test::read_file;
using pk_test::run_tool;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

using Bytes = std::string;

// The pointer borrows the string's storage, so the string must outlive the call. An empty string
// still gives a non-null pointer, which keeps empty input apart from the null arguments tested
// further down.
const unsigned char* u8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// A result code and the buffer it handed over, freed on destruction.
struct Result {
  // The start values are ones that no test expects back, so a call that leaves code or size unset
  // shows up. buf starts null because the destructor frees it whether or not a call was made.
  int code = 99;
  unsigned char* buf = nullptr;
  size_t size = 12345;
  // The object owns buf, and an implicit copy would free the same buffer a second time. That is
  // why the helpers take a Result by pointer.
  ~Result() { free(buf); }
  // The copy goes by size and not by a terminator, so zero bytes inside the data survive. No
  // buffer and an empty buffer both come out as "", so tests that care about the difference look
  // at buf itself.
  Bytes bytes() const { return buf ? Bytes(reinterpret_cast<char*>(buf), size) : Bytes(); }
};

void compress(const Bytes& in, Result* r, int maxcomp = 1) {
  r->code = compress_gzip(u8(in), in.size(), &r->buf, &r->size, maxcomp);
}
// Decoded from a heap copy of exactly the stream's size, as a file read into
// memory would be: a read past the end is then one past the allocation.
void decompress(const Bytes& in, Result* r) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[in.size()]);
  memcpy(copy.get(), in.data(), in.size());
  r->code = decompress_gzip(copy.get(), in.size(), &r->buf, &r->size);
}

// Bitwise CRC-32 of RFC 1952, independent of the library's table version.
uint32_t reference_crc32(const Bytes& data) {
  // With no data the loop does not run and the inverted start value gives 0, the checksum the
  // empty stream is expected to carry.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones when the bit is set and 0
    // otherwise, so the polynomial is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Reads from the highest byte down, so the bytes 01 02 00 00 give 0x201, or 513. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the bits above it. The
// caller makes sure that four bytes exist at the offset.
uint32_t le32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The inverse of le32: 65535 is stored as FF FF 00 00. It overwrites four bytes in place and never
// lengthens the string.
void set_le32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

// Text-like data that compresses well but not trivially.
Bytes wordy(size_t n, uint32_t seed) {
  static const char* words[] = {"lump ", "song ", "voice ", "channel ", "delay ", "note\n", "bank "};
  // The standard fixes the output of mt19937 for a given seed, so the same seed gives the same
  // text on every platform and a failure can be repeated.
  std::mt19937 gen(seed);
  Bytes b;
  while (b.size() < n) b += words[gen() % 7];
  // The loop stops after a whole word and may overshoot by up to seven characters; the cut makes
  // the length exactly n.
  b.resize(n);
  return b;
}

struct Sample {
  const char* name;
  Bytes data;
};

// The three large samples are longer than 65535 bytes, the most that one stored deflate block can
// hold. The last sample needs its explicit length, as a plain literal would end at the first zero
// byte.
std::vector<Sample> samples() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"zero bytes", Bytes(100000, '\0')},
      {"text", wordy(200000, 1)},
      {"random", random_bytes(70000, 2)},
      {"binary zero inside", Bytes("a\0b\0c", 5)},
  };
}

TEST(Gzip, HeaderAndTrailerAsWritten) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (int maxcomp : {0, 1}) {
      Result r;
      compress(s.data, &r, maxcomp);
      ASSERT_EQ(r.code, 0);
      Bytes out = r.bytes();
      // Ten header bytes and eight trailer bytes are the least a stream can have. The check must
      // stop the test here, because the offsets counted back from the end would wrap around on a
      // shorter result.
      ASSERT_GE(out.size(), 18u);
      // The same ten bytes are expected for both values of maxcomp, so the header does not reveal
      // the level. The length is given because the header contains zero bytes.
      EXPECT_EQ(out.substr(0, 10), Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10));
      EXPECT_EQ(le32(out, out.size() - 8), reference_crc32(s.data));
      EXPECT_EQ(le32(out, out.size() - 4), static_cast<uint32_t>(s.data.size()));
    }
  }
}

TEST(Gzip, EmptyInputHasZeroTrailerAndDecodesToNothing) {
  Result c;
  compress("", &c);
  ASSERT_EQ(c.code, 0);
  Bytes out = c.bytes();
  EXPECT_EQ(out.substr(out.size() - 8), Bytes(8, '\0'));
  EXPECT_GT(out.size(), 18u);  // a final deflate block is at least a few bits
  Result d;
  decompress(out, &d);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.size, 0u);
  EXPECT_NE(d.buf, nullptr);
  // The stored size is only the first guess of the output's size: one
  // that claims more still decodes to nothing.
  Result e;
  decompress(out.substr(0, out.size() - 4) + Bytes("\x05\0\0\0", 4), &e);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.size, 0u);
  EXPECT_NE(e.buf, nullptr);
}

TEST(Gzip, RoundTripsAtBothLevels) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (int maxcomp : {0, 1, 7}) {
      Result c, d;
      compress(s.data, &c, maxcomp);
      ASSERT_EQ(c.code, 0);
      // Straight from the buffer handed over, which is exactly the stream's
      // size: not one byte past it is read.
      d.code = decompress_gzip(c.buf, c.size, &d.buf, &d.size);
      ASSERT_EQ(d.code, 0);
      EXPECT_EQ(d.bytes(), s.data);
    }
  }
}

TEST(Gzip, CompressesCompressibleData) {
  Result c;
  Bytes text = wordy(200000, 3);
  compress(text, &c);
  ASSERT_EQ(c.code, 0);
  EXPECT_LT(c.size, text.size() / 3);
  // Asked for more, the coder works harder for a smaller stream.
  Result normal;
  compress(text, &normal, 0);
  ASSERT_EQ(normal.code, 0);
  EXPECT_LT(c.size, normal.size);
}

TEST(Gzip, NullArgumentsAreBadParameters) {
  const Bytes in = "data";
  Result good;
  compress(in, &good);
  const Bytes stream = good.bytes();
  for (bool decomp : {false, true}) {
    SCOPED_TRACE(decomp ? "decompress" : "compress");
    // The length always comes from the real input, even when p is null, so each call has exactly
    // one thing wrong with it. Both directions have to treat the null in the same way.
    auto call = [&](const unsigned char* p, unsigned char** outp, size_t* sizep) {
      const Bytes& src = decomp ? stream : in;
      return decomp ? decompress_gzip(p, src.size(), outp, sizep)
                    : compress_gzip(p, src.size(), outp, sizep, 1);
    };
    const unsigned char* src = u8(decomp ? stream : in);
    // The address only serves as a recognisable non-null value and is never read or freed. It has
    // to be set again before the next call, since the first one is expected to clear it.
    unsigned char* out = reinterpret_cast<unsigned char*>(&good);  // must be cleared
    size_t size = 77;
    EXPECT_EQ(call(src, &out, nullptr), GZIP_BAD_PARAMETER);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<unsigned char*>(&good);
    EXPECT_EQ(call(nullptr, &out, &size), GZIP_BAD_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    size = 77;
    // Without a place for the buffer the size is still set to 0, so a caller never sees a stale
    // length after an error.
    EXPECT_EQ(call(src, nullptr, &size), GZIP_BAD_PARAMETER);
    EXPECT_EQ(size, 0u);
  }
}

// A size beyond half of what a size_t counts is refused before anything is
// read or allocated: no buffer that large exists, and the bound of its
// compressed size would wrap.
TEST(Gzip, SizesNoBufferCanHaveAreOutOfMemory) {
  const unsigned char byte = 'x';
  for (size_t size : {SIZE_MAX / 2 + 1, SIZE_MAX}) {
    SCOPED_TRACE(size);
    Result r;
    r.code = compress_gzip(&byte, size, &r.buf, &r.size, 0);
    EXPECT_EQ(r.code, GZIP_DEFLATE_NO_MEMORY);
    EXPECT_EQ(r.buf, nullptr);
    EXPECT_EQ(r.size, 0u);
  }
}

// AddressSanitizer ends the process on an allocation this large instead of
// answering null.
#if defined(__SANITIZE_ADDRESS__)
#define PK_TEST_HUGE_MALLOC_FAILS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PK_TEST_HUGE_MALLOC_FAILS 0
#endif
#endif
#ifndef PK_TEST_HUGE_MALLOC_FAILS
#define PK_TEST_HUGE_MALLOC_FAILS 1
#endif

// Below that limit a size for which no buffer can be had is out of memory
// too, and nothing is handed over.
TEST(Gzip, SizesNoAllocationCanServeAreOutOfMemory) {
  if (!PK_TEST_HUGE_MALLOC_FAILS || sizeof(size_t) < 8)
    GTEST_SKIP() << "an allocation of 2^63 bytes may not simply fail here";
  const unsigned char byte = 'x';
  Result r;
  r.code = compress_gzip(&byte, SIZE_MAX / 2, &r.buf, &r.size, 0);
  EXPECT_EQ(r.code, GZIP_DEFLATE_NO_MEMORY);
  EXPECT_EQ(r.buf, nullptr);
  EXPECT_EQ(r.size, 0u);
}

#if __has_include(<libdeflate.h>) && !defined(__EMSCRIPTEN__)
void* no_memory(size_t) { return nullptr; }

// A codec that cannot be set up (no memory for its tables) is out of
// memory, and nothing is handed over or kept. Each thread sets up its own
// codecs, so a new thread meets the failing allocator.
TEST(Gzip, CodecWithoutMemoryIsOutOfMemory) {
  Result good;
  compress("hello, hello, hello", &good);
  ASSERT_EQ(good.code, 0);
  const Bytes stream = good.bytes();
  Result c, d;
  std::thread([&] {
    libdeflate_set_memory_allocator(no_memory, free);
    compress("hello, hello, hello", &c);
    decompress(stream, &d);
    libdeflate_set_memory_allocator(malloc, free);
  }).join();
  for (const Result* r : {&c, &d}) {
    EXPECT_EQ(r->code, GZIP_DEFLATE_NO_MEMORY);
    EXPECT_EQ(r->buf, nullptr);
    EXPECT_EQ(r->size, 0u);
  }
}
#endif

// A valid stream of "hello, hello, hello" with the given header flags and the
// optional fields in front of the deflate data.
Bytes with_fields(unsigned char flags, const Bytes& fields) {
  // The trailer covers only the uncompressed data, so it stays valid when the flag byte at offset
  // 3 changes and fields are inserted after the ten fixed bytes.
  Result c;
  compress("hello, hello, hello", &c);
  Bytes s = c.bytes();
  s[3] = static_cast<char>(flags);
  return s.substr(0, 10) + fields + s.substr(10);
}

TEST(Gzip, MalformedStreams) {
  Result c;
  compress("hello, hello, hello", &c);
  const Bytes good = c.bytes();
  auto patched = [&](size_t at, char value) {
    Bytes s = good;
    s[at] = value;
    return s;
  };
  // At 18 bytes this passes the length check and has a sound header, so the error must come from
  // inflating nothing and not from the size of the stream.
  const Bytes header_only = good.substr(0, 10) + good.substr(good.size() - 8);
  // Most field cases are long enough to pass the minimum of 18 bytes, so the bounds of the field
  // itself must reject them. In the extra field that reaches into the trailer, the stream has 26
  // bytes and the trailer starts at 18; the field starts at 12 and claims 10 bytes, ending at 22.
  // In the name that ends inside the trailer, the stream has 19 bytes and the terminator sits at
  // 11, where the trailer begins.
  struct Case {
    const char* name;
    Bytes stream;
    int code;
  } cases[] = {
      {"17 bytes", good.substr(0, 17), GZIP_CORRUPT},
      {"empty", "", GZIP_CORRUPT},
      {"bad first magic byte", patched(0, 0x1E), GZIP_CORRUPT},
      {"bad second magic byte", patched(1, 0x8C), GZIP_CORRUPT},
      {"method 9", patched(2, 9), GZIP_UNSUPPORTED},
      {"method 0", patched(2, 0), GZIP_UNSUPPORTED},
      {"flag bit 5", patched(3, 0x20), GZIP_UNSUPPORTED},
      {"flag bit 6", patched(3, 0x40), GZIP_UNSUPPORTED},
      {"flag bit 7", patched(3, static_cast<char>(0x80)), GZIP_UNSUPPORTED},
      {"no deflate data", header_only, GZIP_DEFLATE_BAD_DATA},
      {"name never ends", good.substr(0, 3) + "\x08" + good.substr(4, 6) + Bytes(20, 'n'),
       GZIP_CORRUPT},
      {"comment never ends", good.substr(0, 3) + "\x10" + good.substr(4, 6) + Bytes(20, 'c'),
       GZIP_CORRUPT},
      {"extra field longer than stream", with_fields(0x04, Bytes("\xFF\x7F", 2)), GZIP_CORRUPT},
      {"extra field reaches into trailer",
       good.substr(0, 3) + "\x04" + good.substr(4, 6) + Bytes("\x0A\x00", 2) + Bytes(14, 'e'),
       GZIP_CORRUPT},
      {"name ends inside trailer",
       good.substr(0, 3) + "\x08" + good.substr(4, 6) + "n" + Bytes(1, '\0') + Bytes(7, 't'),
       GZIP_CORRUPT},
      {"header CRC runs past the data", header_only.substr(0, 3) + "\x02" + header_only.substr(4),
       GZIP_CORRUPT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Result d;
    decompress(k.stream, &d);
    EXPECT_EQ(d.code, k.code);
    EXPECT_EQ(d.buf, nullptr);
    // Since buf starts null, it is the size going from 12345 to 0 that proves the outputs were
    // written on failure.
    EXPECT_EQ(d.size, 0u);
  }
}

TEST(Gzip, OptionalHeaderFieldsAreSkipped) {
  struct Case {
    const char* name;
    unsigned char flags;
    Bytes fields;
  } cases[] = {
      {"text flag only", 0x01, ""},
      {"extra field", 0x04, Bytes("\x04\x00" "AB\x00\x00", 6)},
      {"empty extra field", 0x04, Bytes("\x00\x00", 2)},
      {"extra field of 300 bytes", 0x04, Bytes("\x2C\x01", 2) + Bytes(300, 'e')},
      {"file name", 0x08, Bytes("song.qmu\0", 9)},
      {"comment", 0x10, Bytes("made here\0", 10)},
      {"empty name and comment", 0x18, Bytes("\0\0", 2)},
      {"header CRC (unchecked)", 0x02, "zz"},
      {"all of them", 0x1E, Bytes("\x02\x00" "XY" "a.txt\0" "note\0" "cc", 17)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Result d;
    decompress(with_fields(k.flags, k.fields), &d);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.bytes(), "hello, hello, hello");
  }
}

TEST(Gzip, EveryFlippedBitInDataOrCrcIsCaught) {
  const Bytes text = wordy(3000, 4);
  Result c;
  compress(text, &c);
  const Bytes good = c.bytes();
  // Each bit of the deflate data and of the CRC field. Not the last data
  // byte, whose high bits may be padding after the final block, nor the size
  // field, which a stream longer than 4 GiB stores modulo 2^32.
  const size_t last_data = good.size() - 9;
  // The range starts after the ten header bytes and ends before the four size bytes. The skipped
  // index, size - 9, is the byte just ahead of the trailer.
  for (size_t byte = 10; byte < good.size() - 4; ++byte) {
    if (byte == last_data) continue;
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = good;
      bad[byte] = static_cast<char>(bad[byte] ^ (1 << bit));
      Result d;
      decompress(bad, &d);
      ASSERT_NE(d.code, 0) << "byte " << byte << " bit " << bit;
      // A flip that breaks the deflate data gives a positive inflate code; one that still
      // inflates, or that hits the stored checksum, is found by the CRC comparison and gives
      // GZIP_CORRUPT.
      ASSERT_TRUE(d.code == GZIP_CORRUPT || d.code > 0) << d.code;
      // A CRC mismatch still hands over what was inflated; nothing else does.
      if (d.code > 0) {
        ASSERT_EQ(d.buf, nullptr);
      }
    }
  }
}

TEST(Gzip, CrcMismatchHandsOverTheInflatedData) {
  Result c;
  compress("abcdefgh", &c);
  Bytes bad = c.bytes();
  // This is the lowest byte of the stored CRC. The deflate data is untouched, so inflating
  // succeeds and only the final comparison fails.
  bad[bad.size() - 8] ^= 1;
  Result d;
  decompress(bad, &d);
  EXPECT_EQ(d.code, GZIP_CORRUPT);
  EXPECT_EQ(d.bytes(), "abcdefgh");
}

TEST(Gzip, LengthTrailerThatLiesIsOnlyAHint) {
  const Bytes data = wordy(300000, 5);
  Result c;
  compress(data, &c);
  const Bytes good = c.bytes();
  // The true length is 300000, so the claims include one byte too few and one too many. The
  // largest would mean a buffer of almost 4 GiB if it were believed, and the small ones would cut
  // the output short.
  for (uint32_t claimed : {0u, 1u, 65535u, 299999u, 300001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    Bytes s = good;
    set_le32(&s, s.size() - 4, claimed);
    Result d;
    decompress(s, &d);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.bytes(), data);
  }
}

// Deflate bits, least significant first; Huffman codes go most significant
// bit first.
struct BitWriter {
  Bytes out;
  int used = 8;
  void bit(unsigned b) {
    if (used == 8) {
      out += '\0';
      used = 0;
    }
    out.back() = static_cast<char>(out.back() | (b & 1u) << used++);
  }
  void bits(unsigned value, int n) {
    for (int i = 0; i < n; ++i) bit(value >> i);
  }
  void code(unsigned code, int len) {
    for (int i = len - 1; i >= 0; --i) bit(code >> i);
  }
};

// The densest deflate data there is: one dynamic block whose length 258 and
// distance 1 take one bit each, after a literal zero byte. Each data byte
// then holds four 258-byte matches, 1032 bytes of output.
Bytes densest_deflate(size_t matches) {
  BitWriter w;
  w.bits(1, 1);   // final block
  w.bits(2, 2);   // dynamic codes
  w.bits(29, 5);  // 286 literal/length codes
  w.bits(1, 5);   // 2 distance codes
  w.bits(14, 4);  // 18 code length codes
  // The code length code: 18 (a run of zeros) 1 bit (0), lengths 1 and 2
  // two bits each (10, 11), in the order the header lists them.
  const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int sym : order) w.bits(sym == 18 ? 1 : sym == 1 || sym == 2 ? 2 : 0, 3);
  auto zeros = [&](unsigned n) {
    w.code(0, 1);
    w.bits(n - 11, 7);
  };
  const unsigned one = 2, two = 3;  // the code length code's codes for 1 and 2
  w.code(two, 2);                   // literal 0: 2 bits (10)
  zeros(138);
  zeros(117);                       // literals 1..255 unused
  w.code(two, 2);                   // end of block: 2 bits (11)
  zeros(28);                        // lengths 3..257 unused
  w.code(one, 2);                   // length 258: 1 bit (0)
  w.code(one, 2);                   // distance 1: 1 bit (0)
  w.code(one, 2);                   // distance 2: 1 bit (1)
  w.code(2, 2);                     // the data: a literal 0 (10),
  for (size_t i = 0; i < matches; ++i) {
    w.code(0, 1);  // length 258 (0)
    w.code(0, 1);  // at distance 1 (0),
  }
  w.code(3, 2);  // the end of the block (11)
  return w.out;
}

// The output may be as large as deflate data can make it, 1032 bytes for
// each input byte (less the block's header); not one byte less is allowed.
TEST(Gzip, TheDensestDeflateDataDecodes) {
  const size_t matches = 60000;
  const Bytes deflate = densest_deflate(matches);
  const Bytes data(1 + 258 * matches, '\0');
  ASSERT_GT(data.size(), 1031 * deflate.size());  // beyond 1031:1
  Bytes stream = Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10) + deflate + Bytes(8, '\0');
  set_le32(&stream, stream.size() - 8, deflate_crc32(u8(data), data.size()));
  set_le32(&stream, stream.size() - 4, static_cast<uint32_t>(data.size()));
  Result d;
  decompress(stream, &d);
  EXPECT_EQ(d.code, 0);
  ASSERT_EQ(d.size, data.size());
  EXPECT_EQ(memcmp(d.buf, data.data(), data.size()), 0);
}

TEST(Gzip, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {GZIP_OK, "no error"},
      {GZIP_BAD_PARAMETER, "bad function parameter"},
      {GZIP_CORRUPT, ".gz corrupt/too short"},
      {GZIP_UNSUPPORTED, "unsupport compression or flags"},
      {GZIP_DEFLATE_BAD_DATA, "invalid or corrupt deflate data"},
      {GZIP_DEFLATE_SHORT_OUTPUT, "deflate data ended before the expected output length"},
      {GZIP_DEFLATE_INSUFFICIENT_SPACE, "deflate output larger than the space given"},
      {GZIP_DEFLATE_NO_MEMORY, "out of memory"},
  };
  for (const Case& k : cases) {
    EXPECT_STREQ(gzip_error_text(k.code), k.text);
  }
  for (int code : {5, 1000, -4}) {
    EXPECT_STREQ(gzip_error_text(code), "unknown deflate error") << code;
  }
}

// ---- agreement with other implementations ----

class GzipInterop : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so file names need to be unique only within one
  // test.
  TempDir dir;
  // Writes `bytes` to a file of the temp dir and answers its path.
  std::string put(const std::string& name, const Bytes& bytes) {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
};

TEST_F(GzipInterop, OursDecodedByGzipAndPython) {
  PK_NEED_TOOL("gzip");
  PK_NEED_TOOL("python3");
  // Every stream is checked by gzip at once; Python decodes them all in one
  // run (its start-up is slow) into .out files compared afterwards.
  std::vector<std::pair<std::string, const Bytes*>> made;
  std::string py_args;
  const std::vector<Sample> all = samples();
  for (const Sample& s : all) {
    for (int maxcomp : {0, 1}) {
      Result c;
      compress(s.data, &c, maxcomp);
      ASSERT_EQ(c.code, 0);
      const std::string gz = put("s" + std::to_string(made.size()) + ".gz", c.bytes());
      made.emplace_back(gz, &s.data);
      py_args += " " + gz;
      int code;
      EXPECT_EQ(run_tool("gzip -dc " + gz, &code), s.data) << gz << " " << s.name;
      EXPECT_EQ(code, 0);
    }
  }
  int code;
  run_tool("python3 -c \"import gzip,sys\nfor f in sys.argv[1:]: open(f + '.out','wb').write("
           "gzip.decompress(open(f,'rb').read()))\"" + py_args, &code);
  ASSERT_EQ(code, 0);
  for (const auto& [gz, data] : made) EXPECT_EQ(read_file(gz + ".out"), *data) << gz;
}

TEST_F(GzipInterop, GzipStreamsWithFileNameDecodeHere) {
  PK_NEED_TOOL("gzip");
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (const char* level : {"-1", "-6", "-9"}) {
      const std::string src = put("original.bin", s.data);
      int code;
      // gzip stores the input's name when it compresses a named file.
      Bytes stream = run_tool(std::string("gzip -c ") + level + " " + src, &code);
      ASSERT_EQ(code, 0);
      ASSERT_GE(stream.size(), 10u);
      ASSERT_TRUE(stream[3] & 0x08) << "gzip wrote no file name";
      Result d;
      decompress(stream, &d);
      EXPECT_EQ(d.code, 0);
      EXPECT_EQ(d.bytes(), s.data);
    }
  }
}

TEST_F(GzipInterop, PythonStreamsWithCommentAndExtraFieldDecodeHere) {
  PK_NEED_TOOL("python3");
  // Python's gzip module writes only the name, so the script puts the
  // header together itself around zlib's raw deflate data.
  const std::string script = put("mk.py", R"PY(
import struct, sys, zlib
def make(src, dst, flags):
  data = open(src, 'rb').read()
  head = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 1700000000) + b'\x00\x03'
  if flags & 4:
    extra = b'AP' + struct.pack('<H', 5) + b'hello'
    head += struct.pack('<H', len(extra)) + extra
  if flags & 8:
    head += b'song.qmu\x00'
  if flags & 16:
    head += 'a comment, with Latin-1 \xe9'.encode('latin-1') + b'\x00'
  if flags & 2:
    head += struct.pack('<H', zlib.crc32(head) & 0xffff)
  co = zlib.compressobj(9, zlib.DEFLATED, -15)
  body = co.compress(data) + co.flush()
  tail = struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)
  open(dst, 'wb').write(head + body + tail)
args = sys.argv[1:]
for i in range(0, len(args), 3):
  make(args[i], args[i + 1], int(args[i + 2]))
)PY");
  struct Made {
    std::string gz;
    const Sample* sample;
    int flags;
  };
  std::vector<Made> made;
  std::string args;
  const std::vector<Sample> all = samples();
  for (const Sample& s : all) {
    const std::string src = put("in" + std::to_string(made.size()) + ".bin", s.data);
    for (int flags : {0x14, 0x1E, 0x04, 0x10}) {
      made.push_back({src + "." + std::to_string(flags) + ".gz", &s, flags});
      args += " " + src + " " + made.back().gz + " " + std::to_string(flags);
    }
  }
  int code;
  run_tool("python3 " + script + args, &code);
  ASSERT_EQ(code, 0);
  for (const Made& m : made) {
    SCOPED_TRACE(std::string(m.sample->name) + " flags " + std::to_string(m.flags));
    Bytes stream = read_file(m.gz);
    ASSERT_GE(stream.size(), 18u);
    ASSERT_EQ(static_cast<unsigned char>(stream[3]), m.flags);
    Result d;
    decompress(stream, &d);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.bytes(), m.sample->data);
  }
}

}  // namespace
