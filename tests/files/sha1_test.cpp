// SHA-1: the published test vectors, feeding in pieces of every size, the
// bit counter, both block functions against each other, and agreement with
// Python's hashlib around the padding boundaries and on a large input.
#include "pelikram/files/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/tool_runner.h"
#include "pelikram/files/sha1_internal.h"
#include "support/temp_dir.h"

using namespace pk;
using pk_test::random_bytes;
using pk_test::run_tool;
using pk_test::TempDir;
using pk_test::write_file;

namespace {

// Hashes in one call with whichever block function is selected at the time, so under the Sha1
// fixture the same helper serves both.
std::string hex_sha1(const std::string& data) {
  unsigned char d[SHA1_DIGEST_SIZE];
  SHA1(d, data.data(), static_cast<int64_t>(data.size()));
  return SHA1_TO_STRING(d);
}

// Hashes `data` fed in pieces of the given sizes, cycling through them.
std::string hex_sha1_pieces(const std::string& data, const std::vector<size_t>& sizes) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  size_t at = 0;
  // The last piece is cut to what is left: sizes {1, 64, 2} split 56 bytes into 1 and 55. The list
  // must not be empty and needs a size above zero, or the loop would not advance. Empty data makes
  // no update call at all.
  for (size_t i = 0; at < data.size(); ++i) {
    size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    SHA1Update(&ctx, data.data() + at, n);
    at += n;
  }
  unsigned char d[SHA1_DIGEST_SIZE];
  SHA1Final(d, &ctx);
  return SHA1_TO_STRING(d);
}

// Runs each test once per block function this processor has.
class Sha1 : public testing::TestWithParam<Sha1Impl> {
 protected:
  void SetUp() override {
    // The selection answers false when the processor lacks the instructions; skipping in SetUp
    // keeps the test body from running.
    if (!sha1_use_impl(GetParam())) GTEST_SKIP() << "no SHA extensions on this processor";
  }
  // The selection outlives the test, so it goes back to Auto; otherwise later tests would run with
  // the last forced function.
  void TearDown() override { sha1_use_impl(Sha1Impl::Auto); }
};

// The last argument supplies the name suffix, so a failure reads as
// BlockFunctions/Sha1.PublishedVectors/Portable and not as a bare index.
INSTANTIATE_TEST_SUITE_P(BlockFunctions, Sha1,
                         testing::Values(Sha1Impl::Portable, Sha1Impl::ShaNi),
                         [](const testing::TestParamInfo<Sha1Impl>& p) {
                           return std::string(p.param == Sha1Impl::Portable ? "Portable" : "ShaNi");
                         });

// The examples published with the Secure Hash Standard and its test suite.
struct Vector {
  std::string message;
  const char* digest;
};
// The lengths matter for the padding, which adds one byte and an 8-byte length: 56 + 9 is 65, so
// the 56-byte message needs a second block, while 112 + 9 = 121 still fits in two.
std::vector<Vector> fips_vectors() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

TEST_P(Sha1, PublishedVectors) {
  for (const Vector& v : fips_vectors()) {
    // Only the first 20 characters go into the trace, since one message is a million bytes long.
    SCOPED_TRACE(v.message.substr(0, 20));
    EXPECT_EQ(hex_sha1(v.message), v.digest);
  }
}

TEST_P(Sha1, PiecesOfAnySizeGiveTheSameDigest) {
  // The sizes sit around the 64-byte block. 63 and 65 move the block boundary through the pieces,
  // {1, 64, 2} brings a block-sized piece while one byte is already waiting, {55, 9} and {127, 1}
  // complete a block exactly with the second piece, and 4096 delivers many blocks at once.
  const std::vector<std::vector<size_t>> splits = {
      {1}, {3}, {63}, {64}, {65}, {1, 64, 2}, {55, 9}, {127, 1}, {4096}};
  for (const Vector& v : fips_vectors()) {
    for (const auto& sizes : splits) {
      SCOPED_TRACE(v.message.substr(0, 20) + " piece " + std::to_string(sizes[0]));
      EXPECT_EQ(hex_sha1_pieces(v.message, sizes), v.digest);
    }
  }
}

TEST_P(Sha1, EmptyUpdatesAndNonPositiveLengths) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, "", 0);
  SHA1Update(&ctx, "abc", 3);
  // A null pointer is accepted with length zero, and an empty update in mid-message leaves the
  // digest that of "abc".
  SHA1Update(&ctx, nullptr, 0);
  unsigned char d[SHA1_DIGEST_SIZE];
  SHA1Final(d, &ctx);
  EXPECT_EQ(SHA1_TO_STRING(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Zero and negative lengths hash as the empty message, whatever the pointer refers to.
  for (int64_t len : {0, -1, -1000}) {
    SHA1(d, "abc", len);
    EXPECT_EQ(SHA1_TO_STRING(d), "da39a3ee5e6b4b0d3255bfef95601890afd80709") << len;
  }
}

TEST_P(Sha1, BitCounterCarriesIntoTheHighWord) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, "abcdefgh", 8);
  EXPECT_EQ(ctx.COUNT[0], 64u);
  EXPECT_EQ(ctx.COUNT[1], 0u);
  // Just below 2^32 bits, with a whole number of blocks behind it.
  ctx.COUNT[0] = 0xFFFFFE00u;
  SHA1Update(&ctx, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 64);
  EXPECT_EQ(ctx.COUNT[0], 0x00000000u);
  EXPECT_EQ(ctx.COUNT[1], 1u);
  // and is kept by the updates after it,
  SHA1Update(&ctx, "xyz", 3);
  EXPECT_EQ(ctx.COUNT[0], 24u);
  EXPECT_EQ(ctx.COUNT[1], 1u);
  // which the padding stores whole: the last block is "xyz", 0x80, zeros
  // and the 64-bit length 2^32 + 24.
  uint32_t state[5];
  memcpy(state, ctx.STATE, sizeof state);
  unsigned char last[64] = {'x', 'y', 'z', 0x80};
  last[59] = 1;
  last[63] = 24;
  SHA1Transform(state, last);
  unsigned char d[SHA1_DIGEST_SIZE];
  SHA1Final(d, &ctx);
  for (int i = 0; i < SHA1_DIGEST_SIZE; ++i)
    EXPECT_EQ(d[i], static_cast<unsigned char>(state[i / 4] >> (24 - 8 * (i % 4)))) << i;
}

// The context is wiped to its last byte: nothing of the message's state is
// left in it.
TEST_P(Sha1, FinalWipesTheWholeContext) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, "abcdefghij", 10);
  unsigned char digest[SHA1_DIGEST_SIZE];
  SHA1Final(digest, &ctx);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_P(Sha1, TransformCompressesOneBlock) {
  // "abc" padded by hand to one block: the state after it is the digest.
  unsigned char block[64] = {'a', 'b', 'c', 0x80};
  // The length fills the last eight bytes, high byte first, so the 24 bits of "abc" fit in the
  // final one.
  block[63] = 24;  // length in bits
  // These are SHA-1's standard starting values. The transform updates the array in place, so it
  // has to be set up before the call.
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  SHA1Transform(state, block);
  const uint32_t expected[5] = {0xa9993e36u, 0x4706816au, 0xba3e2571u, 0x7850c26cu, 0x9cd0d89du};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state[i], expected[i]) << i;
}

TEST_P(Sha1, SixtyFourBitHash) {
  struct Case {
    std::string message;
    uint64_t hash;
  } cases[] = {
      {"", 0xda39a3ee5e6b4b0dull},
      {"abc", 0xa9993e364706816aull},
  };
  for (const Case& k : cases) {
    // The 64-bit hash is the first eight bytes of the digest read with the high byte first.
    EXPECT_EQ(SHA1_64(k.message.data(), static_cast<int64_t>(k.message.size())), k.hash);
  }
  // The conversion reverses the eight bytes, so applying it twice gives the value back.
  EXPECT_EQ(int64_to_bigendian(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(int64_to_bigendian(int64_to_bigendian(0xda39a3ee5e6b4b0dull)), 0xda39a3ee5e6b4b0dull);
}

TEST(Sha1Hex, DigitsInByteOrder) {
  unsigned char d[SHA1_DIGEST_SIZE];
  // The bytes start at 0x0F and end at 19 * 13 + 15 = 262, cut to 0x06, so both ends need a
  // leading zero in the text.
  for (int i = 0; i < SHA1_DIGEST_SIZE; ++i) d[i] = static_cast<unsigned char>(i * 13 + 0x0F);
  EXPECT_EQ(SHA1_TO_STRING(d), "0f1c293643505d6a7784919eabb8c5d2dfecf906");
}

TEST(Sha1Impls, BlockFunctionsAgreeOnRandomInput) {
  if (!sha1_cpu_has_sha_ni()) GTEST_SKIP() << "no SHA extensions on this processor";
  for (size_t blocks : {1, 2, 3, 17, 100}) {
    // The block count doubles as the seed, so each size gets its own data. The starting state 1 to
    // 5 is arbitrary: a block function must carry on from any state, not just the standard one.
    const std::string data = random_bytes(64 * blocks, static_cast<uint32_t>(blocks));
    uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    sha1_blocks_portable(a, reinterpret_cast<const unsigned char*>(data.data()), blocks);
    sha1_blocks_shani(b, reinterpret_cast<const unsigned char*>(data.data()), blocks);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], b[i]) << blocks << " blocks, word " << i;
  }
}

// The extensions' block function also needs SSSE3 and SSE4.1: a processor
// lacking any of the three keeps the portable one.
TEST(Sha1Impls, ExtensionsAreUsedOnlyWithAllThreeFeatures) {
  const unsigned ssse3 = 1u << 9, sse41 = 1u << 19, sha = 1u << 29;  // CPUID bits
  struct Case {
    const char* what;
    unsigned leaf1_ecx, leaf7_ebx;
    bool usable;
  } cases[] = {
      {"all three", ssse3 | sse41, sha, true},
      {"all three among others", ~0u, ~0u, true},
      {"no SHA", ssse3 | sse41, ~sha, false},
      {"no SSSE3", ~ssse3, sha, false},
      {"no SSE4.1", ~sse41, sha, false},
      {"no leaf 7", ssse3 | sse41, 0, false},
      {"SHA alone", 0, sha, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sha1_cpuid_has_sha_ni(c.leaf1_ecx, c.leaf7_ebx), c.usable) << c.what;
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
// The processor's own answer agrees with the features the kernel lists.
TEST(Sha1Impls, ExtensionsAsTheKernelListsThem) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  std::istringstream words(line);
  std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  const bool listed = flags.count("sha_ni") && flags.count("ssse3") && flags.count("sse4_1");
  EXPECT_EQ(sha1_cpu_has_sha_ni(), listed);
}
#endif

TEST(Sha1Impls, AutoPicksTheExtensionsWhenPresent) {
  ASSERT_TRUE(sha1_use_impl(Sha1Impl::Auto));
  EXPECT_EQ(sha1_active_impl(), sha1_cpu_has_sha_ni() ? Sha1Impl::ShaNi : Sha1Impl::Portable);
  ASSERT_TRUE(sha1_use_impl(Sha1Impl::Portable));
  EXPECT_EQ(sha1_active_impl(), Sha1Impl::Portable);
  // The extensions asked for are refused where the processor lacks them,
  // and the portable function stays.
  EXPECT_EQ(sha1_use_impl(Sha1Impl::ShaNi), sha1_cpu_has_sha_ni());
  EXPECT_EQ(sha1_active_impl(), sha1_cpu_has_sha_ni() ? Sha1Impl::ShaNi : Sha1Impl::Portable);
  sha1_use_impl(Sha1Impl::Auto);
}

// Python's hashlib on random data around the padding boundaries and on a
// few larger inputs; one Python run for all of them.
TEST_P(Sha1, AgreesWithPythonHashlib) {
  PK_NEED_TOOL("python3");
  TempDir dir;
  const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096,
                            4097, 3 * 1024 * 1024 + 7};
  std::string args;
  std::vector<std::string> ours;
  for (size_t len : lengths) {
    const std::string data = random_bytes(len, static_cast<uint32_t>(len) + 1);
    const std::string path = dir.file("r" + std::to_string(len));
    write_file(path, data);
    args += " " + path;
    ours.push_back(hex_sha1(data));
  }
  int code;
  std::string out = run_tool(
      "python3 -c \"import hashlib,sys\nfor f in sys.argv[1:]: "
      "print(hashlib.sha1(open(f,'rb').read()).hexdigest())\"" + args, &code);
  ASSERT_EQ(code, 0);
  std::string expected;
  for (const std::string& h : ours) expected += h + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
