#!/usr/bin/python3
"""Golden poll-event value areas of the record nodes (aux-input, DIO,
counter, impedance and trigger samples, byte arrays, tree changes and async
replies), packed with struct from the published element layouts.

One line each: name, value type, the value area in hex. The element count
of an event is its byte size over the element size (byte arrays: one).

Run from this folder with Debian's python3:
  /usr/bin/python3 make_record_events.py
"""
import struct

NAN = float("nan")


def cat(fmt, rows):
    return b"".join(struct.pack(fmt, *row) for row in rows)


events = [
    # Sample streams 100 ticks apart with samples lost in one gap; a loss is
    # known once a regular step follows the gap.
    # ts, ch0, ch1: one sample lost before 1300
    ("auxin_gap", 5, cat("<Qdd", [(1000, 0.5, -0.5), (1100, 1.5, -1.5), (1300, 3.5, -3.5), (1400, 4.5, -4.5)])),
    # ts, bits, 4 padding bytes that are not read: two lost before 4400
    ("dio_gap", 6, cat("<QII", [(4000, 0xDEADBEEF, 0xAAAAAAAA), (4100, 1, 0xAAAAAAAA), (4400, 2, 0xAAAAAAAA),
                                (4500, 3, 0xAAAAAAAA)])),
    # ts, counter, trigger: three lost before 800
    ("counter_gap", 46, cat("<QII", [(300, 7, 1), (400, 8, 0), (800, 9, 3), (900, 10, 0)])),
    # one lost before 300
    ("impedance_gap", 68, cat("<QddddIIdddd", [
        (100, 1.0, 2.0, 3.0, 3.1, 0xF0, 0x0F, 6.0, 7.0, 8.0, 9.0),
        (300, 11.0, 12.0, 13.0, -3.1, 0xF1, 0x1F, 16.0, 17.0, 18.0, 19.0),
        (400, 21.0, 22.0, 23.0, 0.5, 0xF2, 0x2F, 26.0, 27.0, 28.0, 29.0)])),
    # ts, sampleTick, trigger, missed, awg, dio, sequence index, 4 bytes not read;
    # the stream goes backwards and has gaps
    ("trigger_3", 47, cat("<QQIIIIII", [
        (500, 5000, 1, 0, 2, 3, 4, 0xEEEEEEEE),
        (900, 9000, 5, 6, 7, 8, 9, 0xEEEEEEEE),
        (700, 7000, 10, 11, 12, 13, 14, 0xEEEEEEEE)])),
    ("bytes_nul", 7, struct.pack("<I5s", 5, b"ab\0cd")),
    ("bytes_timed", 38, struct.pack("<QI6s", 0x1122, 6, b"x\0y\0z\xff")),
    ("tree_untimed_3", 16, cat("<I32s", [(1, b"abc\0zzz"), (2, b"n" * 32), (3, b"/dev1/x")])),
    ("tree_timed_3", 48, cat("<QI32sI", [(30, 1, b"a", 0xCCCCCCCC), (10, 2, b"b", 0xCCCCCCCC),
                                         (20, 3, b"c" * 32, 0xCCCCCCCC)])),
    ("reply_2", 50, cat("<QQHHI", [(77, 66, 4, 0xFFFF, 0x89ABCDEF), (78, 67, 5, 0, 9)])),
]

with open("record_events.txt", "w") as out:
    for name, value_type, data in events:
        out.write("%s %d %s\n" % (name, value_type, data.hex()))
