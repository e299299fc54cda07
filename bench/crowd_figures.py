#!/usr/bin/env python3
"""Many doors at once on one machine: a burst of starts, and a crowd idling.

The real kvarn on a return entry, each caller on a pseudo-terminal (as in
door_figures.py), no sysop console:

  burst     50 doors spawned at once; this script answers every door's
            ANSI request as it comes. Per door: the start (spawn to the
            last byte of the menu's prompt, less the time its answers
            took), and its CPU time by then (schedstat), 5 bursts;
  crowd     200 doors at the menu at the same time: the memory each costs
            the machine (Pss from smaps_rollup: its private pages, and its
            share of the pages it shares with the other doors and every
            other program), its peak resident set (VmHWM), and its wake-ups
            over an idle stretch.

The peer figures in the tables are the ones measured once with a peer door
kit built from its source on another machine (it cannot be built here);
they are fixed reference numbers, not measured by this script.

Usage: bench/crowd_figures.py [--kvarn build-release/kvarn] [--burst 50]
       [--bursts 5] [--crowd 200] [--idle 60] [--json out.json]
"""

import argparse
import json
import os
import select
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import door_figures as df  # noqa: E402

# The peer door kit's figures, as quoted when this bench was written.
PEER = {
    "start_p50_ms": 3.97,
    "cpu_ms_per_start": 0.87,
    "pss_kb": 359.0,
    "crowd_pss_mb": 26.9,
    "wakeups_per_min": 4688.0,
}


def reach_all(doors, timeout=60.0):
    """Pumps every caller at once until each door's prompt has come and
    its line has been quiet; returns each door's start figures."""
    waiting = {d.caller.master: d for d in doors}
    quiet_since = {}
    deadline = df.now() + timeout
    while waiting and df.now() < deadline:
        r, _, _ = select.select(list(waiting), [], [], 0.05)
        t = df.now()
        for fd in r:
            waiting[fd].caller.read_ready()
            quiet_since.pop(fd, None)
        for fd, d in list(waiting.items()):
            if b"Command" not in d.caller.received:
                continue
            if fd in r:
                continue
            quiet_since.setdefault(fd, t)
            if t - quiet_since[fd] >= df.QUIET_S:
                del waiting[fd]
    if waiting:
        raise RuntimeError(f"{len(waiting)} doors did not reach the menu")
    out = []
    for d in doors:
        c = d.caller
        out.append({"start_ms": (c.last_arrival - d.started - c.answer_s) * 1000.0,
                    "cpu_ms": df.cpu_seconds(d.pid) * 1000.0})
    return out


class FloorStart:
    """kvechofloor --ansi on its own caller's pseudo-terminal: the least a
    start costs with this script answering, read as a door's start is."""

    def __init__(self, program):
        self.caller = df.Caller()
        self.started = df.now()
        self.proc = df.subprocess.Popen([program, "--ansi", self.caller.device],
                                        stdin=df.subprocess.DEVNULL,
                                        stdout=df.subprocess.DEVNULL,
                                        stderr=df.subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid

    def finish(self):
        try:
            os.write(self.caller.master, b"Q")
            self.proc.wait(timeout=5)
        except (OSError, df.subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        finally:
            self.caller.close()


def smaps_rollup(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, value = line.partition(":")
            parts = value.split()
            if len(parts) == 2 and parts[1] == "kB":
                out[key] = int(parts[0])
    return out


def burst(make, n):
    doors = [make() for _ in range(n)]
    try:
        return reach_all(doors)
    finally:
        for d in doors:
            d.finish()


def crowd(kvarn, n, idle_s):
    doors = []
    try:
        # In groups, as callers arrive on a busy board: every door gets its
        # answers at once.
        for at in range(0, n, 25):
            group = [df.Door(kvarn) for _ in range(min(25, n - at))]
            doors += group
            reach_all(group)
        pss = [smaps_rollup(d.pid) for d in doors]
        idle = df.idle_all(doors, idle_s)
        return {
            "pss_kb": [p["Pss"] for p in pss],
            "private_kb": [p.get("Private_Dirty", 0) + p.get("Private_Clean", 0) for p in pss],
            "hwm_kb": [df.peak_rss_kb(d.pid) for d in doors],
            "wakeups_per_min": [r["wakeups_per_min"] for r in idle],
        }
    finally:
        for d in doors:
            d.finish()


def row(name, value, unit, floor=None, floor_name="", peer=None, target="", ok=None):
    cells = [name, df.fmt(value), unit]
    cells += [f"{floor_name} {df.fmt(floor)}" if floor is not None else floor_name,
              df.fmt(value / floor) if floor else ""]
    cells += [df.fmt(peer) if peer is not None else "", df.fmt(value / peer) if peer else ""]
    cells += [target, "" if ok is None else ("met" if ok else "**missed**")]
    return "| " + " | ".join(cells) + " |"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kvarn", default=os.path.join(df.REPO, "build-release", "kvarn"))
    ap.add_argument("--floor", help="kvechofloor (default: beside kvarn, in bench/)")
    ap.add_argument("--burst", type=int, default=50)
    ap.add_argument("--bursts", type=int, default=5)
    ap.add_argument("--crowd", type=int, default=200)
    ap.add_argument("--idle", type=float, default=60.0)
    ap.add_argument("--json", help="write the per-door figures here")
    args = ap.parse_args()
    kvarn = os.path.abspath(args.kvarn)
    floor = os.path.abspath(
        args.floor or os.path.join(os.path.dirname(kvarn), "bench", "kvechofloor"))

    print(f"crowd_figures: {args.bursts} bursts of {args.burst} doors, each after a burst of "
          f"{args.burst} kvechofloor --ansi", file=sys.stderr)
    floors, bursts = [], []
    for _ in range(args.bursts):
        floors.append(burst(lambda: FloorStart(floor), args.burst))
        bursts.append(burst(lambda: df.Door(kvarn), args.burst))

    def median_of_bursts(runs, key):
        return statistics.median(statistics.median(r[key] for r in b) for b in runs)

    p50, floor_p50 = median_of_bursts(bursts, "start_ms"), median_of_bursts(floors, "start_ms")
    cpu, floor_cpu = median_of_bursts(bursts, "cpu_ms"), median_of_bursts(floors, "cpu_ms")
    print(f"crowd_figures: {args.crowd} doors at the menu, {args.idle:.0f} s idle",
          file=sys.stderr)
    c = crowd(kvarn, args.crowd, args.idle)
    pss = statistics.mean(c["pss_kb"])
    total_mb = sum(c["pss_kb"]) / 1024.0
    hwm = statistics.median(c["hwm_kb"]) / 1024.0
    wake = statistics.median(c["wakeups_per_min"])

    print(f"Doors side by side, no console ({os.cpu_count()} CPUs, load average "
          f"{os.getloadavg()[0]:.1f} at the end). The floor is measured in the same run; the "
          "peer's figures are fixed reference numbers from the peer door kit, measured "
          "elsewhere (it cannot be built here), and the targets are read against them:")
    print()
    print("| figure | kvarn | unit | floor | ratio | peer | ratio | target | |")
    print("|---|---:|---|---|---:|---:|---:|---|---|")
    n = args.burst
    print(row(f"{n} started at once: start p50 (median of {args.bursts} bursts)", p50, "ms",
              floor_p50, "kvechofloor --ansi", PEER["start_p50_ms"], "<= peer",
              p50 <= PEER["start_p50_ms"]))
    print(row(f"{n} started at once: CPU per start, to the menu (median)", cpu, "ms", floor_cpu,
              "kvechofloor --ansi", PEER["cpu_ms_per_start"], "<= peer",
              cpu <= PEER["cpu_ms_per_start"]))
    m = args.crowd
    print(row(f"{m} idle at the menu: Pss per door (mean)", pss, "kB", None, "",
              PEER["pss_kb"], "<= peer", pss <= PEER["pss_kb"]))
    print(row(f"{m} idle at the menu: Pss of all", total_mb, "MB", None, "",
              PEER["crowd_pss_mb"]))
    print(row(f"{m} idle at the menu: private pages per door (median)",
              statistics.median(c["private_kb"]), "kB"))
    print(row(f"{m} idle at the menu: peak resident memory (VmHWM, median)", hwm, "MB",
              target="<= 4", ok=hwm <= 4.0))
    print(row(f"{m} idle at the menu: wake-ups per door (median, {args.idle:.0f} s)", wake,
              "per minute", None, "", PEER["wakeups_per_min"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"bursts": bursts, "floors": floors, "crowd": c, "peer": PEER}, f,
                      indent=1)


if __name__ == "__main__":
    main()
