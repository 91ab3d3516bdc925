#!/usr/bin/env python3
"""A test RDS encoder: a station description (JSON) in, 26-bit blocks out.

Written from IEC 62106 (group layouts, checkword and offset words), NRSC-4 (RBDS) and the
RadioText Plus text. Each group is printed as one line of four 7-digit hex words: the
16 information bits followed by the 10-bit checkword plus offset word.

Station fields: pi, pty, tp, ta, ms (1 music, 0 speech), di (4 bits), ps (8 chars),
rt (up to 64 chars; a shorter one ends with a carriage return), rt_ab, rt_b (up to 32
chars, for 2B), ptyn (8 chars), af (list of frequencies in 10 kHz units), af_method
("A" or "B"), date ("YYYY-MM-DD"), hour, minute, offset (signed half hours), pin
[day, hour, minute], slc [la, variant, data], oda [{"group": "11A", "aid": n, "msg": n}],
tdc [channel, bytes], ews [bits, c, d], tmc [bits, c, d], rtp {toggle, running, tags:
[[type, start, len], [type, start, len]]}, eon {pi, ps, af, tp, ta, pty, pin,
mapped [[tn, on]], linkage [la, eg, ils, lsn]}.

"seq" lists what to send, in order: a group name ("0A", "2A", ...) sends every segment
of it once; {"g": "0A", "seg": 2} one segment; {"g": "14A", "variant": 4} one EON
variant; {"raw": [a, b, c, d]} four 16-bit words as blocks A, B, C, D.
"""
import datetime
import json
import sys

POLY = 0x5B9  # x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
OFFSET = {"A": 0x0FC, "B": 0x198, "C": 0x168, "C'": 0x350, "D": 0x1B4}


def checkword(info):
    reg = info << 10
    for bit in range(25, 9, -1):
        if reg & (1 << bit):
            reg ^= POLY << (bit - 10)
    return reg & 0x3FF


def block(info, offset):
    info &= 0xFFFF
    return (info << 10) | (checkword(info) ^ OFFSET[offset])


def af_code(freq):
    code = (freq - 8750) // 10
    if not 1 <= code <= 204:
        raise ValueError("AF %d outside 87.6-107.9 MHz" % freq)
    return code


def text(s, n):
    return (s + " " * n)[:n]


def num(v):
    """A number, or a hex string ("C201")."""
    return int(v, 16) if isinstance(v, str) else v


class Station:
    def __init__(self, d):
        self.d = d
        self.pi = num(d.get("pi", 0))

    def b_word(self, gtype, version_b, low5):
        d = self.d
        return (gtype << 12) | (int(version_b) << 11) | (d.get("tp", 0) << 10) | \
               ((d.get("pty", 0) & 0x1F) << 5) | (low5 & 0x1F)

    def group(self, name, b_low, c, dd):
        gtype, version_b = int(name[:-1]), name[-1] == "B"
        b = self.b_word(gtype, version_b, b_low)
        third = block(self.pi, "C'") if version_b else block(c, "C")
        return [block(self.pi, "A"), block(b, "B"), third, block(dd, "D")]

    # -- groups --
    def g0(self, seg, version_b, af_pair=None):
        d = self.d
        ps = text(d.get("ps", ""), 8)
        di_bit = (d.get("di", 0) >> (3 - seg)) & 1
        low = (d.get("ta", 0) << 4) | (d.get("ms", 1) << 3) | (di_bit << 2) | seg
        c = af_pair if af_pair is not None else (224 << 8) | 205
        dd = (ord(ps[2 * seg]) << 8) | ord(ps[2 * seg + 1])
        return self.group("0B" if version_b else "0A", low, c, dd)

    def af_pairs(self):
        d = self.d
        af = d.get("af", [])
        if not af:
            return [(224 << 8) | 205]
        codes = [af_code(f) for f in af]
        if d.get("af_method", "A") == "A":
            seq = [224 + len(codes)] + codes
            if len(seq) % 2:
                seq.append(205)
            return [(seq[i] << 8) | seq[i + 1] for i in range(0, len(seq), 2)]
        tuned, others = codes[0], codes[1:]
        pairs = [((224 + 2 * len(others) + 1) << 8) | tuned]
        for o in others:
            lo, hi = min(tuned, o), max(tuned, o)
            pairs.append((lo << 8) | hi)  # same programme: ascending order
        return pairs

    def ps_cycle(self, version_b):
        out = []
        pairs = self.af_pairs() if not version_b else []
        n = max(4, len(pairs))
        n = (n + 3) // 4 * 4
        for i in range(n):
            af = pairs[i % len(pairs)] if pairs else None
            out.append(self.g0(i % 4, version_b, af))
        return out

    def g2(self, seg, version_b):
        d = self.d
        ab = d.get("rt_ab", 0)
        if version_b:
            t = d.get("rt_b", "")
            t = t + "\r" if len(t) < 32 else t
            t = text(t, 32)
            return self.group("2B", (ab << 4) | seg, 0, (ord(t[2 * seg]) << 8) | ord(t[2 * seg + 1]))
        t = d.get("rt", "")
        t = t + "\r" if len(t) < 64 else t
        t = text(t, 64)
        c = (ord(t[4 * seg]) << 8) | ord(t[4 * seg + 1])
        dd = (ord(t[4 * seg + 2]) << 8) | ord(t[4 * seg + 3])
        return self.group("2A", (ab << 4) | seg, c, dd)

    def rt_segments(self, version_b):
        d = self.d
        t = d.get("rt_b" if version_b else "rt", "")
        width = 2 if version_b else 4
        limit = 32 if version_b else 64
        n = len(t) + (1 if len(t) < limit else 0)
        return (n + width - 1) // width

    def g1(self):
        d = self.d
        la, variant, data = d.get("slc", [0, 0, 0])
        day, hour, minute = d.get("pin", [0, 0, 0])
        c = (la << 15) | ((variant & 7) << 12) | (data & 0xFFF)
        dd = (day << 11) | (hour << 6) | minute
        return self.group("1A", 0, c, dd)

    def g4(self):
        d = self.d
        y, m, dday = (int(x) for x in d["date"].split("-"))
        mjd = (datetime.date(y, m, dday) - datetime.date(1858, 11, 17)).days
        hour, minute = d.get("hour", 0), d.get("minute", 0)
        off = d.get("offset", 0)
        c = ((mjd & 0x7FFF) << 1) | (hour >> 4)
        dd = ((hour & 0xF) << 12) | (minute << 6) | ((1 if off < 0 else 0) << 5) | (abs(off) & 0x1F)
        return self.group("4A", (mjd >> 15) & 3, c, dd)

    def g3(self, oda):
        name = oda["group"]
        app = (int(name[:-1]) << 1) | (1 if name[-1] == "B" else 0)
        return self.group("3A", app, oda.get("msg", 0), oda["aid"])

    def g10(self, seg):
        t = text(self.d.get("ptyn", ""), 8)
        c = (ord(t[4 * seg]) << 8) | ord(t[4 * seg + 1])
        dd = (ord(t[4 * seg + 2]) << 8) | ord(t[4 * seg + 3])
        return self.group("10A", seg, c, dd)

    def rtplus(self, name):
        r = self.d["rtp"]
        (t1, s1, l1), (t2, s2, l2) = (r["tags"] + [[0, 0, 0], [0, 0, 0]])[:2]
        low = (r.get("toggle", 0) << 4) | (r.get("running", 1) << 3) | (t1 >> 3)
        bits = ((t1 & 7) << 29) | (s1 << 23) | (l1 << 17) | (t2 << 11) | (s2 << 5) | l2
        return self.group(name, low, bits >> 16, bits & 0xFFFF)

    def g14(self, variant):
        e = self.d["eon"]
        on_pi = num(e["pi"])
        if variant <= 3:
            ps = text(e.get("ps", ""), 8)
            c = (ord(ps[2 * variant]) << 8) | ord(ps[2 * variant + 1])
        elif variant == 4:
            c = e["_af_pairs"][e["_af_i"] % len(e["_af_pairs"])]
            e["_af_i"] += 1
        elif variant <= 8:
            tn, on = e["mapped"][0]
            c = (af_code(tn) << 8) | af_code(on)
        elif variant == 12:
            la, eg, ils, lsn = e["linkage"]
            c = (la << 15) | (eg << 14) | (ils << 13) | (lsn & 0xFFF)
        elif variant == 13:
            c = (e.get("pty", 0) << 11) | e.get("ta", 0)
        elif variant == 14:
            day, hour, minute = e["pin"]
            c = (day << 11) | (hour << 6) | minute
        else:
            c = 0
        return self.group("14A", (e.get("tp", 0) << 4) | variant, c, on_pi)

    def g14b(self):
        e = self.d["eon"]
        return self.group("14B", (e.get("tp", 0) << 4) | (e.get("ta", 0) << 3), 0, num(e["pi"]))

    def g15b(self, seg):
        d = self.d
        di_bit = (d.get("di", 0) >> (3 - seg)) & 1
        low = (d.get("ta", 0) << 4) | (d.get("ms", 1) << 3) | (di_bit << 2) | seg
        b = self.b_word(15, True, low)
        return [block(self.pi, "A"), block(b, "B"), block(self.pi, "C'"), block(b, "D")]

    def payload(self, name, fields):
        bits, c, dd = self.d[fields]
        return self.group(name, bits, c, dd)

    # -- sequence --
    def emit(self, item):
        if isinstance(item, dict) and "raw" in item:
            a, b, c, dd = item["raw"]
            return [[block(a, "A"), block(b, "B"), block(c, "C"), block(dd, "D")]]
        g = item if isinstance(item, str) else item["g"]
        seg = None if isinstance(item, str) else item.get("seg")
        if g in ("0A", "0B"):
            if seg is None:
                return self.ps_cycle(g == "0B")
            pairs = self.af_pairs()
            return [self.g0(seg, g == "0B", pairs[seg % len(pairs)] if g == "0A" else None)]
        if g in ("2A", "2B"):
            segs = range(self.rt_segments(g == "2B")) if seg is None else [seg]
            return [self.g2(s, g == "2B") for s in segs]
        if g == "1A":
            return [self.g1()]
        if g == "3A":
            return [self.g3(o) for o in self.d.get("oda", [])]
        if g == "4A":
            return [self.g4()]
        if g in ("5A", "5B"):
            chnl, data = self.d["tdc"]
            data = list(data) + [0] * 4
            if g == "5A":
                return [self.group("5A", chnl, (data[0] << 8) | data[1], (data[2] << 8) | data[3])]
            return [self.group("5B", chnl, 0, (data[0] << 8) | data[1])]
        if g == "8A":
            return [self.payload("8A", "tmc")]
        if g == "9A":
            return [self.payload("9A", "ews")]
        if g == "10A":
            return [self.g10(s) for s in ([0, 1] if seg is None else [seg])]
        if g in ("11A", "12A", "13A", "6A", "7A"):
            return [self.rtplus(g)]
        if g == "14A":
            e = self.d["eon"]
            if "_af_pairs" not in e:
                e["_af_pairs"] = Station({"af": e.get("af", [])}).af_pairs()
                e["_af_i"] = 0
            v = item.get("variant") if isinstance(item, dict) else None
            if v is not None:
                return [self.g14(v)]
            out = [self.g14(i) for i in range(4)]
            out += [self.g14(4) for _ in e["_af_pairs"]]
            return out
        if g == "14B":
            return [self.g14b()]
        if g == "15B":
            return [self.g15b(s) for s in (range(4) if seg is None else [seg])]
        raise ValueError("unknown group %s" % g)


def encode(desc):
    st = Station(desc)
    groups = []
    for item in desc.get("seq", []):
        groups.extend(st.emit(item))
    return groups


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: rds_encoder.py JSON|@FILE\n")
        return 2
    arg = argv[1]
    desc = json.load(open(arg[1:])) if arg.startswith("@") else json.loads(arg)
    for g in encode(desc):
        print(" ".join("%07X" % w for w in g))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
