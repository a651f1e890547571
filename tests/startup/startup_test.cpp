// The start-up sequence: its order (watched step by step in the probe
// program), the processor check and its message, the x87 precision.
#include "pelikram/startup/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "startup_testing.h"

using namespace pk;

namespace {

// The child gets this process's environment with `env` applied on top. merged_env erases the unset
// names before it adds `env`, so a LANGUAGE entry passed by a caller would still reach the child.
sttest::Result probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = env;
  s.unset_env = {"LANGUAGE"};
  return sttest::run(s);
}

// A step's own effect shows only on the line after it: init_crt still prints locale=0, and os_init
// is the first to print locale=1. The steps external_log, cpu_check and disable_extended_precision
// flip no flag, so only their place in the order is checked here.
TEST(LowlevelInit, StepsRunInOrderEachOnWhatTheEarlierOnesLeft) {
  // Each line: the step about to run, then what is already in place.
  const std::string expected =
      "step=PROGRAM_START_TIMER timer=0 locale=0 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=external_log timer=1 locale=0 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=init_crt timer=1 locale=0 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=os_init timer=1 locale=1 os=0 hook=0 exename=0 handler=0 interned=0\n"
      "step=cpu_check timer=1 locale=1 os=1 hook=0 exename=0 handler=0 interned=0\n"
      "step=hook_fb_End timer=1 locale=1 os=1 hook=0 exename=0 handler=0 interned=0\n"
      "step=EXENAME timer=1 locale=1 os=1 hook=1 exename=0 handler=0 interned=0\n"
      "step=setup_exception_handler timer=1 locale=1 os=1 hook=1 exename=1 handler=0 interned=0\n"
      "step=INIT_INTERN_STRING timer=1 locale=1 os=1 hook=1 exename=1 handler=1 interned=0\n"
      "step=disable_extended_precision timer=1 locale=1 os=1 hook=1 exename=1 handler=1 "
      "interned=1\n"
      "step=RESEED_PRNG timer=1 locale=1 os=1 hook=1 exename=1 handler=1 interned=1\n";
  sttest::Result r = probe({"init", "--watch"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only the start of the output is compared, because the probe prints more after the last step,
  // such as the exename line looked for below.
  ASSERT_GE(r.out.size(), expected.size());
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_NE(r.out.find("\nexename=startup_probe\n"), std::string::npos) << r.out;
}

// The start-up seeds the random numbers from the clock: two runs draw
// different ones.
TEST(LowlevelInit, EachRunDrawsOtherRandomNumbers) {
  sttest::Result a = probe({"random"}), b = probe({"random"});
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(b.code, 0) << b.err;
  // Without this count, the outputs could differ merely because one run printed too little.
  EXPECT_EQ(std::count(a.out.begin(), a.out.end(), '\n'), 4) << a.out;
  EXPECT_NE(a.out, b.out);
}

TEST(LowlevelInit, ProcessorWithoutSse2IsRefused) {
  sttest::Result r = probe({"init", "--watch", "--old-cpu"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "PELIKRAM Error\nYour CPU doesn't support SSE2 instructions (Pentium 4+). Go to " +
                PRODUCT_WEBSITE +
                " and download a 'Win95' build of the PELIKRAM for older computers\n");
  // Nothing after the check ran.
  EXPECT_NE(r.out.find("step=cpu_check "), std::string::npos) << r.out;
  // The watch prints a step's name before running it, so cpu_check is listed even though it ends
  // the program. Its successor hook_fb_End is the first name that must be absent.
  EXPECT_EQ(r.out.find("step=hook_fb_End"), std::string::npos) << r.out;
}

// Bit 25 of EDX is SSE and bit 26 is SSE2; either alone gives NO. In 0x178BFBFF the top byte 0x17
// is 00010111, which has both set, hence YES.
TEST(LowlevelInit, Sse2NeedsBothFeatureBits) {
  struct Case {
    uint32_t edx;
    int32_t ok;
  } cases[] = {{0, NO},
               {1u << 25, NO},
               {1u << 26, NO},
               {(1u << 25) | (1u << 26), YES},
               {0xFFFFFFFFu, YES},
               {0xFFFFFFFFu & ~(1u << 26), NO},
               {0x178BFBFFu, YES}};  // a real processor's flags
  for (const Case& c : cases) EXPECT_EQ(cpu_features_have_sse2(c.edx), c.ok) << std::hex << c.edx;
}

TEST(LowlevelInit, X87RoundsAsDoubleAfterwards) {
#if defined(__i386__) || defined(__x86_64__)
  // This process shows the precision a program begins with: 3 is the 64-bit significand, 2 the
  // 53-bit one of a double. If it were already 2 here, the child's precision=2 would not show that
  // start-up changed anything, so the test stops.
  ASSERT_EQ(x87_precision_control(), 3) << "the process did not start in extended precision";
  sttest::Result r = probe({"fpu"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "precision=2\nrounds_as_double=1\n");
#else
  GTEST_SKIP() << "no x87 unit";
#endif
}

}  // namespace
