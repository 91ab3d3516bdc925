#!/usr/bin/env python3
"""Independent check of the AVDTP, AVCTP/AVRCP, HID, BNEP, AMP and TCS trace decoders.

Builds a frame set (frames_av_hid.py), plays it through the trace hooks with
frame_play (protocol trace level 3, a btsnoop capture open), then checks the
capture with capinfos, btmon and tshark and compares, frame by frame, the values
that tshark (and btmon) read from the capture with the values in our log lines.
Then tracecat, run on the capture, must print the blocks of the live run.

Run through decoders_check.py (families av and hid_bnep).

Intended differences between the tools and our lines:
- AVDTP packets over 100 bytes are not decoded (the hook's limit): tshark shows the
  fourth media packet (101 bytes), we do not;
- tshark cannot decode the AVDTP reporting channel (no RTCP Decode-As on an L2CAP
  channel): our RTCP lines are compared with the values the frame set was built from;
- tshark 4.0 shows a UTF-8 AVRCP text byte by byte: texts are compared with the
  strings the frame set was built from (as UTF-8, UTF-16 converted);
- our AV/C lines follow each AVCTP fragment; tshark joins a fragmented message and
  shows its PDU at the end fragment: the PDU lists are compared in order;
- our HID lines leave out DATA transactions and never show report bytes (they are
  keystrokes): HID is compared on the other transactions, reports by their length;
- tshark 4.0 marks the AMP assoc of Get AMP Assoc Response and Create Physical Link
  Request malformed (btmon reads them whole): those two are left out of tshark's
  malformed check; Wireshark also misreads a chained BNEP extension header, so the
  frame set carries one extension per frame (chains are in the unit tables), and it
  reads a control extension's message one byte late, so the frame set carries one
  short control extension (btmon reads them all right);
- btmon prints a fragmented AVCTP message once, at its start packet;
- tshark 4.0 shows the BNEP setup UUIDs as an index: they are compared with btmon's;
- TCS: no common tool reads it; golden lines only.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frames_av_hid as tf  # noqa: E402
from decoders_common import fail, run  # noqa: E402


def our_lines(log):
    out = []
    for line in open(log, encoding="utf-8", errors="replace"):
        m = re.match(r"^I/\(\d+\): \d\d:\d\d:\d\d\.\d\d\d (.*)$", line.rstrip("\n"))
        if m:
            out.append(m.group(1))
    return out


def tshark_fields(cap, fields, filt, extra=()):
    args = ["tshark", "-r", cap, "-Y", filt, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a"]
    args += list(extra)
    for f in fields:
        args += ["-e", f]
    rows = []
    for line in run(args).splitlines():
        rows.append(line.split("|"))
    return rows


def check_fields_exist(names):
    known = set()
    for line in run(["tshark", "-G", "fields"]).splitlines():
        parts = line.split("\t")
        if len(parts) > 2:
            known.add(parts[2])
    missing = [n for n in names if n not in known]
    if missing:
        fail("tshark has no fields " + ", ".join(missing))


def num(v):
    v = v.strip()
    if v in ("True", "true"):
        return 1
    if v in ("False", "false", ""):
        return 0
    return int(v, 0)


def agree(what, ours, theirs):
    if ours != theirs:
        fail("%s differ:\n ours   %s\n theirs %s" % (what, ours, theirs))
    return len(ours)


def grab(lines, regex, conv=lambda m: m.groups()):
    out = []
    for l in lines:
        m = re.search(regex, l)
        if m:
            out.append(conv(m))
    return out


# ---------------------------------------------------------------------------------
def compare_av(cap, lines, btmon_text):
    counts = []
    D = lambda d: 1 if d == "RECV" else 0
    # AVDTP signalling: direction, label, message type, signal.
    ours = grab(lines, r"^AVDTP (SENT|RECV) CTRL msg - label: 0x([0-9a-f]+), SINGLE\(0\) pkt, \w+\((\d)\) msg, .*?\((\d+)\) signal id",
                lambda m: (D(m.group(1)), int(m.group(2), 16), int(m.group(3)), int(m.group(4))))
    rows = tshark_fields(cap, ["hci_h4.direction", "btavdtp.transaction", "btavdtp.message_type", "btavdtp.signal_id"],
                         "btavdtp.signal_id")
    theirs = [tuple(num(x) for x in r) for r in rows]
    counts.append("%d AVDTP signals" % agree("AVDTP signals", ours, theirs))
    bt = [(int(m.group(3)), int(m.group(2), 16), int(m.group(1), 16)) for m in
          re.finditer(r"AVDTP: .*? \(0x([0-9a-f]{2})\) .*? \(0x([0-9a-f]{2})\) type 0x00 label (\d+)", btmon_text)]
    agree("btmon's AVDTP signals", [(o[1], o[2], o[3]) for o in ours], bt)
    # Error codes of the rejects (our lines name them).
    errs = {"HEADER": 0x01, "LENGTH": 0x11, "SEID": 0x12, "IN_USE": 0x13, "NOT_IN_USE": 0x14, "CATEGORY": 0x17,
            "BAD_STATE": 0x31, "UNSUP_CFG": 0x29}
    ours = grab(lines, r"error: (\w+)$", lambda m: errs.get(m.group(1), -1))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavdtp.error_code"], "btavdtp.error_code")]
    agree("AVDTP error codes", ours, theirs)
    # SEIDs of the commands.
    ours = grab(lines, r"^ACP SEID(?:\[\d+\]: seid)?:0x([0-9a-f]+)", lambda m: int(m.group(1), 16))
    theirs = [num(x) for r in tshark_fields(cap, ["btavdtp.acp_seid"], "btavdtp.acp_seid and btavdtp.message_type == 0")
              for x in r[0].split(",")]
    agree("ACP SEIDs", ours, theirs)
    # SBC codec fields.
    bits = lambda r, names: sum(v for n, v in names if num(r[n]))
    ours = grab(lines, r"^SBC Info samp_freq:([0-9a-f]+), ch_mode:([0-9a-f]+), block_len:([0-9a-f]+), num_subbands:([0-9a-f]+),",
                lambda m: tuple(int(x, 16) for x in m.groups()))
    alloc = grab(lines, r"^alloc_mthd:([0-9a-f]+), min_bitpool:([0-9a-f]+), max_bitpool:([0-9a-f]+)",
                 lambda m: tuple(int(x, 16) for x in m.groups()))
    ours = [a + b for a, b in zip(ours, alloc)]
    sbc = "btavdtp.codec.sbc."
    names = [sbc + "sampling_frequency.16000", sbc + "sampling_frequency.32000", sbc + "sampling_frequency.44100",
             sbc + "sampling_frequency.48000", sbc + "channel_mode.mono", sbc + "channel_mode.dual_channel",
             sbc + "channel_mode.stereo", sbc + "channel_mode.joint_stereo", sbc + "block.4", sbc + "block.8",
             sbc + "block.12", sbc + "block.16", sbc + "subbands.4", sbc + "subbands.8",
             sbc + "allocation_method.snr", sbc + "allocation_method.loudness", sbc + "minimum_bitpool",
             sbc + "maximum_bitpool"]
    theirs = []
    for r in tshark_fields(cap, names, sbc + "minimum_bitpool"):
        d = dict(zip(names, r))
        theirs.append((bits(d, [(names[0], 0x80), (names[1], 0x40), (names[2], 0x20), (names[3], 0x10)]),
                       bits(d, [(names[4], 8), (names[5], 4), (names[6], 2), (names[7], 1)]),
                       bits(d, [(names[8], 0x80), (names[9], 0x40), (names[10], 0x20), (names[11], 0x10)]),
                       bits(d, [(names[12], 0x08), (names[13], 0x04)]),
                       bits(d, [(names[14], 2), (names[15], 1)]), num(d[names[16]]), num(d[names[17]])))
    counts.append("%d SBC elements" % agree("SBC elements", ours, theirs))
    if (0x20, 1, 0x10, 4, 1, 2, 0x35) not in ours:
        fail("the SBC configuration 44.1 kHz is not shown as 0x20")
    # RTP headers (the 101-byte packet is not decoded by us).
    hdr = grab(lines, r"^    - ver:2 pad:0 extention:0 CSRC count:(\d+) m_pt:0x([0-9a-f]+), marker:(\d)",
               lambda m: (int(m.group(2), 16), int(m.group(3))))
    seq = grab(lines, r"^    - seq:0x([0-9a-f]+) timestamp:0x([0-9a-f]+) SSRC:0x([0-9a-f]+)",
               lambda m: tuple(int(x, 16) for x in m.groups()))
    ours = [a + b for a, b in zip(hdr, seq)]
    theirs = [tuple(num(x) for x in r) for r in
              tshark_fields(cap, ["rtp.p_type", "rtp.marker", "rtp.seq", "rtp.timestamp", "rtp.ssrc"], "rtp")]
    if len(theirs) != 4 or theirs[3][2] != 103:
        fail("tshark should show four media packets, the last seq 103: %s" % theirs)
    counts.append("%d RTP headers" % agree("RTP headers", ours, theirs[:3]))
    # RTCP, against the frame set's values.
    want = [" - SR SSRC=0x1234abcd rc=0 NTP=5.500", " -    RTP=0x00000bb8 pkts=4 octets=400",
            " - RR SSRC=0x55667788 rc=1 frag=16 pkt=3", " -    seq=0x10005 jitter=0x00000020 lsr=0x12345678 dlsr=0x00000100",
            " - SDES SSRC=0x1234abcd sc=1 cname len=5 phone"]
    agree("RTCP lines", [l for l in lines if l.startswith(" - ") or l.startswith(" -    ")], want)
    # AVCTP headers.
    ours = grab(lines, r"^AVCTP (SEND|RECV) - \w+ \w+ label:(\d+) type:(\d) c/r:(\d) (?:ipid|rfa):(\d)",
                lambda m: (D(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4))))
    theirs = [tuple(num(x) for x in r) for r in
              tshark_fields(cap, ["hci_h4.direction", "btavctp.transaction", "btavctp.packet_type", "btavctp.cr"], "btavctp")]
    counts.append("%d AVCTP packets" % agree("AVCTP headers", ours, theirs))
    ours = grab(lines, r"^AVCTP (?:SEND|RECV) - \w+ (?:SINGLE|START) .* ipid:(\d)", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavctp.ipid"], "btavctp.ipid")]
    agree("AVCTP IPIDs", ours, theirs)
    ours = grab(lines, r"^                            pid : 0x([0-9a-f]{4})", lambda m: int(m.group(1), 16))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavctp.pid"], "btavctp.pid")]
    agree("AVCTP PIDs", ours, theirs)
    bt = [(int(m.group(2)), 0 if m.group(1) == "Command" else 1) for m in
          re.finditer(r"AVCTP (?:Control|Browsing): (Command|Response): type 0x0\d label (\d+)", btmon_text)]
    # btmon prints a fragmented message once, at its start packet.
    agree("btmon's AVCTP labels", [(o[1], o[3]) for o in ours_avctp(lines) if o[2] < 2], bt)
    # AV/C: opcode, code, subunit; pass-through operations.
    op = grab(lines, r"^AVRCP (?:SEND|RECV) -             opcode : 0x([0-9a-f]{2})", lambda m: int(m.group(1), 16))
    code = grab(lines, r"^ +(?:ctype|response) : 0x([0-9a-f]{2})", lambda m: int(m.group(1), 16))
    sub = [int(lines[k + 2].split("0x")[1][:2], 16) for k, l in enumerate(lines)
           if re.match(r"^AVRCP (?:SEND|RECV) -             opcode : ", l)]
    theirs = [tuple(num(x.split(",")[0]) for x in r) for r in
              tshark_fields(cap, ["btavrcp.opcode", "btavrcp.ctype", "btavrcp.subunit_type"], "btavrcp.opcode")]
    counts.append("%d AV/C frames" % agree("AV/C opcodes, codes and subunits", list(zip(op, code, sub)), theirs))
    ours = grab(lines, r"^ +operation_id : 0x([0-9a-f]{2})", lambda m: int(m.group(1), 16))
    st = grab(lines, r"^ +keypress state : (\d)", lambda m: int(m.group(1)))
    theirs = [tuple(num(x) for x in r) for r in
              tshark_fields(cap, ["btavrcp.passthrough.operation", "btavrcp.passthrough.state"], "btavrcp.passthrough.operation")]
    agree("pass-through operations", list(zip(ours, st)), theirs)
    # AVRCP PDUs, events, volume, status, scope, UIDs.
    ours = grab(lines, r"^                     PDU ID     : \[0x([0-9a-f]{2})\]", lambda m: int(m.group(1), 16))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavrcp.pdu_id"], "btavrcp.pdu_id")]
    counts.append("%d AVRCP PDUs" % agree("AVRCP PDU ids", ours, theirs))
    ours = grab(lines, r"^                     Pkt Type   : \[0x(\d\d)\]", lambda m: int(m.group(1), 16))
    ours = list(zip(ours, grab(lines, r"^                     PDU Len    : (\d+)  (?!.*!!)", lambda m: int(m.group(1)))))
    theirs = [(num(r[0]), num(r[1])) for r in tshark_fields(cap, ["btavrcp.packet_type", "btavrcp.length"],
                                                             "btavrcp.packet_type")]
    agree("AVRCP packet types and lengths", ours, theirs)
    sets = {"ASCII": 3, "UTF-8": 106, "UTF-16": 1015, "UTF-32": 1017}
    ours = grab(lines, r"Character Set ?\[ *\d+\] : (?:\d+ )?(\S+)$", lambda m: sets.get(m.group(1), -1))
    ours += grab(lines, r"^                  Character Set : (\d+) ", lambda m: int(m.group(1)))
    theirs = [num(x) for r in tshark_fields(cap, ["btavrcp.character_set"], "btavrcp.character_set")
              for x in r[0].split(",")]
    agree("character sets", sorted(ours), sorted(theirs))
    ours = grab(lines, r"^                       Event ID : 0x([0-9a-f]{2})", lambda m: int(m.group(1), 16))
    ours += grab(lines, r"^                           \[\d+\] : 0x([0-9a-f]{2}) - ", lambda m: int(m.group(1), 16))
    theirs = [num(x) for r in tshark_fields(cap, ["btavrcp.notification.event_id"], "btavrcp.notification.event_id")
              for x in r[0].split(",")]
    agree("AVRCP events", sorted(ours), sorted(theirs))
    ours = grab(lines, r"^                         Volume : (\d+)", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavrcp.volume"], "btavrcp.volume")]
    agree("volumes", ours, theirs)
    ours = grab(lines, r"^                     (?:Status     : |Error Code : (?:\[0x)?)([0-9a-f]+)",
                lambda m: int(m.group(1), 16 if "[0x" in m.group(0) else 10))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavrcp.status"], "btavrcp.status and btavctp.cr == 1")]
    agree("AVRCP status and error codes", ours, theirs)
    ours = grab(lines, r"^                          Scope : (\d+)", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["btavrcp.scope"], "btavrcp.scope")]
    agree("scopes", ours, theirs)
    ours = grab(lines, r"^ +UID : ([0-9a-f]{8})-([0-9a-f]{8})", lambda m: int(m.group(1) + m.group(2), 16))
    theirs = [num(x) for r in tshark_fields(cap, ["btavrcp.uid"], "btavrcp.uid") for x in r[0].split(",")]
    agree("UIDs", sorted(ours), sorted(theirs))
    ours = grab(lines, r"^             Item Type/Len \[ *\d+\] : (\d+)  \S+ / (\d+)", lambda m: (int(m.group(1)), int(m.group(2))))
    r = tshark_fields(cap, ["btavrcp.item.type", "btavrcp.item.length"], "btavrcp.item.type")[0]
    theirs = list(zip([num(x) for x in r[0].split(",")], [num(x) for x in r[1].split(",")]))
    agree("browsing items", ours, theirs)
    # Texts as UTF-8, from the strings the frame set was built from.
    texts = grab(lines, r"(?:Text Value\[ *\d+\]|Displayable Name|Attribute Value|Folder \[\d\] Name|Search String) : (.*)$",
                 lambda m: m.group(1))
    want = ["Grüße", "Grüße \U0001F3B5", ("A long title " * 40)[:400 - 3 - 7 - 1 - 4 - 2 - 2],
            "root", "music", "Music", "Pop", "Hi", "X", "abc", "Hi"]
    agree("texts", texts, want)
    return counts


def ours_avctp(lines):
    D = lambda d: 1 if d == "RECV" else 0
    return grab(lines, r"^AVCTP (SEND|RECV) - \w+ \w+ label:(\d+) type:(\d) c/r:(\d)",
                lambda m: (D(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4))))


# ---------------------------------------------------------------------------------
HID_TYPES = {"Handshake": 0, "Control": 1, "GetReport": 4, "SetReport": 5, "GetProtocol": 6, "SetProtocol": 7,
             "GetIdle": 8, "SetIdle": 9, "Data": 10, "DataC": 11}


def compare_hid_bnep(cap, lines, btmon_text, markers):
    counts = []
    D = lambda d: 1 if d in ("RECV", "Rcvd") else 0
    # HID: every transaction but DATA.
    ours = grab(lines, r"^HID (Control|Data   ) (SENT|RECV) - (\w+)",
                lambda m: (D(m.group(2)), 0x11 if m.group(1) == "Control" else 0x13, HID_TYPES[m.group(3)]))
    rows = tshark_fields(cap, ["hci_h4.direction", "btl2cap.psm", "bthid.transaction_type"], "bthid")
    theirs = [tuple(num(x) for x in r) for r in rows if num(r[2]) != 10]
    counts.append("%d HID transactions" % agree("HID transactions", ours, theirs))
    rtypes = {"Other": 0, "Input": 1, "Output": 2, "Feature": 3}
    ours = grab(lines, r"^HID \w+ +\w+ - (?:GetReport|SetReport|DataC) .*?type:(\w+)", lambda m: rtypes[m.group(1)])
    theirs = [num(r[0]) for r in tshark_fields(cap, ["bthid.parameter.report_type"], "bthid.parameter.report_type and "
                                                   "(bthid.transaction_type == 4 or bthid.transaction_type == 5 or "
                                                   "bthid.transaction_type == 11)")]
    agree("HID report types", ours, theirs)
    ours = grab(lines, r"Report ID:(\d+) ", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["bthid.report_id"], "bthid.report_id and bthid.transaction_type == 4")]
    agree("HID report ids", ours, theirs)
    ours = grab(lines, r"^HID \w+ +\w+ - (?:SetReport|DataC) +type:\S+ +len:(\d+)", lambda m: int(m.group(1)))
    theirs = [num(r[1]) - 1 for r in tshark_fields(cap, ["bthid.transaction_type", "btl2cap.length"],
                                                   "bthid.transaction_type == 5 or bthid.transaction_type == 11")]
    agree("report lengths", ours, theirs)
    for m in markers:
        forms = [" ".join("%02x" % x for x in m[2:6]), "".join("%02x" % x for x in m[2:6]),
                 " ".join("%02X" % x for x in m[2:6])]
        for l in lines:
            for f in forms:
                if f in l:
                    fail("a report byte sequence reached a line: %r" % l)
    # BNEP: type and E per packet, control types, protocols.
    ours = grab(lines, r"^BNEP (SENT|RECV) Packet: .*? \(0x([0-9a-f]{2})\)  Ext: (\d)  Len: (\d+)",
                lambda m: (D(m.group(1)), int(m.group(2), 16), int(m.group(3))))
    theirs = [tuple(num(x.split(",")[0]) for x in r) for r in
              tshark_fields(cap, ["hci_h4.direction", "btbnep.bnep_type", "btbnep.extension_flag"], "btbnep")]
    counts.append("%d BNEP packets" % agree("BNEP packets", ours, theirs))
    bt = [(int(m.group(1), 16), int(m.group(2))) for m in re.finditer(r"BNEP: .*? \(0x([0-9a-f]{2})\|(\d)\)", btmon_text)]
    agree("btmon's BNEP packets", [(o[1], o[2]) for o in ours], bt)
    # Control messages outside extension headers (see the note on Wireshark's reading).
    ours, in_ext = [], False
    for l in lines:
        if l == "--- Extension header begin ---":
            in_ext = True
        elif l == "--- Extension header end ---":
            in_ext = False
        else:
            m = re.match(r"^ +Command : .*? \((\d+)\)$", l)
            if m and not in_ext:
                ours.append(int(m.group(1)))
    theirs = [num(x) for r in tshark_fields(cap, ["btbnep.control_type"], "btbnep.control_type and not btbnep.extension_type")
              for x in r[0].split(",")]
    agree("BNEP control types", ours, theirs)
    if "                                 Command : Filter resp (4)" not in lines[lines.index("--- Extension header begin ---"):]:
        fail("the control extension's filter response is not shown")
    ours = grab(lines, r"^ +Protocol : 0x([0-9a-f]{4})  ", lambda m: int(m.group(1), 16))
    # The type inside an 802.1P tag is the tag's (vlan.etype) for tshark.
    theirs = [num(x) for r in tshark_fields(cap, ["btbnep.type", "vlan.etype"], "btbnep.type")
              for c in r if c for x in c.split(",")]
    agree("BNEP protocol types", ours, theirs)
    mac = lambda t: ":".join(t.split())
    ours = list(zip(grab(lines, r"^ +Dst Addr : (.*\S) $", lambda m: mac(m.group(1))),
                    grab(lines, r"^ +Src Addr : (.*\S) $", lambda m: mac(m.group(1)))))
    theirs = [tuple(r) for r in tshark_fields(cap, ["btbnep.dst", "btbnep.src"], "btbnep.bnep_type == 0")]
    agree("BNEP addresses", ours, theirs)
    ours = grab(lines, r"^ +(?:Dest|Src) UUID : \d+ \(0x([0-9a-f]+)\)", lambda m: int(m.group(1), 16))
    # tshark 4.0 shows these UUID fields as an index; btmon shows them as they are.
    bt = [int(m.group(1), 16) for m in re.finditer(r"^\s+(?:Dst|Src): 0x([0-9a-f]{4})\(", btmon_text, re.M)]
    agree("BNEP UUIDs (btmon)", ours, bt)
    outside, in_ext = [], False
    for l in lines:
        in_ext = (in_ext or l == "--- Extension header begin ---") and l != "--- Extension header end ---"
        if not in_ext:
            outside.append(l)
    ours = grab(outside, r"^ +Response Code : .*?\((?:0x)?(\d+)\)$", lambda m: int(m.group(1)))
    theirs = []
    for r in tshark_fields(cap, ["btbnep.setup_connection_response_message", "btbnep.filter_net_type_response_message",
                                 "btbnep.filter_multi_addr_response_message"], "btbnep.bnep_type == 1"):
        theirs += [num(x) for x in r if x]
    agree("BNEP response codes", ours, theirs)
    # IPv4 and what it carries.
    ours = list(zip(grab(lines, r"^ +Source IP Addr : (\S+)", lambda m: m.group(1)),
                    grab(lines, r"^ +Dest IP Addr : (\S+)", lambda m: m.group(1))))
    theirs = [tuple(r) for r in tshark_fields(cap, ["ip.src", "ip.dst"], "ip")]
    counts.append("%d IPv4 headers" % agree("IPv4 addresses", ours, theirs))
    ours = list(zip(grab(lines, r"^ +IP Id : (\d+)", lambda m: int(m.group(1))),
                    grab(lines, r"^ +Total Length : (\d+)", lambda m: int(m.group(1)))))
    theirs = [(num(r[0]), num(r[1])) for r in tshark_fields(cap, ["ip.id", "ip.len"], "ip")]
    agree("IPv4 ids and lengths", ours, theirs)
    ours = grab(lines, r"^ +(TCP|UDP) Header    Source Port : (\d+)", lambda m: (m.group(1), int(m.group(2))))
    ours = list(zip(ours, grab(lines, r"^ +Dest Port : (\d+)", lambda m: int(m.group(1)))))
    theirs = []
    for r in tshark_fields(cap, ["tcp.srcport", "udp.srcport", "tcp.dstport", "udp.dstport"], "tcp or udp"):
        theirs.append((("TCP", num(r[0])), num(r[2])) if r[0] else (("UDP", num(r[1])), num(r[3])))
    agree("ports", ours, theirs)
    ours = grab(lines, r"^ +Flags : (\d+) \(0x[0-9a-f]{2}\)$", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["tcp.flags"], "tcp")]
    theirs += [num(r[0]) for r in tshark_fields(cap, ["icmp.code"], "icmp")]
    agree("TCP flags and ICMP codes", sorted(ours), sorted(theirs))
    ours = grab(lines, r"^ +XID : (\d+)", lambda m: int(m.group(1)))
    ours_op = grab(lines, r"^ +DHCP       (Request|Reply) : (\d)", lambda m: int(m.group(2)))
    theirs = [(num(r[0]), num(r[1])) for r in tshark_fields(cap, ["dhcp.type", "dhcp.id"], "dhcp")]
    counts.append("%d DHCP messages" % agree("DHCP op and xid", list(zip(ours_op, ours)), theirs))
    ours = grab(lines, r"^ +Op Code : (\d)", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["arp.opcode"], "arp")]
    agree("ARP operations", ours, theirs)
    ours = grab(lines, r"^ +ICMP Header    Type : (\d+)", lambda m: int(m.group(1)))
    theirs = [num(r[0]) for r in tshark_fields(cap, ["icmp.type"], "icmp")]
    agree("ICMP types", ours, theirs)
    # AMP manager.
    names = {"AMP Command Reject": 1, "AMP Discover request": 2, "AMP Discover response": 3, "AMP Change notify": 4,
             "AMP Change response": 5, "AMP Get Info request": 6, "AMP Get Info response": 7,
             "AMP Get AMP Assoc request": 8, "AMP Get AMP Assoc response": 9, "AMP Create Physical Link request": 10,
             "AMP Create Physical Link response": 11, "AMP Disconnect Physical Link request": 12,
             "AMP Disconnect Physical Link response": 13}
    ours = grab(lines, r"^AMP (SENT|RECV)    - +(.*?) ID:(\d+) len:(\d+) (?:to|from) BDA 66-55-44-33-22-11",
                lambda m: (D(m.group(1)), names[m.group(2)], int(m.group(3)), int(m.group(4))))
    theirs = [tuple(num(x) for x in r) for r in
              tshark_fields(cap, ["hci_h4.direction", "btamp.cmd_code", "btamp.cmd_ident", "btamp.cmd_length"], "btamp")]
    counts.append("%d AMP commands" % agree("AMP commands", ours, theirs))
    ours = grab(lines, r"^ +Controller \d : ID:(\d+) Type:.*? \((\d+)\) Status:(\d+)", lambda m: tuple(int(x) for x in m.groups()))
    r = tshark_fields(cap, ["btamp.ctrl_id", "btamp.ctrl_type", "btamp.ctrl_status"], "btamp.ctrl_type")[0]
    theirs = list(zip(*[[num(x) for x in c.split(",")] for c in r]))
    agree("AMP controllers", ours, theirs)
    ours = [grab(lines, r"^ +%s : (\d+)$" % n, lambda m: int(m.group(1)))[0]
            for n in ("Total Bandwidth", "Max Guaranteed Bandwidth", "Min Latency")]
    theirs = [num(x) for x in tshark_fields(cap, ["btamp.total_bw", "btamp.max_guaran_bw", "btamp.min_latency"], "btamp.total_bw")[0]]
    agree("AMP bandwidths", ours, theirs)
    ours = grab(lines, r"^ +Status : \S.*? \((\d+)\)$", lambda m: int(m.group(1)))
    # tshark names the Disconnect Physical Link Response's status btamp.ctrl_status.
    theirs = []
    for code, st, cst in tshark_fields(cap, ["btamp.cmd_code", "btamp.status", "btamp.ctrl_status"], "btamp"):
        if num(code) in (7, 9, 11):
            theirs.append(num(st))
        elif num(code) == 13:
            theirs.append(num(cst))
    agree("AMP status", ours, theirs)
    # TCS: golden lines.
    F = lambda label, value: "%40s : %s" % (label, value)
    want = ["TCS SENT Msg  Name: SETUP (0x05)  Len: 11", F("IE", "Send Complete (0xa1)"), F("IE", "Call Class (0xc0)"),
            F("Class Value", "1 (0x01)"), F("IE", "Calling Number (0x04)  Len: 5"), F("Type/Plan", "1 (0x01)"),
            F("Presentation", "0 (0x00)"), F("Number", "31 32 33 "), "TCS RECV Msg  Name: CONNECT (0x02)  Len: 1",
            "TCS SENT Msg  Name: DISCONNECT (0x07)  Len: 3", F("IE", "Cause (0xc1)"), F("Cause Value", "16 (0x10)")]
    i = next((k for k, l in enumerate(lines) if l.startswith("TCS SENT Msg  Name: SETUP")), None)
    if i is None or lines[i:i + len(want)] != want:
        fail("TCS lines differ:\n ours %s\n want %s" % (lines[i:i + len(want)] if i is not None else None, want))
    counts.append("3 TCS messages")
    return counts


def main(player, tracecat, scenario):
    fs = tf.FrameSet()
    markers = getattr(tf, "scenario_" + scenario)(fs)
    check_fields_exist(["btavdtp.signal_id", "btavctp.pid", "btavrcp.pdu_id", "rtp.seq", "bthid.transaction_type",
                        "btbnep.bnep_type", "btamp.cmd_code", "dhcp.id", "arp.opcode", "hci_h4.direction"])
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "mnt", "sdcard"))
        frames = os.path.join(root, "frames.txt")
        open(frames, "w").write("\n".join(fs.lines) + "\n")
        log = os.path.join(root, "live.log")
        env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_LOG=log)
        cap = run(player + [frames, "--acl-size", str(tf.ACL_SIZE)], env=env).strip().splitlines()[-1]
        info = run(["capinfos", "-c", "-M", cap])
        m = re.search(r"Number of packets:\s+(\d+)", info)
        if not m or int(m.group(1)) != fs.records:
            fail("capinfos counts %s records, %d expected" % (m.group(1) if m else "?", fs.records))
        # Frames every tool must read without a malformed mark (see the notes above).
        filt = "_ws.malformed or _ws.expert.severity == error"
        if scenario == "hid_bnep":
            filt = "(%s) and not (btamp.cmd_code == 9 or btamp.cmd_code == 10)" % filt
        bad_lines = [l for l in run(["tshark", "-r", cap, "-Y", filt]).splitlines() if l.strip()]
        if bad_lines:
            fail("tshark marks frames malformed:\n" + "\n".join(bad_lines[:10]))
        btmon_text = run(["btmon", "-r", cap])
        if re.search(r"malformed", btmon_text, re.I):
            fail("btmon marks a frame malformed")
        lines = our_lines(log)
        if scenario == "av":
            counts = compare_av(cap, lines, btmon_text)
        else:
            counts = compare_hid_bnep(cap, lines, btmon_text, markers)
        # tracecat on the capture prints what the live run printed.
        replay_log = os.path.join(root, "replay.log")
        run([tracecat, "-m", "0xFFFFFFFD", cap], env=dict(env, PLATFORM_LOG=replay_log))
        replay = our_lines(replay_log)
        for k, (a, b) in enumerate(zip(lines, replay)):
            if a != b:
                fail("tracecat differs from the live run at line %d:\n live   %r\n replay %r" % (k, a, b))
        if len(lines) != len(replay):
            fail("tracecat printed %d lines, the live run %d" % (len(replay), len(lines)))
        print("ok: %d records; %s agree; tracecat replays %d lines" % (fs.records, ", ".join(counts), len(replay)))


