#!/usr/bin/env python3
"""Checks what the README says about where things land and how to listen.

Reads the README's table of what each command builds and checks every row
against the build directories those commands made (run them first: CI
does); the install row is checked by installing the build in build/ into a
temporary prefix. Then runs the README's command that renders the example
song as a WAV file and checks that the file holds sound as long as the
README says the song plays.
"""
import glob
import math
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def table_rows(text):
    """(command, directory, [items]) for each row of the table of builds."""
    part = text.split("Where each command puts what it builds:", 1)[1]
    rows = []
    for line in part.splitlines()[1:]:
        if rows and not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        code = [re.findall(r"`([^`]+)`", c) for c in cells]
        rows.append((code[0][0], code[1][0], code[2]))
    if not rows:
        raise SystemExit("check-readme: the README has no table of what each command builds")
    return rows


def check_row(command, directory, items, scratch):
    problems = []
    if command.startswith("cmake --install"):
        build = shlex.split(command)[2]
        directory = os.path.join(scratch, "prefix")
        subprocess.run(["cmake", "--install", os.path.join(ROOT, build), "--prefix", directory],
                       check=True, capture_output=True)
    else:
        directory = os.path.join(ROOT, directory)
    if not os.path.isdir(directory):
        return [f"{directory} is missing: run `{command}` first"]
    for item in items:
        pattern = re.sub(r"<[^>]+>", "*", item)
        if not glob.glob(os.path.join(directory, pattern)):
            problems.append(f"`{command}` should leave {item} in {directory}, and did not")
    return problems


def check_listening(text):
    """Runs the README's command that writes the example song as a WAV file."""
    part = text.split("## Listening to a converted song", 1)[1].split("\n## ", 1)[0]
    render = [l.split("#")[0].strip() for l in part.splitlines() if l.strip().startswith("timidity -Ow")]
    seconds = re.search(r"plays for about (\d+) seconds", part)
    if not render or not seconds:
        return ["the README's listening section has no timidity -Ow command or no play time"]
    args = shlex.split(render[0])
    out = os.path.join(ROOT, args[args.index("-o") + 1])
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run(args, cwd=ROOT, capture_output=True, text=True)
    if p.returncode != 0 or not os.path.exists(out):
        return [f"`{render[0]}` failed: {p.stdout}{p.stderr}"]
    with wave.open(out) as w:
        frames = w.readframes(w.getnframes())
        length = w.getnframes() / w.getframerate()
        width = w.getsampwidth()
    os.remove(out)
    if width != 2:
        return [f"`{render[0]}` wrote {8 * width}-bit samples; expected 16"]
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)[::11]
    rms = math.sqrt(sum(s * s for s in samples) / max(len(samples), 1))
    problems = []
    expected = int(seconds.group(1))
    if abs(length - expected) > 2:
        problems.append(f"the WAV file plays {length:.1f} s, the README says about {expected} s")
    if rms < 100:
        problems.append(f"the WAV file is (nearly) silent: RMS {rms:.0f}")
    return problems


def main():
    text = readme()
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        for command, directory, items in table_rows(text):
            problems += check_row(command, directory, items, scratch)
    problems += check_listening(text)
    for p in problems:
        print("check-readme: " + p, file=sys.stderr)
    if problems:
        return 1
    print("README check passed: every build directory holds what the README says,"
          " and the example song renders as sound")
    return 0


if __name__ == "__main__":
    sys.exit(main())
