#!/usr/bin/env python3
"""MAT level-5 elements for the MAT reader tests, built with struct and zlib
independently of the library.

  mat_fixtures.py hex NAME    prints the bytes of one fixture as hex
  mat_fixtures.py corpus DIR  writes every fixture into DIR, one file each
                              (the committed seeds of fuzz/corpus/mat_element)
"""
import os
import struct
import sys
import zlib


def pad(data):
    return data + b"\0" * (-len(data) % 8)


def element(data_type, data):
    return struct.pack("<II", data_type, len(data)) + pad(data)


def small(data_type, data):
    return struct.pack("<I", (len(data) << 16) | data_type) + data.ljust(4, b"\0")


def matrix(flags, rows, cols, name, parts):
    body = element(6, struct.pack("<II", flags, 0))
    body += element(5, struct.pack("<ii", rows, cols))
    body += element(1, name.encode())
    body += b"".join(parts)
    return struct.pack("<II", 14, len(body)) + body


def compressed(data):
    return element(15, zlib.compress(data))


def struct_element(name, rows, cols, fields, values):
    length = max([len(f) for f in fields] + [0]) + 1
    names = b"".join(f.encode().ljust(length, b"\0") for f in fields)
    parts = [small(5, struct.pack("<i", length)), element(1, names)] + values
    return matrix(2, rows, cols, name, parts)


UINT8_MATRIX = matrix(9, 1, 2, "x", [element(2, bytes([7, 9]))])
EMPTY = matrix(9, 0, 0, "", [element(2, b"")])
DOUBLE_AS_INT16 = matrix(6, 1, 3, "d", [element(3, struct.pack("<hhh", -1, 2, 3))])
COMPLEX = matrix(0x806, 1, 2, "c", [element(9, struct.pack("<dd", 1.0, 3.0)),
                                    element(9, struct.pack("<dd", 2.0, 0.0))])
TEXT = matrix(4, 1, 2, "s", [element(4, "hi".encode("utf-16-le"))])
CELL = matrix(1, 1, 2, "c", [TEXT, UINT8_MATRIX])

FIXTURES = {
    "uint8_matrix": UINT8_MATRIX,
    "empty": EMPTY,
    "logical": matrix(0x209, 1, 1, "", [small(2, b"\x01")]),
    "uint8_small": matrix(9, 1, 1, "", [small(2, b"\x05")]),
    "double_as_int16": DOUBLE_AS_INT16,
    "complex": COMPLEX,
    "text": TEXT,
    "cell": CELL,
    "struct": struct_element("dev1", 1, 1, ["demods", "x"], [CELL, DOUBLE_AS_INT16]),
    "struct_row": struct_element("", 1, 2, ["v"], [EMPTY, UINT8_MATRIX]),
    "numeric_int16": element(3, struct.pack("<hhh", 1, 2, 3)),
    "small_element": small(2, b"\x05"),
    "compressed_matrix": compressed(UINT8_MATRIX),
    "compressed_struct": compressed(struct_element("s", 1, 1, ["a", "bcd"], [TEXT, COMPLEX])),
    "compressed_truncated": element(15, zlib.compress(UINT8_MATRIX)[:20]),
    "compressed_nested": compressed(compressed(UINT8_MATRIX)),
    "nested_cells": matrix(1, 1, 1, "", [matrix(1, 1, 1, "", [matrix(1, 1, 1, "", [EMPTY])])]),
}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "hex":
        print(FIXTURES[sys.argv[2]].hex())
    elif len(sys.argv) == 3 and sys.argv[1] == "corpus":
        os.makedirs(sys.argv[2], exist_ok=True)
        for name, data in FIXTURES.items():
            with open(os.path.join(sys.argv[2], name + ".bin"), "wb") as f:
                f.write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
