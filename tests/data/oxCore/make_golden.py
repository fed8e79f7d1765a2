#!/usr/bin/python3
"""Golden values of the node data model, written by independent tools:

  sample_elements.txt  event elements and the 184-byte chunk-header record,
                       packed with struct from the published layouts
                       (one line each: name, value type, bytes in hex);
  resample_linear.txt  a regular series of random values and its linear
                       interpolation onto a finer grid by numpy.interp
                       (key value lines, then the source values and the
                       expected cells, one per line).

Run from this folder with Debian's python3 and numpy:
  /usr/bin/python3 make_golden.py
"""
import struct

import numpy as np

elements = [
    ("double", 32, struct.pack("<Qd", 1000, 1.5) + struct.pack("<Qd", 1100, 2.5)),
    ("integer", 33, struct.pack("<Qq", 7, -42)),
    ("complex", 34, struct.pack("<Qdd", 9, 3.0, -4.0)),
    ("demod", 3, struct.pack("<QddddIIdd", 0x0102030405060708, 0.25, -0.5, 1e6, 0.125,
                             0xFFFFFFFF, 0x00040001, 1.75, -2.25)),
    ("auxin", 5, struct.pack("<Qdd", 11, 0.5, -0.75)),
    ("dio", 6, struct.pack("<QII", 12, 0xDEADBEEF, 0xAAAAAAAA)),
    ("counter", 46, struct.pack("<QiI", 13, -2147483648, 0x00000003)),
    ("impedance", 68, struct.pack("<QddddIIdddd", 14, 1.0, 2.0, 3.0, 4.0, 0xFFFFFFFF, 5, 6.0, 7.0, 8.0, 9.0)),
    ("tree_change_untimed", 16, struct.pack("<I32s", 2, b"ab\0cdef")),
    ("tree_change", 48, struct.pack("<QI32sI", 15, 3, b"x" * 32, 0x55555555)),
    ("async_reply", 50, struct.pack("<QQHHI", 16, 17, 0x1234, 0xFFFF, 0x89ABCDEF)),
    ("byte_array", 7, struct.pack("<I5s", 5, b"ab\0cd")),
    ("byte_array_timed", 38, struct.pack("<QI", 18, 0)),
]

header = struct.pack(
    "<QQQIIIxxxxQQ32sIIIIIiiiIxxxx7d",
    1700000000, 100, 200, 0x39, 0x20, 0x5, 4096, 77,
    b"h" * 31 + b"\0", 1, 2, 3, 4, 5, -1, 1, 2, 6,
    0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5)
assert len(header) == 184
elements.append(("api_chunk_header", 0, header))

with open("sample_elements.txt", "w") as out:
    for name, value_type, data in elements:
        out.write("%s %d %s\n" % (name, value_type, data.hex()))

rng = np.random.default_rng(20261217)
source_start, source_step, source_count = 1000, 37, 200
values = rng.uniform(-5.0, 5.0, source_count)
times = source_start + source_step * np.arange(source_count)
grid_start, grid_delta = source_start + 3, 10
columns = int((times[-1] - 1 - grid_start) // grid_delta) + 1
grid = grid_start + grid_delta * np.arange(columns)
expected = np.interp(grid.astype(float), times.astype(float), values)

with open("resample_linear.txt", "w") as out:
    out.write("source_start %d\nsource_step %d\ngrid_start %d\ngrid_delta %d\n" %
              (source_start, source_step, grid_start, grid_delta))
    out.write("source %d\n" % source_count)
    out.writelines("%r\n" % float(v) for v in values)
    out.write("expected %d\n" % columns)
    out.writelines("%r\n" % float(v) for v in expected)
