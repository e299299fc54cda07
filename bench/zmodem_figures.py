#!/usr/bin/env python3
"""ZMODEM through the download module against sz run directly on the same
line: a pseudo-terminal whose master side is the caller's rz (through
tests/support/caller_rig.py, the same relay both times; sz alone gets the line raw, as the door makes it). Each run sends one
file of --mb MB of random bytes; the figure is the file's bytes over the
time from rz's start to its end, the median of --runs runs, taken in turn
(module, sz alone, sz relayed) so all see the same machine. sz alone on a
terminal writes slowly (its own tty handling), so a third row gives sz on a
socket pair, as the module runs it, relayed to the same line by socat.

  zmodem_figures.py --kvtape BUILD/kvtape [--runs 5] [--mb 16] [--json FILE]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RIG = os.path.join(HERE, "..", "tests", "support", "caller_rig.py")

DOOR_SYS = ["COM1:", "115200", "8", "1", "115200", "Y", "N", "N", "N", "BENCH CALLER",
            "SPRINGFIELD", "555-555-1212", "555-555-1213", "SECRET", "100", "42",
            "12/20/94", "36000", "600", "GR", "23", "N", "1,2,3", "1", "12/31/99", "17",
            "Z", "5", "7", "0", "9999", "01/01/70", "C:\\PCB\\MAIN\\", "C:\\PCB\\GEN\\",
            "SYSOP", "JD", "00:00", "Y", "Y", "Y", "7", "0", "12/20/94", "00:00", "00:00",
            "99", "0", "100", "200", "Bench caller", "0", "3"]


def rig(door, steps, program, env=()):
    script = os.path.join(door, "steps.json")
    with open(script, "w") as f:
        json.dump(steps, f)
    cmd = [sys.executable, RIG, "--line", "pty", "--dir", door, "--script", script]
    for e in env:
        cmd += ["--env", e]
    out = subprocess.run(cmd + ["--"] + program, capture_output=True, text=True,
                         errors="replace").stdout
    for line in out.splitlines():
        if line.startswith("step ") and '"seconds"' in line:
            r = json.loads(line[5:])
            if r["code"] == 0:
                return r["seconds"]
    raise RuntimeError("no transfer: " + out[-2000:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtape", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mb", type=int, default=16)
    ap.add_argument("--json")
    a = ap.parse_args()
    a.kvtape = os.path.abspath(a.kvtape)
    work = tempfile.mkdtemp(prefix="kvzmodem-")
    try:
        door = os.path.join(work, "door")
        got = os.path.join(work, "got")
        os.makedirs(door)
        data = os.urandom(a.mb << 20)
        with open(os.path.join(door, "BIG.BIN"), "wb") as f:
            f.write(data)
        with open(os.path.join(door, "DOOR.SYS"), "w", newline="") as f:
            f.write("".join(l + "\r\n" for l in DOOR_SYS))
        with open(os.path.join(door, "KVARN.CFG"), "w", newline="") as f:
            f.write(os.path.join(door, "DOOR.SYS") + "\r\nBench BBS\r\nx\r\ny\r\nRES\r\nN\r\n")
        back = os.path.join(work, "back.sh")
        with open(back, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(back, 0o755)
        module, direct, relayed = [], [], []
        for _ in range(a.runs):
            with open(os.path.join(door, "FILES"), "w") as f:
                f.write("BIG.BIN\r\n")
            shutil.rmtree(got, ignore_errors=True)
            module.append(rig(door, [{"wait": "Enter: ZMODEM"}, {"type": "\r"},
                                     {"wait": "Start your download now."},
                                     {"receive": got}],
                              [a.kvtape, "download", "KVARN.CFG"],
                              ["KVARN_DOOR=" + back]))
            assert open(os.path.join(got, "BIG.BIN"), "rb").read() == data
            shutil.rmtree(got, ignore_errors=True)
            direct.append(rig(door, [{"receive": got}],
                              ["sh", "-c", 'stty raw -echo 115200 <"$KVARN_COM1"; '
                               'exec sz -b BIG.BIN <"$KVARN_COM1" >"$KVARN_COM1" 2>/dev/null']))
            assert open(os.path.join(got, "BIG.BIN"), "rb").read() == data
            shutil.rmtree(got, ignore_errors=True)
            relayed.append(rig(door, [{"receive": got}],
                               ["sh", "-c", 'exec socat -b65536 FILE:"$KVARN_COM1",raw,echo=0 '
                                '"EXEC:sz -b BIG.BIN,stderr" 2>/dev/null']))
            assert open(os.path.join(got, "BIG.BIN"), "rb").read() == data
        mb = len(data) / 1e6
        m = statistics.median(mb / s for s in module)
        d = statistics.median(mb / s for s in direct)
        r = statistics.median(mb / s for s in relayed)
        share = statistics.median(dt / mt for mt, dt in zip(module, direct))
        share_relayed = statistics.median(rt / mt for mt, rt in zip(module, relayed))
        rows = [
            ("ZMODEM through MODULE3 (kvtape download)", "%.2f" % m, "MB/s", "-", ""),
            ("ZMODEM: sz run directly on the same line", "%.2f" % d, "MB/s", "-", ""),
            ("ZMODEM: sz on a socket, relayed to the same line by socat", "%.2f" % r, "MB/s",
             "-", ""),
            ("ZMODEM through the module: share of sz alone (run by run)", "%.0f" % (share * 100),
             "%", ">= 90", "met" if share >= 0.9 else "**missed**"),
            ("ZMODEM through the module: share of sz relayed by socat (run by run)",
             "%.0f" % (share_relayed * 100), "%", "-", ""),
        ]
        print("ZMODEM download of %d MB of random bytes on a pseudo-terminal, rz on the "
              "caller's side, median of %d runs:" % (a.mb, a.runs))
        print()
        print("| figure | median | unit | target | |")
        print("|---|---:|---|---|---|")
        for r in rows:
            print("| %s | %s | %s | %s | %s |" % r)
        if a.json:
            with open(a.json, "w") as f:
                json.dump({"module_s": module, "direct_s": direct, "relayed_s": relayed, "mb": a.mb,
                           "share": share}, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
