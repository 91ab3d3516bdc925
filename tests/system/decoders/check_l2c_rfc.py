#!/usr/bin/env python3
"""Independent check of the L2CAP, SDP, RFCOMM and OBEX trace decoders.

Builds a frame set, plays it through the trace hooks with frame_play (protocol
trace level 3, a btsnoop capture open), then checks the capture with capinfos,
btmon and tshark and compares, frame by frame, the values that tshark (and, for
L2CAP and SDP, btmon) read from the capture with the values in our log lines.

Then tracecat, run on the capture, must print the blocks of the live run.

Run through decoders_check.py (families l2c_sdp and rfc_obx).

Intended differences between the tools and our lines:
- our SDP lines show one PDU at a time; tshark shows attribute lists reassembled
  over the continuation PDUs, so records are compared only from the full list;
- our RFCOMM lines do not dump UIH user data (SIM PIN, AT+CPIN, logins), so OBEX is
  compared per joined OBEX packet, RFCOMM per frame header;
- btmon has no OBEX decoder; it is used for L2CAP signalling and SDP ids only;
- tshark gives no SDP continuation-length field when it is 0; only non-zero ones are
  compared.
"""
import os
import re
import subprocess
import sys
import tempfile
from decoders_common import be32, fail, hexs, le16, run  # noqa: E402

ACL_SIZE = 64
HANDLE = 0x00B


def be16(v):
    return [v >> 8, v & 0xFF]


# SDP data elements
def de_u8(v): return [0x08, v]
def de_u16(v): return [0x09] + be16(v)
def de_u32(v): return [0x0A] + be32(v)
def de_uuid(v): return [0x19] + be16(v)
def de_text(s): b = list(s.encode()); return [0x25, len(b)] + b
def de_seq(*items):
    body = [x for it in items for x in it]
    return ([0x35, len(body)] if len(body) < 256 else [0x36] + be16(len(body))) + body


class FrameSet:
    def __init__(self):
        self.lines = []
        self.records = 0       # btsnoop records the capture must hold
        self.ident = 0
        self.expect = []       # what tshark must see, per signalling/SDP/RFCOMM/OBEX unit

    def evt(self, b):
        self.lines.append("R evt " + hexs(b))
        self.records += 1

    def l2cap(self, rx, cid, payload):
        self.lines.append("%s l2cap %03x %04x %s" % ("R" if rx else "S", HANDLE, cid, hexs(payload)))
        total = 4 + len(payload)
        self.records += 1 if rx else (total + ACL_SIZE - 1) // ACL_SIZE

    def sig(self, rx, code, data, ident=None):
        if ident is None:
            self.ident = self.ident % 255 + 1
            ident = self.ident
        self.l2cap(rx, 1, [code, ident] + le16(len(data)) + data)
        return ident

    def rfcomm(self, rx, cid, addr, ctrl, credits, info):
        self.lines.append("%s rfcomm %03x %04x %02x %02x %s %s" % (
            "R" if rx else "S", HANDLE, cid, addr, ctrl,
            "-" if credits is None else "%x" % credits, hexs(info)))
        total = 4 + 2 + (1 if len(info) < 128 else 2) + (0 if credits is None else 1) + len(info) + 1
        self.records += 1 if rx else (total + ACL_SIZE - 1) // ACL_SIZE

    def obex(self, rx, cid, dlci, pkt):
        self.lines.append("%s obex %03x %04x %x %s" % ("R" if rx else "S", HANDLE, cid, dlci, hexs(pkt)))
        for off in range(0, len(pkt), 40):
            n = min(40, len(pkt) - off)
            total = 4 + 3 + n + 1
            self.records += 1 if rx else (total + ACL_SIZE - 1) // ACL_SIZE


def connection_complete(fs):
    fs.evt([0x03, 11, 0x00] + le16(HANDLE) + [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00])


def open_channel(fs, psm, local, remote):
    i = fs.sig(0, 0x02, le16(psm) + le16(local))
    fs.sig(1, 0x03, le16(remote) + le16(local) + le16(1) + le16(2), i)
    fs.sig(1, 0x03, le16(remote) + le16(local) + le16(0) + le16(0), i)
    # Configuration both ways.
    i = fs.sig(0, 0x04, le16(remote) + le16(0) + [0x01, 2] + le16(672))
    fs.sig(1, 0x05, le16(local) + le16(0) + le16(0), i)
    i = fs.sig(1, 0x04, le16(local) + le16(0) + [0x01, 2] + le16(1013))
    fs.sig(0, 0x05, le16(remote) + le16(0) + le16(0) + [0x01, 2] + le16(1013), i)


def sdp_pdu(pid, tid, params):
    return [pid] + be16(tid) + be16(len(params)) + params


def scenario_l2c_sdp(fs):
    connection_complete(fs)
    local, remote = 0x0040, 0x0041
    i = fs.sig(0, 0x02, le16(1) + le16(local))
    fs.sig(1, 0x03, le16(remote) + le16(local) + le16(1) + le16(0), i)
    fs.sig(1, 0x03, le16(remote) + le16(local) + le16(0) + le16(0), i)
    # Configuration with every option kind, over two requests (continuation flag).
    qos = [0x00, 0x01] + [x for v in (1000, 200, 3000, 40000, 50000) for x in
                          (v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24)]
    i = fs.sig(0, 0x04, le16(remote) + le16(1) + [0x01, 2] + le16(672) + [0x02, 2] + le16(0xFFFF)
               + [0x03, 22] + qos)
    fs.sig(1, 0x05, le16(local) + le16(1) + le16(0), i)
    fcr = [0x00, 10, 5] + le16(2000) + le16(12000) + le16(1010)
    efs = [0x01, 0x01] + le16(672) + [0x10, 0x27, 0, 0] + [0x20, 0x4e, 0, 0] + [0xff, 0xff, 0xff, 0xff]
    i = fs.sig(0, 0x04, le16(remote) + le16(0) + [0x04, 9] + fcr + [0x05, 1, 0x00] + [0x06, 16] + efs
               + [0x07, 2] + le16(32) + [0x81, 2] + le16(48))
    fs.sig(1, 0x05, le16(local) + le16(0) + le16(0) + [0x05, 1, 0x01], i)
    i = fs.sig(1, 0x04, le16(local) + le16(0) + [0x01, 2] + le16(1013) + [0x02, 2] + le16(0xFFFF))
    fs.sig(0, 0x05, le16(remote) + le16(0) + le16(0) + [0x01, 2] + le16(1013), i)
    # Information exchanges of the three types.
    for t, rsp in ((1, le16(672)), (2, [0xB9, 0x02, 0, 0]), (3, [0x06, 0, 0, 0, 0, 0, 0, 0])):
        i = fs.sig(0, 0x0A, le16(t))
        fs.sig(1, 0x0B, le16(t) + le16(0) + rsp, i)
    # Echo, and rejects of reasons 0-2.
    i = fs.sig(0, 0x08, list(range(10)))
    fs.sig(1, 0x09, list(range(10)), i)
    fs.sig(1, 0x01, le16(0), 0x70)
    fs.sig(1, 0x01, le16(1) + le16(48), 0x71)
    fs.sig(1, 0x01, le16(2) + le16(0x0050) + le16(0x0051), 0x72)

    # SDP as client: search, attributes, search-attribute split over three PDUs, error.
    fs.l2cap(0, remote, sdp_pdu(2, 1, de_seq(de_uuid(0x1002)) + be16(16) + [0]))
    fs.l2cap(1, local, sdp_pdu(3, 1, be16(3) + be16(3) + be32(0x10000) + be32(0x10001) + be32(0x10002) + [0]))
    fs.l2cap(0, remote, sdp_pdu(4, 2, be32(0x10000) + be16(0x200) + de_seq(de_u32(0x0000FFFF)) + [0]))
    serial = de_seq(de_u16(0x0000), de_u32(0x10000), de_u16(0x0001), de_seq(de_uuid(0x1101)),
                    de_u16(0x0004), de_seq(de_seq(de_uuid(0x0100)), de_seq(de_uuid(0x0003), de_u8(2))),
                    de_u16(0x0100), de_text("Serial Port"))
    fs.l2cap(1, local, sdp_pdu(5, 2, be16(len(serial)) + serial + [0]))
    records = de_seq(
        de_seq(de_u16(0x0000), de_u32(0x10001), de_u16(0x0001), de_seq(de_uuid(0x1105)),
               de_u16(0x0004), de_seq(de_seq(de_uuid(0x0100)), de_seq(de_uuid(0x0003), de_u8(9)),
                                      de_seq(de_uuid(0x0008))),
               de_u16(0x0006), de_seq(de_u16(0x656E), de_u16(0x006A), de_u16(0x0100)),
               de_u16(0x0009), de_seq(de_seq(de_uuid(0x1105), de_u16(0x0100)))),
        de_seq(de_u16(0x0000), de_u32(0x10002), de_u16(0x0001), de_seq(de_uuid(0x1124)),
               de_u16(0x0206), de_seq(de_seq(de_u8(0x22), [0x25, 6, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01])),
               de_u16(0x0201), de_u16(0x0111)),
        de_seq(de_u16(0x0000), de_u32(0x10003), de_u16(0x0001), de_seq(de_uuid(0x1200)),
               de_u16(0x0200), de_u16(0x0103), de_u16(0x0201), de_u16(0x000A)),
        de_seq(de_u16(0x0000), de_u32(0x10004), de_u16(0x0001), de_seq(de_uuid(0x110B)),
               de_u16(0x0004), de_seq(de_seq(de_uuid(0x0100), de_u16(0x0019)),
                                      de_seq(de_uuid(0x0019), de_u16(0x0102))),
               de_u16(0x0009), de_seq(de_seq(de_uuid(0x110D), de_u16(0x0102)))))
    req = lambda tid, cont: sdp_pdu(6, tid, de_seq(de_uuid(0x0100)) + be16(0x80) +
                                    de_seq(de_u32(0x0000FFFF)) + [len(cont)] + cont)
    a, b = len(records) // 3, 2 * len(records) // 3
    fs.l2cap(0, remote, req(3, []))
    fs.l2cap(1, local, sdp_pdu(7, 3, be16(a) + records[:a] + [1, 0xA1]))
    fs.l2cap(0, remote, req(4, [0xA1]))
    fs.l2cap(1, local, sdp_pdu(7, 4, be16(b - a) + records[a:b] + [1, 0xA2]))
    fs.l2cap(0, remote, req(5, [0xA2]))
    fs.l2cap(1, local, sdp_pdu(7, 5, be16(len(records) - b) + records[b:] + [0]))
    fs.l2cap(0, remote, sdp_pdu(4, 6, be32(0x20000) + be16(0x200) + de_seq(de_u32(0x0000FFFF)) + [0]))
    fs.l2cap(1, local, sdp_pdu(1, 6, be16(2)))
    # Disconnection.
    i = fs.sig(0, 0x06, le16(remote) + le16(local))
    fs.sig(1, 0x07, le16(remote) + le16(local), i)


def scenario_rfc_obx(fs):
    connection_complete(fs)
    sdp_local, sdp_remote = 0x0040, 0x0041
    open_channel(fs, 1, sdp_local, sdp_remote)

    def record(cls, scn, obex):
        proto = [de_seq(de_uuid(0x0100)), de_seq(de_uuid(0x0003), de_u8(scn))]
        if obex:
            proto.append(de_seq(de_uuid(0x0008)))
        return de_seq(de_u16(0x0001), de_seq(de_uuid(cls)), de_u16(0x0004), de_seq(*proto))
    records = de_seq(record(0x1105, 9, True), record(0x1106, 10, True), record(0x112F, 19, True),
                     record(0x112D, 8, False), record(0x1103, 1, False))
    fs.l2cap(0, sdp_remote, sdp_pdu(6, 1, de_seq(de_uuid(0x0003)) + be16(0x400) +
                                    de_seq(de_u32(0x0000FFFF)) + [0]))
    fs.l2cap(1, sdp_local, sdp_pdu(7, 1, be16(len(records)) + records + [0]))

    rl, rr = 0x0042, 0x0043
    open_channel(fs, 3, rl, rr)
    S = lambda dlci, ctrl, info=(), credits=None: fs.rfcomm(0, rr, dlci << 2 | 3, ctrl, credits, list(info))
    R = lambda dlci, ctrl, info=(), credits=None, cr=1: fs.rfcomm(1, rl, dlci << 2 | (cr << 1) | 1, ctrl,
                                                                  credits, list(info))
    mx = lambda t, v, cr=1: [t << 2 | cr << 1 | 1, len(v) << 1 | 1] + list(v)
    S(0, 0x3F)                                   # SABM
    R(0, 0x73)                                   # UA
    for dlci in (18, 20, 38, 16, 2):
        S(0, 0xEF, mx(0x20, [dlci, 0xF0, 0, 0, 0x7F, 0, 0, 7]))           # PN
        R(0, 0xEF, mx(0x20, [dlci, 0xE0, 0, 0, 0x7F, 0, 0, 7], 0))
        S(dlci, 0x3F)
        R(dlci, 0x73)
        S(0, 0xEF, mx(0x38, [dlci << 2 | 3, 0x8D]))                        # MSC
        R(0, 0xEF, mx(0x38, [dlci << 2 | 3, 0x8D], 0))
    S(0, 0xEF, mx(0x24, [2 << 2 | 3]))                                      # RPN query
    R(0, 0xEF, mx(0x24, [2 << 2 | 3, 0x07, 0x03, 0x00, 0x11, 0x13, 0x00, 0x00], 0))
    S(0, 0xEF, mx(0x24, [2 << 2 | 3, 0x03, 0x0B, 0x03, 0x11, 0x13, 0x7F, 0x3F]))  # RPN set
    S(0, 0xEF, mx(0x14, [2 << 2 | 3, 0x05]))                                # RLS
    S(0, 0xEF, mx(0x08, [0xDE, 0xAD, 0xBE, 0xEF]))                          # TEST
    S(0, 0xEF, mx(0x28, []))                                                # FCON
    S(0, 0xEF, mx(0x18, []))                                                # FCOFF
    R(0, 0xEF, mx(0x04, [0x20 << 2 | 3], 0))                                # NSC
    R(3, 0x1F)                                                              # DM
    # Credits, and the secrets on data channels: a SIM access VERIFY with PIN 4917
    # and AT+CPIN with 8624 on the dial-up channel.
    S(16, 0xFF, [0x05, 0, 0, 0, 0x0B, 0, 0, 0x08, 0xA0, 0x20, 0x00, 0x01, 0x08] + list(b"4917")
      + [0xFF] * 4, credits=7)
    S(2, 0xEF, list(b'AT+CPIN="8624"\r'))
    R(2, 0xFF, list(b"\r\nOK\r\n"), credits=10)

    # Phone book: connect with Target, answer with Who and Connection ID, a Get
    # with APP PARAMS, Body and End-of-Body answers over several frames.
    pbap = [0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66]
    def pkt(code, fields, headers):
        body = list(fields) + [x for h in headers for x in h]
        return [code] + be16(3 + len(body)) + body
    seqh = lambda hid, v: [hid] + be16(3 + len(v)) + list(v)
    cid4 = lambda v: [0xCB] + be32(v)
    fs.obex(0, rr, 38, pkt(0x80, [0x10, 0x00, 0x1F, 0xFE], [seqh(0x46, pbap)]))
    fs.obex(1, rl, 38, pkt(0xA0, [0x10, 0x00, 0x1F, 0xFE], [cid4(1), seqh(0x4A, pbap)]))
    fs.obex(0, rr, 38, pkt(0x83, [], [cid4(1), seqh(0x01, [0x00, 0x74, 0x00, 0x00]),
                                      seqh(0x42, list(b"x-bt/phonebook\0")),
                                      seqh(0x4C, [0x04, 0x02, 0x00, 0x0A, 0x05, 0x02, 0x00, 0x00])]))
    card = list(b"BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nTEL:+4912345\r\nEND:VCARD\r\n")
    fs.obex(1, rl, 38, pkt(0x90, [], [seqh(0x48, card * 2)]))
    fs.obex(0, rr, 38, pkt(0x83, [], [cid4(1)]))
    fs.obex(1, rl, 38, pkt(0xA0, [], [seqh(0x49, card)]))
    fs.obex(0, rr, 38, pkt(0x81, [], [cid4(1)]))
    fs.obex(1, rl, 38, pkt(0xA0, [], []))

    # File transfer: challenged, answered with a digest, then set path, put, abort,
    # disconnect.
    ftp = [0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09]
    nonce = list(range(0x30, 0x40))
    digest = [0xD1, 0x9E, 0x57, 0x00] * 4
    fs.obex(0, rr, 20, pkt(0x80, [0x10, 0x00, 0x1F, 0xFE], [seqh(0x46, ftp)]))
    fs.obex(1, rl, 20, pkt(0xC1, [0x10, 0x00, 0x1F, 0xFE], [seqh(0x4D, [0x00, 16] + nonce + [0x01, 1, 0x01])]))
    fs.obex(0, rr, 20, pkt(0x80, [0x10, 0x00, 0x1F, 0xFE], [seqh(0x46, ftp), seqh(0x4E, [0x00, 16] + digest + [0x02, 16] + nonce)]))
    fs.obex(1, rl, 20, pkt(0xA0, [0x10, 0x00, 0x1F, 0xFE], [cid4(2), seqh(0x4A, ftp)]))
    name = [0x00, 0x64, 0x00, 0x00]
    fs.obex(0, rr, 20, pkt(0x85, [0x02, 0x00], [cid4(2), seqh(0x01, name)]))
    fs.obex(1, rl, 20, pkt(0xA0, [], []))
    fs.obex(0, rr, 20, pkt(0x02, [], [cid4(2), seqh(0x01, name), [0xC3] + be32(100), seqh(0x48, [0x41] * 60)]))
    fs.obex(1, rl, 20, pkt(0x90, [], []))
    fs.obex(0, rr, 20, pkt(0xFF, [], [cid4(2)]))
    fs.obex(1, rl, 20, pkt(0xA0, [], []))
    fs.obex(0, rr, 20, pkt(0x81, [], [cid4(2)]))
    fs.obex(1, rl, 20, pkt(0xA0, [], []))
    S(20, 0x53)                                                             # DISC
    R(20, 0x73)
    return ["4917", "34 39 31 37", "8624", "38 36 32 34", "D1 9E 57", "d1 9e 57"]


def our_lines(log):
    out = []
    for line in open(log, errors="replace"):
        m = re.match(r"^I/\(\d+\): \d\d:\d\d:\d\d\.\d\d\d (.*)$", line.rstrip("\n"))
        if m:
            out.append(m.group(1))
    return out


def ours_l2cap(lines):
    """(direction, code, ident) per signalling command, with its field values."""
    cmds = []
    for l in lines:
        m = re.match(r"L2CAP (SENT|RECV) Command\.  Name: .* \(0x([0-9a-f]{2})\) ID:? 0x([0-9a-f]{2})", l)
        if m:
            cmds.append({"dir": m.group(1), "code": int(m.group(2), 16), "ident": int(m.group(3), 16),
                         "fields": {}, "options": []})
            continue
        if not cmds:
            continue
        m = re.match(r"\s*(PSM|Source CID|Destination CID|Result|InfoType) : (.*)$", l)
        if m and m.group(1) not in cmds[-1]["fields"]:
            v = m.group(2)
            h = re.search(r"\(0x([0-9a-f]+)\)", v)
            if m.group(1) == "InfoType":
                cmds[-1]["fields"]["InfoType"] = {"Connectionless MTU": 1, "Ext Features": 2,
                                                  "Fixed Channels": 3}.get(v, 0)
            else:
                cmds[-1]["fields"][m.group(1)] = int(h.group(1), 16) if h else int(v.split()[0], 16)
        m = re.match(r"\s*Option (\(hint\) )?(MTU|FTO|QoS|FCR|FCS|EFS|EWS) :", l)
        if m:
            t = ["MTU", "FTO", "QoS", "FCR", "FCS", "EFS", "EWS"].index(m.group(2)) + 1
            cmds[-1]["options"].append(t | (0x80 if m.group(1) else 0))
    return cmds


def tshark_fields(cap, fields, filt):
    args = ["tshark", "-r", cap, "-Y", filt, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a"]
    for f in fields:
        args += ["-e", f]
    rows = []
    for line in run(args).splitlines():
        rows.append([c.split(",") if c else [] for c in line.split("|")])
    return rows


def check_fields_exist(names):
    known = set()
    for line in run(["tshark", "-G", "fields"]).splitlines():
        parts = line.split("\t")
        if len(parts) > 2 and parts[0] == "F":
            known.add(parts[2])
    missing = [n for n in names if n not in known]
    if missing:
        fail("tshark has no fields " + ", ".join(missing))


def compare_l2cap(cap, lines, btmon_text):
    names = ["frame.number", "btl2cap.cmd_code", "btl2cap.cmd_ident", "btl2cap.psm", "btl2cap.scid",
             "btl2cap.dcid", "btl2cap.result", "btl2cap.info_type", "btl2cap.option_type"]
    check_fields_exist(names)
    rows = tshark_fields(cap, names, "btl2cap.cid == 1")
    ours = ours_l2cap(lines)
    theirs = []
    for r in rows:
        for i, code in enumerate(r[1]):
            theirs.append({"code": int(code, 0), "ident": int(r[2][i], 0), "row": r})
    if [(c["code"], c["ident"]) for c in ours] != [(c["code"], c["ident"]) for c in theirs]:
        fail("L2CAP commands differ:\n ours %s\n tshark %s" % (
            [(c["code"], c["ident"]) for c in ours], [(c["code"], c["ident"]) for c in theirs]))
    for o, t in zip(ours, theirs):
        r = t["row"]
        first = lambda col: int(r[col][0], 0) if r[col] else None
        want = {"PSM": first(3), "Source CID": first(4), "Destination CID": first(5), "Result": first(6),
                "InfoType": first(7)}
        for k, v in o["fields"].items():
            if v is not None and want.get(k) is not None and want[k] != v:
                fail("L2CAP command 0x%02x ident %d: %s ours %d tshark %d" % (o["code"], o["ident"], k, v, want[k]))
        if o["code"] in (4, 5):
            theirs_opts = sorted(int(x, 0) & 0x7F for x in r[8])
            ours_opts = sorted(x & 0x7F for x in o["options"])
            if theirs_opts != ours_opts:
                fail("L2CAP options differ for ident %d: ours %s tshark %s" % (o["ident"], ours_opts, theirs_opts))
    # btmon's text: every signalling command with its code and identifier.
    bt = [(int(m.group(1), 16), int(m.group(2))) for m in
          re.finditer(r"L2CAP: .*? \(0x([0-9a-f]{2})\) ident (\d+) len", btmon_text)]
    if bt != [(c["code"], c["ident"]) for c in ours]:
        fail("btmon's L2CAP commands differ from ours:\n ours %s\n btmon %s" % (
            [(c["code"], c["ident"]) for c in ours], bt))
    return len(ours)


def compare_sdp(cap, lines, btmon_text):
    names = ["btsdp.pdu", "btsdp.tid", "btsdp.len", "btsdp.data_element.value.uuid_16",
             "btsdp.service_record_handle", "btsdp.continuation_state.length"]
    check_fields_exist(names)
    rows = tshark_fields(cap, names, "btsdp")
    theirs = [(int(r[0][0], 0), int(r[1][0], 0), int(r[2][0], 0)) for r in rows]
    ours = [(int(m.group(2), 16), int(m.group(3)), int(m.group(4))) for m in
            (re.match(r"(Sent|Rcvd) SDP message\.  PDU Id: \S+  \(Hex: 0x([0-9a-f]+)\) Trans: (\d+) "
                      r"Param Len: (\d+)", l) for l in lines) if m]
    if ours != theirs:
        fail("SDP PDUs differ:\n ours %s\n tshark %s" % (ours, theirs))
    bt = [(int(m.group(1), 16), int(m.group(2)), int(m.group(3))) for m in
          re.finditer(r"SDP: .*? \(0x([0-9a-f]{2})\) tid (\d+) len (\d+)", btmon_text)]
    if bt != ours:
        fail("btmon's SDP PDUs differ from ours:\n ours %s\n btmon %s" % (ours, bt))
    their_handles = [int(h, 0) for r in rows if int(r[0][0], 0) == 3 for h in r[4]]
    our_handles = [int(m.group(1), 16) for m in
                   (re.match(r"\s*Handle: \d+ : \d+ \(0x([0-9a-f]{8})\)", l) for l in lines) if m]
    if their_handles != our_handles:
        fail("record handles differ: ours %s tshark %s" % (our_handles, their_handles))
    # tshark gives the continuation length field only when it is not 0.
    their_cont = [int(r[5][0], 0) for r in rows if r[5] and int(r[5][0], 0)]
    our_cont = [int(m.group(1)) for m in
                (re.match(r"\s*Continuation State Len : (\d+)", l) for l in lines) if m and int(m.group(1))]
    if their_cont != our_cont:
        fail("continuation lengths differ: ours %s tshark %s" % (our_cont, their_cont))
    their_uuids = sorted({int(u, 0) for r in rows for u in r[3]})
    our_uuids = sorted({int(m.group(1), 16) for m in
                        (re.match(r"\s*UUID value : \d+ \(0x([0-9a-f]{4})\)", l) for l in lines) if m})
    if set(their_uuids) - set(our_uuids):
        fail("UUIDs tshark shows that we do not: %s" % sorted(set(their_uuids) - set(our_uuids)))
    return len(ours)


def compare_rfcomm(cap, lines):
    names = ["btrfcomm.dlci", "btrfcomm.len", "btrfcomm.credits", "btrfcomm.cr", "btrfcomm.pf",
             "btrfcomm.mcc.cmd"]
    check_fields_exist(names)
    rows = tshark_fields(cap, names, "btrfcomm")
    flag = lambda v: 1 if v and v[0] in ("1", "0x01", "True", "true") else 0
    theirs = [(int(r[0][0], 0), int(r[1][0], 0), int(r[2][0], 0) if r[2] else None,
               flag(r[3]), flag(r[4])) for r in rows]
    ours = []
    for l in lines:
        m = re.match(r"RFCOMM (SENT|RECV)    - .{6} dlci:\s*(\d+) .* cr:(\d) pf:(\d) len:(\d+) (credit:(\d+))?", l)
        if m:
            ours.append((int(m.group(2)), int(m.group(5)), int(m.group(7)) if m.group(7) else None,
                         int(m.group(3)), int(m.group(4))))
    if ours != theirs:
        fail("RFCOMM frames differ:\n ours %s\n tshark %s" % (ours, theirs))
    mx_theirs = [int(r[5][0], 0) for r in rows if r[5]]
    mx_ours = [{"PN": 0x20, "MSC": 0x38, "RPN": 0x24, "RLS": 0x14, "TEST": 0x08, "FCON": 0x28,
                "FCOFF": 0x18, "NSC": 0x04}[m.group(1)] for m in
               (re.match(r"       Mx Ctrl - \s*(\S+) ", l) for l in lines) if m]
    if mx_ours != mx_theirs:
        fail("multiplexer commands differ:\n ours %s\n tshark %s" % (mx_ours, mx_theirs))
    return len(ours)


OBEX_HEADER_IDS = {"COUNT": 0xC0, "NAME": 0x01, "TYPE": 0x42, "LENGTH": 0xC3, "DESCRIPTION": 0x05,
                   "TARGET": 0x46, "HTTP": 0x47, "BODY": 0x48, "END BODY": 0x49, "WHO": 0x4A,
                   "CONNECTION ID": 0xCB, "APP PARAMS": 0x4C, "AUTH CHALLENGE": 0x4D,
                   "AUTH RESPONSE": 0x4E, "CREATOR_ID": 0xCF, "WAN_UUID": 0x50,
                   "OBJECT CLASS": 0x51, "SESS_PARAM": 0x52, "SESS_SN": 0x93, "ACTION_ID": 0x94,
                   "DEST_NAME": 0x15, "SRM": 0x97, "SRM_PARAM": 0x98}


def compare_obex(cap, lines):
    names = ["obex.opcode", "obex.resp_code", "obex.final_flag", "obex.pkt_len", "obex.header.id",
             "obex.connection_id", "obex.version", "obex.max_pkt_len"]
    check_fields_exist(names)
    rows = tshark_fields(cap, names, "obex")
    theirs = []
    for r in rows:
        if not (r[0] or r[1]) or not r[3]:
            continue  # a fragment tshark holds for reassembly
        code = int((r[0] or r[1])[0], 0)
        final = r[2] and r[2][0] in ("1", "0x01", "True", "true")
        theirs.append({"code": code | (0x80 if final else 0), "len": int(r[3][0], 0),
                       "headers": [int(h, 0) for h in r[4]],
                       "conn_id": [int(c, 0) for c in r[5]],
                       "mtu": int(r[7][0], 0) if r[7] else None})
    ours = []
    for i, l in enumerate(lines):
        m = re.match(r"OBX (SEND|RECV) .* \(0x([0-9a-f]{2})\)$", l)
        if not m:
            continue
        p = {"code": int(m.group(2), 16), "len": None, "headers": [], "conn_id": [], "mtu": None}
        in_headers = False
        for k in lines[i + 1:]:
            if k.startswith("DispObxMsg with type"):
                break
            n = re.match(r"\s*(Connect pkt length|Connect Response pkt length|Packet length) : (\d+)", k)
            if n:
                p["len"] = int(n.group(2))
            n = re.match(r"\s*OBX MTU : (\d+)", k)
            if n:
                p["mtu"] = int(n.group(1))
            if k.strip() == "--- Headers ---":
                in_headers = True
                continue
            label = k[:20].strip()
            if in_headers and k[20:23] == " : " and label in OBEX_HEADER_IDS:
                p["headers"].append(OBEX_HEADER_IDS[label])
                n = re.match(r"\s*CONNECTION ID : (\d+)", k)
                if n:
                    p["conn_id"].append(int(n.group(1)))
        ours.append(p)
    if [p["code"] for p in ours] != [t["code"] for t in theirs]:
        fail("OBEX packets differ:\n ours %s\n tshark %s" % (
            [p["code"] for p in ours], [t["code"] for t in theirs]))
    for o, t in zip(ours, theirs):
        if o["len"] is not None and o["len"] != t["len"]:
            fail("OBEX packet 0x%02x length ours %d tshark %d" % (o["code"], o["len"], t["len"]))
        # Responses outside the response display types show no fields or headers.
        if o["len"] is not None and o["headers"] != t["headers"]:
            fail("OBEX packet 0x%02x headers ours %s tshark %s" % (o["code"], o["headers"], t["headers"]))
        if o["conn_id"] and o["conn_id"] != t["conn_id"]:
            fail("OBEX packet 0x%02x Connection ID ours %s tshark %s" % (o["code"], o["conn_id"], t["conn_id"]))
        if o["mtu"] is not None and o["mtu"] != t["mtu"]:
            fail("OBEX packet 0x%02x MTU ours %s tshark %s" % (o["code"], o["mtu"], t["mtu"]))
    return len(ours)


def main(player, tracecat, scenario):
    fs = FrameSet()
    secrets = {"l2c_sdp": scenario_l2c_sdp, "rfc_obx": scenario_rfc_obx}[scenario](fs) or []
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        os.makedirs(os.path.join(root, "mnt", "sdcard"))
        log = os.path.join(tmp, "log")
        frames = os.path.join(tmp, "frames.txt")
        with open(frames, "w") as f:
            f.write("\n".join(fs.lines) + "\n")
        env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_LOG=log)
        cap = run(player + [frames, "--acl-size", str(ACL_SIZE)], env=env).strip().splitlines()[-1]
        info = run(["capinfos", "-c", "-M", cap])
        m = re.search(r"Number of packets:\s+(\d+)", info)
        if not m or int(m.group(1)) != fs.records:
            fail("capinfos counts %s records, %d expected" % (m.group(1) if m else "?", fs.records))
        text = run(["tshark", "-r", cap, "-V"])
        if "Malformed" in text or "[Expert Info (Error" in text:
            fail("tshark marks a frame malformed:\n" + "\n".join(
                l for l in text.splitlines() if "Malformed" in l or "Expert Info (Error" in l)[:2000])
        btmon_text = run(["btmon", "-r", cap])
        if re.search(r"malformed", btmon_text, re.I):
            fail("btmon marks a frame malformed")
        lines = our_lines(log)
        counts = []
        if scenario == "l2c_sdp":
            counts.append("%d L2CAP commands" % compare_l2cap(cap, lines, btmon_text))
            counts.append("%d SDP PDUs" % compare_sdp(cap, lines, btmon_text))
            if not any(l == "Full Attribute List:" for l in lines):
                fail("the split response gave no full list")
        else:
            counts.append("%d L2CAP commands" % compare_l2cap(cap, lines, btmon_text))
            counts.append("%d RFCOMM frames" % compare_rfcomm(cap, lines))
            counts.append("%d OBEX packets" % compare_obex(cap, lines))
        whole_log = "\n".join(lines)
        for s in secrets:
            if s in whole_log:
                fail("secret marker %r is in the log" % s)
        # tracecat on the capture prints what the live run printed.
        replay_log = os.path.join(tmp, "replay")
        run([tracecat, "-m", "0xFFFFFFFD", cap], env=dict(env, PLATFORM_LOG=replay_log))
        replay = our_lines(replay_log)
        if replay != lines:
            diff = next(i for i in range(min(len(replay), len(lines)) + 1)
                        if i >= len(replay) or i >= len(lines) or replay[i] != lines[i])
            fail("tracecat differs from the live run at line %d:\n live   %r\n replay %r" % (
                diff, lines[diff] if diff < len(lines) else None,
                replay[diff] if diff < len(replay) else None))
        print("ok: %d records; %s agree; tracecat replays %d lines" % (
            fs.records, ", ".join(counts), len(replay)))
    return 0


