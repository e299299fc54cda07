#!/usr/bin/env python3
"""Runs ctest with lines that fit a 100-column terminal, and says why each
skipped test was skipped.

  scripts/run-tests.py BUILD_DIR [CTEST_ARGS...]

ctest pads every progress line to the longest test name; here each line is
`  12/616 Passed    0.02s  Suite.Test/param`, the name shortened in the
middle when it would not fit. The output of a failing test and ctest's own
closing lines are passed on as they are; the lines that announce a test's
start are left out. Each skipped test's reason is printed whole, wrapped.
The exit status is ctest's.
"""
import os
import re
import subprocess
import sys
import textwrap

WIDTH = 100
PROGRESS = re.compile(r"^\s*(\d+/\d+) +Test +#\d+: (\S+) [ .]*(.*?) +([\d.]+) sec\s*$")
START = re.compile(r"^\s*Start +\d+: ")
SKIPPED_LIST = re.compile(r"^The following tests did not run:")
LISTED = re.compile(r"^\s*\d+ - (\S+) \((.*)\)\s*$")


def shorten(name, room):
    if len(name) <= room:
        return name
    head = (room - 3) // 2
    return name[:head] + "..." + name[len(name) - (room - 3 - head):]


def progress_line(m):
    count, name, status, secs = m.groups()
    status = status.strip("* ") or "?"
    status = {"Exception: SegFault": "SegFault"}.get(status, status)
    head = f"{count:>9} {status:<8} {float(secs):7.2f}s  "
    return head + shorten(name, WIDTH - len(head))


def skip_reasons(build):
    """ctest name -> the reason its gtest skip gave, from LastTest.log."""
    reasons = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"),
                  encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError:
        return reasons
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", log):
        m = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if not m:
            continue
        why = re.search(r": Skipped\n(.*?)\[  SKIPPED \]", block, re.S)
        if why:
            reasons[m.group(1)] = " ".join(why.group(1).split()) or "(no reason given)"
    return reasons


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build, args = sys.argv[1], sys.argv[2:]
    proc = subprocess.Popen(["ctest", "--test-dir", build, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace", bufsize=1)
    skipped = []
    in_skipped = False
    for line in proc.stdout:
        line = line.rstrip("\n")
        if SKIPPED_LIST.match(line):
            in_skipped = True
            continue
        if in_skipped:
            m = LISTED.match(line)
            if m:
                skipped.append(m.groups())
                continue
            in_skipped = False
        if START.match(line):
            continue  # the line that ends the test says all
        m = PROGRESS.match(line)
        print(progress_line(m) if m else line, flush=True)
    code = proc.wait()
    if skipped:
        reasons = skip_reasons(build)
        print(f"\n{len(skipped)} test(s) did not run:")
        for name, kind in skipped:
            print(f"  {shorten(name, WIDTH - 2)}")
            why = reasons.get(name, kind)
            # The whole reason, wrapped: a skip must say in full why.
            print(textwrap.fill(f"{kind.lower()}: {why}", WIDTH, initial_indent=" " * 6,
                                subsequent_indent=" " * 8, break_on_hyphens=False))
    return code


if __name__ == "__main__":
    sys.exit(main())
