#!/usr/bin/env python3
"""A second, independent data-server peer for cross-checking byte order and
payload layouts: it greets one client, then answers gets and sets of a double
node /dev1/x and an integer node /dev1/n. Standard library only.

Prints "listening on 127.0.0.1:PORT" and serves one connection; it ends when
the client closes, or after 20 s without traffic, so it always stops by
itself."""

import socket
import struct
import sys

BANNER = b"oxDataServer V23.02 revision 230241338, python peer\r\n"
IDLE_SECONDS = 20

nodes = {"/dev1/x": ("d", 1.25), "/dev1/n": ("q", -7)}


def frame(kind, tag, payload=b""):
    return struct.pack("<HHIHH", kind, 0, 12 + len(payload), tag, 0) + payload


def path_field(path):
    raw = path.encode()
    return struct.pack("<H", len(raw)) + raw


def value_message(tag, path):
    code, value = nodes[path]
    value_type = 32 if code == "d" else 33
    return frame(15, tag, struct.pack("<HI", value_type, 1) + path_field(path) + struct.pack("<Q" + code, 1, value))


def error_message(tag, code, text):
    raw = text.encode()
    return frame(16, tag, struct.pack("<HI", code, len(raw)) + raw)


def answer(kind, tag, payload):
    (length,) = struct.unpack_from("<H", payload, 0)
    path = payload[2:2 + length].decode()
    rest = payload[2 + length:]
    if kind == 4:
        if path not in nodes:
            return frame(6, tag, struct.pack("<I", 0))
        return frame(6, tag, struct.pack("<I", 1)) + value_message(tag, path)
    if kind in (7, 8, 19, 20):
        if path not in nodes:
            return frame(10, tag, struct.pack("<I", 0))
        code = nodes[path][0]
        (value,) = struct.unpack("<q" if kind in (7, 19) else "<d", rest[:8])
        nodes[path] = (code, float(value) if code == "d" else int(value))
        untimed = struct.pack("<HI", 1 if code == "d" else 2, 1) + path_field(path) + struct.pack("<" + code, nodes[path][1])
        return frame(10, tag, struct.pack("<I", 1)) + frame(15, tag, untimed)
    return error_message(tag, 0x800E, "python peer: unsupported message type %d" % kind)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(IDLE_SECONDS)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        return 1
    conn.settimeout(IDLE_SECONDS)
    with conn:
        conn.sendall(BANNER)
        line = b""
        while not line.endswith(b"\n"):
            chunk = conn.recv(1)
            if not chunk:
                return 1
            line += chunk
        if not line.startswith(b"proto bin"):
            return 1
        conn.sendall(frame(1, 0, struct.pack("<HHH", 23, 2, 41338)))
        buffered = b""
        while True:
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                return 1
            if not chunk:
                return 0
            buffered += chunk
            while len(buffered) >= 12:
                kind, _, length, tag, _ = struct.unpack_from("<HHIHH", buffered, 0)
                if length < 12 or len(buffered) < length:
                    break
                payload, buffered = buffered[12:length], buffered[length:]
                conn.sendall(answer(kind, tag, payload))


if __name__ == "__main__":
    sys.exit(main())
