#!/usr/bin/env python3
"""Writes tests/num/mt19937_outputs.txt: outputs of the process-wide random
generator for a few seeds, computed by Python's own Mersenne Twister.

The library seeds its generator by filling the 624-word state with a linear
congruential sequence (word 0 = seed, word i = word(i-1) * 1664525 +
1013904223 mod 2^32) and regenerating the block on the next draw. Python's
random.setstate accepts exactly such a state with position 624, so its
getrandbits(32) gives an independent reference for the outputs.

Each line of the fixture: seed, draw index (0-based), 32-bit output.
Run from the repository root: python3 scripts/num/make_mt19937_fixture.py
"""
import os
import random

SEEDS = [0, 1, 5489, 123456789, 0xFFFFFFFF]
# First draws, both sides of the first and second block regeneration.
INDICES = list(range(0, 8)) + list(range(620, 628)) + list(range(1244, 1252))


def lcg_state(seed):
    words = [seed]
    for _ in range(623):
        words.append((words[-1] * 1664525 + 1013904223) % 2**32)
    return words


def outputs(seed, count):
    gen = random.Random()
    gen.setstate((3, tuple(lcg_state(seed)) + (624,), None))
    return [gen.getrandbits(32) for _ in range(count)]


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.path.join(root, "tests", "num", "mt19937_outputs.txt")
    with open(path, "w") as f:
        f.write("# seed index output, from Python's random.getrandbits(32)\n")
        for seed in SEEDS:
            values = outputs(seed, max(INDICES) + 1)
            for i in INDICES:
                f.write("%d %d %d\n" % (seed, i, values[i]))


if __name__ == "__main__":
    main()
