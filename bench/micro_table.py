#!/usr/bin/env python3
"""Turns kvbench's JSON (run with --benchmark_repetitions and aggregates) into a
Markdown table: the median time per call over the repetitions, and its spread.

Usage: bench/micro_table.py kvbench.json
"""

import json
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def human(ns):
    if ns < 1e3:
        return f"{ns:.0f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns / 1e6:.2f} ms"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1]) as f:
        data = json.load(f)
    rows, cv = {}, {}
    order = []
    for b in data["benchmarks"]:
        name = b["run_name"]
        if b.get("error_occurred"):
            rows[name] = (b.get("label", ""), None, b.get("error_message", "error"))
            order.append(name)
            continue
        agg = b.get("aggregate_name")
        if agg is None and b.get("run_type") == "iteration" and name not in rows:
            # A single repetition has no aggregates: its one run is the median.
            agg = "median"
        if agg == "median":
            rows[name] = (b.get("label", ""), b["cpu_time"] * UNITS[b["time_unit"]], None)
            order.append(name)
        elif agg == "cv":
            cv[name] = b["cpu_time"]
    ctx = data.get("context", {})
    reps = next((b.get("repetitions") for b in data["benchmarks"] if "repetitions" in b), 1)
    print(f"Micro-benchmarks (kvbench), CPU time per call, median of {reps} repetitions"
          f" (library built as {ctx.get('library_build_type', '?')}):")
    print()
    print("| benchmark | case | median | cv |")
    print("|---|---|---:|---:|")
    for name in order:
        label, ns, err = rows[name]
        base = name.split("/")[0].removeprefix("BM_")
        if err:
            print(f"| {base} | {label} | {err} | |")
            continue
        spread = f"{cv[name] * 100:.1f} %" if name in cv else ""
        print(f"| {base} | {label} | {human(ns)} | {spread} |")


if __name__ == "__main__":
    main()
