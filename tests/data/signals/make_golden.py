#!/usr/bin/python3
"""Golden event records of the streamed signal values, packed with struct
from the published layouts, one line each: name, value type, bytes in hex.

  vector_block_*   a 296-byte vector block header with its element bytes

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

with open("signal_records.txt", "w") as out:
    for name, value_type, data in records:
        out.write("%s %d %s\n" % (name, value_type, data.hex()))
