#!/usr/bin/env python3
"""Whole-process figures for the door waiting at its main menu.

Runs the real kvarn with a remote caller on a pseudo-terminal (the caller's
side is this script), leaves it idle at the main-menu prompt, and reports:

  - wake-ups while idle: voluntary context switches of the door process
    (/proc/<pid>/status), and poll() calls when strace is available (--strace);
  - CPU time while idle: utime + stime from /proc/<pid>/stat;
  - key-to-echo latency: the caller types a key the menu does not know, and
    the time until its echo comes back is taken, over --keys keys.

The figures are reported, never judged: nothing here fails on a time.

Usage: bench/idle/idle_bench.py [--kvarn build/kvarn] [--seconds 60] [--keys 200]
"""

import argparse
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


class Caller:
    """The master side of the caller's pseudo-terminal."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.device = os.ttyname(self.slave)
        self.received = b""

    def pump(self, timeout):
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return b""
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return b""
        self.received += data
        # Answer the ANSI test as a terminal would.
        if b"\x1b[6n" in data:
            os.write(self.master, b"\x1b[24;80R")
        return data

    def wait_for(self, what, timeout=30.0):
        start = len(self.received)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if what in self.received[start:]:
                return True
            self.pump(0.05)
        return what in self.received[start:]

    def type(self, data):
        os.write(self.master, data)


def door_dir():
    d = tempfile.mkdtemp(prefix="kvarn-idle-")
    with open(os.path.join(REPO, "examples", "demo", "DOOR.SYS"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[0] = b"COM1:"  # a caller on the line
    lines[43] = time.strftime("%H:%M").encode()  # logon now
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write(b"\r\n".join(lines))
    shutil.copy(os.path.join(REPO, "examples", "demo", "KVARN.CFG"), d)
    return d


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def voluntary_switches(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kvarn", default=os.path.join(REPO, "build", "kvarn"))
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--keys", type=int, default=200)
    ap.add_argument("--strace", action="store_true", help="also count poll() calls with strace")
    args = ap.parse_args()
    args.kvarn = os.path.abspath(args.kvarn)
    if not os.access(args.kvarn, os.X_OK):
        sys.exit(f"idle_bench: {args.kvarn} is not built")

    caller = Caller()
    d = door_dir()
    env = dict(os.environ, KVARN_COM1=caller.device, KVARN_CONSOLE="none")
    cmd = [args.kvarn, "KVARN.CFG"]
    strace_out = os.path.join(d, "strace.txt")
    if args.strace and shutil.which("strace"):
        cmd = ["strace", "-f", "-c", "-e", "trace=poll,ppoll", "-o", strace_out] + cmd
    proc = subprocess.Popen(cmd, cwd=d, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    pid = proc.pid
    if args.strace:
        time.sleep(0.5)  # the door is strace's child
        kids = open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()
        pid = int(kids[0]) if kids else proc.pid

    try:
        if not caller.wait_for(b"Press <"):
            sys.exit("idle_bench: the title screen did not come")
        caller.type(b"\r")
        if not caller.wait_for(b"Command"):
            sys.exit("idle_bench: the main menu did not come")
        time.sleep(0.5)
        while caller.pump(0.1):
            pass

        # Idle at the prompt.
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0, v0 = time.monotonic(), cpu_ticks(pid), voluntary_switches(pid)
        end = t0 + args.seconds
        while time.monotonic() < end:
            caller.pump(min(1.0, end - time.monotonic()))
        t1, c1, v1 = time.monotonic(), cpu_ticks(pid), voluntary_switches(pid)
        idle = t1 - t0

        # Keys the menu does not know: each is echoed and the prompt asks again.
        latencies = []
        for _ in range(args.keys):
            mark = len(caller.received)
            sent = time.monotonic()
            caller.type(b"x")
            deadline = sent + 5.0
            while b"x" not in caller.received[mark:] and time.monotonic() < deadline:
                caller.pump(0.5)
            if b"x" in caller.received[mark:]:
                latencies.append((time.monotonic() - sent) * 1000.0)
            while caller.pump(0.005):
                pass

        caller.type(b"Q")
        caller.wait_for(b"reloads", 10)
    finally:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    print(f"idle at the main menu: {idle:.1f} s")
    print(f"  voluntary context switches: {v1 - v0} ({(v1 - v0) / idle:.2f}/s)")
    print(f"  CPU time: {(c1 - c0) * 1000.0 / hz:.0f} ms ({(c1 - c0) * 100.0 / hz / idle:.3f} %)")
    if args.strace and os.path.exists(strace_out):
        print("  strace -c (whole run):")
        for line in open(strace_out):
            print("    " + line.rstrip())
    if latencies:
        latencies.sort()
        p95 = latencies[int(len(latencies) * 0.95) - 1]
        print(f"key-to-echo over {len(latencies)} keys: median {statistics.median(latencies):.2f} ms,"
              f" p95 {p95:.2f} ms, max {latencies[-1]:.2f} ms")
    print(f"door exit code: {proc.returncode}")
    shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
