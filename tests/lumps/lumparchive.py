#!/usr/bin/env python3
"""An independent reader and writer of lumped archives, for the tests.

Written from the archive layout alone (not from the library's code):

    repeated until the end of the file:
      name      1 to 50 bytes, no 0 byte
      0         1 byte
      size      4 bytes: bits 16-23, bits 24-31, bits 0-7, bits 8-15
                (the high 16-bit half first, each half little-endian)
      data      size bytes

Usage:
    lumparchive.py unpack ARCHIVE DIR
        Writes each lump to DIR under its name exactly as stored and prints
        one line per lump: the name, a tab, the data length. A layout error
        prints one line on standard error and exits with 1.
    lumparchive.py pack ARCHIVE NAME=FILE ...
        Writes an archive holding FILE's bytes under the stored name NAME, in
        the order given.
"""
import os
import struct
import sys


class LayoutError(Exception):
    pass


def encode_size(n):
    if not 0 <= n < 2 ** 31:
        raise LayoutError("size out of range: %d" % n)
    high, low = n >> 16, n & 0xFFFF
    return struct.pack("<HH", high, low)


def decode_size(four):
    high, low = struct.unpack("<HH", four)
    return (high << 16) | low


def read_lumps(data):
    pos = 0
    lumps = []
    while pos < len(data):
        end = data.find(b"\0", pos)
        if end < 0:
            raise LayoutError("name without terminator at offset %d" % pos)
        name = data[pos:end]
        if not 1 <= len(name) <= 50:
            raise LayoutError("name length %d at offset %d" % (len(name), pos))
        if end + 5 > len(data):
            raise LayoutError("size field cut off at offset %d" % (end + 1))
        size = decode_size(data[end + 1:end + 5])
        if size >= 2 ** 31:
            raise LayoutError("negative size at offset %d" % (end + 1))
        start = end + 5
        if start + size > len(data):
            raise LayoutError("data of %r cut off" % name)
        lumps.append((name, data[start:start + size]))
        pos = start + size
    return lumps


def unpack(archive, outdir):
    with open(archive, "rb") as f:
        lumps = read_lumps(f.read())
    for name, body in lumps:
        if b"/" in name or name in (b".", b".."):
            raise LayoutError("unsafe name %r" % name)
        with open(os.path.join(outdir.encode(), name), "wb") as out:
            out.write(body)
        sys.stdout.buffer.write(name + b"\t" + str(len(body)).encode() + b"\n")


def pack(archive, pairs):
    with open(archive, "wb") as out:
        for pair in pairs:
            name, path = pair.split("=", 1)
            with open(path, "rb") as f:
                body = f.read()
            out.write(os.fsencode(name) + b"\0" + encode_size(len(body)) + body)


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "unpack":
            unpack(argv[2], argv[3])
        elif len(argv) >= 3 and argv[1] == "pack":
            pack(argv[2], argv[3:])
        else:
            sys.stderr.write(__doc__)
            return 2
    except LayoutError as e:
        sys.stderr.write("layout error: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
