#!/usr/bin/env python3
"""A caller for the retrieval programs' end-to-end tests: runs a program of
the visit (kvarn, or kvtape as a module) on a line it owns, a pseudo-terminal
or a telnet connection over loopback, and plays a script of steps on the
caller's side, receiving files with Debian's rz, sb or rx.

  caller_rig.py --line pty|telnet --dir DOORDIR --script STEPS.json
                [--env NAME=VALUE]... -- PROGRAM ARGS...

Steps (a JSON list of objects, in order):
  {"wait": "TEXT"}            the caller's screen text (escapes taken out)
                              holds TEXT after this step's start
  {"type": "KEYS"}            the caller types
  {"receive": "DIR", "with": "rz"}  runs rz (or rb, rx FILE) in DIR on the
                              caller's side of the line until it ends
  {"hangup_after": N}         inside a receive: the line drops after N bytes
  {"cancel_after": N}         inside a receive: after N bytes rz is stopped
                              and the caller sends eight Ctrl-X
  {"hangup": true}            the line drops now
  {"exit": true}              waits for the program to end
Each wait, receive and exit gives up after 60 seconds (RIG_TIMEOUT). On
stdout: "ok 1 code N" (0 when a wait failed; N the program's exit code),
"step {...}" for each step as JSON, "output \"...\"" (the program's stdout
and stderr), then "screen" and the caller's text, escapes taken out, to the
end.
"""
import argparse
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

TIMEOUT = float(os.environ.get("RIG_TIMEOUT", "60"))
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, SGA = 0, 3
ESC_RE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b.")


class PtyLine:
    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)
        self.child_fds = {}
        self.env = {"KVARN_COM1": self.device}

    def started(self):
        # The slave stays open here too: the door opens it by name, and a
        # pseudo-terminal whose slave nobody holds reads as gone.
        pass

    def fileno(self):
        return self.master

    def read(self):
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return None  # the slave side is closed: the door is gone
        return data if data else None

    def write(self, data):
        view = memoryview(data)
        while view:
            _, w, _ = select.select([], [self.master], [], TIMEOUT)
            if not w:
                raise RuntimeError("the line takes nothing")
            n = os.write(self.master, view)
            view = view[n:]

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass


class TelnetLine:
    """The caller's end of a raw telnet connection: negotiations answered
    (binary and suppress-go-ahead agreed, the rest refused), IAC IAC as one
    0xFF in, 0xFF doubled out."""

    def __init__(self):
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(1)
        self.sock = socket.create_connection(lsock.getsockname())
        self.door_side, _ = lsock.accept()
        lsock.close()
        self.child_fds = {3: self.door_side.fileno()}
        self.env = {"KVARN_COM1": "fd:3", "KVARN_TELNET": "yes"}
        self.state = 0
        self.cmd = 0
        self.sub = False

    def started(self):
        self.door_side.close()

    def fileno(self):
        return self.sock.fileno()

    def read(self):
        try:
            raw = self.sock.recv(65536)
        except OSError:
            return b""
        out = bytearray()
        answer = bytearray()
        for b in raw:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                elif not self.sub:
                    out.append(b)
            elif self.state == 1:
                if b == IAC:
                    if not self.sub:
                        out.append(IAC)
                    self.state = 0
                elif b in (DO, DONT, WILL, WONT):
                    self.cmd = b
                    self.state = 2
                elif b == SB:
                    self.sub = True
                    self.state = 0
                elif b == SE:
                    self.sub = False
                    self.state = 0
                else:
                    self.state = 0
            else:
                opt = b
                if self.cmd == DO:
                    answer += bytes([IAC, WILL if opt in (BINARY, SGA) else WONT, opt])
                elif self.cmd == WILL:
                    answer += bytes([IAC, DO if opt in (BINARY, SGA) else DONT, opt])
                self.state = 0
        if answer:
            self.sock.sendall(answer)
        if not raw:
            return None  # the connection is gone
        return bytes(out)

    def write(self, data):
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Caller:
    def __init__(self, line):
        self.line = line
        self.received = bytearray()
        self.text = ""
        self.closed = False

    def take(self, data):
        self.received += data
        self.text += ESC_RE.sub(b"", data).decode("cp437")
        self.answer_requests(data)

    def answer_requests(self, data):
        # Every cursor-position request answered alike: an ANSI terminal, CP437.
        for _ in range(data.count(b"\x1b[6n")):
            self.line.write(b"\x1b[1;1R")

    def pump(self, timeout):
        if self.closed:
            time.sleep(timeout)
            return False
        r, _, _ = select.select([self.line], [], [], timeout)
        if not r:
            return True
        data = self.line.read()
        if data is None:
            self.closed = True
            return False
        self.take(data)
        return True

    def wait(self, text, start):
        """The text offset just past `text` found from `start` on, or -1."""
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            i = self.text.find(text, start)
            if i >= 0:
                return i + len(text)
            if not self.pump(0.2):
                break
        i = self.text.find(text, start)
        return i + len(text) if i >= 0 else -1

    def receive(self, directory, program, hangup_after=None, cancel_after=None):
        """rz (or rb, rx) on the caller's side until it ends. What came
        after the last text the script waited for goes to it first."""
        os.makedirs(directory, exist_ok=True)
        argv = {"rz": ["rz", "-b", "-y"], "rb": ["rb", "-b", "-y"]}.get(program)
        if argv is None:
            argv = ["rx", "-b", program.split(":", 1)[1]]
        began = time.monotonic()
        proc = subprocess.Popen(argv, cwd=directory, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                bufsize=0)
        os.set_blocking(proc.stdout.fileno(), False)
        passed = 0
        tail = bytearray()  # the last of what the line brought rz
        end = time.monotonic() + TIMEOUT
        hung = False
        while time.monotonic() < end:
            fds = [proc.stdout]
            if not self.closed:
                fds.append(self.line)
            r, _, _ = select.select(fds, [], [], 0.2)
            if proc.stdout in r:
                data = proc.stdout.read()
                if data:
                    _log("rz>", data)
                    if not self.closed:
                        self.line.write(data)
                elif proc.poll() is not None:
                    break
            if self.line in r and not self.closed:
                data = self.line.read()
                if data is None:
                    self.closed = True
                    continue
                passed += len(data)
                tail = (tail + data)[-65536:]
                _log("<line", data)
                try:
                    proc.stdin.write(data)
                except BrokenPipeError:
                    pass
                if cancel_after is not None and passed >= cancel_after and not hung:
                    proc.kill()
                    self.line.write(b"\x18" * 8)
                    break
                if hangup_after is not None and passed >= hangup_after:
                    self.line.close()
                    self.closed = True
                    hung = True
                    proc.kill()
            if proc.poll() is not None and proc.stdout not in r:
                break
        if proc.poll() is None:
            proc.kill()
        code = proc.wait()
        # What it wrote last (its answer to the sender's end) still goes out.
        try:
            rest = proc.stdout.read()
        except OSError:
            rest = None
        _log("rz> rest", rest or b"")
        if rest and not self.closed:
            self.line.write(rest)
        # The sender's "OO" ends the session: what came after it in the same
        # reads is the door's text again.
        self.mark_after = len(self.text)
        over = tail.rfind(b"OO")
        if over >= 0 and not hung:
            self.take(bytes(tail[over + 2:]))
        return {"receive": directory, "code": code, "bytes": passed, "hung_up": hung,
                "seconds": round(time.monotonic() - began, 4)}


def _log(what, data):
    if os.environ.get("RIG_LOG"):
        with open(os.environ["RIG_LOG"], "a") as f:
            f.write("%.3f %s %d %r\n" % (time.monotonic(), what, len(data), bytes(data[-60:])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--line", choices=["pty", "telnet"], default="pty")
    ap.add_argument("--dir", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("program", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    prog = a.program[1:] if a.program and a.program[0] == "--" else a.program
    steps = json.load(open(a.script))

    line = PtyLine() if a.line == "pty" else TelnetLine()
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVARN_")}
    env.update({"KVARN_CONSOLE": "none"})
    env.update(line.env)
    for kv in a.env:
        k, _, v = kv.partition("=")
        env[k] = v
    fds = line.child_fds

    def setup():
        os.setsid()
        for target, fd in fds.items():
            os.dup2(fd, target)
            os.set_inheritable(target, True)

    proc = subprocess.Popen(prog, cwd=a.dir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=setup, pass_fds=tuple(fds.keys()))
    line.started()
    caller = Caller(line)
    results = []
    mark = 0
    ok = True
    for step in steps:
        if "wait" in step:
            # The next wait looks past what this one found.
            found = caller.wait(step["wait"], mark)
            results.append({"wait": step["wait"], "found": found >= 0})
            if found < 0:
                ok = False
                break
            mark = found
        elif "type" in step:
            line.write(step["type"].encode("cp437"))
            results.append({"typed": step["type"]})
        elif "receive" in step:
            results.append(caller.receive(step["receive"], step.get("with", "rz"),
                                          step.get("hangup_after"), step.get("cancel_after")))
            mark = caller.mark_after
        elif "hangup" in step:
            line.close()
            caller.closed = True
            results.append({"hung_up": True})
        elif "exit" in step:
            end = time.monotonic() + TIMEOUT
            while proc.poll() is None and time.monotonic() < end:
                caller.pump(0.1)
            results.append({"exited": proc.poll() is not None})
    if proc.poll() is None:
        end = time.monotonic() + (TIMEOUT if ok else 1)
        while proc.poll() is None and time.monotonic() < end:
            caller.pump(0.1)
    if proc.poll() is None:
        proc.kill()
    out = proc.stdout.read().decode("utf-8", "replace")
    # Lines a test reads without a JSON parser: the outcome, one line per
    # step, the program's output, then the caller's screen to the end.
    sys.stdout.write("ok %d code %d\n" % (1 if ok else 0, proc.wait()))
    for r in results:
        sys.stdout.write("step %s\n" % json.dumps(r, sort_keys=True))
    sys.stdout.write("output %s\n" % json.dumps(out))
    sys.stdout.write("screen\n" + caller.text)


if __name__ == "__main__":
    sys.exit(main())
