#!/usr/bin/env python3
# Shows how btvirt (bluez-test-tools) crashes when an inquiry ends while its 100 ms
# result timer is due in the same wake-up (docs/btm.md). Two controllers, raw HCI on the
# server socket, no stack; btvirt is stopped (SIGSTOP) across the moment so that its
# wake-up is late, as on a loaded machine. Not run by ctest: it crashes btvirt on purpose.
#   btvirt_inquiry_end.py length   # stopped across the end of a 3.84 s inquiry
#   btvirt_inquiry_end.py cancel   # Inquiry Cancel sent while it is stopped for 150 ms
#   btvirt_inquiry_end.py early    # Inquiry Cancel answered within 20 ms: no crash
# Prints "btvirt crashed (signal 11)" or "btvirt alive"; runs as root (unshare -m).
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time


class Controller:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.buf = b''
        self.events = []

    def fileno(self):
        return self.s.fileno()

    def cmd(self, ogf, ocf, params=b''):
        self.s.sendall(bytes([1]) + struct.pack('<HB', (ogf << 10) | ocf, len(params)) + params)

    def pump(self):
        data = self.s.recv(65536)
        if not data:
            raise EOFError('btvirt closed the connection')
        self.buf += data
        while self.buf:
            kind = self.buf[0]
            if kind == 4 and len(self.buf) >= 3 and len(self.buf) >= 3 + self.buf[2]:
                n = 3 + self.buf[2]
                self.events.append((time.monotonic(), self.buf[1], self.buf[3:n]))
                self.buf = self.buf[n:]
            elif kind == 2 and len(self.buf) >= 5 and len(self.buf) >= 5 + struct.unpack('<H', self.buf[3:5])[0]:
                self.buf = self.buf[5 + struct.unpack('<H', self.buf[3:5])[0]:]
            elif kind in (2, 4):
                break
            else:
                raise ValueError('unexpected packet type %d' % kind)

    def wait(self, pred, others=(), bound=10.0):
        end = time.monotonic() + bound
        while True:
            for i, e in enumerate(self.events):
                if pred(e):
                    return self.events.pop(i)
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self] + list(others), [], [], left)
            for c in ready:
                c.pump()

    def wait_done(self, opcode, others=()):
        def done(e):
            if e[1] == 0x0E:
                return struct.unpack('<H', e[2][1:3])[0] == opcode
            return e[1] == 0x0F and struct.unpack('<H', e[2][2:4])[0] == opcode
        return self.wait(done, others)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else 'length'
    btvirt = subprocess.Popen(['unshare', '-m', 'sh', '-c',
                               'mount -t tmpfs tmpfs /tmp && exec btvirt -s -l0 >/dev/null'])
    path = '/proc/%d/root/tmp/bt-server-bredr' % btvirt.pid
    end = time.monotonic() + 5
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.01)  # a one-off script: btvirt gives no other sign that it serves
    a, b = Controller(path), Controller(path)
    for c in (a, b):
        c.cmd(3, 0x03)  # Reset
        c.wait_done(0x0C03)
    a.cmd(3, 0x1A, b'\x03')  # Write Scan Enable: inquiry and page scan
    a.wait_done(0x0C1A)
    b.cmd(1, 0x01, bytes([0x33, 0x8B, 0x9E, 3, 0]))  # Inquiry, GIAC, 3 x 1.28 s, no limit
    t0 = b.wait_done(0x0401)[0]
    if mode == 'length':
        # The result timer last fired about 3.80 s in; stopped before the length timer
        # (3.84 s) and continued after the result timer's next turn (about 3.90 s).
        while time.monotonic() < t0 + 3.835:
            time.sleep(0.0005)
        os.kill(btvirt.pid, signal.SIGSTOP)
        time.sleep(t0 + 4.1 - time.monotonic())
        os.kill(btvirt.pid, signal.SIGCONT)
        b.wait(lambda e: e[1] == 0x01, [a], 3)  # Inquiry Complete
    else:
        b.wait(lambda e: e[1] in (0x02, 0x22, 0x2F), [a])  # A's result
        os.kill(btvirt.pid, signal.SIGSTOP)
        b.cmd(1, 0x02)  # Inquiry Cancel
        time.sleep(0.15 if mode == 'cancel' else 0.02)
        os.kill(btvirt.pid, signal.SIGCONT)
        b.wait_done(0x0402, [a])
    try:
        rc = btvirt.wait(0.5)
        print('btvirt crashed (signal %d)' % -rc if rc < 0 else 'btvirt ended (%d)' % rc)
    except subprocess.TimeoutExpired:
        print('btvirt alive')
        btvirt.terminate()
        btvirt.wait()


if __name__ == '__main__':
    main()
