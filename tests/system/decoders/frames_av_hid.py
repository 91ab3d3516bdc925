"""Frame sets of the AVDTP/AVCTP and HID/BNEP/AMP/TCS system checks."""
from decoders_common import be32, hexs, le16  # noqa: E402

ACL_SIZE = 64
HANDLE = 0x00C
PEER = [0x11, 0x22, 0x33, 0x44, 0x55, 0x66]  # LSB first on the air: 66:55:44:33:22:11


def be16(v):
    return [v >> 8 & 0xFF, v & 0xFF]


def u16be_text(s):
    out = []
    for ch in s:
        c = ord(ch)
        if c >= 0x10000:
            c -= 0x10000
            out += be16(0xD800 | c >> 10) + be16(0xDC00 | c & 0x3FF)
        else:
            out += be16(c)
    return out


class FrameSet:
    def __init__(self):
        self.lines = []
        self.records = 0
        self.ident = 0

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

    def connection_complete(self):
        self.evt([0x03, 11, 0x00] + le16(HANDLE) + PEER + [0x01, 0x00])

    def open_channel(self, psm, local, remote, we_connect=True):
        """A channel on psm: frames we send carry remote, frames we receive local."""
        if we_connect:
            i = self.sig(0, 0x02, le16(psm) + le16(local))
            self.sig(1, 0x03, le16(remote) + le16(local) + le16(0) + le16(0), i)
        else:
            i = self.sig(1, 0x02, le16(psm) + le16(remote))
            self.sig(0, 0x03, le16(local) + le16(remote) + le16(0) + le16(0), i)
        i = self.sig(0, 0x04, le16(remote) + le16(0) + [0x01, 2] + le16(672))
        self.sig(1, 0x05, le16(local) + le16(0) + le16(0), i)
        i = self.sig(1, 0x04, le16(local) + le16(0) + [0x01, 2] + le16(672))
        self.sig(0, 0x05, le16(remote) + le16(0) + le16(0), i)

    def close_channel(self, local, remote):
        i = self.sig(0, 0x06, le16(remote) + le16(local))
        self.sig(1, 0x07, le16(remote) + le16(local), i)


# --- AVDTP / AVCTP / AVRCP -------------------------------------------------------

def avdtp(fs, rx, cid, label, msg_type, signal, params=()):
    fs.l2cap(rx, cid, [label << 4 | msg_type, signal] + list(params))


SBC_CAPS = [0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x35]
SBC_CFG = [0x01, 0x00, 0x02, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35]


def rtp(seq, ts, ssrc, payload, marker=0, pt=0x60, csrc=()):
    return [0x80 | len(csrc), marker << 7 | pt] + be16(seq) + be32(ts) + be32(ssrc) + \
        [x for c in csrc for x in be32(c)] + list(payload)


def sbc_crc(bits):
    crc = 0x0F
    for b in bits:
        top = (crc >> 7) & 1
        crc = (crc << 1) & 0xFF
        if top ^ b:
            crc ^= 0x1D
    return crc


def sbc_frame(bitpool):
    """A silent SBC frame: 44.1 kHz, 16 blocks, joint stereo, loudness, 8 subbands."""
    hdr = [0xBD, bitpool]
    body = [0] * (1 + 8)                       # join flags and scale factors, all zero
    bits = [(x >> (7 - i)) & 1 for x in hdr + body for i in range(8)]
    return [0x9C] + hdr + [sbc_crc(bits)] + body + [0] * (2 * bitpool)


def sbc_payload(frames, bitpool=2):
    return [frames] + [x for _ in range(frames) for x in sbc_frame(bitpool)]


def scenario_av(fs):
    """Returns the markers that must never reach a line (none here)."""
    fs.connection_complete()
    sig_l, sig_r = 0x0040, 0x0050
    fs.open_channel(0x19, sig_l, sig_r)
    avdtp(fs, 0, sig_r, 0, 0, 0x01)                                     # discover
    avdtp(fs, 1, sig_l, 0, 2, 0x01, [0x04, 0x08, 0x08, 0x08])           # two SEPs
    avdtp(fs, 0, sig_r, 1, 0, 0x02, [0x04])                             # get capabilities
    avdtp(fs, 1, sig_l, 1, 2, 0x02, SBC_CAPS)
    avdtp(fs, 0, sig_r, 2, 0, 0x0C, [0x04])                             # get all capabilities
    avdtp(fs, 1, sig_l, 2, 2, 0x0C, SBC_CAPS + [0x08, 0x00])
    avdtp(fs, 0, sig_r, 3, 0, 0x03, [0x04, 0x04] + SBC_CFG)             # set configuration
    avdtp(fs, 1, sig_l, 3, 2, 0x03)
    avdtp(fs, 0, sig_r, 4, 0, 0x06, [0x04])                             # open
    avdtp(fs, 1, sig_l, 4, 2, 0x06)
    med_l, med_r = 0x0041, 0x0051
    rep_l, rep_r = 0x0042, 0x0052
    fs.open_channel(0x19, med_l, med_r)
    fs.open_channel(0x19, rep_l, rep_r)
    avdtp(fs, 0, sig_r, 5, 0, 0x07, [0x04])                             # start
    avdtp(fs, 1, sig_l, 5, 2, 0x07)
    ssrc = 0x1234ABCD
    for k, n in enumerate((1, 3, 5)):                                   # 30, 64 and 98 bytes
        fs.l2cap(0, med_r, rtp(100 + k, 128 * k, ssrc, sbc_payload(n), marker=int(k == 0)))
    fs.l2cap(0, med_r, rtp(103, 384, ssrc, sbc_payload(4, 4), csrc=[0x0BADCAFE]))  # 101: not decoded
    sr = [0x80, 200] + be16(6) + be32(ssrc) + be32(5) + be32(0x80000000) + be32(3000) + be32(4) + be32(400)
    fs.l2cap(0, rep_r, sr)
    rr = [0x81, 201] + be16(7) + be32(0x55667788) + be32(ssrc) + [0x10, 0, 0, 3] + be32(0x10005) \
        + be32(0x20) + be32(0x12345678) + be32(0x100)
    fs.l2cap(1, rep_l, rr)
    name = list(b"phone")
    sdes = [0x81, 202] + be16(3) + be32(ssrc) + [1, len(name)] + name + [0, 0, 0]
    fs.l2cap(0, rep_r, sdes)
    avdtp(fs, 0, sig_r, 6, 0, 0x09, [0x04])                             # suspend
    avdtp(fs, 1, sig_l, 6, 2, 0x09)
    avdtp(fs, 0, sig_r, 7, 0, 0x08, [0x04])                             # close
    avdtp(fs, 1, sig_l, 7, 2, 0x08)
    avdtp(fs, 0, sig_r, 8, 0, 0x02, [0x1C])                             # get caps of SEID 7
    avdtp(fs, 1, sig_l, 8, 3, 0x02, [0x12])                             # reject: BAD SEID
    avdtp(fs, 1, sig_l, 9, 1, 0x0E)                                     # general reject

    ctl_l, ctl_r = 0x0043, 0x0053
    fs.open_channel(0x17, ctl_l, ctl_r)
    avc = lambda rx, label, cr, ctype, subunit, opcode, ops, ipid=0: fs.l2cap(
        rx, ctl_l if rx else ctl_r, [label << 4 | cr << 1 | ipid] + be16(0x110E) + [ctype, subunit, opcode] + list(ops))
    avc(0, 0, 0, 0x01, 0xFF, 0x30, [0xFF] * 5)                          # unit info
    avc(1, 0, 1, 0x0C, 0xFF, 0x30, [0x07, 0x48, 0x00, 0x19, 0x58])
    avc(0, 1, 0, 0x01, 0xFF, 0x31, [0x07, 0xFF, 0xFF, 0xFF, 0xFF])      # subunit info
    avc(1, 1, 1, 0x0C, 0xFF, 0x31, [0x07, 0x48, 0xFF, 0xFF, 0xFF])
    avc(0, 2, 0, 0x00, 0x48, 0x7C, [0x44, 0x00])                        # PLAY pressed
    avc(1, 2, 1, 0x09, 0x48, 0x7C, [0x44, 0x00])
    avc(0, 3, 0, 0x00, 0x48, 0x7C, [0xC4, 0x00])                        # released
    avc(1, 3, 1, 0x09, 0x48, 0x7C, [0xC4, 0x00])
    avc(0, 4, 0, 0x00, 0x48, 0x7C, [0x7E, 0x05, 0x00, 0x19, 0x58, 0x00, 0x01])  # vendor unique
    meta = lambda pdu, params, pkt=0: [0x00, 0x19, 0x58, pdu, pkt] + be16(len(params)) + list(params)
    avc(0, 5, 0, 0x01, 0x48, 0x00, meta(0x10, [0x03]))                  # capabilities
    avc(1, 5, 1, 0x0C, 0x48, 0x00, meta(0x10, [0x03, 0x03, 0x01, 0x02, 0x0D]))
    avc(0, 6, 0, 0x03, 0x48, 0x00, meta(0x31, [0x0D, 0, 0, 0, 0]))      # volume notification
    avc(1, 6, 1, 0x0F, 0x48, 0x00, meta(0x31, [0x0D, 0x40]))
    avc(0, 7, 0, 0x03, 0x48, 0x00, meta(0x31, [0x02, 0, 0, 0, 0]))      # track notification
    avc(1, 7, 1, 0x0F, 0x48, 0x00, meta(0x31, [0x02] + [0] * 7 + [1]))
    avc(1, 7, 1, 0x0D, 0x48, 0x00, meta(0x31, [0x02] + [0] * 7 + [2]))
    title8 = list("Grüße".encode())
    title16 = u16be_text("Grüße \U0001F3B5")
    attrs = [2] + be32(1) + be16(106) + be16(len(title8)) + title8 + be32(2) + be16(1015) + be16(len(title16)) + title16
    avc(0, 8, 0, 0x01, 0x48, 0x00, meta(0x20, [0] * 8 + [2] + be32(1) + be32(2)))
    avc(1, 8, 1, 0x0C, 0x48, 0x00, meta(0x20, attrs))
    avc(0, 9, 0, 0x00, 0x48, 0x00, meta(0x50, [0x30]))                  # absolute volume
    avc(1, 9, 1, 0x09, 0x48, 0x00, meta(0x50, [0x30]))
    avc(0, 10, 0, 0x01, 0x48, 0x00, meta(0x20, [0] * 8 + [1] + be32(1)))
    avc(1, 10, 1, 0x0A, 0x48, 0x00, meta(0x20, [0x01]))                 # rejected
    # A fragmented element attributes response: start and end packets.
    long_title = list(("A long title " * 40).encode())[:480]
    body = meta(0x20, [1] + be32(1) + be16(106) + be16(len(long_title)) + long_title)
    avctp_msg = [0x0C, 0x48, 0x00] + body
    first, rest = avctp_msg[:400], avctp_msg[400:]
    fs.l2cap(1, ctl_l, [11 << 4 | 1 << 2 | 1 << 1, 2] + be16(0x110E) + first)
    fs.l2cap(1, ctl_l, [11 << 4 | 3 << 2 | 1 << 1] + rest)
    fs.l2cap(0, ctl_r, [12 << 4 | 1 << 1 | 1] + be16(0x1111))          # reject: no profile

    br_l, br_r = 0x0044, 0x0054
    fs.open_channel(0x1B, br_l, br_r)
    brw = lambda rx, label, cr, pdu, params: fs.l2cap(
        rx, br_l if rx else br_r, [label << 4 | cr << 1] + be16(0x110E) + [pdu] + be16(len(params)) + list(params))
    brw(0, 0, 0, 0x70, be16(1))                                         # set browsed player
    brw(1, 0, 1, 0x70, [4] + be16(3) + be32(10) + be16(106) + [2] + be16(4) + list(b"root") + be16(5) + list(b"music"))
    player = be16(1) + [1] + be32(2) + [1] + [0, 0, 0, 0, 0, 0x1F] + [0] * 10 + be16(106) + be16(5) + list(b"Music")
    folder = [0] * 7 + [8] + [2, 1] + be16(106) + be16(3) + list(b"Pop")
    media = [0] * 7 + [9] + [0] + be16(106) + be16(2) + list(b"Hi") + [1] + be32(1) + be16(106) + be16(1) + list(b"X")
    items = [1] + be16(len(player)) + player + [2] + be16(len(folder)) + folder + [3] + be16(len(media)) + media
    brw(0, 1, 0, 0x71, [1] + be32(0) + be32(9) + [0])
    brw(1, 1, 1, 0x71, [4] + be16(2) + be16(3) + items)
    brw(0, 2, 0, 0x72, be16(2) + [1] + [0] * 7 + [8])                   # change path
    brw(1, 2, 1, 0x72, [4] + be32(5))
    brw(0, 3, 0, 0x73, [1] + [0] * 7 + [9] + be16(2) + [1] + be32(1))   # item attributes
    brw(1, 3, 1, 0x73, [4, 1] + be32(1) + be16(106) + be16(3) + list(b"abc"))
    search = u16be_text("Hi")
    brw(0, 4, 0, 0x80, be16(1015) + be16(len(search)) + search)        # search
    brw(1, 4, 1, 0x80, [4] + be16(2) + be32(5))
    brw(1, 5, 1, 0xA0, [0])                                             # general reject
    return []


# --- HID / BNEP / AMP / TCS -------------------------------------------------------

KEY_MARKER = [0x00, 0x00, 0x17, 0x2C, 0x04, 0x1B, 0x00, 0x00]   # "t", space, "a", "x": a typed secret


def l2cap_fcs(data):
    crc = 0
    for x in data:
        crc ^= x
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def ip_checksum(h):
    s = sum((h[i] << 8) + h[i + 1] for i in range(0, len(h), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ipv4(proto, src, dst, payload, ident=1, frag=0, options=()):
    opts = list(options)
    ihl = 5 + len(opts) // 4
    h = [0x40 | ihl, 0] + be16(ihl * 4 + len(payload)) + be16(ident) + be16(frag) + [64, proto, 0, 0] + src + dst + opts
    c = ip_checksum(h)
    h[10], h[11] = c >> 8, c & 0xFF
    return h + list(payload)


def udp(sport, dport, data):
    return be16(sport) + be16(dport) + be16(8 + len(data)) + be16(0) + list(data)


def tcp(sport, dport, seq, ack, flags, data=()):
    return be16(sport) + be16(dport) + be32(seq) + be32(ack) + [0x50, flags] + be16(0xFFFF) + be16(0) + be16(0) + list(data)


def dhcp(op, xid, msg_type, yiaddr=(0, 0, 0, 0)):
    m = [op, 1, 6, 0] + be32(xid) + be16(0) + be16(0x8000) + [0] * 4 + list(yiaddr) + [0] * 8
    m += [0x00, 0x11, 0x22, 0x33, 0x44, 0x55] + [0] * 10 + [0] * 64 + [0] * 128
    m += [0x63, 0x82, 0x53, 0x63, 53, 1, msg_type, 255]
    return m


ME = [0x00, 0x11, 0x22, 0x33, 0x44, 0x55]
NAP = [0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB]


def scenario_hid_bnep(fs):
    """Returns the markers that must never reach a line."""
    fs.connection_complete()
    hc_l, hc_r = 0x0040, 0x0050
    hi_l, hi_r = 0x0041, 0x0051
    fs.open_channel(0x11, hc_l, hc_r)
    fs.open_channel(0x13, hi_l, hi_r)
    fs.l2cap(0, hc_r, [0x15])                        # control: virtual cable unplug (shown only)
    fs.l2cap(1, hc_l, [0x00])                        # handshake success
    fs.l2cap(0, hc_r, [0x49, 0x02] + le16(0x0100))   # get report, input, id 2, buffer 256
    fs.l2cap(1, hc_l, [0xA1, 0x02] + KEY_MARKER)     # the report on the control channel (DATA)
    fs.l2cap(0, hc_r, [0x52, 0x01] + KEY_MARKER)     # set report, output
    fs.l2cap(1, hc_l, [0x00])
    fs.l2cap(0, hc_r, [0x70])                        # set protocol: boot
    fs.l2cap(1, hc_l, [0x00])
    fs.l2cap(0, hc_r, [0x90, 0x7D])                  # set idle 500 ms
    fs.l2cap(1, hc_l, [0x00])
    fs.l2cap(1, hi_l, [0xA1] + KEY_MARKER)           # interrupt DATA report
    fs.l2cap(1, hi_l, [0xB1] + KEY_MARKER)           # DATC continuation

    bn_l, bn_r = 0x0042, 0x0052
    fs.open_channel(0x0F, bn_l, bn_r)
    ctl = lambda rx, t, data: fs.l2cap(rx, bn_l if rx else bn_r, [0x01, t] + list(data))
    ctl(0, 1, [2] + be16(0x1116) + be16(0x1115))     # setup connection request
    ctl(1, 2, be16(0))
    ctl(0, 3, be16(8) + be16(0x0800) + be16(0x0800) + be16(0x86DD) + be16(0x86DD))
    ctl(1, 4, be16(0))
    ctl(0, 5, be16(12) + [0x01, 0x00, 0x5E, 0, 0, 1] + [0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF])
    ctl(1, 6, be16(0))
    gen = lambda rx, dst, src, proto, payload: fs.l2cap(rx, bn_l if rx else bn_r,
                                                         [0x00] + dst + src + be16(proto) + list(payload))
    comp = lambda rx, proto, payload, ext=(): fs.l2cap(rx, bn_l if rx else bn_r,
                                                        [0x02 | (0x80 if ext else 0)] + be16(proto) + list(ext) + list(payload))
    me_ip, nap_ip, bcast = [192, 168, 44, 2], [192, 168, 44, 1], [255, 255, 255, 255]
    arp = lambda op, sha, spa, tha, tpa: be16(1) + be16(0x0800) + [6, 4] + be16(op) + sha + spa + tha + tpa
    gen(0, [0xFF] * 6, ME, 0x0806, arp(1, ME, me_ip, [0] * 6, nap_ip))
    gen(1, ME, NAP, 0x0806, arp(2, NAP, nap_ip, ME, me_ip))
    for op, xid, t, yi, rx in ((1, 0x3903F326, 1, (0, 0, 0, 0), 0), (2, 0x3903F326, 2, me_ip, 1),
                               (1, 0x3903F326, 3, (0, 0, 0, 0), 0), (2, 0x3903F326, 5, me_ip, 1)):
        src, dst = ([0, 0, 0, 0], bcast) if not rx else (nap_ip, me_ip)
        sp, dp = (68, 67) if not rx else (67, 68)
        gen(rx, [0xFF] * 6 if not rx else ME, ME if not rx else NAP, 0x0800,
            ipv4(17, src, dst, udp(sp, dp, dhcp(op, xid, t, yi)), ident=10 + t))
    icmp = [8, 0, 0, 0] + be16(0x0101) + be16(1) + list(b"pingpong")
    c = ip_checksum(icmp)
    icmp[2], icmp[3] = c >> 8, c & 0xFF
    comp(0, 0x0800, ipv4(1, me_ip, nap_ip, icmp, ident=20))
    comp(0, 0x0800, ipv4(6, me_ip, nap_ip, tcp(40000, 80, 1, 0, 0x02), ident=21))
    comp(1, 0x0800, ipv4(6, nap_ip, me_ip, tcp(80, 40000, 7, 2, 0x12), ident=22))
    comp(0, 0x0800, ipv4(6, me_ip, nap_ip, tcp(40000, 80, 2, 8, 0x18, b"GET / HTTP/1.0\r\n\r\n"), ident=23))
    comp(0, 0x0800, ipv4(17, me_ip, nap_ip, udp(5353, 53, [0x12, 0x36, 0x01, 0x00] + [0] * 8), ident=24, options=[0x94, 0x04, 0x00, 0x00]))
    # A compressed frame with a control extension (a filter response). Wireshark 4.0
    # reads a control extension's message one byte late (btmon reads it right); with
    # this one it lands on the right payload, with longer ones it does not, so those
    # and chains are covered by the unit tables.
    comp(1, 0x0800, ipv4(17, nap_ip, me_ip, udp(53, 5353, [0x12, 0x34, 0x81, 0x80] + [0] * 8), ident=25),
         ext=[0x00, 3, 0x04, 0x00, 0x00])
    # 802.1P tag, then IPv4.
    fs.l2cap(0, bn_r, [0x02] + be16(0x8100) + [0x20, 0x01] + be16(0x0800) + ipv4(17, me_ip, nap_ip, udp(1, 2, [5]), ident=26))
    comp(0, 0x86DD, [0x60, 0, 0, 0, 0, 0, 59, 64] + [0xFE, 0x80] + [0] * 14 + [0xFE, 0x80] + [0] * 14)

    # AMP manager on the fixed channel 3.
    # It runs in enhanced retransmission mode: an I-frame control field before the
    # command and a frame check sequence after it.
    seq = {0: 0, 1: 0}

    def amp(rx, code, ident, params):
        cmd = [code, ident] + le16(len(params)) + list(params)
        ctl = le16(seq[rx] << 1 | seq[1 - rx] << 8)
        seq[rx] = (seq[rx] + 1) % 64
        body = ctl + cmd
        fcs = l2cap_fcs(le16(len(body) + 2) + le16(0x0003) + body)
        fs.l2cap(rx, 0x0003, body + le16(fcs))
    amp(0, 2, 1, le16(670) + le16(0))
    amp(1, 3, 1, le16(670) + le16(0) + [0, 0, 1, 1, 1, 5])
    amp(0, 6, 2, [1])
    amp(1, 7, 2, [1, 0] + [0x40, 0x42, 0x0F, 0x00] + [0x20, 0xA1, 0x07, 0x00] + [0x10, 0x27, 0, 0] + le16(1) + le16(300))
    amp(0, 8, 3, [1])
    assoc = [0x01] + le16(6) + [0x00, 0x11, 0x22, 0x33, 0x44, 0x55]   # MAC address TLV
    amp(1, 9, 3, [1, 0] + assoc)
    amp(0, 10, 4, [0, 1] + assoc)
    amp(1, 11, 4, [0, 1, 0])
    amp(0, 12, 5, [0, 1])
    amp(1, 13, 5, [0, 1, 0])

    # TCS on PSM 5.
    tcs_l, tcs_r = 0x0043, 0x0053
    fs.open_channel(0x05, tcs_l, tcs_r)
    fs.l2cap(0, tcs_r, [0x05, 0xA1, 0xC0, 0x01, 0x04, 0x05, 0x01, 0x00] + list(b"123"))
    fs.l2cap(1, tcs_l, [0x02])
    fs.l2cap(0, tcs_r, [0x07, 0xC1, 0x10])
    return [KEY_MARKER]
