// READKEY in a real process on Windows, with its standard input a pipe
// (no console): the bytes are decoded as a terminal's, and the end of the
// input gives an empty key.
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include "startup_testing.h"

namespace {

TEST(ReadKey, FromAPipeWithoutAConsole) {
  int p[2];
  ASSERT_EQ(_pipe(p, 4096, _O_BINARY), 0);
  ASSERT_EQ(_write(p[1], "q\x1b[B", 4), 4);
  _close(p[1]);
  sttest::Spawn s;
  s.argv = {PK_STARTUP_PROBE, "readkey", "3"};
  s.stdin_fd = p[0];
  sttest::Result r = sttest::run(s);
  _close(p[0]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "71\nff50\nend\n");
}

}  // namespace
