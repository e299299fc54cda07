#!/usr/bin/env python3
"""Whole-process figures of the real kvarn, the caller on a pseudo-terminal.

Each run starts the door on a return entry (TIME present, so it goes straight
from the ANSI test to the main menu) with this script as the caller's
terminal, which answers ESC [6n at once. Per run:

  start     spawn to the last byte of the menu's prompt, less the time this
            script took to answer the cursor-position request;
  draw      bytes of the menu draw (everything after the ANSI answer), and
            with strace, in a separate traced run, its write() calls;
  idle      wake-ups (voluntary + involuntary context switches) and CPU time
            (schedstat run time) over an idle stretch at the menu prompt;
  echo      key-to-echo latency: a key the menu ignores is written on the
            master, and the time until its echo arrives is taken; the menu
            echoes it, ends the one-character line and waits again. Key for
            key in between, the same is timed on kvechofloor, the least a
            program can do to echo, so that the door's figure can be read
            against what this machine costs at that moment;
  memory    peak resident set (VmHWM) after all of that.

The idle stretches of all runs overlap (the doors sleep; timing them one
after the other would take runs x idle seconds); starts and keys are timed
one door at a time. Figures are the medians over the runs. They are
reported against targets, and never used as a pass/fail gate.

Usage: bench/door_figures.py [--kvarn build-release/kvarn] [--floor PATH]
       [--runs 5] [--idle 60] [--keys 1000] [--json out.json]
"""

import argparse
import json
import math
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

ANSI_REQUEST = b"\x1b[6n"
ANSI_ANSWER = b"\x1b[24;80R"
QUIET_S = 0.3  # no output for this long: the door has finished drawing
KEY = b"x"     # not a menu letter: echoed, then the line ends


def now():
    return time.perf_counter()


class Caller:
    """The master side of the caller's pseudo-terminal, with arrival times."""

    def __init__(self):
        self.master, self.slave = pty.openpty()  # the slave stays open: no EIO between opens
        self.device = os.ttyname(self.slave)
        self.received = bytearray()
        self.last_arrival = None
        self.answer_s = 0.0      # time spent answering cursor-position requests
        self.answered_at = None  # len(received) when the last answer went out

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def read_ready(self):
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return b""
        t = now()
        self.received += data
        self.last_arrival = t
        if ANSI_REQUEST in data:
            os.write(self.master, ANSI_ANSWER)
            self.answer_s += now() - t
            self.answered_at = len(self.received)
        return data

    def pump(self, timeout):
        r, _, _ = select.select([self.master], [], [], max(0.0, timeout))
        return self.read_ready() if r else b""

    def wait_for(self, what, start, timeout):
        deadline = now() + timeout
        while what not in self.received[start:]:
            if now() >= deadline:
                return False
            self.pump(deadline - now())
        return True

    def wait_quiet(self, quiet=QUIET_S, timeout=30.0):
        deadline = now() + timeout
        while now() < deadline:
            if not self.pump(quiet):
                return True
        return False


def door_dir():
    d = tempfile.mkdtemp(prefix="kvarn-bench-")
    with open(os.path.join(REPO, "examples", "demo", "DOOR.SYS"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[0] = b"COM1:"                          # a remote caller
    lines[43] = time.strftime("%H:%M").encode()  # logged on just now: the whole hour left
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write(b"\r\n".join(lines))
    shutil.copy(os.path.join(REPO, "examples", "demo", "KVARN.CFG"), d)
    with open(os.path.join(d, "TIME"), "wb") as f:  # a return entry
        f.write(b" 0 \r\n")
    return d


def door_env(device):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVARN_")}
    env.update(KVARN_COM1=device, KVARN_CONSOLE="none")
    return env


class Door:
    """One kvarn process with its caller and directory."""

    def __init__(self, kvarn, trace_to=None):
        self.caller = Caller()
        self.dir = door_dir()
        cmd = [kvarn, "KVARN.CFG"]
        if trace_to:
            cmd = ["strace", "-qq", "-e", "trace=openat,read,write,writev",
                   "-e", "signal=none", "-o", trace_to] + cmd
        self.started = now()
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=door_env(self.caller.device),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid

    def reach_menu(self):
        c = self.caller
        if not c.wait_for(b"Command", 0, 30.0):
            raise RuntimeError("the main menu did not come; received %r" % bytes(c.received[-200:]))
        c.wait_quiet()
        if c.answered_at is None:
            raise RuntimeError("the door sent no cursor-position request")
        return {
            "start_ms": (c.last_arrival - self.started - c.answer_s) * 1000.0,
            "answer_ms": c.answer_s * 1000.0,
            "draw_bytes": len(c.received) - c.answered_at,
        }

    def finish(self):
        """Leaves the door with Q; returns its exit code."""
        try:
            if self.proc.poll() is None:
                os.write(self.caller.master, b"Q")
                deadline = now() + 10.0
                while self.proc.poll() is None and now() < deadline:
                    self.caller.pump(0.05)
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.caller.close()
            shutil.rmtree(self.dir, ignore_errors=True)


# ---- /proc readings

def tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return [str(pid)]


def status_fields(path):
    out = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def switches(pid):
    n = 0
    for t in tasks(pid):
        s = status_fields(f"/proc/{pid}/task/{t}/status")
        n += int(s["voluntary_ctxt_switches"]) + int(s["nonvoluntary_ctxt_switches"])
    return n


def cpu_seconds(pid):
    """Run time on the CPU: schedstat (ns) when the kernel has it, else utime+stime."""
    total = 0.0
    for t in tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0]) / 1e9
                continue
        except (OSError, ValueError, IndexError):
            pass
        with open(f"/proc/{pid}/task/{t}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def peak_rss_kb(pid):
    return int(status_fields(f"/proc/{pid}/status")["VmHWM"].split()[0])


# ---- the measurements

def idle_all(doors, seconds):
    """Counters of every door over the same idle stretch at the prompt."""
    before = [(now(), switches(d.pid), cpu_seconds(d.pid)) for d in doors]
    end = now() + seconds
    polls = [d.caller.master for d in doors]
    while now() < end:
        r, _, _ = select.select(polls, [], [], min(1.0, max(0.0, end - now())))
        for d in doors:
            if d.caller.master in r:
                d.caller.read_ready()
    out = []
    for d, (t0, s0, c0) in zip(doors, before):
        t1, s1, c1 = now(), switches(d.pid), cpu_seconds(d.pid)
        span = t1 - t0
        out.append({
            "idle_s": span,
            "wakeups_per_min": (s1 - s0) * 60.0 / span,
            "cpu_s_per_hour": (c1 - c0) * 3600.0 / span,
        })
    return out


class Floor:
    """kvechofloor on its own pseudo-terminal: the least an echo can cost."""

    def __init__(self, program):
        self.caller = Caller()
        self.proc = subprocess.Popen([program, self.caller.device], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        if not self.caller.wait_for(b"ready", 0, 10.0):
            raise RuntimeError("kvechofloor did not start")
        self.caller.wait_quiet(0.05)

    def finish(self):
        try:
            os.write(self.caller.master, b"Q")
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()
        finally:
            self.caller.close()


def percentile(sorted_values, p):
    """Nearest-rank percentile of sorted values."""
    k = math.ceil(p / 100.0 * len(sorted_values)) - 1
    return sorted_values[max(0, min(len(sorted_values) - 1, k))]


def echo_once(target, gap_s=0.002):
    """Writes one key on the master; returns the ms until its echo arrived."""
    c = target.caller
    mark = len(c.received)
    t0 = now()
    os.write(c.master, KEY)
    deadline = t0 + 5.0
    while KEY not in c.received[mark:] and now() < deadline:
        r, _, _ = select.select([c.master], [], [], max(0.0, deadline - now()))
        if r:
            c.read_ready()
    if KEY not in c.received[mark:]:
        raise RuntimeError("no echo within 5 s")
    ms = (c.last_arrival - t0) * 1000.0
    # The line end follows the echo; let the program get back to its wait,
    # so that every key finds it asleep, as a typist's would.
    tail_deadline = now() + 0.05
    while not c.received.endswith(b"\r\n") and now() < tail_deadline:
        c.pump(tail_deadline - now())
    time.sleep(gap_s)
    while c.pump(0):
        pass
    return ms


def echo_latency(door, floor, keys):
    """Key-to-echo on the door, and on the floor program key for key in
    between, so that both meet the same machine at the same moments."""
    out = {}
    samples = {"": [], "floor_": []}
    for _ in range(keys):
        samples[""].append(echo_once(door))
        if floor:
            samples["floor_"].append(echo_once(floor))
    for prefix, values in samples.items():
        if not values:
            continue
        values.sort()
        out[prefix + "echo_p50_ms"] = percentile(values, 50)
        out[prefix + "echo_p99_ms"] = percentile(values, 99)
        out[prefix + "echo_max_ms"] = values[-1]
    return out


WRITE_RE = re.compile(r"^(write|writev)\((\d+),.*\)\s+=\s+(-?\d+)")
OPEN_RE = re.compile(r'^openat\(AT_FDCWD, "(/dev/pts/\d+)".*\)\s+=\s+(\d+)')
READ_RE = re.compile(r'^read\((\d+), "(.*)"\.*, \d+\)\s+=\s+(\d+)')


def traced_draw(kvarn):
    """write() calls and bytes on the caller's descriptor between the ANSI
    answer and the first key, from an strace of a return entry."""
    trace = tempfile.mktemp(prefix="kvarn-trace-")
    door = Door(kvarn, trace_to=trace)
    try:
        door.reach_menu()
    finally:
        door.finish()
    line_fd, after_answer, calls, nbytes = None, False, 0, 0
    with open(trace, errors="replace") as f:
        for line in f:
            m = OPEN_RE.match(line)
            if m and m.group(1) == door.caller.device:
                line_fd = m.group(2)
                continue
            m = READ_RE.match(line)
            if m and m.group(1) == line_fd and int(m.group(3)) > 0:
                if after_answer:
                    break  # the Q that ended the run
                after_answer = "R" in m.group(2)
                continue
            m = WRITE_RE.match(line)
            if m and after_answer and m.group(2) == line_fd and int(m.group(3)) > 0:
                calls += 1
                nbytes += int(m.group(3))
    os.unlink(trace)
    if line_fd is None or not after_answer:
        raise RuntimeError("strace did not show the caller's line and the ANSI answer")
    return {"draw_writes": calls, "draw_bytes_traced": nbytes}


# ---- report

TARGETS = [
    # key, figure, unit, target text, test (None: no target)
    ("wakeups_per_min", "Idle at the menu: wake-ups", "per minute", "<= 60", lambda v: v <= 60),
    ("cpu_s_per_hour", "Idle at the menu: CPU time", "s per hour", "-", None),
    ("echo_p50_ms", "Key-to-echo latency p50", "ms", "-", None),
    ("echo_p99_ms", "Key-to-echo latency p99", "ms", "< 1", lambda v: v < 1.0),
    ("floor_echo_p50_ms", "Echo floor p50 (kvechofloor, keys interleaved)", "ms", "-", None),
    ("floor_echo_p99_ms", "Echo floor p99 (kvechofloor, keys interleaved)", "ms", "-", None),
    ("start_ms", "Start to menu prompt (return entry)", "ms", "< 50", lambda v: v < 50.0),
    ("draw_writes", "Menu draw: write() calls", "calls", "-", None),
    ("draw_bytes", "Menu draw: bytes to the caller", "bytes", "-", None),
    ("peak_rss_mb", "Peak resident memory (VmHWM)", "MB", "<= 4", lambda v: v <= 4.0),
]


def fmt(v):
    if float(v).is_integer():
        return str(int(v))
    return f"{v:.3f}" if abs(v) < 1 else f"{v:.2f}" if abs(v) < 100 else f"{v:.0f}"


def table(medians, runs, spread):
    rows = ["| figure | median | range | unit | target | |", "|---|---:|---:|---|---|---|"]
    for key, name, unit, target, ok in TARGETS:
        if key not in medians:
            rows.append(f"| {name} | n/a | | {unit} | {target} | |")
            continue
        v = medians[key]
        lo, hi = spread[key]
        verdict = "" if ok is None else ("met" if ok(v) else "**missed**")
        rows.append(f"| {name} | {fmt(v)} | {fmt(lo)}-{fmt(hi)} | {unit} | {target} | {verdict} |")
    return "\n".join(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kvarn", default=os.path.join(REPO, "build-release", "kvarn"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=60.0, help="idle seconds at the menu")
    ap.add_argument("--keys", type=int, default=1000)
    ap.add_argument("--floor", help="kvechofloor (default: beside kvarn, in bench/)")
    ap.add_argument("--json", help="write the per-run figures and medians here")
    args = ap.parse_args()
    kvarn = os.path.abspath(args.kvarn)
    if not os.access(kvarn, os.X_OK):
        sys.exit(f"door_figures: {kvarn} is not built")

    per_run = [dict() for _ in range(args.runs)]
    doors = []
    try:
        print(f"door_figures: {args.runs} doors to the menu, one at a time", file=sys.stderr)
        for i in range(args.runs):
            doors.append(Door(kvarn))
            per_run[i].update(doors[-1].reach_menu())
        print(f"door_figures: {args.idle:.0f} s idle at the menu", file=sys.stderr)
        for i, r in enumerate(idle_all(doors, args.idle)):
            per_run[i].update(r)
        floor = os.path.abspath(
            args.floor or os.path.join(os.path.dirname(kvarn), "bench", "kvechofloor"))
        if not os.access(floor, os.X_OK):
            print(f"door_figures: {floor} not built, no echo floor", file=sys.stderr)
            floor = None
        print(f"door_figures: {args.keys} keys per door", file=sys.stderr)
        for i, d in enumerate(doors):
            f = Floor(floor) if floor else None
            try:
                per_run[i].update(echo_latency(d, f, args.keys))
            finally:
                if f:
                    f.finish()
            per_run[i]["peak_rss_mb"] = peak_rss_kb(d.pid) / 1024.0
            per_run[i]["exit_code"] = d.finish()
    finally:
        for d in doors:
            if d.proc.poll() is None:
                d.proc.kill()
                d.finish()

    if shutil.which("strace"):
        print("door_figures: traced menu draws", file=sys.stderr)
        for i in range(args.runs):
            per_run[i].update(traced_draw(kvarn))
    else:
        print("door_figures: strace not found, write() calls not counted", file=sys.stderr)

    keys = sorted({k for r in per_run for k in r})
    medians, spread = {}, {}
    for k in keys:
        values = [r[k] for r in per_run if r.get(k) is not None]
        if values:
            medians[k] = statistics.median(values)
            spread[k] = (min(values), max(values))

    print(f"Whole-process figures, median of {args.runs} runs "
          f"({args.idle:.0f} s idle, {args.keys} keys, return entry, no sysop console):")
    print()
    print(table(medians, args.runs, spread))
    notes = []
    if "draw_bytes_traced" in medians and medians["draw_bytes_traced"] != medians.get("draw_bytes"):
        notes.append(f"bytes seen on the master ({fmt(medians['draw_bytes'])}) and written by the "
                     f"door ({fmt(medians['draw_bytes_traced'])}) differ")
    codes = sorted({r.get("exit_code") for r in per_run}, key=str)
    if codes != [0]:
        notes.append(f"exit codes after Q: {codes} (0 expected)")
    notes.append(f"terminal answer time taken off the start: median {medians['answer_ms']:.3f} ms")
    print()
    for n in notes:
        print(f"- {n}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": per_run, "medians": medians}, f, indent=1)


if __name__ == "__main__":
    main()
