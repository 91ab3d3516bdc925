"""A scripted fake controller: an H4 peer on a pty that answers the standard commands
with set values and the chip's vendor commands with status 0, logs every packet to a
btsnoop file, and keeps a slave descriptor of its pty open, so that the daemon's reopen
at a speed change does not hang up the master, and so that it reads the line speed the
daemon set. Per opcode a script can refuse (a status), stay silent, or follow the reply
with an event."""

import os
import select
import struct
import termios
import threading
import time

SPEEDS = {getattr(termios, "B%d" % b): b for b in (
    300, 600, 1200, 2400, 9600, 19200, 57600, 115200, 230400, 460800, 921600, 1000000,
    1500000, 2000000, 3000000, 4000000)}

LOCAL_NAME = b"KXC7700B1"
BD_ADDR_HCI = bytes([0x66, 0x55, 0x44, 0x33, 0x22, 0x11])
FEATURES = bytes([0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83])


def default_reply(opcode):
    """Return parameters (status first) of the Command Complete for opcode."""
    if opcode == 0x0C14:
        return b"\x00" + LOCAL_NAME.ljust(248, b"\x00")
    if opcode == 0x1005:
        return struct.pack("<BHBHH", 0, 1021, 64, 8, 8)
    if opcode == 0x1001:
        return struct.pack("<BBHBHH", 0, 4, 0x1234, 4, 0x000F, 0x5678)
    if opcode == 0x1009:
        return b"\x00" + BD_ADDR_HCI
    if opcode == 0x1003:
        return b"\x00" + FEATURES
    if opcode == 0xFC6E:
        return b"\x00" + bytes(range(1, 9))
    if opcode == 0xFC1D:
        return b"\x00" + bytes(5)
    if opcode == 0xFC79:
        return b"\x00+"
    return b"\x00"


class FakeController:
    def __init__(self, snoop_path):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[0] = attrs[1] = attrs[3] = 0  # raw
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.path = os.ttyname(self.slave)
        self.log = []  # (direction, opcode or event code, params, line speed)
        self.script = {}  # opcode -> dict(status=, silent=, then=bytes of an event)
        self.lock = threading.Lock()
        self.snoop = open(snoop_path, "wb")
        self.snoop.write(b"btsnoop\x00" + struct.pack(">II", 1, 1002))
        self.stop = False
        self.buf = b""
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def speed(self):
        return SPEEDS.get(termios.tcgetattr(self.slave)[5], 0)

    def _snoop(self, flags, h4):
        # Microseconds since year 0, as btsnoop counts them.
        ts = int(time.time() * 1000000) + 0x00DCDDB30F2F8000
        self.snoop.write(struct.pack(">IIIIq", len(h4), len(h4), flags, 0, ts) + h4)
        self.snoop.flush()

    def send_event(self, code, params):
        pkt = bytes([0x04, code, len(params)]) + params
        with self.lock:
            self.log.append(("evt", code, params, self.speed()))
        self._snoop(3, pkt)
        os.write(self.master, pkt)

    def complete(self, opcode, params):
        self.send_event(0x0E, struct.pack("<BH", 1, opcode) + params)

    def run(self):
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.1)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.05)
                continue
            self.buf += data
            self._parse()

    def _parse(self):
        while self.buf:
            t = self.buf[0]
            if t == 0x01:
                if len(self.buf) < 4 or len(self.buf) < 4 + self.buf[3]:
                    return
                n = 4 + self.buf[3]
                pkt, self.buf = self.buf[:n], self.buf[n:]
                self._command(pkt)
            elif t == 0x02:
                if len(self.buf) < 5:
                    return
                n = 5 + struct.unpack("<H", self.buf[3:5])[0]
                if len(self.buf) < n:
                    return
                self._snoop(2, self.buf[:n])
                self.buf = self.buf[n:]
            else:
                self.buf = self.buf[1:]  # out of step: skip a byte

    def _command(self, pkt):
        opcode = struct.unpack("<H", pkt[1:3])[0]
        params = pkt[4:]
        with self.lock:
            self.log.append(("cmd", opcode, params, self.speed()))
        self._snoop(2, pkt)
        step = self.script.get(opcode, {})
        if step.get("silent"):
            return
        if "status" in step:
            self.complete(opcode, bytes([step["status"]]))
        else:
            self.complete(opcode, default_reply(opcode))
        if step.get("then"):
            code, p = step["then"]
            self.send_event(code, p)

    def commands(self):
        with self.lock:
            return [(op, p, s) for d, op, p, s in self.log if d == "cmd"]

    def close(self):
        self.stop = True
        self.thread.join(1)
        self.snoop.close()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
