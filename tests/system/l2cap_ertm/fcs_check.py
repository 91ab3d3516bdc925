#!/usr/bin/env python3
"""Reads a btsnoop capture (H4 records), joins the ACL fragments of each direction into
L2CAP frames and, for the channels given, recomputes each frame's FCS from its basic
header on with crcmod's CRC-16 (x^16 + x^15 + x^2 + 1, reflected, initial 0).
Prints "fcs frames=N bad=M", then the FCS each frame carries, one per line.
    fcs_check.py CAPTURE CID..."""
import struct
import sys

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun('crc-16')
data = open(sys.argv[1], 'rb').read()
cids = {int(c, 0) for c in sys.argv[2:]}
if data[:8] != b'btsnoop\0':
    sys.exit("not a btsnoop file")
pos, partial, frames, bad, carried = 16, {}, 0, 0, []
while pos + 24 <= len(data):
    _, incl, flags, _, _ = struct.unpack('>IIIIq', data[pos:pos + 24])
    rec = data[pos + 24:pos + 24 + incl]
    pos += 24 + incl
    if len(rec) < 5 or rec[0] != 0x02:
        continue
    hf = rec[1] | rec[2] << 8
    key = (flags & 1, hf & 0x0FFF)
    if (hf >> 12) & 3 == 1:
        if key not in partial:
            continue
        partial[key] += rec[5:]
    else:
        partial[key] = bytearray(rec[5:])
    buf = partial[key]
    if len(buf) < 4 or len(buf) < (buf[0] | buf[1] << 8) + 4:
        continue
    frame = bytes(buf[:(buf[0] | buf[1] << 8) + 4])
    del partial[key]
    if (frame[2] | frame[3] << 8) not in cids or len(frame) < 8:
        continue
    frames += 1
    fcs = frame[-2] | frame[-1] << 8
    if crc16(frame[:-2]) != fcs:
        bad += 1
    carried.append(fcs)
print("fcs frames=%d bad=%d" % (frames, bad))
for f in carried:
    print("0x%04x" % f)
