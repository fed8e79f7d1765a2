#!/usr/bin/python3
"""Golden poll-event value areas of the integer, complex, demodulator, PWA and
scope containers, packed with struct from the published element layouts.

  node_events.txt  one line per event: name, value type, value area in hex

Run from this folder with Debian's python3:
  /usr/bin/python3 make_node_events.py
"""
import struct

NAN = float("nan")


def integers(records):
    return b"".join(struct.pack("<Qq", t, v) for t, v in records)


def complexes(records):
    return b"".join(struct.pack("<Qdd", t, re, im) for t, re, im in records)


def demods(records):
    # timestamp, x, y, frequency, phase, dio, trigger, auxIn0, auxIn1
    return b"".join(struct.pack("<QddddIIdd", t, x, -x, 1e6 + t, 0.5, dio, 0x10, 0.25, -0.25)
                    for t, x, dio in records)


def pwa(timestamp, bins):
    head = struct.pack("<QQIIIIdBBBBxxxx", timestamp, 4096, 1, 2, 3, len(bins), 1.5e6, 1, 2, 0, 1)
    assert len(head) == 48
    return head + b"".join(struct.pack("<dddIxxxx", p, x, y, n) for p, x, y, n in bins)


def scope_v1(samples):
    return struct.pack("<dIIII", 1.0 / 1.8e9, 1, 3, 7, len(samples)) + struct.pack("<%dh" % len(samples), *samples)


def scope_v2v3(v3, timestamp, trigger, samples, enable=(1, 0, 0, 0), fmt=0, count=None):
    per_channel = count if count is not None else len(samples) // max(1, sum(1 for e in enable if e))
    head = struct.pack("<QQd4B4BBBxx4B4B4fIIIQBBBBI", timestamp, trigger, 1.0 / 60e6, *enable, 0, 1, 2, 3, 1, 2,
                       0, 0, 0, 0, 0, 0, 0, 0, 0.5, 1.0, 1.0, 1.0, 7, 1, 3, len(samples), 0, 1, 0, fmt,
                       per_channel)
    assert len(head) == 88
    if v3:
        head += struct.pack("<4dI", 0.125, 0.0, 0.0, 0.0, 1)
        head += b"\0" * (376 - len(head))
    code = {0: "h", 1: "i", 2: "f"}[fmt]
    return head + struct.pack("<%d%s" % (len(samples), code), *samples)


events = [
    ("int_timed", 33, integers([(100, 5), (200, -7)])),
    ("int_untimed", 2, struct.pack("<qq", 3, -1)),
    ("int_gap", 33, integers([(100, 1), (200, 2), (500, 5), (600, 6)])),
    ("int_extremes", 33, integers([(100, -2**63), (200, 2**63 - 1)])),
    ("complex", 34, complexes([(100, 1.0, 2.0), (200, 3.0, 4.0)])),
    ("complex_gap", 34, complexes([(100, 1.0, 2.0), (200, 3.0, 4.0), (400, 7.0, 8.0), (500, 9.0, 1.0)])),
    ("complex_as_double", 32, complexes([(300, 5.0, -6.0)])),
    ("demod", 3, demods([(100, 1.0, 5), (200, 3.0, 6)])),
    ("demod_gap", 3, demods([(100, 1.0, 5), (200, 3.0, 6), (400, 7.0, 8), (500, 9.0, 9)])),
    ("pwa", 8, pwa(200, [(0.0, 1.0, -1.0, 10), (3.14, 2.0, -2.0, 20)])),
    ("pwa_older", 8, pwa(100, [(1.0, 4.0, 5.0, 6)])),
    ("scope_v1", 4, scope_v1([1, -2, 3, -4, 5])),
    ("scope_v2", 35, scope_v2v3(False, 5000, 4990, [10, 20, 30, 40])),
    ("scope_v3", 36, scope_v2v3(True, 9000, 8990, [-1, 2, -3, 4, -5, 6], enable=(1, 1, 0, 0), fmt=0)),
    ("scope_v3_float", 36, scope_v2v3(True, 9100, 9090, [0.5, -0.25, 1.0], fmt=2)),
    # Headers that declare more than the 4 MiB value area holds.
    ("pwa_oversized", 8, pwa(300, [])[:28] + struct.pack("<I", 131071) + pwa(300, [])[32:]),
    ("scope_v3_oversized", 36, scope_v2v3(True, 9200, 9190, [1, 2], enable=(1, 1, 1, 1), fmt=1, count=262144)),
    ("scope_v1_oversized", 4, struct.pack("<dIIII", 1.0, 1, 3, 7, 2097141)),
]

with open("node_events.txt", "w") as out:
    for name, value_type, data in events:
        out.write("%s %d %s\n" % (name, value_type, data.hex()))
