#!/usr/bin/env python3
"""Checks that setup-debian.sh installs everything the build reads.

Builds (or reuses) a build directory, then takes every file the build read
from outside the source tree and the build directory:

  - the headers of every object file (ninja's deps log, `ninja -t deps`),
  - every file the linker opened (each link line run again with
    -Wl,--trace into a scratch file),
  - the CMake files the configuration read (build.ninja's re-run rule),
  - the programs its commands ran (compilers, archiver, CMake) and Ninja,

maps each to the Debian package that owns it (`dpkg -S`) and fails unless
that package is in the list setup-debian.sh installs or a dependency of
one (`apt-cache depends --recurse`), or one of the essential packages
every Debian system has. A file that no package owns fails too: a fresh
machine would not have it.

  check-packages.py                  the whole build (directory build) and
                                     the full list
  check-packages.py --example        the converter alone, built as
                                     run-example.sh builds it (directory
                                     build-example), and the example list
  --build DIR                        check this build directory instead
                                     (any build type, sanitizers, fuzzers)
  --without PKG                      leave PKG out of the list
  --expect-missing PKG               the check's own test: also check the list
                                     with PKG left out, which must fail
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, cwd=None, check=True):
    """Runs a command and returns its standard output as text."""
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if check and p.returncode != 0:
        sys.stderr.write(p.stdout + p.stderr)
        raise SystemExit(f"check-packages: failed: {' '.join(cmd)}")
    return p.stdout


def package_list(example, without):
    cmd = ["bash", os.path.join(ROOT, "scripts/setup-debian.sh"), "--print-list"]
    if example:
        cmd.append("--example")
    pkgs = run(cmd).split()
    for p in without:
        if p not in pkgs:
            raise SystemExit(f"check-packages: {p} is not in the list")
    return [p for p in pkgs if p not in without]


def ensure_built(build, example, targets):
    """Configures the directory when it has no build yet, then builds."""
    if not os.path.exists(os.path.join(build, "build.ninja")):
        args = ["-DPK_TESTS=OFF", "-DPK_BENCH=OFF"] if example else ["-DPK_WERROR=ON", "-DPK_REQUIRE_QMU2WAV=ON"]
        run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", *args])
    run(["ninja", "-C", build, *targets])


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def ninja_lines(build, *args):
    return run(["ninja", "-C", build, "-t", *args]).splitlines()


def header_files(build, targets):
    """Every file the compiler read for the objects of the targets."""
    objects = [i for i in ninja_lines(build, "inputs", *targets) if i.endswith(".o")]
    files = []
    for start in range(0, len(objects), 200):
        for line in ninja_lines(build, "deps", *objects[start:start + 200]):
            if line.startswith("    "):
                files.append(line.strip())
    return files


def configure_files(build):
    """The CMake files the configuration read (the inputs of its re-run rule)."""
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("build build.ninja: RERUN_CMAKE"):
                implicit = line.split(" | ", 1)[1] if " | " in line else ""
                return [t.replace("$ ", " ") for t in re.split(r"(?<!\$) ", implicit.strip())]
    return []


def commands(build, targets):
    """Every command the targets' build runs, as argument lists (without a
    compiler launcher such as ccache)."""
    result = []
    for line in ninja_lines(build, "commands", *targets):
        for part in line.split(" && "):
            args = shlex.split(part)
            while args and os.path.basename(args[0]) == "ccache":
                args = args[1:]
            if args and args[0] != ":":
                result.append(args)
    return result


def link_commands(cmds, compilers):
    """The link commands: the compiler driver producing no object file."""
    return [a for a in cmds if a[0] in compilers and "-c" not in a and "-o" in a]


def linked_files(build, links):
    """Every file the linker opened, from each link run again with --trace."""
    def trace(args):
        with tempfile.TemporaryDirectory() as scratch:
            args = list(args)
            args[args.index("-o") + 1] = os.path.join(scratch, "out")
            p = subprocess.run(args + ["-Wl,--trace"], cwd=build, capture_output=True, text=True)
            if p.returncode != 0:
                sys.stderr.write(p.stdout + p.stderr)
                raise SystemExit(f"check-packages: the link failed again: {' '.join(args)}")
            out = []
            for line in p.stdout.splitlines():
                m = re.match(r"^-l\S+ \((.*)\)$", line)
                path = m.group(1) if m else re.sub(r"\([^()]*\)$", "", line)
                if path and not path.endswith(": mode elf_x86_64"):
                    out.append(path)
            return out
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return [f for files in pool.map(trace, links) for f in files]


def outside(paths, build):
    """The absolute, normalised paths outside the source tree and the build."""
    source = cache_value(build, "CMAKE_HOME_DIRECTORY") or ROOT
    result = set()
    for p in paths:
        full = os.path.normpath(os.path.join(build, p))
        if not any(full == d or full.startswith(d + os.sep) for d in (source, build)):
            result.add(full)
    return result


def owners(paths):
    """Maps each path to the packages that own it, or to nothing."""
    owned = {}

    def ask(candidates):
        found = {}
        if not candidates:
            return found
        out = run(["dpkg-query", "-S", *sorted(candidates)], check=False)
        for line in out.splitlines():
            pkgs, _, path = line.partition(": ")
            if path in candidates:
                found[path] = {p.strip().split(":")[0] for p in pkgs.split(",")}
        return found

    def alternatives(path):
        # Merged /usr: dpkg may know a file under /lib that is read as
        # /usr/lib, or the other way round; a symbolic link (the compiler's
        # alternatives) belongs to the package of the file it names.
        alts = [path[4:] if path.startswith("/usr/") else "/usr" + path, os.path.realpath(path)]
        real = alts[-1]
        alts.append(real[4:] if real.startswith("/usr/") else "/usr" + real)
        return alts

    first = ask(set(paths))
    owned.update(first)
    missing = [p for p in paths if p not in first]
    alt_of = {}
    for p in missing:
        for a in alternatives(p):
            alt_of.setdefault(a, []).append(p)
    second = ask(set(alt_of))
    for alt, pkgs in second.items():
        for p in alt_of[alt]:
            owned.setdefault(p, pkgs)
    return {p: owned.get(p, set()) for p in paths}


def allowed_packages(pkgs):
    """The packages, their dependencies (recursively) and the essential ones."""
    essential = run(["dpkg-query", "-W", "-f", "${Package} ${Essential}\\n"]).splitlines()
    roots = list(pkgs) + [line.split()[0] for line in essential if line.endswith(" yes")]
    out = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
               "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *roots])
    allowed = set()
    for line in out.splitlines():
        line = line.strip().lstrip("|")
        if ":" in line and line.split(":")[0] in ("Depends", "PreDepends"):
            line = line.split(":", 1)[1]
        name = line.strip().strip("<>").split(":")[0]
        if name:
            allowed.add(name)
    return allowed


def problems(owner, allowed, which):
    """One line for each package outside the allowed set, and for each file
    that no package owns."""
    lines = []
    missing = {}
    for f, ps in owner.items():
        if ps and not ps & allowed:
            missing.setdefault(", ".join(sorted(ps)), []).append(f)
    for pkg, fs in sorted(missing.items()):
        fs.sort()
        more = f" and {len(fs) - 3} more" if len(fs) > 3 else ""
        lines.append(f"{pkg} is not in {which} of setup-debian.sh nor a dependency of one;"
                     f" the build read {', '.join(fs[:3])}{more}")
    for f in sorted(f for f, p in owner.items() if not p):
        lines.append(f"{f} belongs to no Debian package; the build read it")
    return lines


def main():
    ap = argparse.ArgumentParser(description="Checks setup-debian.sh's lists against what the build reads.")
    ap.add_argument("--example", action="store_true", help="the converter alone and the example list")
    ap.add_argument("--build", help="build directory (default build, or build-example with --example)")
    ap.add_argument("--without", action="append", default=[], metavar="PKG",
                    help="leave a package out of the list")
    ap.add_argument("--expect-missing", action="append", default=[], metavar="PKG",
                    help="also check the list with PKG left out, which must fail")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build or os.path.join(ROOT, "build-example" if opts.example else "build"))
    targets = ["qmu2mid"] if opts.example else ["all"]
    which = "the example list" if opts.example else "the list"
    pkgs = package_list(opts.example, opts.without)

    ensure_built(build, opts.example, targets)
    compilers = {v for v in (cache_value(build, "CMAKE_C_COMPILER"), cache_value(build, "CMAKE_CXX_COMPILER")) if v}
    cmds = commands(build, targets)
    # The programs the build ran (compilers, archiver, CMake) and Ninja.
    programs = {a[0] for a in cmds if os.path.isabs(a[0])} | {cache_value(build, "CMAKE_MAKE_PROGRAM")}
    files = outside(header_files(build, targets) + configure_files(build) + sorted(p for p in programs if p)
                    + linked_files(build, link_commands(cmds, compilers)), build)
    owner = owners(sorted(files))

    status = 0
    found = problems(owner, allowed_packages(pkgs), which)
    for line in found:
        print("check-packages: " + line, file=sys.stderr)
    if found:
        status = 1
    else:
        used = set().union(*owner.values()) if owner else set()
        print(f"package check passed: the build in {os.path.relpath(build, ROOT)} read {len(files)} files"
              f" from {len(used)} packages, all in {which} of setup-debian.sh or their dependencies")
    # The check itself: a list that lacks a package the build reads fails.
    for pkg in opts.expect_missing:
        if pkg not in pkgs:
            raise SystemExit(f"check-packages: {pkg} is not in the list")
        found = problems(owner, allowed_packages([p for p in pkgs if p != pkg]), which)
        if found:
            print(f"without {pkg} the check fails, as it must: {found[0]}")
        else:
            print(f"check-packages: without {pkg} the check still passes", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
