#!/usr/bin/env python3
"""Screens on the lines a board hands the door, against cat on the same line.

The real kvarn on a return entry with an ANSI MAINMENU.ANS (as in
door_figures.py), the caller's end read by this script:

  socket    a TCP connection on loopback, and one across two network
            namespaces joined by a veth pair at MTU 1500 (made here, with
            addresses only inside them, and removed at the end; skipped
            when this script may not make them): the door on the socket
            as fd:N, telnet off and on (KVARN_TELNET), and `cat` of the same
            file into the same kind of socket. Throughput on the line, its
            share of cat's (pair by pair), CPU per MB;
  sizes     small screens (one slice, a few, a hundred KB) on each line: the
            time from the ANSI answer to the screen's last byte, against
            cat's from its start to the last byte; a stall of the line (a
            send held back for an acknowledgement) shows as tens of ms;
  charset   the same screen to a UTF-8 caller (KVARN_CHARSET=utf8) and to a
            CP437 one on a pseudo-terminal: CPU per MB of the source (the
            door's bytes before they are encoded), and the ratio.

Usage: bench/line_figures.py [--kvarn build-release/kvarn] [--runs 5]
       [--screens 1,10] [--json out.json]
"""

import argparse
import ctypes
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import door_figures as df  # noqa: E402

SMALL_SIZES = (3000, 20000, 200000)  # bytes of the small screens


# ---- lines

def loopback_pair():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    listener.close()
    return client, server


class Veth:
    """Two network namespaces joined by a veth pair; the door's end of each
    connection is made in one, the caller's in the other."""
    CLONE_NEWNET = 0x40000000

    def __init__(self, mtu=1500):
        tag = str(os.getpid())
        self.names = ("kvbench%sa" % tag, "kvbench%sb" % tag)
        self.addrs = ("10.231.%d.1" % (os.getpid() % 250), "10.231.%d.2" % (os.getpid() % 250))
        self.libc = ctypes.CDLL(None, use_errno=True)
        ends = ("kvb%sa" % tag, "kvb%sb" % tag)
        try:
            for ns in self.names:
                self.ip("netns", "add", ns)
            self.ip("link", "add", ends[0], "type", "veth", "peer", "name", ends[1])
            for ns, end, addr in zip(self.names, ends, self.addrs):
                self.ip("link", "set", end, "netns", ns)
                self.ip("-n", ns, "link", "set", end, "mtu", str(mtu), "up")
                self.ip("-n", ns, "addr", "add", addr + "/30", "dev", end)
        except (OSError, subprocess.CalledProcessError):
            self.close()
            raise

    @staticmethod
    def ip(*args):
        subprocess.run(["ip"] + list(args), check=True, capture_output=True)

    def socket_in(self, ns):
        home = os.open("/proc/self/ns/net", os.O_RDONLY)
        there = os.open("/var/run/netns/" + ns, os.O_RDONLY)
        try:
            if self.libc.setns(there, self.CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            return socket.socket()  # a socket stays in the namespace it was made in
        finally:
            self.libc.setns(home, self.CLONE_NEWNET)
            os.close(home)
            os.close(there)

    def pair(self):
        listener = self.socket_in(self.names[0])
        listener.bind((self.addrs[0], 0))
        listener.listen(1)
        client = self.socket_in(self.names[1])
        client.connect((self.addrs[0], listener.getsockname()[1]))
        server, _ = listener.accept()
        listener.close()
        return client, server

    def close(self):
        for ns in self.names:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


class SocketCaller(df.Caller):
    """The caller's end of a TCP connection; the door gets the other end as
    fd:N and this script closes its copy once the door has it."""

    def __init__(self, make_pair):
        self.client, self.server = make_pair()
        self.master = self.client.fileno()
        self.slave = -1
        self.door_fds = (self.server.fileno(),)
        self.device = "fd:%d" % self.server.fileno()
        self.console = None
        self.received = bytearray()
        self.last_arrival = None
        self.answer_s = 0.0
        self.answered_at = None

    def door_started(self):
        self.server.close()

    def close(self):
        self.client.close()
        self.server.close()


def cat_socket(path, make_pair):
    """cat of the file into the door's end of a connection: the rate, cat's
    CPU seconds and the ms from its start to the last byte."""
    client, server = make_pair()
    rate = df.LineRate()
    t0 = df.now()
    proc = subprocess.Popen(["cat", path], stdin=subprocess.DEVNULL, stdout=server.fileno(),
                            stderr=subprocess.DEVNULL)
    server.close()
    try:
        while True:
            data = os.read(client.fileno(), 1 << 20)
            if not data:
                break
            rate.arrived(len(data), df.now())
        _, _, usage = os.wait4(proc.pid, 0)
    finally:
        client.close()
    if rate.bytes != os.path.getsize(path):
        raise RuntimeError(f"cat delivered {rate.bytes} bytes")
    return rate, usage.ru_utime + usage.ru_stime, (rate.last_t - t0) * 1e3


def cat_pty_ms(path):
    master, slave = df.pty.openpty()
    df.tty.setraw(slave)
    size = os.path.getsize(path)
    got, t0, last = 0, df.now(), None
    proc = subprocess.Popen(["cat", path], stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.DEVNULL)
    try:
        while got < size:
            r, _, _ = df.select.select([master], [], [], 5.0)
            if not r:
                break
            got += len(os.read(master, 1 << 20))
            last = df.now()
        proc.wait()
    finally:
        os.close(master)
        os.close(slave)
    return (last - t0) * 1e3


def joined_files(path, work):
    """The screen's bytes as the door sends them (line ends dropped), as
    CP437 and as UTF-8: what cat sends for the floor of the two callers."""
    cp437, utf8 = os.path.join(work, "joined-cp437"), os.path.join(work, "joined-utf8")
    with open(path, "rb") as f, open(cp437, "wb") as a, open(utf8, "wb") as b:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            chunk = chunk.replace(b"\r", b"").replace(b"\n", b"")
            a.write(chunk)
            b.write(chunk.decode("cp437").encode("utf-8"))
    return cp437, utf8


def utf8_bytes(path):
    """What the screen makes on a UTF-8 caller's line (its bytes are ASCII
    and CP437 blocks, none of them a control glyph)."""
    n = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            chunk = chunk.replace(b"\r", b"").replace(b"\n", b"")
            n += len(chunk.decode("cp437").encode("utf-8"))
    return n + 1


# ---- the runs

def socket_figures(kvarn, lines, sizes_mb, runs, work):
    """Per line and size: cat, the door with telnet off and on, interleaved."""
    per = {}
    for line, make_pair in lines:
        for mb in sizes_mb:
            path = os.path.join(work, f"screen-{mb}.ans")
            df.ansi_screen(path, int(mb * 1e6))
            mb_file = os.path.getsize(path) / 1e6
            print(f"line_figures: {df.fmt(mb)} MB screen on {line}, {runs} runs", file=sys.stderr)
            for _ in range(runs):
                rate, cpu, _ = cat_socket(path, make_pair)
                cat = {"mb_per_s": rate.mb_per_s(), "cpu_ms_per_mb": cpu * 1e3 / mb_file}
                per.setdefault((line, mb, "cat"), []).append(cat)
                for telnet in ("no", "yes"):
                    r = df.door_screen(kvarn, path, False, caller=SocketCaller(make_pair),
                                       settings={"KVARN_TELNET": telnet})
                    if r.get("mb_per_s") and cat["mb_per_s"]:
                        r["share_of_cat"] = r["mb_per_s"] / cat["mb_per_s"]
                    per.setdefault((line, mb, "telnet " + telnet), []).append(r)
            os.unlink(path)
    return per


def size_figures(kvarn, lines, runs, work):
    """Small screens: ms from the answer to the last byte, the door on each
    line against cat's start to last byte."""
    per = {}
    for size in SMALL_SIZES:
        path = os.path.join(work, f"small-{size}.ans")
        df.ansi_screen(path, size)
        for _ in range(runs):
            per.setdefault(("pty", size, "cat"), []).append({"ms": cat_pty_ms(path)})
            r = df.door_screen(kvarn, path, False)
            per.setdefault(("pty", size, "kvarn"), []).append({"ms": r["screen_ms"],
                                                                "whole": r["whole"]})
            for line, make_pair in lines:
                _, _, ms = cat_socket(path, make_pair)
                per.setdefault((line, size, "cat"), []).append({"ms": ms})
                r = df.door_screen(kvarn, path, False, caller=SocketCaller(make_pair),
                                   settings={"KVARN_TELNET": "yes"})
                per.setdefault((line, size, "kvarn"), []).append({"ms": r["screen_ms"],
                                                                   "whole": r["whole"]})
        os.unlink(path)
    return per


def charset_figures(kvarn, sizes_mb, runs, work):
    """CPU per source MB of the door on a pty, CP437 and UTF-8 interleaved."""
    per = {}
    for mb in sizes_mb:
        path = os.path.join(work, f"charset-{mb}.ans")
        df.ansi_screen(path, int(mb * 1e6))
        source = df.shown_bytes(path)
        utf8 = utf8_bytes(path)
        print(f"line_figures: {df.fmt(mb)} MB screen, CP437 and UTF-8, {runs} runs",
              file=sys.stderr)
        cp437_file, utf8_file = joined_files(path, work)
        empty = os.path.join(work, "empty")
        open(empty, "wb").close()
        for _ in range(runs):
            row = {}
            _, start = df.cat_run(empty)
            for cs, f in (("cp437", cp437_file), ("utf8", utf8_file)):
                _, cpu = df.cat_run(f)
                row["cat " + cs] = {"cpu_ms_per_source_mb": max(0.0, cpu - start) * 1e3
                                    / (source / 1e6)}
                per.setdefault((mb, "cat " + cs), []).append(row["cat " + cs])
            row["cat utf8"]["ratio"] = (row["cat utf8"]["cpu_ms_per_source_mb"]
                                        / max(1e-9, row["cat cp437"]["cpu_ms_per_source_mb"]))
            for cs, expect in (("cp437", source), ("utf8", utf8)):
                r = df.door_screen(kvarn, path, False, settings={"KVARN_CHARSET": cs},
                                   expect=expect)
                r["cpu_ms_per_source_mb"] = r["cpu_s"] * 1e3 / (source / 1e6)
                row[cs] = r
                per.setdefault((mb, cs), []).append(r)
            row["utf8"]["ratio"] = (row["utf8"]["cpu_ms_per_source_mb"]
                                    / row["cp437"]["cpu_ms_per_source_mb"])
        for f in (path, cp437_file, utf8_file):
            os.unlink(f)
    return per


# ---- report

def med(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else None


def cell(v, scale=1.0):
    return "n/a" if v is None else df.fmt(v * scale)


def verdict(oks):
    return "" if not oks else ("met" if all(oks) else "**missed**")


def socket_table(per, line_names, sizes):
    head = "| figure | " + " | ".join(f"{df.fmt(mb)} MB" for mb in sizes) + " | unit | floor | target | |"
    out = [head, "|---|" + "---:|" * len(sizes) + "---|---|---|---|"]
    for line in line_names:
        for who in ("telnet no", "telnet yes"):
            label = f"{line}: kvarn, telnet {'off' if who == 'telnet no' else 'on'}"
            out.append(f"| {label}: throughput | "
                       + " | ".join(cell(med(per.get((line, mb, who), []), "mb_per_s"))
                                    for mb in sizes) + " | MB/s | | | |")
            shares = [med(per.get((line, mb, who), []), "share_of_cat") for mb in sizes]
            judged = [s is not None and s >= 0.5 for mb, s in zip(sizes, shares) if mb == 10] \
                if line == "loopback" else []
            out.append(f"| {label}: share of cat's throughput (run by run) | "
                       + " | ".join(cell(s) for s in shares)
                       + f" | ratio | cat, same line | {'>= 0.5 (10 MB)' if judged else ''} | "
                       + f"{verdict(judged)} |")
            out.append(f"| {label}: CPU per MB | "
                       + " | ".join(cell(med(per.get((line, mb, who), []), "cpu_ms_per_mb"))
                                    for mb in sizes) + " | ms/MB | | | |")
            whole = all(r.get("whole") for mb in sizes for r in per.get((line, mb, who), []))
            out.append(f"| {label}: the whole screen, then the menu | "
                       + " | ".join("yes" if whole else "**no**" for _ in sizes) + " | | | | |")
        out.append(f"| {line}: cat into the same socket: throughput | "
                   + " | ".join(cell(med(per.get((line, mb, "cat"), []), "mb_per_s"))
                                for mb in sizes) + " | MB/s | | | |")
        out.append(f"| {line}: cat: CPU per MB | "
                   + " | ".join(cell(med(per.get((line, mb, "cat"), []), "cpu_ms_per_mb"))
                                for mb in sizes) + " | ms/MB | | | |")
    return "\n".join(out)


def size_table(per, line_names):
    head = "| line | " + " | ".join(f"{s // 1000} kB" for s in SMALL_SIZES) + " | unit | floor | |"
    out = [head, "|---|" + "---:|" * len(SMALL_SIZES) + "---|---|---|"]
    for line in ["pty"] + line_names:
        door = [med(per.get((line, s, "kvarn"), []), "ms") for s in SMALL_SIZES]
        cat = [med(per.get((line, s, "cat"), []), "ms") for s in SMALL_SIZES]
        what = "telnet on" if line != "pty" else "CP437"
        out.append(f"| {line}: kvarn ({what}), answer to the screen's last byte | "
                   + " | ".join(cell(v) for v in door) + " | ms | | |")
        out.append(f"| {line}: cat, start to the last byte | "
                   + " | ".join(cell(v) for v in cat) + " | ms | | |")
        out.append(f"| {line}: kvarn / cat | "
                   + " | ".join(cell(d / c) if d is not None and c else "n/a"
                                for d, c in zip(door, cat)) + " | ratio | cat | |")
    return "\n".join(out)


def charset_table(per, sizes):
    head = "| figure | " + " | ".join(f"{df.fmt(mb)} MB" for mb in sizes) + " | unit | floor | target | |"
    out = [head, "|---|" + "---:|" * len(sizes) + "---|---|---|---|"]
    for cs, label in (("cp437", "CP437 caller"), ("utf8", "UTF-8 caller")):
        out.append(f"| kvarn, {label}: CPU per source MB | "
                   + " | ".join(cell(med(per.get((mb, cs), []), "cpu_ms_per_source_mb"))
                                for mb in sizes) + " | ms/MB | | | |")
    for cs, label in (("cat cp437", "cat of the CP437 bytes"), ("cat utf8", "cat of the UTF-8 bytes")):
        out.append(f"| {label}: CPU per source MB | "
                   + " | ".join(cell(med(per.get((mb, cs), []), "cpu_ms_per_source_mb"))
                                for mb in sizes) + " | ms/MB | | | |")
    ratios = [med(per.get((mb, "utf8"), []), "ratio") for mb in sizes]
    judged = [r is not None and r <= 1.2 for r in ratios]
    out.append("| kvarn, UTF-8 / CP437, CPU per source MB (run by run) | "
               + " | ".join(cell(r) for r in ratios)
               + f" | ratio | CP437 caller | <= 1.2 | {verdict(judged)} |")
    out.append("| cat, UTF-8 / CP437 bytes, CPU per source MB (run by run) | "
               + " | ".join(cell(med(per.get((mb, "cat utf8"), []), "ratio")) for mb in sizes)
               + " | ratio | the same for cat | | |")
    whole = all(r.get("whole") for k, rows in per.items() if not k[1].startswith("cat")
                for r in rows)
    out.append("| the whole screen, then the menu | "
               + " | ".join("yes" if whole else "**no**" for _ in sizes) + " | | | | |")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kvarn", default=os.path.join(df.REPO, "build-release", "kvarn"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--screens", default="1,10", help="sizes of the ANSI screens in MB")
    ap.add_argument("--json", help="write the per-run figures here")
    args = ap.parse_args()
    kvarn = os.path.abspath(args.kvarn)
    sizes = [float(x) for x in args.screens.split(",") if x.strip()]

    lines = [("loopback", loopback_pair)]
    veth = None
    try:
        veth = Veth()
        lines.append(("veth, MTU 1500", veth.pair))
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"line_figures: no network namespaces here ({e}): loopback only", file=sys.stderr)
    names = [n for n, _ in lines]
    work = tempfile.mkdtemp(prefix="kvarn-lines-")
    try:
        sockets = socket_figures(kvarn, lines, sizes, args.runs, work)
        print("line_figures: small screens", file=sys.stderr)
        small = size_figures(kvarn, lines, args.runs, work)
        charsets = charset_figures(kvarn, sizes, args.runs, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if veth:
            veth.close()

    print(f"Screens on a TCP socket, the door on the socket as fd:N, median of {args.runs} runs; "
          "each share is against the cat just before it on the same kind of line:")
    print()
    print(socket_table(sockets, names, sizes))
    print()
    print(f"Small screens, median of {args.runs} runs (a stall of the line shows as tens of ms):")
    print()
    print(size_table(small, names))
    print()
    print(f"A UTF-8 caller against a CP437 one on a pseudo-terminal, no console, median of "
          f"{args.runs} runs:")
    print()
    print(charset_table(charsets, sizes))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"sockets": {f"{k[0]} {df.fmt(k[1])} MB {k[2]}": v for k, v in sockets.items()},
                       "small": {f"{k[0]} {k[1]} {k[2]}": v for k, v in small.items()},
                       "charsets": {f"{df.fmt(k[0])} MB {k[1]}": v for k, v in charsets.items()}},
                      f, indent=1)


if __name__ == "__main__":
    main()
