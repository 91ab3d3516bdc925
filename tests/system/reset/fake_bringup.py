#!/usr/bin/env python3
"""vexd's controller bring-up against the scripted fake controller on a pty: the order
of the commands, their bytes, the line speed at each, and what the daemon sets, for a
table of runs. Each vexd runs in its own network namespace.
Usage: fake_bringup.py BUILD_DIR SOURCE_DIR"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(sys.argv[2], "tests/rig/fake_controller"))
from fake_ctrl import FakeController  # noqa: E402

BUILD = sys.argv[1]
VEXD = os.path.join(BUILD, "adaptation/main/vexd")
NAME = "KXC7700B1"
ADDR = "00:11:22:33:44:55"
REC1 = bytes([0x4C, 0xFC, 10, 0x00, 0x5D, 0x08, 0x00]) + b"abcdef"
REC2 = bytes([0x4C, 0xFC, 6, 0x06, 0x5D, 0x08, 0x00]) + b"gh"
LAUNCH = bytes([0x4E, 0xFC, 4, 0xFF, 0xFF, 0xFF, 0xFF])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("   FAIL: " + what)
    return ok


class Run:
    def __init__(self, args, files, props=None):
        self.root = tempfile.mkdtemp(prefix="vex-fake-")
        for d in ("dev/__properties__", "sys/power", "system/bin"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        for f in ("sys/power/wake_lock", "sys/power/wake_unlock", "dev/bthid"):
            open(os.path.join(self.root, f), "w").close()
        for name, data in files.items():
            with open(os.path.join(self.root, "system/bin", name), "wb") as fh:
                fh.write(data)
        props = dict({"ril.bt_macaddr": ADDR}, **(props or {}))
        for k, v in props.items():
            with open(os.path.join(self.root, "dev/__properties__", k), "w") as fh:
                fh.write(v)
        self.snoop = os.path.join(self.root, "fake.btsnoop")
        self.ctrl = FakeController(self.snoop)
        env = dict(os.environ, PLATFORM_ROOT=self.root, PLATFORM_LOG=os.path.join(self.root, "log"),
                   VEXD_KEEP_ROOT="1")
        self.proc = subprocess.Popen(["unshare", "-n", VEXD, "-hp", self.ctrl.path] + args, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def prop(self, k):
        try:
            return open(os.path.join(self.root, "dev/__properties__", k)).read()
        except OSError:
            return ""

    def log(self):
        try:
            return open(os.path.join(self.root, "log"), errors="replace").read()
        except OSError:
            return ""

    def wait_up(self, secs=20):
        return eventually(lambda: self.prop("service.zelk.bt.srv_active") == "1", secs)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = -1
        self.ctrl.close()
        return rc

    def cleanup(self):
        if not failures:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("   (tree kept in %s)" % self.root)


def eventually(cond, secs=10):
    end = time.time() + secs
    while not cond():
        if time.time() >= end:
            return False
        time.sleep(0.05)
    return True


def quiet(ctrl, secs=0.5, limit=10):
    """Waits until the daemon has sent no command for secs: the vendor reads that follow
    device up may still be on their way when srv_active is set."""
    end = time.time() + limit
    n, since = len(ctrl.commands()), time.time()
    while time.time() < end:
        time.sleep(0.05)
        m = len(ctrl.commands())
        if m != n:
            n, since = m, time.time()
        elif time.time() - since >= secs:
            return


def ops(cmds):
    return [op for op, _, _ in cmds]


def first_hcd(root, prefix):
    for e in os.scandir(os.path.join(root, "system/bin")):  # the directory's own order
        if e.name.startswith(prefix) and e.name.endswith(".hcd"):
            return e.name
    return None


def common_end(r, cmds, what):
    o = ops(cmds)
    seq = [0x1005, 0x0C33, 0x1001, 0x1009, 0xFC6E, 0x1003]
    pos = [o.index(x) if x in o else -1 for x in seq]
    check(-1 not in pos and pos == sorted(pos), what + ": reset sequence to device up, got " +
          " ".join("%04x" % x for x in o))
    rc = r.stop()
    check(rc == 0, what + ": exit status %d" % rc)
    log = r.log()
    check("bBtaDisabled is FALSE" not in log, what + ": shutdown waited")
    check("btm_dev_timeout" not in log, what + ": a reset step timed out")
    for p in ("service.zelk.bt.vexd", "service.zelk.bt.vexd_pid", "service.zelk.bt.srv_active"):
        check(r.prop(p) == "0", what + ": %s reads %r" % (p, r.prop(p)))


def main_run():
    what = "921600 with a matching patch"
    print("== " + what)
    r = Run(["-hb", "921600"], {NAME + "_a.hcd": REC1 + REC2 + LAUNCH, NAME + "_b.hcd": LAUNCH,
                                "other.hcd": LAUNCH})
    check(r.wait_up(), what + ": srv_active 1")
    quiet(r.ctrl)
    cmds = r.ctrl.commands()
    o = ops(cmds)
    first = first_hcd(r.root, NAME)
    print("   wire: " + " ".join("%04x@%d" % (op, sp) for op, _, sp in cmds))
    want = [0x0C03, 0xFC18, 0x0C14, 0xFC2E] + ([0xFC4C, 0xFC4C, 0xFC4E] if first.endswith("_a.hcd") else [0xFC4E]) + \
        [0xFC18, 0xFC01]
    check(o[:len(want)] == want, what + ": bring-up order " + " ".join("%04x" % x for x in o[:len(want)]))
    fc18 = [c for c in cmds if c[0] == 0xFC18]
    check(len(fc18) == 2 and all(c[1] == bytes([0, 0, 0x00, 0x10, 0x0E, 0x00]) for c in fc18),
          what + ": 0xFC18 00 00 00 10 0E 00 twice")
    check(len(fc18) == 2 and all(c[2] == 115200 for c in fc18), what + ": each 0xFC18 sent at 115200")
    after = [cmds[o.index(0x0C14)][2], cmds[o.index(0xFC01)][2]] if 0xFC01 in o else []
    check(after == [921600, 921600], what + ": 921600 after each speed change, got %s" % after)
    if first.endswith("_a.hcd"):
        recs = [c[1] for c in cmds if c[0] == 0xFC4C]
        check(recs == [REC1[3:], REC2[3:]], what + ": the file's records with their bytes")
    bda = [c[1] for c in cmds if c[0] == 0xFC01]
    check(bda == [bytes([0x55, 0x44, 0x33, 0x22, 0x11, 0x00])], what + ": address in HCI order")
    # A Hardware Error after device up: the reset runs again at once, no speed change or patch.
    n = len(cmds)
    r.ctrl.send_event(0x10, b"\x00")
    eventually(lambda: 0x1005 in ops(r.ctrl.commands()[n:]))
    later = ops(r.ctrl.commands()[n:])
    check(later[:2] == [0x0C03, 0x1005] and 0xFC18 not in later and 0xFC2E not in later,
          "hardware error: reset and continue at once, got " + " ".join("%04x" % x for x in later))
    # btmon reads the capture the fake wrote.
    out = subprocess.run(["btmon", "-r", r.snoop], capture_output=True, text=True).stdout
    check("Reset (0x03|0x0003)" in out and "Vendor (0x3f|0x0018)" in out and "Read Local Name" in out,
          "btmon reads the capture")
    common_end(r, r.ctrl.commands(), what)
    r.cleanup()


def table():
    cases = [
        # what, args, files, props, wanted prefix of the bring-up, must-log
        ("4000000: the UART clock first", ["-hb", "4000000"], {}, {},
         [0x0C03, 0xFC45, 0xFC18, 0x0C14], None),
        ("1234: no rate change", ["-hb", "1234"], {}, {}, [0x0C03, 0x0C14, 0xFC01], "Unsupported baud rate: 1234"),
        ("-pf override", ["-hb", "921600", "-pf", "/system/bin/forced.hcd"],
         {NAME + ".hcd": REC1 + LAUNCH, "forced.hcd": LAUNCH}, {},
         [0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4E, 0xFC18, 0xFC01], None),
        ("no matching file: the default", ["-hb", "921600"], {"patchfile.hcd": LAUNCH, "zzz.hcd": REC1}, {},
         [0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4E, 0xFC18, 0xFC01], None),
        ("no file at all", ["-hb", "921600"], {}, {}, [0x0C03, 0xFC18, 0x0C14, 0xFC01], None),
        ("truncated .hcd", ["-hb", "921600"], {NAME + ".hcd": REC1 + b"\x4C\xFC"}, {},
         [0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4C, 0xFC01], "short record header"),
        ("record longer than the file", ["-hb", "921600"], {NAME + ".hcd": REC1 + REC2[:6]}, {},
         [0x0C03, 0xFC18, 0x0C14, 0xFC2E, 0xFC4C, 0xFC01], "record past the end of the file"),
    ]
    for what, args, files, props, want, must in cases:
        print("== " + what)
        r = Run(args, files, props)
        check(r.wait_up(), what + ": srv_active 1")
        cmds = r.ctrl.commands()
        o = ops(cmds)
        check(o[:len(want)] == want, what + ": got " + " ".join("%04x" % x for x in o[:len(want) + 2]))
        if 0xFC4C in want:
            recs = [c[1] for c in cmds if c[0] == 0xFC4C]
            check(recs == [REC1[3:]], what + ": only whole records of the file on the wire")
        if must:
            check(must in r.log(), what + ": log line '%s'" % must)
        if "4000000" in args:
            check(cmds[o.index(0xFC45)][1] == b"\x01", what + ": 0xFC45 {01}")
        common_end(r, cmds, what)
        r.cleanup()


def activation():
    what = "activation switched by property and SIGUSR2"
    print("== " + what)
    r = Run(["-hb", "921600"], {}, {"service.zelk.bt.soft_onoff": "1", "service.zelk.bt.activation": "0"})
    check(r.wait_up(), what + ": srv_active 1")
    log = r.log()
    check("btapp_ag_enable" not in log, what + ": no profile module with activation 0")
    with open(os.path.join(r.root, "dev/__properties__/service.zelk.bt.activation"), "w") as fh:
        fh.write("1")
    r.proc.send_signal(signal.SIGUSR2)
    order = ["btapp_ag_enable", "btapp_opc_init", "btapp_ops_init", "btapp_fts_init", "btapp_av_enable(1)",
             "btapp_bts_init", "btapp_vorpo_init", "BTA_DmSetVisibility(0, 0)"]
    eventually(lambda: all(x in r.log() for x in order))
    log = r.log()
    at = [log.find(x) for x in order]
    check(-1 not in at and at == sorted(at), what + ": ids 5, 6, 7, 8, 18, 26, 38 enabled in order")
    with open(os.path.join(r.root, "dev/__properties__/service.zelk.bt.activation"), "w") as fh:
        fh.write("0")
    r.ctrl.send_event(0xFF, b"\x01\x02")  # a wake-up: a vendor event
    order = ["btapp_ag_disable", "BTA_OpcDisable", "BTA_OpsDisable", "btapp_fts_disable", "btapp_av_enable(0)",
             "BTAPP_disable_bta(): unsupported id: 38"]
    eventually(lambda: all(x in r.log() for x in order))
    log = r.log()
    at = [log.find(x) for x in order]
    check(-1 not in at and at == sorted(at), what + ": disabled in order with the warning for id 38")
    rc = r.stop()
    check(rc == 0, what + ": exit status %d" % rc)
    r.cleanup()


main_run()
table()
activation()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all bring-up runs passed")
