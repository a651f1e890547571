#!/usr/bin/env python3
"""The two Windows suites side by side, from the JUnit files CTest wrote
(ctest --output-junit): each one's count of tests, passes, failures and
skips; whether both hold the same tests; and the skips, with the reasons
their tests gave: those of both builds, and those of one build only. Fails when a test is in one
suite only or when a suite has a test that failed or did not run.

    windows-suites.py WIN64_JUNIT WIN32_JUNIT
"""
import re
import sys
import xml.etree.ElementTree as ET


def plain_name(name):
    """A test's name without GoogleTest's description of its parameter,
    which may name the build's pointer size."""
    return name.split("  # GetParam()")[0]


def skip_reason(output):
    """The text GoogleTest printed after "Skipped", one line, or ""."""
    m = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    return " ".join(m.group(1).split()) if m else ""


def read_suite(path):
    """{name: (status, skip reason)}; status is CTest's run, fail or notrun."""
    tests = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        out = case.findtext("system-out") or ""
        status = case.get("status", "")
        skipped = status == "notrun" and "[  SKIPPED ]" in out
        tests[plain_name(case.get("name"))] = ("skip" if skipped else status, skip_reason(out))
    return tests


def counts(label, tests):
    by = lambda s: sum(1 for st, _ in tests.values() if st == s)
    other = len(tests) - by("run") - by("skip")
    print(f"{label}: {len(tests)} tests, {by('run')} passed, {other} failed or not run, "
          f"{by('skip')} skipped")
    return other


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    win64, win32 = read_suite(argv[1]), read_suite(argv[2])
    bad = counts("64-bit Windows suite", win64) + counts("32-bit Windows suite", win32)
    only64, only32 = sorted(win64.keys() - win32.keys()), sorted(win32.keys() - win64.keys())
    for name in only64:
        print(f"only in the 64-bit suite: {name}")
    for name in only32:
        print(f"only in the 32-bit suite: {name}")
    if not only64 and not only32:
        print("both suites hold the same tests")
    skips = lambda tests: {n for n, (st, _) in tests.items() if st == "skip"}
    for label, names, tests in (("both suites", skips(win32) & skips(win64), win32),
                                ("the 32-bit suite only", skips(win32) - skips(win64), win32),
                                ("the 64-bit suite only", skips(win64) - skips(win32), win64)):
        print(f"skipped in {label} ({len(names)}):")
        for name in sorted(names):
            print(f"  {name}: {tests[name][1] or '(no reason given)'}")
    return 1 if bad or only64 or only32 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
