#!/usr/bin/env python3
"""Checks the library's layering and that every include names a file in the tree.

The library lives in src/pelikram/<module>/ and is included from the include
root src/ as "pelikram/<module>/<name>.h". The modules form layers: a module
includes only itself and modules below it, and never another module's
*_internal.h. Every quoted include (and every <pelikram/...> include) in the
library, the tools, the tests, the benchmarks, the fuzz targets and the
examples must resolve to a file in the tree, either beside the including
file or under one of the include roots.

Prints the layers from bottom to top, then one line per fault; exits 1 when
there is any. Usage: check-layers.py [repository root]
"""
import os
import re
import sys

# Bottom to top. A new module goes into this list at the height of the
# highest module it needs, and into the README's "Layout" section.
LAYERS = [
    ("runtime", "numbered files, run-time errors and the end hook, index-ranged arrays, UTF-8"),
    ("base", "reporting and error levels, run-time error interception, build identification"),
    ("containers", "typed arrays, element type tables, hash tables and interning, stacks, lists"),
    ("text", "string utilities, Unicode and Base64, dates, splitting and wrapping"),
    ("num", "geometry, random numbers, timers"),
    ("os", "operating-system services: file system, locks, channels, processes, system identity"),
    ("files", "the file layer, paths, file operations, records, INI, whole files, SHA-1, gzip"),
    ("lumps", "lumped archives: writing, extracting, the lump index, salvage"),
    ("net", "the HTTP client"),
    ("startup", "process start-up, crash handling, the command line, console keys"),
]

# Include roots of the build, relative to the repository root.
ROOTS = ["src", "tools", "tests", "bench", "fuzz"]
SCANNED = ["src", "tools", "tests", "bench", "fuzz", "examples"]
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<(pelikram/[^>]+)>)')


def sources(top):
    for scanned in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(top, scanned)):
            dirs[:] = sorted(d for d in dirs if d != "corpus")
            for name in sorted(files):
                if name.endswith(SOURCE_EXT):
                    yield os.path.join(folder, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) or m.group(2)


def resolves(top, path, target):
    candidates = [os.path.join(os.path.dirname(path), target)]
    candidates += [os.path.join(top, root, target) for root in ROOTS]
    return any(os.path.isfile(c) for c in candidates)


def module_of(top, path):
    """The library module a file belongs to, or None outside the library."""
    rel = os.path.relpath(path, os.path.join(top, "src", "pelikram"))
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 and not rel.startswith("..") else None


def check(top):
    rank = {name: i for i, (name, _) in enumerate(LAYERS)}
    faults = []
    lib = os.path.join(top, "src", "pelikram")
    for name in sorted(os.listdir(lib)):
        if os.path.isdir(os.path.join(lib, name)) and name not in rank:
            faults.append(f"src/pelikram/{name}: a module that is in no layer (add it to LAYERS)")
    stray = [n for n in os.listdir(os.path.join(top, "src")) if n != "pelikram"]
    for name in sorted(stray):
        faults.append(f"src/{name}: outside the include root's pelikram/ folder")

    for path in sources(top):
        rel = os.path.relpath(path, top)
        mine = module_of(top, path)
        for number, target in includes(path):
            where = f"{rel}:{number}"
            if not resolves(top, path, target):
                faults.append(f'{where}: "{target}" is not a file in the tree')
                continue
            m = re.match(r"pelikram/([^/]+)/(.+)$", target)
            if not m or mine is None:
                continue
            theirs, header = m.group(1), m.group(2)
            if theirs not in rank:
                continue  # reported above as a module in no layer
            if rank[theirs] > rank[mine]:
                faults.append(f"{where}: {mine} includes {target} from {theirs}, a layer above it")
            elif theirs != mine and header.endswith("_internal.h"):
                faults.append(f"{where}: {mine} includes {theirs}'s internal header {target}")
    return faults


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    print("Layers of src/pelikram, bottom to top (each includes only those below it):")
    for i, (name, what) in enumerate(LAYERS, 1):
        print(f"  {i:2}. {name:<11}{what}")
    faults = check(top)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} fault(s)")
        return 1
    print("check-layers: every include resolves in the tree and points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
