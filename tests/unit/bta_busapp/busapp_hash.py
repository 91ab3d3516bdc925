#!/usr/bin/env python3
"""The picture-push application hash, written from its definition: each line of stdin is a
name; each output line is its hash in hex. The name is widened to UTF-16LE (at most 128
characters) and hashed with lookup2, seed 0xDEADBEEF."""
import sys

M = 0xFFFFFFFF


def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c


def lookup2(data, seed):
    a = b = 0x9E3779B9
    c = seed
    i = 0
    while len(data) - i >= 12:
        w = [int.from_bytes(data[i + k:i + k + 4], "little") for k in (0, 4, 8)]
        a, b, c = (a + w[0]) & M, (b + w[1]) & M, (c + w[2]) & M
        a, b, c = mix(a, b, c)
        i += 12
    c = (c + len(data)) & M
    tail = data[i:]
    for k, byte in enumerate(tail):
        if k < 4:
            a = (a + (byte << (8 * k))) & M
        elif k < 8:
            b = (b + (byte << (8 * (k - 4)))) & M
        else:
            c = (c + (byte << (8 * (k - 7)))) & M
    a, b, c = mix(a, b, c)
    return c


for name in sys.stdin.buffer.read().split(b"\n")[:-1]:
    name = name[:128]
    wide = b"".join(bytes([ch, 0]) for ch in name)
    print("%08X" % lookup2(wide, 0xDEADBEEF))
