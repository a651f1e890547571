#!/usr/bin/env python3
"""Writes the example lumped archives of examples/.

demo.rpg: a small made-up game archive in the order relump writes
(browse.txt, archinym.lmp, then the others by name), names stored in upper
case as relump stores them, so that relump of the unlumped files gives the
same bytes back: a description, the short name "pelikram", a general-data lump, two
maps with their layers, palettes, a song list and some text.

damaged.rpg: demo.rpg with 300 bytes in the middle overwritten (they cut
through a lump header, so the records no longer line up) and its last 100
bytes cut off. `unlump` refuses it past the damage; `unlump --recover`
salvages the lumps around it.

The contents come from a seeded generator, so every run writes the same
bytes. Run from anywhere: python3 scripts/lumps/make_examples.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "examples"))


def size_field(n):
    # The high 16-bit half first, each half little-endian.
    return struct.pack("<HH", n >> 16, n & 0xFFFF)


def record(name, data):
    return name.encode("ascii") + b"\0" + size_field(len(data)) + data


def lumps():
    rng = random.Random(20240611)

    def noise(n):
        return bytes(rng.randrange(256) for _ in range(n))

    yield "BROWSE.TXT", b"Pelikram demo\r\nA tiny made-up game archive for trying unlump and relump.\r\n"
    yield "ARCHINYM.LMP", b"pelikram\r\nexample archive\r\n"
    yield "PELIKRAM.GEN", struct.pack("<%dh" % 128, *[rng.randrange(-300, 300) for _ in range(128)])
    for m in range(2):
        for layer in "TPE":
            yield "PELIKRAM.%s%02d" % (layer, m), noise(400 + 150 * m + 37 * "TPE".index(layer))
    yield "PALETTES.BIN", bytes(i % 64 for i in range(768 * 2))
    songs = "Overture\r\nBattle\r\nVictory\r\n".encode("ascii")
    yield "SONGDATA.BIN", songs
    yield "PELIKRAM.SAY", ("\r\n".join("Line %d of the demo's dialogue." % i for i in range(40))).encode("ascii")
    yield "DEFPAL0.BIN", noise(200)
    yield "README.TXT", b"Lumps are stored back to back: name, 0, size, data.\r\n"


def main():
    first = ["BROWSE.TXT", "ARCHINYM.LMP"]
    ordered = sorted(lumps(), key=lambda l: (l[0] not in first, first.index(l[0]) if l[0] in first else 0, l[0].lower()))
    demo = b""
    headers = []
    for name, data in ordered:
        headers.append((len(demo), data))
        demo += record(name, data)
    with open(os.path.join(EXAMPLES, "demo.rpg"), "wb") as f:
        f.write(demo)

    # Overwrite 300 bytes starting 10 bytes before a header near the middle,
    # so the damage cuts through that header and stays inside its lump. The
    # lump chosen ends in a byte that cannot be part of a name: the salvage
    # takes a run of name characters right before a header as part of the
    # name, which would make the example harder to follow.
    name_chars = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-~.")
    usable = [h for h, data in headers if len(data) > 300 and data[-1] not in name_chars]
    middle = min(usable, key=lambda h: abs(h - len(demo) // 2))
    start = middle - 10
    damaged = bytearray(demo)
    damaged[start:start + 300] = bytes((0xA5 + 7 * i) % 256 | 0x80 for i in range(300))
    del damaged[-100:]
    with open(os.path.join(EXAMPLES, "damaged.rpg"), "wb") as f:
        f.write(bytes(damaged))
    print("wrote examples/demo.rpg (%d bytes) and examples/damaged.rpg (%d bytes)" % (len(demo), len(damaged)))


if __name__ == "__main__":
    main()
