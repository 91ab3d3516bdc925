#!/usr/bin/env python3
"""The stack shell on a pty to the scripted fake controller: a link comes up, the link
enters sniff (Sniff Mode with the requested intervals, Mode Change, user event 2 with
the interval) and leaves it (Exit Sniff Mode, Mode Change, user event 0), and
BTM_ReadPowerMode follows. A missing or late line fails the test.
Usage: fake_sniff.py BUILD_DIR SOURCE_DIR"""

import os
import select
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(sys.argv[2], "tests/rig/fake_controller"))
from fake_ctrl import FakeController  # noqa: E402

SHELL = os.path.join(sys.argv[1], "tests/rig/stack_shell/stack_shell")
PEER = "11:22:33:44:55:66"
PEER_HCI = bytes([0x66, 0x55, 0x44, 0x33, 0x22, 0x11])
HANDLE = 0x0001
PEER_FEATURES = bytes([0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83])
# Commands a controller answers with Command Status; what follows each.
STATUS_ANSWERED = {0x0405, 0x040F, 0x041B, 0x041C, 0x041D, 0x041F, 0x0803, 0x0804}


class LinkController(FakeController):
    """Answers the link commands as a controller does: Command Status, then the event."""

    def _command(self, pkt):
        opcode = struct.unpack("<H", pkt[1:3])[0]
        if opcode not in STATUS_ANSWERED:
            return FakeController._command(self, pkt)
        params = pkt[4:]
        with self.lock:
            self.log.append(("cmd", opcode, params, self.speed()))
        self._snoop(2, pkt)
        self.send_event(0x0F, struct.pack("<BBH", 0, 1, opcode))
        h = struct.pack("<H", HANDLE)
        if opcode == 0x0405:
            self.send_event(0x03, b"\x00" + h + PEER_HCI + b"\x01\x00")
        elif opcode == 0x041B:
            self.send_event(0x0B, b"\x00" + h + PEER_FEATURES)
        elif opcode == 0x041C:  # page 1 of 1: the peer's host supports simple pairing
            self.send_event(0x23, b"\x00" + h + bytes([1, 1, 0x01]) + bytes(7))
        elif opcode == 0x041D:
            self.send_event(0x0C, b"\x00" + h + struct.pack("<BHH", 4, 0x000F, 0x1111))
        elif opcode == 0x041F:
            self.send_event(0x1C, b"\x00" + h + struct.pack("<H", 0x1234))
        elif opcode == 0x0803:
            max_int = struct.unpack("<H", params[2:4])[0]
            self.send_event(0x14, b"\x00" + h + bytes([2]) + struct.pack("<H", max_int))
        elif opcode == 0x0804:
            self.send_event(0x14, b"\x00" + h + bytes([0]) + struct.pack("<H", 0))


class Shell:
    def __init__(self, tty, root):
        env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_LOG=os.path.join(root, "log"))
        self.proc = subprocess.Popen([SHELL, tty], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.buf = b""
        self.lines = []

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=10.0):
        """The first unclaimed line that starts with prefix. Only that line is taken: an
        event the stack prints before a command's own answer stays for a later expect."""
        end = time.time() + timeout
        while True:
            for i, line in enumerate(self.lines):
                if line.startswith(prefix):
                    del self.lines[i]
                    return line
            left = end - time.time()
            if left <= 0:
                return ""
            r, _, _ = select.select([self.proc.stdout], [], [], left)
            if not r:
                continue
            data = os.read(self.proc.stdout.fileno(), 4096)
            if not data:
                return ""
            self.buf += data
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                self.lines.append(line.decode(errors="replace"))

    def close(self):
        try:
            self.send("quit")
            self.proc.wait(3)
        except Exception:
            self.proc.kill()


def sent(ctrl, opcode, timeout=5.0):
    """The parameters of each command with this opcode the fake has seen (waiting for one)."""
    end = time.time() + timeout
    while True:
        got = [p for op, p, _ in ctrl.commands() if op == opcode]
        if got or time.time() > end:
            return got
        time.sleep(0.05)


def main():
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL: " + what)

    root = tempfile.mkdtemp(prefix="btm-fake-")
    ctrl = LinkController(os.path.join(root, "fake.btsnoop"))
    sh = Shell(ctrl.path, root)
    try:
        check(sh.expect("ready") != "", "shell ready")
        sh.send("reset")
        up = sh.expect("device up", 15)
        check("ctrl_acl_types=0x0000" not in up and up != "", "device up: " + up)
        check(sh.expect("reset done") != "", "reset done")
        sh.send("connect " + PEER)
        up = sh.expect("link up")
        check(up == "link up addr=%s role=master" % PEER.upper(), "link up as master: " + up)
        sh.send("sniff %s 800 400 4 1" % PEER)
        check(sh.expect("sniff status") == "sniff status=1", "sniff started")
        sniff = sent(ctrl, 0x0803)
        check(sniff == [struct.pack("<HHHHH", HANDLE, 800, 400, 4, 1)], "Sniff Mode parameters %r" % sniff)
        ev = sh.expect("pm event")
        check(ev == "pm event addr=%s event=5 value=0 hci_status=0x00" % PEER, "pending: " + ev)
        check(sh.expect("pm event") == "pm event addr=%s event=2 value=800 hci_status=0x00" % PEER, "sniff mode")
        sh.send("pmode " + PEER)
        check(sh.expect("pmode") == "pmode status=0 mode=2", "power mode sniff")
        sh.send("active " + PEER)
        check(sh.expect("active status") == "active status=1", "active started")
        check(sent(ctrl, 0x0804) == [struct.pack("<H", HANDLE)], "Exit Sniff Mode sent")
        ev = sh.expect("pm event")
        check(ev == "pm event addr=%s event=5 value=0 hci_status=0x00" % PEER, "pending: " + ev)
        check(sh.expect("pm event") == "pm event addr=%s event=0 value=0 hci_status=0x00" % PEER, "active mode")
        sh.send("pmode " + PEER)
        check(sh.expect("pmode") == "pmode status=0 mode=0", "power mode active")
    finally:
        sh.close()
        ctrl.close()
    print("FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
