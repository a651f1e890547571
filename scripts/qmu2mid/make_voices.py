#!/usr/bin/env python3
"""Writes tools/qmu2mid/voice_banks.inc, the two FM voice banks of qmu2mid.

Usage: make_voices.py [WAD [OUTPUT]]

Source: the GENMIDI lump of Freedoom (Debian package "freedoom", 0.12.1),
found in /usr/share/games/doom/freedoom2.wad (or the WAD given as the first
argument). Freedoom is under the BSD 3-clause licence; the licence text is
repeated in the generated file.

GENMIDI layout: "#OPL_II#", then 175 records of 36 bytes (flags u16, fine
tune u8, fixed note u8, voice 1 and voice 2 of 16 bytes each: modulator
characteristic, attack/decay, sustain/release, waveform, key scale, level;
feedback/connection; the same six carrier bytes; one unused byte; a 16-bit
note offset), then 175 names of 32 bytes. Records 0-127 are the General
MIDI programs.

Our 11-byte order: modulator characteristic, carrier characteristic,
modulator key-scale|level, carrier key-scale|level, modulator attack/decay,
carrier attack/decay, modulator sustain/release, carrier sustain/release,
modulator waveform, carrier waveform, feedback/connection.

Rules:
- General MIDI bank row i = voice 1 of GENMIDI record i, except the rows
  whose bytes the converter's users rely on: 0, 23 and 38 keep their known
  voices, and 91 repeats 23, 87 repeats 38 (so 23 and 38 win the lookup).
- Instrument bank: rows 0 and 1 share one known voice, row 127 has its known
  voice; rows 6, 56, 93 and 118 repeat rows 5, 53, 92 and 105. Every other
  row r starts from voice 1 of GENMIDI record IBANK_MAP[r] (the program the
  row stands for) and, while that voice equals any General MIDI row or an
  earlier instrument-bank row, is made one step (0.75 dB) quieter in its
  modulator: the low six bits of the modulator key-scale|level byte go up by
  one, wrapping within 0-63, the key-scale bits kept. The sound stays that
  of the mapped program; only the exact bytes differ.

The script checks every constraint and stops when one fails.
"""
import os
import struct
import sys

GM_NAMES = """ACGPIANO ACPIANO ELGPIANO HONKTONK ELPIANO1 ELPIANO2 HARPSCHD CLAVICHD CELESTA
GLOCK MUSICBOX VIBES MARIMBA XYLOPHON TUBEBELL PIANOBEL BARORGAN PRCORGAN ROCKORGN PIPEORGN
REEDORGN ACCORDN HARMNICA TANGO NYLON ACOUST JAZZGTR ELGUITAR ELGMUTE OVERDRIV HVYMETAL
GUITHARM ACOUBASS ELECBASS PICKBASS FRETLESS SLAPBASS SLAPBAS2 SYNBASS1 SYNBASS2 VIOLIN VIOLA
CELLO DBLBASS STRINGS1 PIZZ HARP TIMPANI EXCELSTR STRSECT SYNSTR1 SYNSTR2 AAHs OOHs VOXSYNTH
ORCHHIT TRUMPET1 TROMB1 TUBA3 SOFTRUMP FRHORN1 BRASSECT SYNBRASS BRASSOFT SOPRANO ALTOSAX
TENORSAX BARISAX OBOE ENGLHORN BASSOON CLARINET PICCOLO FLUTE RECORDER PANPIPES BOTTLE SHAKAKU
WHISTLE WOOD LEAD1 LEAD2 LEAD3 LEAD4 LEAD5 WUZZLE LEAD7 SYNBASS1 NEWAGE WARMPAD PAD3 PAD4 PAD5
PAD6 PAD7 PAD8 FX1 FX2 FX3 FX4_Atms FX5 FX6 FX7 FX8 SITAR BANJO SHAMISEN KOTO KALIMBA BAGPIPE
FIDDLE ETHNIC HANDBELL AGOGO STEELDRM WOODBLOC TAIDRUM MELDRUM SYNSNAR REVCYMB CHICKEN BREATH
SEASHORE INSECTS OINKEY HELICPTR CROWD SHOTGUN""".split()
GM_NAMES = [n.replace("_", " ") for n in GM_NAMES]

IBANK_NAMES = """ACOUPNO1 ACOUPNO2 ACOUPNO3 ELECPNO1 ELECPNO2 ELECPNO3 ELECPNO4 HONKTONK ELECORG1
ELECORG2 ELECORG3 ELECORG4 PIPEORG1 PIPEORG2 PIPEORG3 ACCORDN HARPSI1 HARPSI2 HARPSI3 CLAVI1
CLAVI2 CLAVI3 CELESTA1 CELESTA2 SYNBRSS1 SYNBRSS2 SYNBRSS3 SYNBRSS4 SYNBASS1 SYNBASS2 SYNBASS3
SYNBASS4 FANTASY HARMOPAN CHORALE GLASSES SOUNDTRK ATMOSPHR WARMBELL FUNNYVOX ECHOBELL ICERAIN
OBOE2001 ECHOPAN DOCSOLO SCHLDAZE BELLSING SQWAVE STRSECT1 STRSECT2 STRSECT3 PIZZICTO VIOLIN1
VIOLIN2 CELLO1 CELLO2 CONTRABS HARP1 HARP2 GUITAR1 GUITAR2 ELECGTR1 ELECGTR2 SITAR ACOUBS1
ACOUBS2 ELECBS1 ELECBS2 SLAPBS1 SLAPBS2 FRETLS1 FRETLS2 FLUTE1 FLUTE2 PICCOLO1 PICCOLO2
RECORDER PANPIPES SAX1 SAX2 SAX3 SAX4 CLARINT1 CLARINT2 OBOE ENGHORN BASSOON HARMONCA TRUMPET1
TRUMPET2 TROMBON1 TROMBON2 FRHORN1 FRHORN2 TUBA BRSSECT1 BRSSECT2 VIBES1 VIBES2 SYNMALLT
WINDBELL GLOCK TUBEBELL XYLOPHON MARIMBA KOTO SHO SHAKUHCH WHISTLE1 WHISTLE2 BOTTLBLO BREATHPP
TIMPANI MELODTOM DEEPSNAR OBERHEIM NOISE TAIKO TAIKORIM REVCYMB JAWHARP TRIANGLE ORCHEHIT
BASSDRM BIRDTWT BANJO MOOGSYN JUNGLTUN""".split()

IBANK_MAP = [
    1, 0, 1, 4, 5, 2, 4, 3, 16, 17, 18, 20, 19, 20, 19, 21, 6, 6, 6, 7, 7, 7, 8, 8, 62, 63, 62,
    63, 38, 39, 38, 39, 90, 22, 52, 98, 97, 99, 112, 54, 112, 96, 68, 89, 80, 53, 112, 80, 49,
    44, 49, 45, 40, 41, 42, 42, 43, 46, 46, 24, 25, 27, 29, 104, 32, 32, 33, 33, 36, 37, 35, 35,
    73, 73, 72, 72, 74, 75, 64, 65, 66, 67, 71, 71, 68, 69, 70, 22, 56, 59, 57, 57, 60, 60, 58,
    61, 61, 11, 11, 10, 15, 9, 14, 13, 12, 107, 106, 77, 78, 78, 76, 121, 47, 117, 118, 114,
    127, 116, 116, 119, 107, 13, 55, 116, 123, 105, 94, 123]

def hexv(text):
    return bytes(int(x, 16) for x in text.split())

GM_FIXED = {
    0: hexv("21 31 4F 80 F2 72 52 73 00 00 06"),
    23: hexv("E1 E1 D0 00 F5 F4 AF 0F 00 01 0C"),
    38: hexv("11 31 05 00 F9 F1 25 34 00 00 0A"),
}
GM_REPEATS = {91: 23, 87: 38}
IBANK_FIXED = {
    0: hexv("02 01 50 0E F1 D2 50 76 00 00 06"),
    1: hexv("02 01 50 0E F1 D2 50 76 00 00 06"),
    127: hexv("24 31 54 00 55 50 FD 2D 00 00 0E"),
}
IBANK_REPEATS = {6: 5, 56: 53, 93: 92, 118: 105}


def read_genmidi(wad_path):
    data = open(wad_path, "rb").read()
    _, count, dir_ofs = struct.unpack("<4sii", data[:12])
    for i in range(count):
        pos, size, name = struct.unpack("<ii8s", data[dir_ofs + 16 * i:dir_ofs + 16 * i + 16])
        if name.rstrip(b"\0") == b"GENMIDI":
            lump = data[pos:pos + size]
            if lump[:8] != b"#OPL_II#" or size < 8 + 175 * 36:
                sys.exit("GENMIDI lump has an unexpected form")
            return lump
    sys.exit("no GENMIDI lump in " + wad_path)


def first_voice(lump, record):
    v = lump[8 + 36 * record + 4:8 + 36 * record + 20]
    mod_char, mod_ad, mod_sr, mod_wave, mod_ks, mod_lvl, fb = v[0:7]
    car_char, car_ad, car_sr, car_wave, car_ks, car_lvl = v[7:13]
    return bytes([mod_char, car_char, mod_ks | mod_lvl, car_ks | car_lvl, mod_ad, car_ad,
                  mod_sr, car_sr, mod_wave, car_wave, fb])


def quieter(voice):
    b = bytearray(voice)
    b[2] = (b[2] & 0xC0) | ((b[2] + 1) & 0x3F)
    return bytes(b)


def build(lump):
    gm = [first_voice(lump, i) for i in range(128)]
    for row, voice in GM_FIXED.items():
        gm[row] = voice
    for row, src in GM_REPEATS.items():
        gm[row] = gm[src]
    ib = [None] * 128
    for row, voice in IBANK_FIXED.items():
        ib[row] = voice
    taken = set(gm) | {v for v in ib if v}
    for row in range(128):
        if ib[row] is not None:
            continue
        if row in IBANK_REPEATS:
            ib[row] = ib[IBANK_REPEATS[row]]
            continue
        voice = first_voice(lump, IBANK_MAP[row])
        steps = 0
        while voice in taken:
            voice = quieter(voice)
            steps += 1
            if steps > 63:
                sys.exit("no free voice for instrument row %d" % row)
        ib[row] = voice
        taken.add(voice)
    return gm, ib


def first_row(bank, voice):
    return bank.index(voice)


def check(gm, ib):
    assert len(GM_NAMES) == 128 and len(IBANK_NAMES) == 128 and len(IBANK_MAP) == 128
    assert all(len(n) <= 8 for n in GM_NAMES + IBANK_NAMES)
    for row, voice in GM_FIXED.items():
        assert first_row(gm, voice) == row, row
    for row, src in GM_REPEATS.items():
        assert gm[row] == gm[src] and first_row(gm, gm[row]) == src
    for i, v in enumerate(gm):
        if i not in GM_REPEATS:
            assert first_row(gm, v) == i, "General MIDI row %d repeats an earlier row" % i
    assert not set(ib) & set(gm), "an instrument voice stands in the General MIDI bank"
    sharing = {1: 0, **IBANK_REPEATS}
    for i, v in enumerate(ib):
        assert first_row(ib, v) == sharing.get(i, i), "instrument row %d shares a voice" % i


def c_bytes(voice):
    return ", ".join("0x%02X" % b for b in voice)


def write(out_path, gm, ib, wad_path):
    lines = []
    add = lines.append
    add("// Generated by scripts/qmu2mid/make_voices.py: do not edit by hand.")
    add("//")
    add("// Voice data: the GENMIDI lump of Freedoom 0.12.1 (Debian package freedoom,")
    add("// %s), converted to the song files' 11-byte order." % os.path.basename(wad_path))
    add("// The derivation rules are in the script's description.")
    add("//")
    for line in LICENCE.strip().splitlines():
        add(("// " + line).rstrip())
    add("")
    add("const char GM_NAME[BANK_ROWS][9] = {")
    for i in range(0, 128, 8):
        add("    " + " ".join('"%s",' % n for n in GM_NAMES[i:i + 8]))
    add("};")
    add("")
    add("const uint8_t GM_VOICE[BANK_ROWS][VOICE_BYTES] = {")
    for i, v in enumerate(gm):
        add("    {%s},  // %d %s" % (c_bytes(v), i, GM_NAMES[i]))
    add("};")
    add("")
    add("const char IBANK_NAME[BANK_ROWS][9] = {")
    for i in range(0, 128, 8):
        add("    " + " ".join('"%s",' % n for n in IBANK_NAMES[i:i + 8]))
    add("};")
    add("")
    add("const uint8_t IBANK_VOICE[BANK_ROWS][VOICE_BYTES] = {")
    for i, v in enumerate(ib):
        add("    {%s},  // %d %s" % (c_bytes(v), i, IBANK_NAMES[i]))
    add("};")
    add("")
    add("const int32_t IBANK_MAP[BANK_ROWS] = {")
    for i in range(0, 128, 16):
        add("    " + " ".join("%d," % p for p in IBANK_MAP[i:i + 16]))
    add("};")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


LICENCE = """
Freedoom licence:
Copyright (c) 2001-2003 Contributors to the Freedoom project.
All rights reserved.

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

  * Redistributions of source code must retain the above copyright
    notice, this list of conditions and the following disclaimer.
  * Redistributions in binary form must reproduce the above copyright
    notice, this list of conditions and the following disclaimer
    in the documentation and/or other materials provided with the
    distribution.
  * Neither the name of the freedoom project nor the names of its
    contributors may be used to endorse or promote products derived
    from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
"AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT
LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS
FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE
COPYRIGHT OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT,
INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING,
BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES;
LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER
CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT
LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY
WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.

For a list of contributors to the freedoom project, see the file
CREDITS (/usr/share/doc/freedoom/CREDITS.gz).
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    wad = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/games/doom/freedoom2.wad"
    out = os.path.join(here, "..", "..", "tools", "qmu2mid", "voice_banks.inc")
    if len(sys.argv) > 2:
        out = sys.argv[2]
    gm, ib = build(read_genmidi(wad))
    check(gm, ib)
    write(os.path.normpath(out), gm, ib, wad)


if __name__ == "__main__":
    main()
