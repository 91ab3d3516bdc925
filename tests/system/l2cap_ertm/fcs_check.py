#!/usr/bin/env python3
"""Recomputes the L2CAP FCS of each ERTM/streaming frame from tshark fields (one frame per
line, tab separated: length, cid, control, sdulength, payload, fcs) with crcmod's CRC-16
(x^16 + x^15 + x^2 + 1, reflected, initial 0) and prints "fcs frames=N bad=M"."""
import sys

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun('crc-16')
frames = bad = 0
for line in sys.stdin:
    f = line.rstrip('\n').split('\t')
    if len(f) < 6 or not f[5]:
        continue
    length, cid, control = (int(x, 0) for x in f[:3])
    sdulength = f[3]
    payload = bytes.fromhex(f[4].replace(':', ''))
    body = length.to_bytes(2, 'little') + cid.to_bytes(2, 'little') + control.to_bytes(2, 'little')
    if sdulength:
        body += int(sdulength, 0).to_bytes(2, 'little')
    body += payload
    frames += 1
    if crc16(body) != int(f[5], 0):
        bad += 1
print("fcs frames=%d bad=%d" % (frames, bad))
