#!/usr/bin/python3
"""Writes node_value_words_golden.txt: the words a node write sends for a
phase, a frequency, a 64-bit integer and a scale factor, computed here from
their definitions rather than from the library.

Lines:
  phase <degrees> <word>
  frequency <hertz> <rate> <low word> <high word>
  int64 <value> <low word> <high word>
  factor <value> <float bits>
Words are hexadecimal.
"""
import math
import struct


def single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def single_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


PHASE_SCALE = single(2**23 / 360)  # 23301.689453125


def phase_word(degrees):
    # The product of two singles is exact in double; rounding it once more
    # to single gives the single-precision product.
    x = single(single(degrees) * PHASE_SCALE)
    n = int(math.floor(abs(x) + 0.5))
    if x < 0:
        n = -n
    n &= 0xFFFFFFFF
    if n == 0x400000:
        return n
    if n & 0x400000:
        return n | 0xFFC00000
    return n & 0x3FFFFF


def halves(n):
    n &= 0xFFFFFFFFFFFFFFFF
    return n & 0xFFFFFFFF, n >> 32


def main():
    lines = []
    for degrees in [0, 1, 0.5, 45, -45, 90, 180, -180, 270, 360, 540, -540, 1e-5]:
        lines.append("phase %r %x" % (float(degrees), phase_word(float(degrees))))
    for hertz, rate in [(1.0, 2.0e9), (2.5e8, 2.0e9), (1e9, 2.0e9), (-1e9, 2.0e9), (1e6, 2.4e9)]:
        n = int(hertz * 2.0**48 / rate)
        lines.append("frequency %r %r %x %x" % ((hertz, rate) + halves(n)))
    for value in [5e9]:
        lines.append("int64 %r %x %x" % ((value,) + halves(int(value))))
    for value in [1.0, 0.5]:
        lines.append("factor %r %x" % (value, single_bits(value)))
    with open("node_value_words_golden.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
