#!/usr/bin/env python3
"""A mutation check: plants one small fault at a time and sees whether a test notices.

Line coverage says a line ran, not that a test would notice it being wrong.
This script changes one thing in one line of the library's or the tools'
sources (a comparison or its boundary, && and ||, a !, a constant one up
or down, true/false and YES/NO, a dropped call, a returned value), rebuilds
and runs the test program of that module (a Debug -O0 build of its own);
a mutant that survives it is tried against every other test program whose
build it changed, since a module is also tested through the modules above
it. A mutant that does not compile is not counted, nor one after which
every program the build makes is the same bytes as before (it is
equivalent: no input can tell it apart); another mutant of the same
module is drawn in its place.

The mutants are planted in copies of the tree, never in the tree itself:
build-mutants/w<N>/tree with its build in build-mutants/w<N>/build, one pair
per worker (--jobs). Each copy is brought up to date with the tree (its
uncommitted changes too) at the start; the mutated file is written back
when its mutant is done, also on an exception, an interrupt or a signal.

    mutants.py [--count N] [--seed S] [--module M]... [--file GLOB]... [--changed [BASE]]
               [--jobs J] [--only ID]... [--list] [--sanitize]

Prints one line per mutant ("killed" with the test program that noticed,
"survived" with file:line, the line as it was and as changed), then the
score per module and last a one-line score. A survivor is a fault the suite
would let through, unless no input can tell the two apart (an equivalent
mutant). --only ID runs just that mutant (the ID is printed with it), to
show that a new test kills it. A survivor listed in
scripts/mutants-equivalent.txt (judged equivalent, with the reason) is
printed as "survived, known equivalent" and scored apart.

Rows of data tables (lines of literals and commas only) are not mutated,
nor headers (their code is rebuilt into every user) and preprocessor lines.
"""
import argparse
import atexit
import fcntl
import fnmatch
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build-mutants")
EQUIVALENTS = os.path.join(ROOT, "scripts", "mutants-equivalent.txt")

# A module: its sources and the test program that tests it first.
LIBRARY_MODULES = ["runtime", "base", "containers", "text", "num", "os",
                   "files", "lumps", "net", "startup"]
TOOL_MODULES = {"qmu2mid": "test_qmu2mid", "qmuinfo": "test_qmu2mid",
                "qmu2wav": "test_qmu2wav", "unlump": "test_lumps",
                "relump": "test_lumps", "backtrace": "test_startup"}


def module_of(path):
    parts = path.split("/")
    if parts[:2] == ["src", "pelikram"] and len(parts) == 4:
        return parts[2]
    if parts[0] == "tools" and len(parts) == 3:
        return parts[1]
    return None


def primary_program(module):
    return TOOL_MODULES.get(module, "test_" + module)


# ---------------------------------------------------------------- the mutants

def code_mask(text):
    """For each character of text: True where it is code, not a comment, a
    string or character literal or a preprocessor line."""
    mask = [True] * len(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n:  # to the end of the line, with its continuations
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                j += 1
            for k in range(i, j):
                mask[k] = False
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i - 1] not in "uUL8":
                i += 1  # a digit separator: 1'000'000
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
        else:
            i += 1
            continue
        for k in range(i, j):
            if text[k] != "\n":
                mask[k] = False
        i = j
    return mask


REL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
NUMBER = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F]+|\d+)([uUlLzZ]*)(?![\w.'])")
DATA_ROW = re.compile(r"^[\s{},]*(?:(?:-?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*|'[^']*'|\"[^\"]*\"|true|false|YES|NO)[\s{},]*){2,}$")
CALL = re.compile(r"^(\s*)((?:[A-Za-z_]\w*(?:::|\.|->))*[A-Za-z_]\w*\s*\(.*\)\s*;)\s*$")
NOT_CALLS = {"return", "if", "while", "for", "switch", "case", "delete", "throw",
             "sizeof", "else", "do", "static_assert", "assert", "new", "goto"}
RETURN = re.compile(r"\breturn\s+([^;]+);")
# Values that are already what `return {};` gives, or flipped by another kind.
TRIVIAL_RETURNS = {"{}", "0", "nullptr", "false", "true", "NO", "YES", '""', "std::string()"}


def balanced(s):
    depth = 0
    for ch in s:
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if depth < 0:
            return False
    return depth == 0


def line_mutants(line, mask, prev_code):
    """The mutants of one line: (column, old text, new text, kind)."""
    code = "".join(ch if ok else " " for ch, ok in zip(line, mask))
    if DATA_ROW.match(line.split("//")[0]) and "(" not in code:
        return []
    found = []
    for m in re.finditer(r"(?<=[\w)\] ])\s(<=|>=|==|!=|<|>)\s(?=[\w(!\-*&'\":\[])", code):
        op = m.group(1)
        found.append((m.start(1), op, REL[op], "comparison"))
    for m in re.finditer(r" (&&|\|\|) ", code):
        found.append((m.start(1), m.group(1), "||" if m.group(1) == "&&" else "&&", "logic"))
    for m in re.finditer(r"(?<![!=<>])!(?![=!])", code):
        found.append((m.start(), "!", "", "negation"))
    for m in NUMBER.finditer(code):
        text, suffix = m.group(1), m.group(2)
        if text[:2].lower() == "0x":
            value, fmt = int(text, 16), hex
        elif len(text) > 1 and text[0] == "0":
            value, fmt = int(text, 8), lambda v: "0%o" % v
        else:
            value, fmt = int(text), str
        found.append((m.start(), text, fmt(value + 1), "constant"))
        if value > 0:
            found.append((m.start(), text, fmt(value - 1), "constant"))
    for word, other in (("true", "false"), ("false", "true"), ("YES", "NO"), ("NO", "YES")):
        for m in re.finditer(r"\b%s\b" % word, code):
            found.append((m.start(), word, other, "boolean"))
    m = CALL.match(code)
    if m and balanced(m.group(2)) and prev_code.rstrip()[-1:] in (";", "{", "}", ":", ")", "") \
            and re.match(r"\w+", m.group(2)).group(0) not in NOT_CALLS \
            and not prev_code.rstrip().endswith("::"):
        start = m.start(2)
        stmt = line[start:start + len(m.group(2))]
        found.append((start, stmt, ";", "dropped call"))
    for m in RETURN.finditer(code):
        value = line[m.start():m.end()][len("return"):-1].strip()   # as written: the mask blanks literals
        if value not in TRIVIAL_RETURNS and balanced(value):
            start = m.start()
            found.append((start, line[start:m.end()], "return {};", "return value"))
    return found


class Mutant:
    def __init__(self, path, number, column, old, new, kind, line):
        self.path, self.number, self.column = path, number, column
        self.old, self.new, self.kind, self.line = old, new, kind, line
        self.module = module_of(path)

    @property
    def key(self):
        return equivalent_key(self.path, self.column, self.new, self.line)

    @property
    def ident(self):
        return "%s:%d:%d:%s" % (self.path, self.number, self.column, self.new)

    def apply(self, text):
        lines = text.split("\n")
        line = lines[self.number - 1]
        assert line[self.column:self.column + len(self.old)] == self.old, self.ident
        lines[self.number - 1] = line[:self.column] + self.new + line[self.column + len(self.old):]
        return "\n".join(lines)

    def changed_line(self):
        line = self.line
        return line[:self.column] + self.new + line[self.column + len(self.old):]


def file_mutants(path, text):
    mask = code_mask(text)
    out = []
    offset = 0
    prev_code = ""
    for number, line in enumerate(text.split("\n"), 1):
        line_mask = mask[offset:offset + len(line)]
        offset += len(line) + 1
        for column, old, new, kind in line_mutants(line, line_mask, prev_code):
            out.append(Mutant(path, number, column, old, new, kind, line))
        code = "".join(ch for ch, ok in zip(line, line_mask) if ok)
        if code.strip():
            prev_code = code
    return out


def equivalent_key(path, column, new, line):
    return (path, column, new, line.strip())


def read_equivalents(file_name=EQUIVALENTS):
    """{key: reason} of the survivors judged equivalent. The file holds one
    block per mutant: its id (path:line:column:new; the line number is only
    where it was when judged, since lines move), "was:" with the line as it
    stands in the code and "why:" with the reason. The line's text, not its
    number, decides whether an entry still applies."""
    known = {}
    try:
        with open(file_name, encoding="utf-8") as f:
            rows = f.read().split("\n")
    except FileNotFoundError:
        return known
    ident = was = None
    for number, row in enumerate(rows, 1):
        text = row.strip()
        if not text or text.startswith("#"):
            continue
        if text.startswith("was: "):
            was = text[5:]
        elif text.startswith("why: ") and ident and was is not None:
            path, _, column, new = ident.split(":", 3)
            known[equivalent_key(path, int(column), new, was)] = text[5:]
            ident = was = None
        elif not row[:1].isspace():
            ident, was = text, None
        else:
            raise SystemExit("%s:%d: expected an id, \"was:\" or \"why:\"" % (file_name, number))
    return known


# ------------------------------------------------------------------ the tree

def git(*args, cwd=ROOT):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout


def tree_files():
    out = git("ls-files", "-z", "--cached", "--others", "--exclude-standard")
    return sorted(p for p in out.split("\0") if p and os.path.isfile(os.path.join(ROOT, p)))


def changed_lines(base):
    """{path: set of line numbers} changed in the tree (with what is not
    committed) since base."""
    out = git("diff", "-U0", "--no-color", base, "--", "src", "tools")
    lines, path = {}, None
    for row in out.split("\n"):
        if row.startswith("+++ "):
            path = row[6:] if row.startswith("+++ b/") else None
        elif row.startswith("@@") and path:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", row)
            first, count = int(m.group(1)), int(m.group(2) or 1)
            lines.setdefault(path, set()).update(range(first, first + count))
    for path in git("ls-files", "--others", "--exclude-standard", "--", "src", "tools").split("\n"):
        if path:
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                lines[path] = set(range(1, f.read().count("\n") + 2))
    return lines


def sync_copy(files, copy):
    """Makes copy/ hold exactly the given files of the tree, writing only
    those that differ (so that the copy's build stays up to date)."""
    wanted = set(files)
    for path in files:
        src, dst = os.path.join(ROOT, path), os.path.join(copy, path)
        with open(src, "rb") as f:
            data = f.read()
        try:
            with open(dst, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with open(dst, "wb") as f:
                f.write(data)
            shutil.copymode(src, dst)
    for folder, dirs, names in os.walk(copy):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), copy)
            if rel not in wanted:
                os.remove(os.path.join(folder, name))


# -------------------------------------------------------- restoring, signals

class Restorer:
    """The original contents of every file that holds a mutant right now."""

    def __init__(self):
        self.lock = threading.Lock()
        self.originals = {}

    def plant(self, path, original, mutated):
        with self.lock:
            if STOP.is_set():
                raise Interrupted("stopped")
            self.originals[path] = original
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(mutated)

    def restore(self, path):
        with self.lock:
            original = self.originals.pop(path, None)
            if original is not None:
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(original)

    def restore_all(self):
        for path in list(self.originals):
            self.restore(path)


RESTORER = Restorer()
STOP = threading.Event()
CHILDREN = set()
CHILDREN_LOCK = threading.Lock()


class Interrupted(Exception):
    pass


def on_signal(number, frame):
    STOP.set()
    with CHILDREN_LOCK:
        for child in list(CHILDREN):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except OSError:
                pass
    raise Interrupted("signal %d" % number)


def run(cmd, cwd, timeout, env=None):
    """Runs cmd in a process group of its own: (exit code or None on a
    timeout, output). Killed with its children on a timeout or a stop."""
    if STOP.is_set():
        raise Interrupted("stopped")
    # A process group, not a session: a test program that opens a terminal
    # must not make it its controlling one.
    child = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, process_group=0)
    with CHILDREN_LOCK:
        CHILDREN.add(child)
    try:
        out, _ = child.communicate(timeout=timeout)
        code = child.returncode
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, _ = child.communicate()
        code = None
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)  # what it left running
        except OSError:
            pass
        with CHILDREN_LOCK:
            CHILDREN.discard(child)
    if STOP.is_set():
        raise Interrupted("stopped")
    return code, out.decode("utf-8", "replace")


# A mutant of the code that deletes trees can make a test delete what it
# checks is refused: the test that KILLDIR refuses "/tmp" then empties the
# machine's /tmp. As root, each test program therefore runs in a mount
# namespace of its own with an empty /tmp; elsewhere it runs as it is
# (TMPDIR still points into the worker's folder).
PRIVATE_TMP = (["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o mode=1777 private-tmp /tmp && exec "$@"', "sh"]
               if hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("unshare") else [])


# ------------------------------------------------------------------ a worker

class Worker:
    def __init__(self, number, files, ninja_jobs, sanitize=False):
        self.dir = os.path.join(WORK, "w%d%s" % (number, "-asan" if sanitize else ""))
        self.sanitize = sanitize
        self.tree = os.path.join(self.dir, "tree")
        self.build = os.path.join(self.dir, "build")
        self.tmp = os.path.join(self.dir, "tmp")
        self.files = files
        self.ninja_jobs = ninja_jobs
        self.programs = {}   # name -> seconds it took on the tree as it is
        self.hashes = {}     # build artefact -> its hash on the tree as it is

    def env(self):
        env = dict(os.environ, TMPDIR=self.tmp, GTEST_COLOR="no")
        env.setdefault("CCACHE_DIR", os.path.expanduser("~/.ccache"))
        return env

    def clean_tmp(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp, exist_ok=True)

    def ninja(self, *targets):
        code, out = run(["ninja", "-C", self.build, "-j%d" % self.ninja_jobs, *targets],
                        self.build, 1800, self.env())
        return code == 0, out

    def prepare(self, log, jobs, timings=None):
        os.makedirs(self.tree, exist_ok=True)
        sync_copy(self.files, self.tree)
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"] \
                if shutil.which("ccache") else []
            code, out = run(["cmake", "-S", self.tree, "-B", self.build, "-G", "Ninja",
                             "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-g -O0",
                             "-DCMAKE_C_FLAGS_DEBUG=-g -O0", "-DPK_BENCH=OFF",
                             "-DPK_REQUIRE_QMU2WAV=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                             "-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST",
                             *(["-DPK_SANITIZE=address;undefined"] if self.sanitize else []),
                             *launcher], self.dir, 600, self.env())
            if code != 0:
                raise SystemExit("mutants.py: configuring %s failed:\n%s" % (self.build, out))
        ok, out = self.ninja("-j%d" % jobs)
        if not ok:
            raise SystemExit("mutants.py: the tree does not build in %s:\n%s" % (self.build, out))
        tests = os.path.join(self.build, "tests")
        names = sorted(n for n in os.listdir(tests)
                       if n.startswith("test_") and os.access(os.path.join(tests, n), os.X_OK)
                       and os.path.isfile(os.path.join(tests, n)))
        if timings:
            self.programs = dict(timings)
            names = []
        for name in names:
            self.clean_tmp()
            start = time.time()
            code, out = self.run_program(name, 300)
            if code != 0:   # once more: a test may fail by chance on a loaded machine
                self.clean_tmp()
                start = time.time()
                code, out = self.run_program(name, 300)
            if code != 0:
                raise SystemExit("mutants.py: %s fails on the tree as it is:\n%s" % (name, out[-4000:]))
            self.programs[name] = time.time() - start
            log("  %s: %.1f s" % (name, self.programs[name]))
        self.hashes = self.artefacts()

    def compiled_sources(self):
        with open(os.path.join(self.build, "compile_commands.json")) as f:
            entries = json.load(f)
        return {os.path.relpath(e["file"], self.tree) for e in entries}

    def artefacts(self):
        """Hashes of the programs and shared libraries the build made."""
        found = {}
        for folder, dirs, names in os.walk(self.build):
            dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "googletest", "tmp")]
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and (os.access(path, os.X_OK) or name.endswith(".so")) \
                        and not name.endswith((".sh", ".py", ".cmake")):
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, self.build)] = hashlib.sha1(f.read()).hexdigest()
        return found

    def reap_strays(self):
        """Kills what a test program left running from this build (a helper
        that went into a session of its own, out of reach of the group
        kill), by its process id."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if exe.startswith(self.build + os.sep):
                try:
                    os.kill(int(entry), signal.SIGKILL)
                except OSError:
                    pass

    def run_program(self, name, timeout):
        try:
            return self.run_test(name, timeout)
        finally:
            self.reap_strays()

    def run_test(self, name, timeout):
        return run([*PRIVATE_TMP, os.path.join(self.build, "tests", name), "--gtest_fail_fast",
                    "--gtest_brief=1"], os.path.join(self.build, "tests"), timeout, self.env())

    def timeout(self, name):
        return 5 * self.programs[name] + 30

    def first_failure(self, names):
        """The first program that fails, twice in a row (a test that fails
        by chance on a loaded machine kills nothing)."""
        for name in names:
            for attempt in range(2):
                self.clean_tmp()
                code, out = self.run_program(name, self.timeout(name))
                if code == 0:
                    break
            else:
                return name, "timed out" if code is None else None, out
        return None, None, ""

    def try_mutant(self, mutant):
        """'killed', 'survived', 'equivalent' or 'not compiled', with the
        program that killed it."""
        path = os.path.join(self.tree, mutant.path)
        with open(path, encoding="utf-8", newline="") as f:
            original = f.read()
        try:
            RESTORER.plant(path, original, mutant.apply(original))
            primary = primary_program(mutant.module)
            ok, _ = self.ninja(primary)
            if not ok:
                return "not compiled", None
            killer, how, _ = self.first_failure([primary])
            if killer:
                return "killed", killer + (" (%s)" % how if how else "")
            ok, _ = self.ninja()
            if not ok:
                return "not compiled", None
            now = self.artefacts()
            changed = {p for p in now if now[p] != self.hashes.get(p)}
            if not changed:
                return "equivalent", None   # every program built is the same bytes
            helpers_changed = any(not os.path.basename(p).startswith("test_") for p in changed)
            others = [n for n in self.programs if n != primary
                      and (helpers_changed or os.path.join("tests", n) in changed)]
            killer, how, _ = self.first_failure(others)
            if killer:
                return "killed", killer + (" (%s)" % how if how else "")
            return "survived", None
        finally:
            RESTORER.restore(path)


# -------------------------------------------------------------- the sampling

def candidates(files, compiled, modules, lines_changed, patterns=()):
    found = {}
    for path in files:
        module = module_of(path)
        if module is None or not path.endswith(".cpp") or path not in compiled:
            continue
        if modules and module not in modules:
            continue
        if patterns and not any(fnmatch.fnmatch(path, p) or fnmatch.fnmatch(os.path.basename(path), p)
                                for p in patterns):
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for mutant in file_mutants(path, text):
            if lines_changed is not None and mutant.number not in lines_changed.get(path, ()):
                continue
            found.setdefault(module, []).append(mutant)
    return found


def quotas(by_module, count):
    """How many mutants each module gets: a share of the count by its number
    of candidates, but at least a fair minimum, so that every module shows."""
    total = sum(len(v) for v in by_module.values())
    if not total:
        return {}
    floor = max(1, count // (3 * len(by_module)))
    want = {m: min(len(v), max(floor, round(count * len(v) / total))) for m, v in by_module.items()}
    while sum(want.values()) > count:
        biggest = max(want, key=lambda m: want[m])
        want[biggest] -= 1
    spare = sorted(by_module, key=lambda m: -len(by_module[m]))
    while sum(want.values()) < count and any(want[m] < len(by_module[m]) for m in spare):
        for m in spare:
            if sum(want.values()) < count and want[m] < len(by_module[m]):
                want[m] += 1
    return want


# --------------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=50, help="mutants to count (default 50)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    parser.add_argument("--module", action="append", default=[],
                        help="only this module (runtime, ..., startup, qmu2mid, qmuinfo, qmu2wav, "
                             "unlump, relump, backtrace); may be given more than once")
    parser.add_argument("--file", action="append", default=[], metavar="GLOB",
                        help="only sources whose path or file name matches GLOB (fs_posix.cpp, "
                             "src/pelikram/os/channel*); may be given more than once")
    parser.add_argument("--changed", nargs="?", const="", metavar="BASE",
                        help="only lines changed since BASE (default: the commit of main this "
                             "branch starts from), with what is not committed yet")
    parser.add_argument("--jobs", type=int, default=1, help="workers, each with its own copy and build")
    parser.add_argument("--only", action="append", default=[], metavar="ID",
                        help="run just this mutant (as printed); may be given more than once")
    parser.add_argument("--list", action="store_true", help="print the sample, run nothing")
    parser.add_argument("--sanitize", action="store_true",
                        help="build with AddressSanitizer and UndefinedBehaviorSanitizer, as the "
                             "sanitizer run of the suite does (leaks, overflows, use after free)")
    parser.add_argument("--json", metavar="FILE", help="also write the results to FILE")
    args = parser.parse_args()

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    # A shell starts a background job with SIGQUIT (and SIGINT) ignored, and
    # an ignored signal stays ignored across exec: the test programs must
    # see every signal as the suite does.
    for sig in (signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGUSR1,
                signal.SIGUSR2, signal.SIGALRM, signal.SIGCHLD, signal.SIGPIPE):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)
    atexit.register(RESTORER.restore_all)

    def log(text):
        print(text, flush=True)

    os.makedirs(WORK, exist_ok=True)
    lock = open(os.path.join(WORK, "lock"), "w")
    try:   # two runs in the same copies would plant in each other's builds
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise SystemExit("mutants.py: another run is using %s" % WORK)
    files = tree_files()
    lines_changed = None
    if args.changed is not None:
        base = args.changed or git("merge-base", "HEAD", "main").strip()
        lines_changed = changed_lines(base)
        if not any(p.endswith(".cpp") and module_of(p) for p in lines_changed):
            log("no line of the library's or the tools' .cpp files changed since %s" % base)
            log("score: 0 of 0 mutants killed")
            return 0
    workers = [Worker(n, files, 1 if args.jobs > 1 else 4, args.sanitize)
               for n in range(max(1, args.jobs))]
    try:
        log("preparing %d build%s in %s; the test programs on the tree as it is:" % (
            len(workers), "s" if len(workers) > 1 else "", WORK))
        for worker in workers:
            worker.prepare(log, len(workers) if len(workers) > 1 else 4, workers[0].programs)
        compiled = workers[0].compiled_sources()
        by_module = candidates(files, compiled, set(args.module), lines_changed, args.file)
        if args.only:
            wanted = set(args.only)
            queue = [m for ms in by_module.values() for m in ms if m.ident in wanted]
            missing = wanted - {m.ident for m in queue}
            if missing:
                raise SystemExit("mutants.py: no such mutant: %s" % ", ".join(sorted(missing)))
            want = {}
            for m in queue:
                want[m.module] = want.get(m.module, 0) + 1
            pools = {mod: [m for m in queue if m.module == mod] for mod in want}
        else:
            rng = random.Random(args.seed)
            pools = {}
            for module in sorted(by_module):
                pool = list(by_module[module])
                rng.shuffle(pool)
                pools[module] = pool
            want = quotas(pools, args.count)
        if args.list:
            for module in sorted(want):
                for m in pools[module][:want[module]]:
                    log("%s  %s -> %s  [%s]\n    %s" % (m.ident, m.old, m.new, m.kind, m.line.strip()))
            return 0
        results = run_all(workers, pools, want, log, read_equivalents())
    except Interrupted as e:
        STOP.set()
        RESTORER.restore_all()
        log("mutants.py: interrupted (%s); every mutated file is restored" % e)
        return 130
    finally:
        RESTORER.restore_all()
    report(results, log, args.json)
    return 0


def run_all(workers, pools, want, log, known):
    """Runs the first want[m] compiling mutants of each pool, in pool order."""
    lock = threading.Lock()
    next_index = {m: 0 for m in want}
    outstanding = {m: want[m] for m in want}   # mutants still to dispatch per module
    results = []
    failure = []

    def take():
        with lock:
            for module in sorted(want, key=lambda m: next_index[m] - want[m]):
                if outstanding[module] > 0 and next_index[module] < len(pools[module]):
                    mutant = pools[module][next_index[module]]
                    next_index[module] += 1
                    outstanding[module] -= 1
                    return mutant
        return None

    def work(worker):
        try:
            while not STOP.is_set():
                mutant = take()
                if mutant is None:
                    return
                start = time.time()
                verdict, killer = worker.try_mutant(mutant)
                if verdict == "survived" and mutant.key in known:
                    verdict, killer = "known equivalent", known[mutant.key]
                with lock:
                    if verdict in ("not compiled", "equivalent"):
                        outstanding[mutant.module] += 1   # draw another from its module
                    results.append((mutant, verdict, killer))
                    seconds = time.time() - start
                    if verdict == "killed":
                        log("killed    %s  %s -> %s  by %s  (%.0f s)" % (mutant.ident, mutant.old, mutant.new, killer, seconds))
                    elif verdict == "survived":
                        log("SURVIVED  %s:%d  [%s]  (%.0f s)  id %s\n    was: %s\n    now: %s" % (
                            mutant.path, mutant.number, mutant.kind, seconds, mutant.ident,
                            mutant.line.strip(), mutant.changed_line().strip()))
                    elif verdict == "known equivalent":
                        log("survived, known equivalent  %s  %s -> %s  (%.0f s)\n    why: %s" % (
                            mutant.ident, mutant.old, mutant.new, seconds, killer))
                    elif verdict == "equivalent":
                        log("equivalent  %s  %s -> %s  (the programs built are unchanged; not counted)" % (
                            mutant.ident, mutant.old, mutant.new))
                    else:
                        log("not compiled  %s (not counted)" % mutant.ident)
        except Interrupted:
            pass
        except BaseException as e:   # stop the others, report it in the main thread
            failure.append(e)
            STOP.set()

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        for t in threads:
            t.join(0.2)   # short waits, so that a signal reaches the main thread
    if failure:
        raise failure[0]
    if STOP.is_set():
        raise Interrupted("stopped")
    return results


def report(results, log, json_file):
    per = {}
    for mutant, verdict, _ in results:
        counts = per.setdefault(mutant.module, {"killed": 0, "survived": 0, "not compiled": 0,
                                                "equivalent": 0, "known equivalent": 0})
        counts[verdict] += 1
    def percent(part, whole):
        return 100.0 * part / whole if whole else 0.0

    for module in sorted(per):
        c = per[module]
        counted = c["killed"] + c["survived"] + c["known equivalent"]
        real = c["killed"] + c["survived"]
        log("%-11s %3d killed of %3d  %5.1f %%;  of %3d not known equivalent  %5.1f %%  "
            "(%d not compiled, %d built the same programs)" % (
                module, c["killed"], counted, percent(c["killed"], counted), real,
                percent(c["killed"], real), c["not compiled"], c["equivalent"]))
    killed = sum(c["killed"] for c in per.values())
    survived = sum(c["survived"] for c in per.values())
    known = sum(c["known equivalent"] for c in per.values())
    dropped = sum(c["not compiled"] for c in per.values())
    same = sum(c["equivalent"] for c in per.values())
    if json_file:
        with open(json_file, "w") as f:
            json.dump([{"id": m.ident, "module": m.module, "kind": m.kind, "line": m.line.strip(),
                        "changed": m.changed_line().strip(), "verdict": v, "by": k}
                       for m, v, k in results], f, indent=1)
    counted = killed + survived + known
    log("score: %d of %d mutants killed (%.1f %%), %d survived, %d of them known equivalent; "
        "%d of %d not known equivalent killed (%.1f %%); not counted: %d that did not compile, "
        "%d that built the same programs" % (
            killed, counted, percent(killed, counted), survived + known, known, killed,
            killed + survived, percent(killed, killed + survived), dropped, same))


if __name__ == "__main__":
    sys.exit(main())
