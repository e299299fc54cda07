#!/usr/bin/env python3
"""Figures of the attached sysop console (kvarn --attach), on the real kvarn.

Three doors at the menu, each on a return entry with its caller on a
pseudo-terminal (as in door_figures.py):

  bare      no sysop console, nobody attached: the idle wake-ups that the
            attach socket must not add to;
  attached  no sysop console, `kvarn --attach` on a pseudo-terminal of its
            own: idle wake-ups of the door while a sysop watches, and the
            sysop's key-to-echo latency (Up written on the client's
            terminal, until the door's answer, the minutes-left field
            drawn again, arrives back on it);
  local     KVARN_CONSOLE on a pseudo-terminal: the same key-to-echo on a
            local console, the figure the attached one is held against.

The idle stretches overlap; keys are timed one at a time, the three kinds
interleaved, so that all meet the same machine at the same moments.

Usage: bench/attach_figures.py [--kvarn build-release/kvarn] [--idle 30] [--keys 300]
"""

import argparse
import fcntl
import os
import struct
import subprocess
import sys
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import door_figures as df  # noqa: E402


class Console:
    """A sysop's terminal: the master side of a pseudo-terminal."""

    def __init__(self):
        self.caller = df.Caller()
        # 80x25: the status lines' row 25 must be on the terminal.
        fcntl.ioctl(self.caller.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))


def start_door(kvarn, console_device=None):
    d = df.Door.__new__(df.Door)
    d.caller = df.Caller()
    d.dir = df.door_dir()
    env = df.door_env(d.caller.device)
    if console_device:
        env.update(KVARN_CONSOLE=console_device, TERM="xterm")
    d.started = df.now()
    d.proc = subprocess.Popen([kvarn, "KVARN.CFG"], cwd=d.dir, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    d.pid = d.proc.pid
    return d


def attach(kvarn, door):
    sysop = Console()
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVARN_")}
    env["TERM"] = "xterm"
    fd = sysop.caller.slave
    sysop.proc = subprocess.Popen([kvarn, "--attach", door.dir], env=env, stdin=fd, stdout=fd,
                                  stderr=fd, start_new_session=True)
    if not sysop.caller.wait_for(b"HOME=Help", 0, 10.0):
        raise RuntimeError("the attached console showed no status line")
    sysop.caller.wait_quiet()
    return sysop


UP = b"\x1b[A"


def sysop_key_ms(console):
    """Writes Up on the sysop's terminal; returns the ms until the door's
    answer (the minutes-left field drawn again) arrives there. A typed
    letter would do as well, but the menu's echo scrolls out of the text
    area after a few keys, where the terminal's own scroll moves it."""
    c = console.caller
    while c.pump(0):
        pass
    mark = len(c.received)
    t0 = df.now()
    os.write(c.master, UP)
    deadline = t0 + 5.0
    while len(c.received) == mark and df.now() < deadline:
        c.pump(deadline - df.now())
    if len(c.received) == mark:
        raise RuntimeError("no answer within 5 s")
    ms = (c.last_arrival - t0) * 1000.0
    c.wait_quiet(0.005, 1.0)
    return ms


def summary(values):
    values = sorted(values)
    return {"p50": df.percentile(values, 50), "p99": df.percentile(values, 99),
            "max": values[-1]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kvarn", default=os.path.join(os.path.dirname(HERE), "build-release", "kvarn"))
    ap.add_argument("--idle", type=float, default=30.0)
    ap.add_argument("--keys", type=int, default=300)
    a = ap.parse_args()
    a.kvarn = os.path.abspath(a.kvarn)

    bare = start_door(a.kvarn)
    watched = start_door(a.kvarn)
    local_console = Console()
    local = start_door(a.kvarn, local_console.caller.device)
    sysop = None
    try:
        for d in (bare, watched, local):
            d.reach_menu()
        sysop = attach(a.kvarn, watched)
        local_console.caller.wait_quiet()

        idle = df.idle_all([bare, watched, local], a.idle)

        samples = {"caller": [], "attached": [], "local": []}
        for _ in range(a.keys):
            samples["caller"].append(df.echo_once(bare))
            samples["attached"].append(sysop_key_ms(sysop))
            samples["local"].append(sysop_key_ms(local_console))
            # The sysop's keys are echoed to those doors' callers too.
            for d in (watched, local):
                while d.caller.pump(0):
                    pass

        print("| door | idle wake-ups per minute | idle CPU s per hour | floor |")
        print("|---|---:|---:|---|")
        for name, fig, floor in zip(("no console, nobody attached", "no console, a sysop attached",
                                     "local console (pty)"), idle,
                                    ("", "nobody attached", "nobody attached")):
            print(f"| {name} | {fig['wakeups_per_min']:.1f} | {fig['cpu_s_per_hour']:.3f} "
                  f"| {floor} |")
        print()
        print(f"| key to what it shows, {a.keys} keys interleaved | p50 ms | p99 ms | max ms "
              "| floor | p50 ratio |")
        print("|---|---:|---:|---:|---|---:|")
        stats = {k: summary(v) for k, v in samples.items()}
        for name, key, floor in (
                ("caller's letter, echoed on the line (reference)", "caller", None),
                ("sysop's Up, attached with kvarn --attach", "attached", "local"),
                ("sysop's Up, on a local console", "local", "caller")):
            s = stats[key]
            ratio = f"{s['p50'] / stats[floor]['p50']:.2f}" if floor else ""
            floor_name = {"local": "the local console", "caller": "the caller's echo",
                          None: ""}[floor]
            print(f"| {name} | {s['p50']:.3f} | {s['p99']:.3f} | {s['max']:.3f} | {floor_name} "
                  f"| {ratio} |")
    finally:
        if sysop:
            os.write(sysop.caller.master, b"\x1d")
            try:
                sysop.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                sysop.proc.kill()
            sysop.caller.close()
        for d in (bare, watched, local):
            d.finish()
        local_console.caller.close()


if __name__ == "__main__":
    main()
