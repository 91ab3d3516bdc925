#!/usr/bin/env python3
"""Independent check of the HCI trace decoders and the btsnoop writer.

Plays the frame set (hci_frames.txt) through the HCI trace hooks (frame_play) with text
tracing on
and a capture open, then:
  - capinfos must report a btsnoop file, Bluetooth H4 and one record per frame;
  - btmon -r and tshark -r must mark nothing malformed or invalid;
  - per frame, {direction, opcode or event, completed opcode, status, handle,
    addresses, name, class, secrets} taken from tshark's fields, from btmon's text
    and from our decoded lines must agree (intended differences listed below);
  - keys, PINs and passkeys read zero in both tools and masked in our lines, and
    the real secret bytes occur nowhere in the log or the capture;
  - tracecat on the capture prints the same blocks as the live run.
"""
import os
import re
import subprocess
import sys
import tempfile
from decoders_common import fail  # noqa: E402

KEYS = ["a1 b2 c3 d4 e5 f6 a7 b8 c9 da eb fc 0d 1e 2f 30",
        "5a 6b 7c 8d 9e af b0 c1 d2 e3 f4 05 16 27 38 49"]
PIN = "8642"
PASSKEY_LE = "40 e2 01 00"  # 123456

TSHARK_FIELDS = [
    "frame.number", "hci_h4.direction", "hci_h4.type", "bthci_cmd.opcode", "bthci_evt.code",
    "bthci_evt.opcode", "bthci_evt.status", "bthci_cmd.connection_handle",
    "bthci_evt.connection_handle", "bthci_acl.chandle", "bthci_sco.chandle", "bthci_cmd.bd_addr",
    "bthci_evt.bd_addr", "bthci_cmd.device_name", "bthci_evt.device_name",
    "bthci_evt.remote_name", "btcommon.eir_ad.entry.device_name", "btcommon.cod.class_of_device",
    "bthci_cmd.link_key", "bthci_evt.link_key", "bthci_cmd.pin_code", "bthci_cmd.passkey",
    "bthci_evt.passkey",
]

# Intended differences: (frame selector, tool, field) where a tool shows less.
#  - Our command and event decoders do not show the EIR data of Write Extended
#    Inquiry Response and of the Extended Inquiry Result event (they show it for
#    the completion of Read Extended Inquiry Response).
#  - btmon shows the entries of Write Stored Link Key as a hex dump only (no
#    address or key fields; the dump shows the key bytes as zero).
#  - The completion of a vendor command: btmon knows the chip maker's commands and
#    reads a status; tshark and we show the return bytes raw.
INTENDED = {
    ("evt:0x0e/0xfc4c", "btmon", "status"),
    ("cmd:0x0c52", "ours", "name"),
    ("evt:0x2f", "ours", "name"),
    ("cmd:0x0c11", "btmon", "addrs"),
    ("cmd:0x0c11", "btmon", "secret"),
}

FIELDS = ["dir", "code", "status", "handle", "addrs", "name", "cls", "secret"]


def run(cmd, env=None, check=True):
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       errors="replace")
    if check and p.returncode != 0:
        sys.exit("FAIL: %s exited %d\n%s" % (" ".join(cmd), p.returncode, p.stdout))
    return p.stdout


LOG_PREFIX = re.compile(r"^[VDIWEF]/([^(]*)\(\d+\): (?:\d\d:\d\d:\d\d\.\d\d\d )?")


def decoder_lines(log_text):
    """The decoder's lines of a log, without the log and time prefixes."""
    out = []
    for line in log_text.splitlines():
        m = LOG_PREFIX.match(line)
        if not m:
            continue
        if m.group(1) == "BTSNOOP-DISP":
            continue
        out.append(line[m.end():])
    return out


def blocks(lines):
    """Splits decoder lines into blocks; each block starts after a "--" line and
    ends at the next "--"."""
    res, cur, inside = [], [], False
    for l in lines:
        if l == "--":
            if inside:
                res.append(cur)
                cur, inside = [], False
            else:
                inside = True
            continue
        if inside:
            cur.append(l)
    return res


def empty_rec():
    return {"dir": None, "code": None, "status": None, "handle": None, "addrs": None, "name": None,
            "cls": None, "secret": None}


def ours_record(block):
    r = empty_rec()
    head = block[0]
    field = {}
    fields = []
    for l in block[1:]:
        m = re.match(r"^\s*(.*?) : (.*)$", l)
        if m:
            fields.append((m.group(1).strip(), m.group(2)))
    m = re.match(r"SENT Command to HCI\. Name: .*\(Hex Code: 0x([0-9a-f]{4})", head)
    if m:
        r["dir"], r["code"] = "S", "cmd:0x" + m.group(1)
    m = re.match(r"RCVD Event from HCI\. Name: .*\(Hex Code: 0x([0-9a-f]{2})", head)
    if m:
        r["dir"], r["code"] = "R", "evt:0x" + m.group(1)
    m = re.match(r"(SENT|RCVD) (ACL|SCO) Data (?:to|from) HCI\. Handle: 0x([0-9a-f]{3})", head)
    if m:
        r["dir"] = "S" if m.group(1) == "SENT" else "R"
        r["code"] = m.group(2).lower()
        r["handle"] = int(m.group(3), 16)
    addrs, secret = [], None
    for label, value in fields:
        if label == "Cmd Code":
            r["code"] += "/0x" + value.split()[0][2:]
        elif label == "Status":
            mm = re.search(r"\(0x([0-9a-f]{2})\)$", value) or re.search(r"\(([0-9a-f]{2})\)$", value)
            r["status"] = int(mm.group(1), 16)
        elif ("Handle" in label and "Physical" not in label and r["handle"] is None
              and re.match(r"^\d+ \(0x", value)):
            r["handle"] = int(value.split()[0])
        if re.match(r"^[0-9a-f]{2}(-[0-9a-f]{2}){5}$", value):
            addrs.append(value.replace("-", ":"))
        if label in ("Local Name", "Remote Name"):
            r["name"] = value.rsplit("  (len:", 1)[0]
        if "Class" in label and re.match(r"^[0-9a-f]{2}-[0-9a-f]{2}-[0-9a-f]{2}$", value):
            if r["cls"] is None:
                r["cls"] = int(value.replace("-", ""), 16)
        if re.match(r"^(\*\* )+$", value) and any(
                k in label for k in ("Link Key", "PIN Code", "Numeric Value", "Passkey")):
            secret = "hidden"
    # The name inside EIR data: the text column of the line after "Complete local name".
    for i, l in enumerate(block):
        if l.strip().startswith("Complete local name :") and i + 1 < len(block):
            r["name"] = block[i + 1][-10:].rstrip()
    if addrs:
        r["addrs"] = ",".join(addrs)
    r["secret"] = secret
    return r


def tshark_records(capture, fields_ok):
    cmd = ["tshark", "-r", capture, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a",
           "-E", "aggregator=,"]
    for f in TSHARK_FIELDS:
        cmd += ["-e", f]
    out = run(cmd)
    recs = []
    for line in out.splitlines():
        if "|" not in line:
            continue
        v = dict(zip(TSHARK_FIELDS, line.split("|")))
        r = empty_rec()
        r["dir"] = "S" if v["hci_h4.direction"] == "0x00" else "R"
        t = v["hci_h4.type"]
        if t == "0x01":
            r["code"] = "cmd:" + v["bthci_cmd.opcode"]
        elif t == "0x04":
            r["code"] = "evt:" + v["bthci_evt.code"]
            if v["bthci_evt.opcode"]:
                r["code"] += "/" + v["bthci_evt.opcode"]
        elif t == "0x02":
            r["code"] = "acl"
        elif t == "0x03":
            r["code"] = "sco"
        if v["bthci_evt.status"]:
            r["status"] = int(v["bthci_evt.status"].split(",")[0], 16)
        for h in ("bthci_cmd.connection_handle", "bthci_evt.connection_handle", "bthci_acl.chandle",
                  "bthci_sco.chandle"):
            if v[h]:
                r["handle"] = int(v[h].split(",")[0], 16)
                break
        addrs = [a for a in (v["bthci_cmd.bd_addr"] + "," + v["bthci_evt.bd_addr"]).split(",") if a]
        if addrs:
            r["addrs"] = ",".join(addrs)
        for n in ("bthci_cmd.device_name", "bthci_evt.device_name", "bthci_evt.remote_name",
                  "btcommon.eir_ad.entry.device_name"):
            if v[n]:
                r["name"] = v[n]
        if v["btcommon.cod.class_of_device"]:
            r["cls"] = int(v["btcommon.cod.class_of_device"].split(",")[0], 16)
        keys = [k for k in (v["bthci_cmd.link_key"] + "," + v["bthci_evt.link_key"]).split(",") if k]
        if keys:
            r["secret"] = "hidden" if all(set(k) <= {"0"} for k in keys) else "SHOWN:" + ",".join(keys)
        if "bthci_cmd.pin_code" in fields_ok and r["code"] == "cmd:0x040d":
            r["secret"] = "hidden" if v["bthci_cmd.pin_code"] in ("",) else "SHOWN:" + v["bthci_cmd.pin_code"]
        for p in ("bthci_cmd.passkey", "bthci_evt.passkey"):
            if v[p]:
                r["secret"] = "hidden" if v[p] == "0" else "SHOWN:" + v[p]
        recs.append(r)
    return recs


def btmon_records(capture):
    out = run(["btmon", "-r", capture])
    recs, cur = [], None
    head = re.compile(r"^([<>]) (HCI Command|HCI Event|ACL Data TX|ACL Data RX|SCO Data TX|SCO Data RX): (.*)")
    for line in out.splitlines():
        m = head.match(line)
        if m:
            cur = empty_rec()
            cur["_addrs"] = []
            recs.append(cur)
            cur["dir"] = "S" if m.group(1) == "<" else "R"
            rest = m.group(3)
            if m.group(2) == "HCI Command":
                mm = re.search(r"\(0x([0-9a-f]{2})\|0x([0-9a-f]{4})\)", rest)
                cur["code"] = "cmd:0x%04x" % ((int(mm.group(1), 16) << 10) | int(mm.group(2), 16))
            elif m.group(2) == "HCI Event":
                mm = re.search(r"\(0x([0-9a-f]{2})\) plen", rest)
                cur["code"] = "evt:0x" + mm.group(1)
            else:
                cur["code"] = m.group(2)[:3].lower()
                mm = re.search(r"Handle (\d+)", rest)
                cur["handle"] = int(mm.group(1))
            continue
        if cur is None:
            continue
        s = line.strip()
        mm = re.match(r"^.* \(0x([0-9a-f]{2})\|0x([0-9a-f]{4})\) ncmd \d+$", s)
        if mm and cur["code"] in ("evt:0x0e", "evt:0x0f"):
            cur["code"] += "/0x%04x" % ((int(mm.group(1), 16) << 10) | int(mm.group(2), 16))
        mm = re.match(r"^Status: .*\(0x([0-9a-f]{2})\)$", s)
        if mm and cur["status"] is None:
            cur["status"] = int(mm.group(1), 16)
        mm = re.match(r"^Handle: (\d+)", s)
        if mm and cur["handle"] is None:
            cur["handle"] = int(mm.group(1))
        mm = re.match(r"^Address: ([0-9A-F:]{17})", s)
        if mm:
            cur["_addrs"].append(mm.group(1).lower())
        mm = re.match(r"^Name(?: \(complete\))?: (.*)$", s)
        if mm:
            cur["name"] = mm.group(1)
        mm = re.match(r"^Class: 0x([0-9a-f]{6})$", s)
        if mm and cur["cls"] is None:
            cur["cls"] = int(mm.group(1), 16)
        mm = re.match(r"^(Link key|PIN code|Passkey): ?(.*)$", s)
        if mm:
            val = mm.group(2).strip()
            hidden = val == "" or set(val) <= {"0"}
            cur["secret"] = "hidden" if hidden and cur["secret"] != "SHOWN" else "SHOWN:" + val
    for r in recs:
        if r["_addrs"]:
            r["addrs"] = ",".join(r["_addrs"])
        del r["_addrs"]
    return recs


def main(player, tracecat, frames):

    for tool in ("tshark", "btmon", "capinfos"):
        if subprocess.run(["which", tool], stdout=subprocess.DEVNULL).returncode != 0:
            fail("%s is not installed (scripts/bootstrap installs it)" % tool)

    known = set()
    for line in run(["tshark", "-G", "fields"]).splitlines():
        parts = line.split("\t")
        if len(parts) > 2 and parts[0] == "F":
            known.add(parts[2])
    missing = [f for f in TSHARK_FIELDS if f not in known]
    if missing:
        fail("tshark does not know the fields " + ", ".join(missing))

    nframes = sum(1 for l in open(frames) if re.match(r"^[SR] ", l))
    tmp = tempfile.mkdtemp(prefix="trace-system-")
    root = os.path.join(tmp, "root")
    os.makedirs(os.path.join(root, "mnt", "sdcard"))
    env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_LOG=os.path.join(tmp, "live.log"))
    capture = run(player + [frames], env=env).strip().splitlines()[-1]
    if not capture.startswith(os.path.join(root, "mnt", "sdcard") + "/") or not capture.endswith(".cfa"):
        fail("unexpected capture path " + capture)
    live = open(os.path.join(tmp, "live.log"), errors="replace").read()
    raw = open(capture, "rb").read()

    info = run(["capinfos", capture])
    if not re.search(r"File type:\s+.*btsnoop", info):
        fail("capinfos does not see a btsnoop file:\n" + info)
    if not re.search(r"File encapsulation:\s+Bluetooth H4", info):
        fail("capinfos does not see Bluetooth H4:\n" + info)
    m = re.search(r"Number of packets:\s+(\d+)", info)
    if not m or int(m.group(1)) != nframes:
        fail("capinfos counts %s records, the frame set has %d" % (m and m.group(1), nframes))

    btmon_text = run(["btmon", "-r", capture])
    for bad in ("invalid", "malformed", "Malformed", "Invalid", "too short", "short packet"):
        if bad in btmon_text:
            fail("btmon marks the capture: %s\n%s" % (bad, btmon_text))
    tshark_v = run(["tshark", "-r", capture, "-V"])
    for bad in ("Malformed", "Expert Info (Error", "Expert Info (Warning"):
        if bad in tshark_v:
            fail("tshark marks the capture: " + bad)

    ours = [ours_record(b) for b in blocks(decoder_lines(live))]
    ts = tshark_records(capture, known)
    bm = btmon_records(capture)
    if not (len(ours) == len(ts) == len(bm) == nframes):
        fail("record counts differ: ours %d, tshark %d, btmon %d, frames %d" %
             (len(ours), len(ts), len(bm), nframes))

    problems = []
    for i, (o, t, b) in enumerate(zip(ours, ts, bm), 1):
        sel_full = o["code"]
        sel_base = (o["code"] or "").split("/")[0]
        for f in FIELDS:
            vals = {"ours": o[f], "tshark": t[f], "btmon": b[f]}
            shown = {k: v for k, v in vals.items()
                     if not ((sel_full, k, f) in INTENDED or (sel_base, k, f) in INTENDED)}
            if len(set(map(str, shown.values()))) > 1:
                problems.append("frame %d (%s) %s: %s" % (i, sel_full, f, vals))
        for k, v in (("ours", o["secret"]), ("tshark", t["secret"]), ("btmon", b["secret"])):
            if v and v != "hidden":
                problems.append("frame %d %s shows a secret: %s" % (i, k, v))
    if problems:
        fail("the three readings differ:\n  " + "\n  ".join(problems))

    secrets = sum(1 for o in ours if o["secret"] == "hidden")
    if secrets < 7:  # PIN reply, key reply, key notification, stored keys both ways, passkeys
        fail("only %d frames carry masked secrets" % secrets)

    # The real secret bytes occur nowhere: not in the capture, our log or the tools.
    for key in KEYS:
        kb = bytes.fromhex(key)
        if kb[:4] in raw:
            fail("key bytes in the capture")
        for text, what in ((live, "log"), (btmon_text, "btmon"), (tshark_v, "tshark")):
            for form in (key[:11], key[:11].upper(), key.replace(" ", "")[:8],
                         key.replace(" ", "")[:8].upper()):
                if form in text:
                    fail("key bytes %s in the %s" % (form, what))
    if PIN.encode() in raw or PIN in live or bytes.fromhex(PASSKEY_LE) in raw:
        fail("PIN or passkey in the capture or the log")
    if "123456" in live or PASSKEY_LE in live:
        fail("passkey in the log")

    # tracecat prints the blocks of the live run.
    env_cat = dict(os.environ, PLATFORM_LOG=os.path.join(tmp, "tracecat.log"))
    run([tracecat, capture], env=env_cat)
    cat = decoder_lines(open(os.path.join(tmp, "tracecat.log"), errors="replace").read())
    if cat != decoder_lines(live):
        live_l = decoder_lines(live)
        for j, (x, y) in enumerate(zip(live_l, cat)):
            if x != y:
                fail("tracecat differs from the live run at line %d:\n  live: %s\n  cat:  %s" % (j, x, y))
        fail("tracecat printed %d lines, the live run %d" % (len(cat), len(live_l)))

    # A cut record and a bad header give clear errors and exit statuses.
    cut = os.path.join(tmp, "cut.cfa")
    open(cut, "wb").write(raw[:-3])
    p = subprocess.run([tracecat, cut], env=dict(env_cat, PLATFORM_LOG=os.devnull),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 4 or "cut short" not in p.stderr:
        fail("tracecat on a cut capture: status %d, %s" % (p.returncode, p.stderr))
    bad = os.path.join(tmp, "bad.cfa")
    open(bad, "wb").write(b"btsnoop\0\0\0\0\x01\0\0\x03\xe9")
    p = subprocess.run([tracecat, bad], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 3 or "datalink 1001" not in p.stderr:
        fail("tracecat on datalink 1001: status %d, %s" % (p.returncode, p.stderr))

    print("ok: %d frames; capinfos, btmon and tshark agree with our lines; secrets hidden; "
          "tracecat matches the live run" % nframes)
    subprocess.run(["rm", "-rf", tmp])


