// The two voice banks and the recognition of instrument definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "qmu2mid/qmu_testing.h"
#include "qmu2mid/voices.h"

namespace {

// The list must hold exactly VOICE_BYTES values: the loop has no bound of its own, and nothing
// here fills bytes that a shorter list leaves out.
pk::VOICE voice_of(std::initializer_list<int> b) {
  pk::VOICE v;
  int i = 0;
  for (int x : b) v.VBYTE[i++] = static_cast<uint8_t>(x);
  return v;
}

// Copies the row, so a test can change the result without touching the bank it came from.
pk::VOICE voice_of(const uint8_t* row) {
  pk::VOICE v;
  memcpy(v.VBYTE, row, pk::VOICE_BYTES);
  return v;
}

bool same(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, pk::VOICE_BYTES) == 0; }

// Recognition goes by bytes alone, so the first row holding them answers for its repeats: General
// MIDI row 91 has row 23's bytes and gives 23. Instrument rows answer through IBANK_MAP instead of
// their own number, as row 127 gives 123.
TEST(Voices, KnownRowsHoldAndGiveTheirPrograms) {
  struct Case {
    bool general_midi;
    int row;
    pk::VOICE voice;
    int program;
  };
  const pk::VOICE piano = voice_of({0x21, 0x31, 0x4F, 0x80, 0xF2, 0x72, 0x52, 0x73, 0, 0, 0x06});
  const pk::VOICE tango = voice_of({0xE1, 0xE1, 0xD0, 0x00, 0xF5, 0xF4, 0xAF, 0x0F, 0, 1, 0x0C});
  const pk::VOICE synbass = voice_of({0x11, 0x31, 0x05, 0x00, 0xF9, 0xF1, 0x25, 0x34, 0, 0, 0x0A});
  const pk::VOICE acoupno = voice_of({0x02, 0x01, 0x50, 0x0E, 0xF1, 0xD2, 0x50, 0x76, 0, 0, 0x06});
  const pk::VOICE jungle = voice_of({0x24, 0x31, 0x54, 0x00, 0x55, 0x50, 0xFD, 0x2D, 0, 0, 0x0E});
  const Case cases[] = {
      {true, 0, piano, 0},     {true, 23, tango, 23},     {true, 91, tango, 23},
      {true, 38, synbass, 38}, {true, 87, synbass, 38},   {false, 0, acoupno, 1},
      {false, 1, acoupno, 1},  {false, 127, jungle, 123},
  };
  for (const Case& c : cases) {
    const uint8_t* row = c.general_midi ? pk::GM_VOICE[c.row] : pk::IBANK_VOICE[c.row];
    EXPECT_TRUE(same(row, c.voice.VBYTE)) << (c.general_midi ? "GM " : "bank ") << c.row;
    EXPECT_EQ(pk::GETVOICE(c.voice), c.program) << c.row;
  }
  EXPECT_EQ(pk::IBANK_MAP[1], 0);  // row 1's own program is never returned
}

TEST(Voices, EveryGeneralMidiRowIsItsOwnProgramBarTheTwoRepeats) {
  // Later row to the earlier row with the same bytes.
  const std::map<int, int> repeats = {{87, 38}, {91, 23}};
  for (int i = 0; i < pk::BANK_ROWS; ++i) {
    auto it = repeats.find(i);
    int expected = it == repeats.end() ? i : it->second;
    EXPECT_EQ(pk::GETVOICE(voice_of(pk::GM_VOICE[i])), expected) << "row " << i;
  }
}

TEST(Voices, InstrumentRowsShareOnlyWhereTheyShouldAndNeverStandInGeneralMidi) {
  // Each key is a later row, each value the earliest row with the same bytes.
  const std::map<int, int> shares = {{1, 0}, {6, 5}, {56, 53}, {93, 92}, {118, 105}};
  for (int i = 0; i < pk::BANK_ROWS; ++i) {
    int first = i;
    // Searches only the rows before i and stops at the first match, so a row without an earlier
    // twin keeps first == i.
    for (int j = 0; j < i; ++j)
      if (same(pk::IBANK_VOICE[j], pk::IBANK_VOICE[i])) {
        first = j;
        break;
      }
    auto it = shares.find(i);
    EXPECT_EQ(first, it == shares.end() ? i : it->second) << "instrument row " << i;
    // A voice found in both banks could give only one of its two programs, so the banks must not
    // overlap.
    for (int g = 0; g < pk::BANK_ROWS; ++g)
      EXPECT_FALSE(same(pk::IBANK_VOICE[i], pk::GM_VOICE[g])) << "row " << i << " is GM " << g;
    // The program belongs to the first twin, not to row i: row 56 gives IBANK_MAP[53], which is
    // 41.
    EXPECT_EQ(pk::GETVOICE(voice_of(pk::IBANK_VOICE[i])), pk::IBANK_MAP[first]) << i;
    // Checked for every row, even those whose own entry a lookup never reaches; MIDI programs run
    // from 0 to 127.
    EXPECT_GE(pk::IBANK_MAP[i], 0);
    EXPECT_LE(pk::IBANK_MAP[i], 127);
  }
  // The shared rows' programs as they are known.
  EXPECT_EQ(pk::GETVOICE(voice_of(pk::IBANK_VOICE[6])), 2);
  EXPECT_EQ(pk::GETVOICE(voice_of(pk::IBANK_VOICE[56])), 41);
  EXPECT_EQ(pk::GETVOICE(voice_of(pk::IBANK_VOICE[93])), 60);
  EXPECT_EQ(pk::GETVOICE(voice_of(pk::IBANK_VOICE[118])), 107);
}

TEST(Voices, UnknownVoicesGiveProgramZero) {
  // Zero is also the piano's real program, so this result alone cannot tell unknown from found;
  // the rows below can.
  EXPECT_EQ(pk::GETVOICE(pk::VOICE{}), 0);
  // One byte off, in the last place, in rows that would answer non-zero.
  const uint8_t* rows[] = {pk::GM_VOICE[23], pk::GM_VOICE[38], pk::IBANK_VOICE[0],
                           pk::IBANK_VOICE[127]};
  for (const uint8_t* row : rows) {
    pk::VOICE v = voice_of(row);
    // Flips the lowest bit, as 0x0C to 0x0D in row 23; a match that ignored the last byte would
    // still return 23.
    v.VBYTE[10] ^= 0x01;
    EXPECT_EQ(pk::GETVOICE(v), 0);
  }
}

TEST(Voices, RowNamesLabelTheRows) {
  struct Case {
    // Points to rows of nine chars: up to eight letters and the terminating null.
    const char (*names)[9];
    int row;
    const char* name;
  };
  const Case cases[] = {{pk::GM_NAME, 0, "ACGPIANO"},    {pk::GM_NAME, 99, "FX4 Atms"},
                        {pk::GM_NAME, 127, "SHOTGUN"},   {pk::IBANK_NAME, 0, "ACOUPNO1"},
                        {pk::IBANK_NAME, 127, "JUNGLTUN"}};
  for (const Case& c : cases) EXPECT_STREQ(c.names[c.row], c.name);
  for (int i = 0; i < pk::BANK_ROWS; ++i) {
    EXPECT_GT(strlen(pk::GM_NAME[i]), 0u);
    EXPECT_GT(strlen(pk::IBANK_NAME[i]), 0u);
  }
}

// The committed tables are what the generator makes from Freedoom's GENMIDI.
TEST(Voices, CommittedTablesMatchTheirGenerator) {
  const char* wad = "/usr/share/games/doom/freedoom2.wad";
  // Comes before the check for the WAD, so a system that cannot run the generator skips the test
  // instead of failing it.
  if (!qmutest::can_run_python())
    GTEST_SKIP() << "the generator is a Python program, which a Windows program cannot run";
  ASSERT_TRUE(qmutest::file_exists(wad))
      << "Debian package freedoom is not installed (bash scripts/setup-debian.sh installs it)";
  // The fresh table goes to a temporary folder, leaving the committed one as it is for the
  // comparison.
  qmutest::TempDir dir;
  std::string out = dir.file("voice_banks.inc");
  std::string cmd = std::string("python3 ") + PK_SOURCE_DIR +
                    "/scripts/qmu2mid/make_voices.py " + wad + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Compares the whole text, so even a changed space or comment in the committed table fails.
  EXPECT_EQ(qmutest::read_file(out),
            qmutest::read_file(std::string(PK_SOURCE_DIR) + "/tools/qmu2mid/voice_banks.inc"));
}

}  // namespace
