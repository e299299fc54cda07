#!/usr/bin/env python3
"""Lists calls that pass more than four bare numbers in a row.

A bare number is an argument that is a numeric literal alone (12, -1,
0x1E). Braced lists (tables, initialisers) are not calls and are left out.
Exits 1 when it finds any. Usage: check-calls.py [DIR_OR_FILE...] (default src)
"""
import pathlib
import re
import sys

MAX_RUN = 4
NUMBER = re.compile(r"[-+]?\s*(0[xX][0-9a-fA-F]+|\d+)[uUlL]*")


def blank_out(src):
    """Comments, strings and character literals become spaces; lines stay."""
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", src[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c:
                j += 2 if src[j] == "\\" else 1
            j = min(j + 1, n)
            # keep the quotes so the argument is not empty, blank the rest
            out.append(c + " " * (j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def calls(text):
    """Yields (offset, [arguments]) for every parenthesised list."""
    stack = []
    for i, c in enumerate(text):
        if c in "([{":
            stack.append((c, i, [], i + 1))
        elif c == "," and stack:
            kind, start, args, last = stack[-1]
            args.append(text[last:i])
            stack[-1] = (kind, start, args, i + 1)
        elif c in ")]}" and stack:
            kind, start, args, last = stack.pop()
            args.append(text[last:i])
            if kind == "(":
                yield start, args


def longest_run(args):
    best = run = 0
    for a in args:
        run = run + 1 if NUMBER.fullmatch(a.strip()) else 0
        best = max(best, run)
    return best


def main(paths):
    files = []
    for p in map(pathlib.Path, paths or ["src"]):
        files += sorted(p.rglob("*")) if p.is_dir() else [p]
    found = 0
    for f in files:
        if f.suffix not in (".cpp", ".h", ".cc", ".hpp"):
            continue
        text = blank_out(f.read_text(encoding="latin-1"))
        for start, args in calls(text):
            run = longest_run(args)
            if run > MAX_RUN:
                line = text.count("\n", 0, start) + 1
                print(f"{f}:{line}: {run} bare numbers in a row")
                found += 1
    print(f"check-calls: {found} call(s) with more than {MAX_RUN} bare numbers in a row")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
