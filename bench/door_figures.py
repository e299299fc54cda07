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
            (schedstat run time) over an idle stretch at the menu prompt, of
            doors without a sysop console and of doors with one on a
            pseudo-terminal (KVARN_CONSOLE), all idling at the same time;
  echo      key-to-echo latency: a key the menu ignores is written on the
            master, and the time until its echo arrives is taken; the menu
            echoes it, ends the one-character line and waits again. Key for
            key in between, the same is timed on kvechofloor, the least a
            program can do to echo, so that the door's figure can be read
            against what this machine costs at that moment;
  syscalls  system calls per key at the menu: strace attached to the idle
            door while keys are typed one at a time (the wait that each key
            ends counts for that key);
  memory    peak resident set (VmHWM) after the idle stretch and after all
            of that;
  screens   an ANSI MAINMENU.ANS of 1 MB and 10 MB (and one run of a large
            one) shown on the return entry, without and with a sysop
            console, and `cat` of the same file to a raw pseudo-terminal:
            throughput on the line, CPU per MB, peak memory.

The idle stretches of all runs overlap (the doors sleep; timing them one
after the other would take runs x idle seconds); starts, keys and screens
are timed one program at a time. Figures are the medians over the runs. They
are reported against targets, and never used as a pass/fail gate.

Usage: bench/door_figures.py [--kvarn build-release/kvarn] [--floor PATH]
       [--runs 5] [--idle 60] [--keys 1000] [--syscall-keys 200]
       [--screens 1,10] [--large 100] [--json out.json]
"""

import argparse
import fcntl
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import struct
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

ANSI_REQUEST = b"\x1b[6n"
ANSI_ANSWER = b"\x1b[24;80R"
QUIET_S = 0.3  # no output for this long: the door has finished drawing
KEY = b"x"     # not a menu letter: echoed, then the line ends


def now():
    return time.perf_counter()


class Console:
    """A sysop console on a pseudo-terminal of 25 x 80, read and thrown away."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.device = os.ttyname(self.slave)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.bytes = 0

    def drain(self):
        try:
            self.bytes += len(os.read(self.master, 65536))
        except OSError:
            pass

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Caller:
    """The master side of the caller's pseudo-terminal, with arrival times."""

    def __init__(self, console=None):
        self.master, self.slave = pty.openpty()  # the slave stays open: no EIO between opens
        self.device = os.ttyname(self.slave)
        self.console = console   # drained whenever the caller's line is waited on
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
        if self.console:
            self.console.close()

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
        fds = [self.master] + ([self.console.master] if self.console else [])
        deadline = now() + max(0.0, timeout)
        while True:
            r, _, _ = select.select(fds, [], [], max(0.0, deadline - now()))
            if self.console and self.console.master in r:
                self.console.drain()
            if self.master in r:
                return self.read_ready()
            if not r or now() >= deadline:
                return b""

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


def door_dir(menu_screen=None):
    d = tempfile.mkdtemp(prefix="kvarn-bench-")
    if menu_screen:
        os.symlink(menu_screen, os.path.join(d, "MAINMENU.ANS"))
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


def door_env(device, console=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVARN_")}
    env.update(KVARN_COM1=device, KVARN_CONSOLE=console.device if console else "none")
    if console:
        env["TERM"] = "xterm"
    return env


class Door:
    """One kvarn process with its caller and directory; with console=True a
    sysop console on a pseudo-terminal of its own."""

    def __init__(self, kvarn, trace_to=None, console=False, menu_screen=None, caller=None,
                 settings=None):
        """caller: the caller's end of another line (line_figures.SocketCaller);
        settings: KVARN_ variables over the usual ones."""
        self.caller = caller or Caller(Console() if console else None)
        self.dir = door_dir(menu_screen)
        cmd = [kvarn, "KVARN.CFG"]
        if trace_to:
            cmd = ["strace", "-qq", "-e", "trace=openat,read,write,writev",
                   "-e", "signal=none", "-o", trace_to] + cmd
        env = door_env(self.caller.device, self.caller.console)
        env.update(settings or {})
        passed = getattr(self.caller, "door_fds", ())
        self.started = now()
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=env, pass_fds=passed,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid
        if passed:
            self.caller.door_started()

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
    polls = [d.caller.master for d in doors] + [
        d.caller.console.master for d in doors if d.caller.console]
    while now() < end:
        r, _, _ = select.select(polls, [], [], min(1.0, max(0.0, end - now())))
        for d in doors:
            if d.caller.master in r:
                d.caller.read_ready()
            if d.caller.console and d.caller.console.master in r:
                d.caller.console.drain()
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
                if "R" in m.group(2):
                    # a cursor-position answer (the ANSI test, the character-
                    # set probe): the draw is what follows the last of them
                    after_answer, calls, nbytes = True, 0, 0
                    continue
                if after_answer:
                    break  # the Q that ended the run
                continue
            m = WRITE_RE.match(line)
            if m and after_answer and m.group(2) == line_fd and int(m.group(3)) > 0:
                calls += 1
                nbytes += int(m.group(3))
    os.unlink(trace)
    if line_fd is None or not after_answer:
        raise RuntimeError("strace did not show the caller's line and the ANSI answer")
    return {"draw_writes": calls, "draw_bytes_traced": nbytes}


SYSCALL_RE = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|\?)(?:\s+(E[A-Z]+))?")
RESUMED_RE = re.compile(r"resuming interrupted (\w+)")


def syscalls_per_key(door, keys):
    """System calls per key at the menu: strace attached to the waiting door,
    keys typed one at a time as in echo_latency. The wait that a key ends
    counts for that key; the wait left open when strace detaches does not."""
    trace = tempfile.mktemp(prefix="kvarn-keys-")
    tracer = subprocess.Popen(["strace", "-qq", "-f", "-e", "signal=none", "-o", trace,
                               "-p", str(door.pid)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = now() + 10.0
    while now() < deadline:
        if status_fields(f"/proc/{door.pid}/status").get("TracerPid", "0") != "0":
            break
        time.sleep(0.01)
    else:
        tracer.kill()
        tracer.wait()
        raise RuntimeError("strace did not attach")
    time.sleep(0.2)  # strace sees the wait the door is in before the first key
    for _ in range(keys):
        echo_once(door)
    time.sleep(0.1)
    tracer.send_signal(signal.SIGINT)  # detaches
    tracer.wait(timeout=10)
    counts, eagain, total, console_writes = {}, 0, 0, 0
    # The sysop console's descriptors: its writes are the picture, apart
    # from the caller's line.
    console_fds = set()
    if door.caller.console:
        for fd in os.listdir(f"/proc/{door.pid}/fd"):
            try:
                if os.readlink(f"/proc/{door.pid}/fd/{fd}") == door.caller.console.device:
                    console_fds.add(fd)
            except OSError:
                pass
    with open(trace, errors="replace") as f:
        for line in f:
            if "<detached ...>" in line or "<unfinished ...>" in line:
                continue
            m = SYSCALL_RE.match(line)
            if not m:
                continue
            name = m.group(1)
            if name == "restart_syscall":
                r = RESUMED_RE.search(line)
                name = r.group(1) if r else name
            counts[name] = counts.get(name, 0) + 1
            total += 1
            if m.group(4) == "EAGAIN":
                eagain += 1
            if name in ("write", "writev") and console_fds and \
                    m.group(2).split(",")[0].strip() in console_fds:
                console_writes += 1
    os.unlink(trace)
    out = {"syscalls_per_key": total / keys, "eagain_per_key": eagain / keys,
           "console_writes_per_key": console_writes / keys}
    for name, n in counts.items():
        out["syscall_" + name + "_per_key"] = n / keys
    return out


# ---- ANSI screens

def ansi_screen(path, size):
    """Writes an ANSI screen of `size` bytes as a drawing program would make
    one: ESC[s on its first line, lines of colour changes and cp437 blocks
    ending in CR LF. A block of lines repeats; nothing in it is a request the
    caller would answer."""
    head = b"\x1b[0m\x1b[2J\x1b[s\r\n"
    block = bytearray()
    for i in range(2000):
        parts = [b"\x1b[%d;3%dm" % (k % 2, (i + k) % 8) + b"\xdb\xb2\xb1\xb0" * 2 + b" %04d " % i
                 for k in range(8)]
        block += b"".join(parts)[:150] + b"\r\n"
    with open(path, "wb") as f:
        f.write(head)
        left = size - len(head)
        while left > 0:
            piece = block[:left]
            f.write(piece)
            left -= len(piece)


def shown_bytes(path):
    """What the door sends of a screen file: the bytes with their line ends dropped, then NUL."""
    n = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            n += len(chunk) - chunk.count(b"\r") - chunk.count(b"\n")
    return n + 1


class LineRate:
    """Arrival times on a master: the rate is taken from the first arrival to
    the last byte counted, less the first arrival's own bytes, so a program's
    start does not count."""

    def __init__(self):
        self.first_t = self.first_n = None
        self.bytes = 0
        self.last_t = None

    def arrived(self, n, t):
        if self.first_t is None:
            self.first_t, self.first_n = t, n
        self.bytes += n
        self.last_t = t

    def mb_per_s(self):
        span = self.last_t - self.first_t
        return (self.bytes - self.first_n) / span / 1e6 if span > 0 else None


def cat_run(path):
    """cat of the file to a raw pseudo-terminal, read here as the door's line
    is; returns the rate and cat's CPU seconds."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    size = os.path.getsize(path)
    rate = LineRate()
    proc = subprocess.Popen(["cat", path], stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = now() + 120.0
        while rate.bytes < size and now() < deadline:
            r, _, _ = select.select([master], [], [], 5.0)
            if not r:
                break
            data = os.read(master, 1 << 20)
            rate.arrived(len(data), now())
        _, _, usage = os.wait4(proc.pid, 0)
    finally:
        os.close(master)
        os.close(slave)
    if rate.bytes != size:
        raise RuntimeError(f"cat delivered {rate.bytes} of {size} bytes")
    return rate, usage.ru_utime + usage.ru_stime


def cat_screen(path, empty):
    """cat's throughput and CPU per MB; the CPU of a cat of an empty file (its
    start and end) is taken off, as the door's figure starts at the ANSI
    answer. Its peak memory is not comparable (a child forked from this
    script starts with the script's pages) and is not taken."""
    rate, cpu = cat_run(path)
    _, cpu0 = cat_run(empty)
    mb = os.path.getsize(path) / 1e6
    return {"mb_per_s": rate.mb_per_s(), "cpu_ms_per_mb": max(0.0, cpu - cpu0) * 1e3 / mb}


def door_screen(kvarn, path, console, caller=None, settings=None, expect=None):
    """The return entry with `path` as MAINMENU.ANS: from the ANSI answer the
    screen's bytes are counted up to its NUL, then the menu must follow.
    `expect`: the bytes the screen makes on the line (default: as shown)."""
    if expect is None:
        expect = shown_bytes(path)
    door = Door(kvarn, console=console, menu_screen=path, caller=caller, settings=settings)
    c = door.caller
    fds = [c.master] + ([c.console.master] if c.console else [])
    rate = LineRate()
    tail = b""
    cpu0 = None
    phase = "ansi"   # -> "screen" (counting up to the NUL) -> "menu"
    deadline = now() + 300.0
    try:
        while now() < deadline:
            r, _, _ = select.select(fds, [], [], 5.0)
            if not r:
                raise RuntimeError(f"the door stalled ({phase}, {rate.bytes} bytes)")
            if c.console and c.console.master in r:
                c.console.drain()
            if c.master not in r:
                continue
            try:
                data = os.read(c.master, 1 << 20)
            except OSError:
                raise RuntimeError(f"the line closed ({phase}, {rate.bytes} bytes)")
            t = now()
            if phase != "menu" and ANSI_REQUEST in (tail + data)[-len(data) - 3:]:
                # The ANSI test, or the character-set probe after it: every
                # request is answered alike (which the door reads as a CP437
                # terminal), and the screen is counted from the last answer.
                cpu0 = cpu_seconds(door.pid)
                os.write(c.master, ANSI_ANSWER)
                answered = now()
                phase, tail, rate = "screen", b"", LineRate()
                continue
            if phase == "ansi":
                tail = (tail + data)[-64:]
                continue
            if phase == "screen":
                tail = data[-3:]
                nul = data.find(b"\0")
                if nul < 0:
                    rate.arrived(len(data), t)
                    continue
                rate.arrived(nul + 1, t)
                phase, tail = "menu", data[nul + 1:]
            else:
                tail = (tail + data)[-4096:]
            if b"Command" in tail:
                break
        else:
            raise RuntimeError(f"no menu after the screen within 300 s ({phase})")
        c.wait_quiet(0.2)
        cpu1 = cpu_seconds(door.pid)
        peak = peak_rss_kb(door.pid) / 1024.0
    finally:
        code = door.finish()
    return {"mb_per_s": rate.mb_per_s(),
            "cpu_ms_per_mb": (cpu1 - cpu0) * 1e3 / (rate.bytes / 1e6),
            "cpu_s": cpu1 - cpu0,
            # from the answer to the screen's last byte: a stall shows here
            "screen_ms": (rate.last_t - answered) * 1e3,
            "peak_mb": peak,
            # what came before the screen is the clear-screen of the menu entry
            "whole": 0 <= rate.bytes - expect < 64 and code == 0}


def screen_figures(kvarn, sizes_mb, runs, large_mb):
    """Per size: runs of cat, the door without and the door with a console,
    interleaved so that each meets the machine in the same state."""
    work = tempfile.mkdtemp(prefix="kvarn-screens-")
    per = {}  # (size label, program) -> list of dicts
    plan = [(mb, runs) for mb in sizes_mb] + ([(large_mb, 1)] if large_mb else [])
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    try:
        for mb, n in plan:
            path = os.path.join(work, f"screen-{mb}.ans")
            ansi_screen(path, int(mb * 1e6))
            print(f"door_figures: {fmt(mb)} MB screen, {n} run(s)", file=sys.stderr)
            for _ in range(n):
                per.setdefault((mb, "cat"), []).append(cat_screen(path, empty))
                per.setdefault((mb, "none"), []).append(door_screen(kvarn, path, False))
                per.setdefault((mb, "console"), []).append(door_screen(kvarn, path, True))
            os.unlink(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    # cat's run just before each door run is its pair: the share of cat's
    # throughput is the median of the pairs, which a load that drifts from
    # run to run moves less than a ratio of medians.
    for (mb, who), rows in per.items():
        if who == "cat":
            continue
        for r, c in zip(rows, per[(mb, "cat")]):
            if r.get("mb_per_s") and c.get("mb_per_s"):
                r["share_of_cat"] = 100.0 * r["mb_per_s"] / c["mb_per_s"]
            if r.get("cpu_ms_per_mb") and c.get("cpu_ms_per_mb"):
                r["cpu_of_cat"] = r["cpu_ms_per_mb"] / c["cpu_ms_per_mb"]
    medians = {}
    for (mb, who), rows in per.items():
        for k in ("mb_per_s", "cpu_ms_per_mb", "peak_mb", "share_of_cat", "cpu_of_cat"):
            values = [r[k] for r in rows if r.get(k) is not None]
            if values:
                medians[(mb, who, k)] = statistics.median(values)
        if who != "cat":
            medians[(mb, who, "whole")] = all(r["whole"] for r in rows)
    return per, medians


# ---- report

TARGETS = [
    # key, figure, unit, target text, test (None: no target)
    ("wakeups_per_min", "Idle at the menu: wake-ups, no console", "per minute", "<= 3",
     lambda v: v <= 3),
    ("console_wakeups_per_min", "Idle at the menu: wake-ups, sysop console", "per minute", "-",
     None),
    ("cpu_s_per_hour", "Idle at the menu: CPU time, no console", "s per hour", "-", None),
    ("console_cpu_s_per_hour", "Idle at the menu: CPU time, sysop console", "s per hour", "-",
     None),
    ("syscalls_per_key", "System calls per key at the menu", "calls", "<= 3", lambda v: v <= 3),
    ("console_syscalls_per_key", "System calls per key at the menu, sysop console", "calls", "-",
     None),
    ("console_line_syscalls_per_key",
     "System calls per key at the menu, sysop console, less the picture's writes", "calls",
     "<= 3", lambda v: v <= 3),
    ("echo_p50_ms", "Key-to-echo latency p50", "ms", "-", None),
    ("echo_p99_ms", "Key-to-echo latency p99", "ms", "< 1", lambda v: v < 1.0),
    ("floor_echo_p50_ms", "Echo floor p50 (kvechofloor, keys interleaved)", "ms", "-", None),
    ("floor_echo_p99_ms", "Echo floor p99 (kvechofloor, keys interleaved)", "ms", "-", None),
    ("start_ms", "Start to menu prompt (return entry)", "ms", "< 50", lambda v: v < 50.0),
    ("draw_writes", "Menu draw: write() calls", "calls", "-", None),
    ("draw_bytes", "Menu draw: bytes to the caller", "bytes", "-", None),
    ("idle_rss_mb", "Peak resident memory idle at the menu, no console", "MB", "<= 4",
     lambda v: v <= 4.0),
    ("console_idle_rss_mb", "Peak resident memory idle at the menu, sysop console", "MB", "-",
     None),
    ("peak_rss_mb", "Peak resident memory after the keys, no console", "MB", "<= 4",
     lambda v: v <= 4.0),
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


def screen_table(sm, idle, sizes, judged):
    """One row per figure, one column per screen size; the throughput target
    is judged on the sizes in `judged` (not the one large run), the memory
    target on 10 MB."""
    def cell(mb, who, key):
        v = sm.get((mb, who, key))
        return "n/a" if v is None else fmt(v)

    def ratio(mb, who):
        return sm.get((mb, who, "share_of_cat"))

    def over_idle(mb, who):
        v, base = sm.get((mb, who, "peak_mb")), idle.get(who)
        return None if v is None or base is None else v - base

    rows = []
    for who, label in (("none", "no console"), ("console", "sysop console")):
        rows.append((f"kvarn, {label}: throughput", [cell(mb, who, "mb_per_s") for mb in sizes],
                     "MB/s", "", None))
        rows.append((f"kvarn, {label}: share of cat's throughput (run by run)",
                     [fmt(round(ratio(mb, who))) if ratio(mb, who) is not None else "n/a"
                      for mb in sizes], "%", ">= 90",
                     [ratio(mb, who) is not None and ratio(mb, who) >= 90 for mb in judged]
                     if who == "none" else None))
    rows.append(("cat to the same pty: throughput", [cell(mb, "cat", "mb_per_s") for mb in sizes],
                 "MB/s", "", None))
    for who, label in (("none", "no console"), ("console", "sysop console"), ("cat", "")):
        name = f"kvarn, {label}: CPU per MB" if who != "cat" else "cat: CPU per MB"
        rows.append((name, [cell(mb, who, "cpu_ms_per_mb") for mb in sizes], "ms/MB", "", None))
    for who, label in (("none", "no console"), ("console", "sysop console")):
        rows.append((f"kvarn, {label}: CPU per MB / cat's (run by run)",
                     [cell(mb, who, "cpu_of_cat") for mb in sizes], "ratio", "<= 1.5",
                     [sm.get((mb, who, "cpu_of_cat")) is not None
                      and sm[(mb, who, "cpu_of_cat")] <= 1.5 for mb in judged]))
    for who, label in (("none", "no console"), ("console", "sysop console")):
        rows.append((f"kvarn, {label}: peak memory (idle {fmt(idle[who]) if who in idle else 'n/a'})",
                     [cell(mb, who, "peak_mb") for mb in sizes], "MB", "", None))
        rows.append((f"kvarn, {label}: peak memory over idle",
                     [fmt(over_idle(mb, who)) if over_idle(mb, who) is not None else "n/a"
                      for mb in sizes], "MB", "<= 1 (10 MB)" if who == "none" else "",
                     [over_idle(mb, who) is not None and over_idle(mb, who) <= 1.0
                      for mb in judged if mb == 10] if who == "none" else None))
    rows.append(("kvarn: the whole screen, then the menu",
                 ["yes" if sm.get((mb, "none", "whole")) and sm.get((mb, "console", "whole"))
                  else "**no**" for mb in sizes], "", "", None))

    head = "| figure | " + " | ".join(f"{fmt(mb)} MB" for mb in sizes) + " | unit | target | |"
    out = [head, "|---|" + "---:|" * len(sizes) + "---|---|---|"]
    for name, cells, unit, target, oks in rows:
        verdict = "" if not oks else ("met" if all(oks) else "**missed**")
        out.append(f"| {name} | " + " | ".join(cells) + f" | {unit} | {target} | {verdict} |")
    return "\n".join(out)


def median_spread(per_run):
    keys = sorted({k for r in per_run for k in r})
    medians, spread = {}, {}
    for k in keys:
        values = [r[k] for r in per_run if isinstance(r.get(k), (int, float))]
        if values:
            medians[k] = statistics.median(values)
            spread[k] = (min(values), max(values))
    return medians, spread


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kvarn", default=os.path.join(REPO, "build-release", "kvarn"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=60.0, help="idle seconds at the menu")
    ap.add_argument("--keys", type=int, default=1000)
    ap.add_argument("--syscall-keys", type=int, default=200, help="keys typed under strace")
    ap.add_argument("--screens", default="1,10", help="sizes of the ANSI screens in MB")
    ap.add_argument("--large", type=float, default=100.0,
                    help="one run of a screen this large in MB (0: none)")
    ap.add_argument("--floor", help="kvechofloor (default: beside kvarn, in bench/)")
    ap.add_argument("--json", help="write the per-run figures and medians here")
    args = ap.parse_args()
    kvarn = os.path.abspath(args.kvarn)
    if not os.access(kvarn, os.X_OK):
        sys.exit(f"door_figures: {kvarn} is not built")
    sizes = [float(x) for x in args.screens.split(",") if x.strip()]
    have_strace = shutil.which("strace") is not None

    per_run = [dict() for _ in range(args.runs)]
    doors, consoles = [], []
    try:
        print(f"door_figures: {args.runs} doors to the menu without and {args.runs} with a "
              "sysop console, one at a time", file=sys.stderr)
        for i in range(args.runs):
            doors.append(Door(kvarn))
            per_run[i].update(doors[-1].reach_menu())
            consoles.append(Door(kvarn, console=True))
            consoles[-1].reach_menu()
        print(f"door_figures: {args.idle:.0f} s idle at the menu", file=sys.stderr)
        for i, r in enumerate(idle_all(doors + consoles, args.idle)):
            if i < args.runs:
                per_run[i].update(r)
            else:
                per_run[i - args.runs].update({"console_" + k: v for k, v in r.items()})
        for i in range(args.runs):
            per_run[i]["idle_rss_mb"] = peak_rss_kb(doors[i].pid) / 1024.0
            per_run[i]["console_idle_rss_mb"] = peak_rss_kb(consoles[i].pid) / 1024.0
            if have_strace and args.syscall_keys > 0:
                per_run[i].update({"console_" + k: v for k, v in
                                   syscalls_per_key(consoles[i], args.syscall_keys).items()})
                per_run[i]["console_line_syscalls_per_key"] = (
                    per_run[i]["console_syscalls_per_key"]
                    - per_run[i]["console_console_writes_per_key"])
            per_run[i]["console_exit_code"] = consoles[i].finish()
        floor = os.path.abspath(
            args.floor or os.path.join(os.path.dirname(kvarn), "bench", "kvechofloor"))
        if not os.access(floor, os.X_OK):
            print(f"door_figures: {floor} not built, no echo floor", file=sys.stderr)
            floor = None
        print(f"door_figures: {args.keys} keys per door"
              + (f", then {args.syscall_keys} under strace" if have_strace else ""),
              file=sys.stderr)
        for i, d in enumerate(doors):
            f = Floor(floor) if floor else None
            try:
                per_run[i].update(echo_latency(d, f, args.keys))
            finally:
                if f:
                    f.finish()
            per_run[i]["peak_rss_mb"] = peak_rss_kb(d.pid) / 1024.0
            if have_strace and args.syscall_keys > 0:
                per_run[i].update(syscalls_per_key(d, args.syscall_keys))
            per_run[i]["exit_code"] = d.finish()
    finally:
        for d in doors + consoles:
            if d.proc.poll() is None:
                d.proc.kill()
                d.finish()

    if have_strace:
        print("door_figures: traced menu draws", file=sys.stderr)
        for i in range(args.runs):
            per_run[i].update(traced_draw(kvarn))
    else:
        print("door_figures: strace not found, write() calls and system calls per key "
              "not counted", file=sys.stderr)

    medians, spread = median_spread(per_run)
    screen_runs, sm = screen_figures(kvarn, sizes, args.runs, args.large)
    idle = {"none": medians.get("idle_rss_mb"), "console": medians.get("console_idle_rss_mb")}
    idle = {k: v for k, v in idle.items() if v is not None}
    columns = sizes + ([args.large] if args.large else [])

    load = os.getloadavg()
    print(f"Whole-process figures, median of {args.runs} runs "
          f"({args.idle:.0f} s idle, {args.keys} keys, {args.syscall_keys} under strace, "
          f"return entry; {os.cpu_count()} CPUs, load average {load[0]:.1f} at the end):")
    print()
    print(table(medians, args.runs, spread))
    notes = []
    if "draw_bytes_traced" in medians and medians["draw_bytes_traced"] != medians.get("draw_bytes"):
        notes.append(f"bytes seen on the master ({fmt(medians['draw_bytes'])}) and written by the "
                     f"door ({fmt(medians['draw_bytes_traced'])}) differ")
    codes = sorted({r.get(k) for r in per_run for k in ("exit_code", "console_exit_code")},
                   key=str)
    if codes != [0]:
        notes.append(f"exit codes after Q: {codes} (0 expected)")
    calls = sorted((k[len("syscall_"):-len("_per_key")], v) for k, v in medians.items()
                   if k.startswith("syscall_") and k.endswith("_per_key"))
    if calls:
        notes.append("system calls per key: " + ", ".join(f"{n} {fmt(v)}" for n, v in calls)
                     + f" ({fmt(medians.get('eagain_per_key', 0))} of them EAGAIN)")
    calls = sorted((k[len("console_syscall_"):-len("_per_key")], v) for k, v in medians.items()
                   if k.startswith("console_syscall_") and k.endswith("_per_key"))
    if calls:
        notes.append("system calls per key with a sysop console: "
                     + ", ".join(f"{n} {fmt(v)}" for n, v in calls)
                     + f"; {fmt(medians.get('console_console_writes_per_key', 0))} of the writes "
                     "are the console's picture (the key's echo on the local screen)")
    notes.append(f"terminal answer time taken off the start: median {medians['answer_ms']:.3f} ms")
    print()
    for n in notes:
        print(f"- {n}")
    print()
    print(f"ANSI screen as MAINMENU.ANS, median of {args.runs} runs"
          + (f" ({fmt(args.large)} MB: one run)" if args.large else "")
          + "; throughput in MB (10^6 bytes) on the line per second, from the first arrival "
          "to the last byte:")
    print()
    print(screen_table(sm, idle, columns, sizes))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": per_run, "medians": medians,
                       "screens": {f"{fmt(mb)} MB {who}": rows
                                   for (mb, who), rows in screen_runs.items()}}, f, indent=1)


if __name__ == "__main__":
    main()
