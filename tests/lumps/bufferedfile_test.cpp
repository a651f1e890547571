// BUFFEREDFILE: the write window, direct writes around it, seeks, and the
// bytes nobody wrote.
#include "pelikram/lumps/bufferedfile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lumps/lumps_testing.h"
#include "pelikram/runtime/rt_file.h"
#include "support/temp_dir.h"
#include "support/death.h"

using namespace pk;
using lumptest::pattern;
using lumptest::stdout_of;
using pk_test::read_file;
using pk_test::TempDir;

namespace {

// Data goes into a BUFFEREDFILE, is closed, and is read back whole for comparison. Small writes
// collect in a window that starts at BUFSTART and moves forward, while large writes and writes
// behind the window go directly to the file, so the tests mix both ways over the same bytes. The
// contents are read only after BUFFERED_CLOSE, which writes out what the window still holds. Some
// tests also look at BUFSTART, LEN and POS to see which way a write took.
constexpr uint32_t kWindow = BUFFEREDFILE_WINDOW;

class Buffered : public testing::Test {
 protected:
  BUFFEREDFILE* open() {
    BUFFEREDFILE* f = BUFFERED_OPEN(path);
    EXPECT_NE(f, nullptr);
    return f;
  }
  // Passes the length along, so zero bytes in the data are written like any others.
  void write(BUFFEREDFILE* f, const std::string& s) {
    BUFFERED_WRITE(f, s.data(), static_cast<int32_t>(s.size()));
  }
  TempDir dir;
  // Built from dir, so it must stay declared after it.
  std::string path = dir.file("out.bin");
};

TEST_F(Buffered, ByteByByteEqualsOneWrite) {
  const std::string data = pattern(100000, 1);
  BUFFEREDFILE* f = open();
  for (char c : data) BUFFERED_PUTC(f, static_cast<uint8_t>(c));
  // The position counts bytes still waiting in the window, not just those already in the file.
  EXPECT_EQ(BUFFERED_TELL(f), 100000u);
  BUFFERED_CLOSE(f);
  EXPECT_EQ(read_file(path), data);

  f = open();
  write(f, data);
  BUFFERED_CLOSE(f);
  EXPECT_EQ(read_file(path), data);
}

TEST_F(Buffered, PatchBehindAndInsideTheWindow) {
  std::string data = pattern(100000, 2);
  BUFFEREDFILE* f = open();
  write(f, data);
  BUFFERED_SEEK(f, 10);  // behind the window: straight to the file
  write(f, "ABCD");
  BUFFERED_SEEK(f, 99990);  // inside the window
  write(f, "wxyz");
  BUFFERED_SEEK(f, 100000);
  write(f, "end");
  BUFFERED_CLOSE(f);
  data.replace(10, 4, "ABCD");
  data.replace(99990, 4, "wxyz");
  EXPECT_EQ(read_file(path), data + "end");
}

TEST_F(Buffered, LargeWriteGoesStraightToTheFile) {
  const std::string data = pattern(70000, 3);
  BUFFEREDFILE* f = open();
  write(f, data);
  // A write this large bypasses the window, which then restarts empty right behind it: start,
  // length and position all stand at 70000.
  EXPECT_EQ(f->BUFSTART, 70000u);
  EXPECT_EQ(f->LEN, 70000u);
  EXPECT_EQ(f->POS, 70000u);
  EXPECT_EQ(pk::file_lof(static_cast<int>(f->FH)), 70000) << "already in the file";
  BUFFERED_CLOSE(f);
  EXPECT_EQ(read_file(path), data);
}

// The b bytes at 70000..70099 are still in the window when the c bytes are to cover 69990..70009.
// They must reach the file first; flushed later, they would overwrite the last ten c bytes. So 20
// c bytes remain, followed by 90 of the b bytes, and the window restarts at 70100.
TEST_F(Buffered, WriteFromBehindIntoTheWindowFlushesItFirst) {
  BUFFEREDFILE* f = open();
  write(f, std::string(70000, 'a'));  // window empty at 70000
  write(f, std::string(100, 'b'));    // window holds 70000..70099
  BUFFERED_SEEK(f, 69990);
  write(f, std::string(20, 'c'));  // 69990..70009: reaches into the window
  EXPECT_EQ(f->BUFSTART, 70100u);
  BUFFERED_CLOSE(f);
  EXPECT_EQ(read_file(path), std::string(69990, 'a') + std::string(20, 'c') + std::string(90, 'b'));
}

// The window buffer is reused when it moves: what an earlier window left in
// it must never reach the file as the bytes between the data and a later
// write.
struct GapCase {
  const char* name;
  // A position in the file, not a distance.
  uint32_t seek;
  bool putc;
};

TEST_F(Buffered, BytesNobodyWroteAreZeros) {
  const GapCase cases[] = {
      {"putc at the window's end", 2 * kWindow, true},
      {"write at the window's end", 2 * kWindow, false},
      {"putc inside the window", kWindow + 100, true},
      {"write inside the window", kWindow + 100, false},
      {"putc past the window", 3 * kWindow, true},
  };
  for (const GapCase& c : cases) {
    BUFFEREDFILE* f = open();
    // Fills exactly one window with a byte that is easy to recognise, so stale buffer contents
    // would show up as 0xAA in the gap.
    for (uint32_t i = 0; i < kWindow; ++i) BUFFERED_PUTC(f, 0xAA);
    BUFFERED_PUTC(f, 'b');  // the window moves: its buffer still holds 0xAA
    BUFFERED_SEEK(f, c.seek);
    if (c.putc) {
      BUFFERED_PUTC(f, 'c');
    } else {
      write(f, "c");
    }
    BUFFERED_CLOSE(f);
    std::string expected = std::string(kWindow, '\xAA') + "b";
    // The b sits at kWindow and the c at c.seek. For a seek to kWindow + 100 that leaves 99 bytes
    // between them, all of which must be zero.
    expected += std::string(c.seek - kWindow - 1, '\0') + "c";
    EXPECT_EQ(read_file(path), expected) << c.name;
  }
}

// Random writes, byte writes and seeks against a plain in-memory file.
TEST_F(Buffered, BehavesLikeARandomAccessFile) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 10; ++round) {
    // Each round opens the same path against an empty model, so the contents of the round before
    // must be gone.
    BUFFEREDFILE* f = open();
    std::string model;
    uint32_t pos = 0;
    // Does to the model what a write does to the file: it first grows it with zeros up to the end
    // of the write, then puts the bytes at pos. A seek alone leaves the model's size as it is.
    auto place = [&](const std::string& s) {
      if (model.size() < pos + s.size()) model.resize(pos + s.size(), '\0');
      model.replace(pos, s.size(), s);
      pos += static_cast<uint32_t>(s.size());
    };
    for (int op = 0; op < 200; ++op) {
      switch (rng() % 6) {
        case 0:
        case 1: {
          static const uint32_t sizes[] = {1, 7, 1000, 30000, 65535, 65536, 70000};
          std::string s = pattern(sizes[rng() % 7], rng());
          write(f, s);
          place(s);
          break;
        }
        case 2: {
          uint8_t c = static_cast<uint8_t>(rng());
          BUFFERED_PUTC(f, c);
          place(std::string(1, static_cast<char>(c)));
          break;
        }
        case 3:
          pos = static_cast<uint32_t>(rng() % (model.size() + 1));  // back or to the end
          BUFFERED_SEEK(f, pos);
          break;
        case 4:
          pos = static_cast<uint32_t>(model.size() + rng() % (3 * kWindow));  // forward
          BUFFERED_SEEK(f, pos);
          break;
        default:
          // Taken from the struct because the model does not know where the window currently
          // starts.
          pos = f->BUFSTART + kWindow;  // exactly the window's end
          BUFFERED_SEEK(f, pos);
      }
      ASSERT_EQ(BUFFERED_TELL(f), pos);
    }
    BUFFERED_CLOSE(f);
    // A seek past the end that nothing followed does not lengthen the file.
    ASSERT_EQ(read_file(path), model) << "round " << round;
  }
}

TEST_F(Buffered, OpenFailureIsLogged) {
  // Not null at the start, so the check below shows that the call really returned null. A
  // directory cannot be opened as a file to write.
  BUFFEREDFILE* f = reinterpret_cast<BUFFEREDFILE*>(1);
  std::string log = stdout_of([&] { f = BUFFERED_OPEN(dir.path()); });
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(log, "BufferedFile: Could not open " + dir.path() + "\n");
}

TEST_F(Buffered, RecordsItsName) {
  BUFFEREDFILE* f = open();
  EXPECT_STREQ(f->FILENAME, path.c_str());
  BUFFERED_CLOSE(f);
}

// Takes the place of the write entry in rt_file_ops and fails without writing.
int failing_write(RtFile*, const void*, size_t) { return RTERR_FILE_IO; }

// The single byte fits in the window, so nothing is written until the close flushes it, and that
// is where the error ends the program. The write entry is swapped only after the open has
// succeeded.
TEST_F(Buffered, FailedFlushIsARunTimeError) {
  PK_EXPECT_EXIT(
      {
        BUFFEREDFILE* f = BUFFERED_OPEN(path);
        BUFFERED_PUTC(f, 'x');
        rt_file_ops.write = failing_write;
        BUFFERED_CLOSE(f);
      },
      testing::ExitedWithCode(1), "runtime error 3");
}

}  // namespace
