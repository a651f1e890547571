#!/usr/bin/env python3
"""Writes the example songs of examples/ (QMU files for qmu2mid).

ode_to_joy.qmu: Beethoven's tune (public domain) for flute over a synth bass
and electric piano chords from the older instrument bank. It shows every kind of
command: instruments, notes, delays, the label-0 marker, a counted loop
(the first phrase is played twice) and an endless section with a return
(the coda's second pass ends at the return).

The instrument bytes are taken from tools/qmu2mid/voice_banks.inc, so the
example always names voices the converter knows.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

QUARTER = 40  # ticks; the MIDI file counts 37 per quarter note at 120 bpm


def bank_rows(table):
    text = open(os.path.join(ROOT, "tools", "qmu2mid", "voice_banks.inc")).read()
    block = text[text.index(table + "[BANK_ROWS][VOICE_BYTES] = {"):]
    block = block[:block.index("};")]
    rows = {}
    for m in re.finditer(r"\{(0x[^}]*)\},\s*// (\d+) (.*)", block):
        rows[m.group(3).strip()] = bytes(int(x, 16) for x in m.group(1).split(","))
    return rows


class Song:
    def __init__(self):
        self.data = bytearray(b"CBMF")

    def instrument(self, chan, voice):
        self.data += bytes([0x30 | chan]) + voice

    def on(self, chan, note):
        self.data += bytes([0x10 | chan, note])

    def off(self, chan):
        self.data += bytes([0x20 | chan])

    def wait(self, ticks):
        while ticks >= 512:
            self.data.append(0xFF)
            ticks -= 512
        if ticks:
            assert ticks % 4 == 0
            self.data.append(127 + ticks // 4)

    def label(self, n):
        self.data.append(0x50 | n)

    def jump(self, n, count):
        self.data += bytes([0x60 | n, count])

    def ret(self):
        self.data.append(0x70)


C, D, E, F, G = 60, 62, 64, 65, 67
PHRASE_1 = [(E, 1), (E, 1), (F, 1), (G, 1), (G, 1), (F, 1), (E, 1), (D, 1),
            (C, 1), (C, 1), (D, 1), (E, 1)]
ENDING_OPEN = [(E, 1.5), (D, 0.5), (D, 2)]
ENDING_CLOSED = [(D, 1.5), (C, 0.5), (C, 2)]
CHORD_CHANNELS = (2, 3, 4)  # a channel ends only its last note, so one per voice
BASS = {0: 48, 4: 43, 8: 45, 12: 43}  # a root note every bar (beats)


def play(song, melody):
    beat = 0.0
    for note, beats in melody:
        if beat in BASS:
            if beat:
                song.off(1)
            song.on(1, BASS[beat])
        song.on(0, note)
        song.wait(int(QUARTER * beats) - 4)
        song.off(0)
        song.wait(4)
        beat += beats
    song.off(1)


def ode_to_joy():
    gm = bank_rows("GM_VOICE")
    ib = bank_rows("IBANK_VOICE")
    s = Song()
    s.instrument(0, gm["FLUTE"])
    s.instrument(1, gm["SYNBASS1"])
    for chan in CHORD_CHANNELS:
        s.instrument(chan, ib["ELECPNO1"])
    s.label(0)
    # First phrase, twice: a counted loop (count 1 = two passes).
    s.label(1)
    play(s, PHRASE_1 + ENDING_OPEN)
    s.jump(1, 1)
    play(s, PHRASE_1 + ENDING_CLOSED)
    # Coda: a chord, then an endless jump; the second pass stops at the return.
    s.label(2)
    for chan, note in zip(CHORD_CHANNELS, (C, E, G)):
        s.on(chan, note - 12)
    s.wait(QUARTER * 2)
    s.ret()
    s.on(0, G)
    s.wait(QUARTER)
    s.off(0)
    s.on(0, C + 12)
    s.wait(QUARTER * 2)
    s.off(0)
    for chan in CHORD_CHANNELS:
        s.off(chan)
    s.jump(2, 255)
    for chan in CHORD_CHANNELS:
        s.off(chan)
    s.wait(QUARTER)
    s.data.append(0x00)  # the last byte of a song is never played
    return bytes(s.data)


def main():
    out_dir = os.path.join(ROOT, "examples")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "ode_to_joy.qmu"), "wb") as f:
        f.write(ode_to_joy())


if __name__ == "__main__":
    main()
