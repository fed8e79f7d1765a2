#!/usr/bin/python3
"""Golden event records of the streamed signal values, packed with struct
from the published layouts, one line each: name, value type, bytes in hex.

  vector_block_*   a 296-byte vector block header with its element bytes
  scope_v1/v2/v3   scope records of value types 4, 35 and 36
  pwa              a PWA record of value type 8 with two bins
  trigger_samples  two trigger samples of value type 47 (40 bytes apart)

Run from this folder with Debian's python3:
  /usr/bin/python3 make_golden.py
"""
import struct

VECTOR = 67


def extra_header_info(words, minor, major, tag):
    return words | (minor << 16) | (major << 21) | (tag << 24)


def vector_block(timestamp, sequence, number, total, offset, elements, flags, element_type, info, payload):
    fixed = struct.pack("<QIIQQIBBHI", timestamp, sequence, number, total, offset, elements, flags,
                        element_type, 0, info)
    fixed += b"\0" * (296 - len(fixed))
    assert len(fixed) == 296
    return fixed + payload


# Doubles with an extra header of 4 words (two doubles' worth), version 1.2,
# tag 0x5A, sent in two blocks that split the extra header.
header_words = struct.pack("<IIII", 0x11111111, 0x22222222, 0x33333333, 0x44444444)
values = struct.pack("<4d", 1.5, -2.25, 1e300, 0.0)
stream = header_words + values
records = [
    ("vector_block_first", VECTOR,
     vector_block(0x0102030405060708, 77, 0, 6, 0, 1, 0, 5, extra_header_info(4, 2, 1, 0x5A), stream[0:8])),
    ("vector_block_second", VECTOR,
     vector_block(0x0102030405060709, 77, 1, 6, 1, 5, 1, 5, 0, stream[8:48])),
    ("vector_block_failed", VECTOR,
     vector_block(0x1234, 78, 0, 0, 0, 0, 3, 5, 0, b"")),
]



def scope_common(timestamp, trigger, dt, enable, inputs, trig_enable, trig_input, bw, math, scaling, sequence,
                 segment, block, total, mode, marker, flags, sample_format, count):
    data = struct.pack("<QQd4B4BBBH4B4B4fIIIQBBBBI", timestamp, trigger, dt, *enable, *inputs, trig_enable,
                       trig_input, 0, *bw, *math, *scaling, sequence, segment, block, total, mode, marker, flags,
                       sample_format, count)
    assert len(data) == 88
    return data


records.append(("scope_v1", 4, struct.pack("<dIIII4h", 1e-6, 3, 0x105, 0xFFFF, 4, 1, -2, 32767, -32768)))
# Two of four channels, float samples run by channel.
records.append(("scope_v2", 35,
                scope_common(1000000, 999000, 2.5e-7, (1, 0, 1, 0), (0, 1, 2, 3), 1, 7, (0, 1, 0, 1), (0, 0, 2, 0),
                             (0.5, 1.0, 2.0, 4.0), 11, 2, 3, 2, 1, 1, 0, 2, 2)
                + struct.pack("<4f", 0.25, -0.5, 1.0, -1.0)))
# One channel of int32 samples behind the offsets and the segment count.
v3 = scope_common(2000000, 1999000, 1e-6, (1, 0, 0, 0), (4, 0, 0, 0), 0, 0, (0, 0, 0, 0), (0, 0, 0, 0),
                  (1.0, 1.0, 1.0, 1.0), 12, 1, 0, 8, 0, 1, 8, 1, 3)
v3 += struct.pack("<4dI", 0.125, -1.0, 2.0, 3.0, 4) + b"\0" * 252
assert len(v3) == 376
records.append(("scope_v3", 36, v3 + struct.pack("<3i", 2147483647, -2147483648, 5)))
pwa = struct.pack("<QQIIIIdBBBBI", 123456789, 1000, 2, 1, 3, 2, 1.5e6, 1, 2, 1, 1, 0)
assert len(pwa) == 48
pwa += struct.pack("<dddII", 0.5, 1.0, -1.0, 10, 0) + struct.pack("<dddII", 3.0, -0.25, 0.75, 0xFFFFFFFF, 0)
records.append(("pwa", 8, pwa))
trigger = b""
for sample in [(1000, 10, 0x000000A5, 0x80, 0x9, 0xDEADBEEF, 3), (1040, 11, 0x1, 0x0, 0x0, 0x0, 4)]:
    trigger += struct.pack("<QQIIIII", *sample) + b"\xEE" * 4
    assert len(trigger) % 40 == 0
records.append(("trigger_samples", 47, trigger))

with open("signal_records.txt", "w") as out:
    for name, value_type, data in records:
        out.write("%s %d %s\n" % (name, value_type, data.hex()))
