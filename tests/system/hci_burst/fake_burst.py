#!/usr/bin/env python3
"""vexd under a burst of controller events, on the scripted fake controller's pty: 10,000
vendor events written as fast as the line takes them, with runs of garbage bytes among
them. Every event must reach the stack (BTM logs each vendor event at its debug level),
and the receive path must log a bounded number of lines: one per run of garbage and a
pair per run of failed buffer allocations, never one per byte or per event.
Usage: fake_burst.py BUILD_DIR SOURCE_DIR"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(sys.argv[2], "tests/rig/fake_controller"))
from fake_ctrl import FakeController  # noqa: E402

BUILD = sys.argv[1]
VEXD = os.path.join(BUILD, "adaptation/main/vexd")
EVENTS = 10000
GARBAGE_RUNS = 5           # runs of garbage bytes inside the burst
GARBAGE_LEN = 10000        # bytes per run (none of them an H4 packet type)
VENDOR_LINE = "BTM Event: Vendor Specific event from controller"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("   FAIL: " + what)
    else:
        print("   ok: " + what)
    return ok


class BurstController(FakeController):
    """The fake with whole-packet writes: the burst and the answers to commands share the
    pty, so each write goes out whole under one lock."""

    def __init__(self, snoop):
        self.wlock = threading.Lock()
        super().__init__(snoop)

    def write_all(self, data):
        with self.wlock:
            view = memoryview(data)
            while view:
                n = os.write(self.master, view)
                view = view[n:]

    def send_event(self, code, params):
        pkt = bytes([0x04, code, len(params)]) + params
        with self.lock:
            self.log.append(("evt", code, params, self.speed()))
        self._snoop(3, pkt)
        self.write_all(pkt)


def bounded(cond, secs):
    """Waits for a condition of another process (its log or properties) with a bound."""
    end = time.time() + secs
    while not cond():
        if time.time() >= end:
            return False
        time.sleep(0.05)
    return True


def burst_bytes():
    garbage = bytes([0xFF, 0x00, 0x09, 0x55]) * (GARBAGE_LEN // 4)
    out = bytearray()
    for i in range(EVENTS):
        if i % (EVENTS // GARBAGE_RUNS) == EVENTS // (2 * GARBAGE_RUNS):
            out += garbage
        out += bytes([0x04, 0xFF, 3, 0x7A]) + struct.pack("<H", i)
    return bytes(out)


def main():
    root = tempfile.mkdtemp(prefix="vex-burst-")
    for d in ("dev/__properties__", "sys/power", "system/bin"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for f in ("sys/power/wake_lock", "sys/power/wake_unlock", "dev/bthid"):
        open(os.path.join(root, f), "w").close()
    props = {"ril.bt_macaddr": "00:11:22:33:44:55", "service.zelk.bt.TRC_BTAPP": "2",
             "service.zelk.bt.TRC_BTM": "5"}
    for k, v in props.items():
        with open(os.path.join(root, "dev/__properties__", k), "w") as fh:
            fh.write(v)
    logf = os.path.join(root, "log")

    def log():
        try:
            return open(logf, errors="replace").read()
        except OSError:
            return ""

    def prop(k):
        try:
            return open(os.path.join(root, "dev/__properties__", k)).read()
        except OSError:
            return ""

    ctrl = BurstController(os.path.join(root, "fake.btsnoop"))
    env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_LOG=logf, VEXD_KEEP_ROOT="1")
    proc = subprocess.Popen(["unshare", "-n", VEXD, "-hp", ctrl.path], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        print("== bring-up")
        if check(bounded(lambda: prop("service.zelk.bt.srv_active") == "1", 30), "srv_active 1"):
            before = log().count(VENDOR_LINE)
            print("== burst of %d events with %d runs of %d garbage bytes" % (EVENTS, GARBAGE_RUNS, GARBAGE_LEN))
            ctrl.write_all(burst_bytes())
            got = bounded(lambda: log().count(VENDOR_LINE) - before >= EVENTS, 120)
            # The count line of a run of waits comes once the line is quiet again.
            closed = bounded(lambda: log().count("HCIS: Unable to allocate buffer") ==
                             log().count("HCIS: receive buffer free again") and
                             log().count("userial_read_thread(): GKI_getbuf") ==
                             log().count("userial_read_thread(): buffers free again"), 30)
            check(closed, "every run of waits was closed with its count")
            text = log()
            n = text.count(VENDOR_LINE) - before
            check(got and n == EVENTS, "every event reached the stack (%d of %d)" % (n, EVENTS))
            lines = text.splitlines()
            alloc = sum("HCIS: Unable to allocate buffer" in l for l in lines)
            freed = sum("HCIS: receive buffer free again" in l for l in lines)
            junk_first = sum("[hcis] Unknown HCI message type drop this byte" in l for l in lines)
            junk_runs = sum("[hcis] Unknown HCI message types: skipped %d bytes" % GARBAGE_LEN in l for l in lines)
            reader = sum("userial_read_thread()" in l for l in lines)
            print("   allocation failures: %d lines, recoveries: %d, garbage: %d + %d, read thread: %d"
                  % (alloc, freed, junk_first, junk_runs, reader))
            check(junk_first == GARBAGE_RUNS and junk_runs == GARBAGE_RUNS,
                  "one line at the start and one with the count per garbage run")
            # A run of failures lasts until the pool is half free again: the burst gives a
            # few runs at most, whatever the timing.
            check(alloc == freed and alloc <= 10,
                  "each run of failed allocations gives one line and one with its count")
            check(reader % 2 == 0 and reader <= 20, "the read thread logs a pair per run of waits")
            check("HCIS: Invalid length" not in text, "no packet was cut")
        proc.send_signal(signal.SIGTERM)
        try:
            rc = proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = -1
        check(rc == 0, "vexd exits 0 after the burst (got %d)" % rc)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        ctrl.close()
        if failures:
            print("   (tree kept in %s)" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    print("FAILED: %d" % len(failures) if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
