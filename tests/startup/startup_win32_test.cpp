// Start-up on Windows: the system's description a started program gives
// (with Wine's version when it runs under Wine), and numbers that stay in
// the "C" locale whatever the user's locale is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pelikram/os/sysinfo.h"
#include "startup_testing.h"

namespace {

sttest::Result probe(const std::string& command) {
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE, command};
  return sttest::run(s);
}

TEST(StartedProgram, DescribesTheSystemWithWineAppendedUnderWine) {
  sttest::Result r = probe("version");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(sttest::matches(r.out, "version=Windows %.%.%* ANSI codepage: %\n")) << r.out;
  const char* expect_wine = getenv("PK_EXPECT_WINE");
  if (expect_wine && std::string(expect_wine) == "1") {
    ASSERT_NE(pk::get_wine_version(), nullptr);
    EXPECT_NE(r.out.find(std::string(" Wine ") + pk::get_wine_version() + ", ANSI codepage: "),
              std::string::npos)
        << r.out;
  } else if (!pk::get_wine_version()) {
    EXPECT_EQ(r.out.find(" Wine "), std::string::npos) << r.out;
  }
}

TEST(StartedProgram, NumbersAndMessagesStayInTheCLocale) {
  sttest::Result r = probe("locale");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(sttest::matches(r.out, "number=1.50\nstrerror=No such file or directory\nctype=*\n"))
      << r.out;
}

}  // namespace
