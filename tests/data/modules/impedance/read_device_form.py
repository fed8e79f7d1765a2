#!/usr/bin/python3
"""Reads the device form of impedance calibration data with python's struct,
written from the layout description alone, and prints what it found as JSON
(offsets, header fields, per trace its block offsets and fields). Usage:
read_device_form.py FILE. Non-finite doubles are printed as strings."""
import json
import math
import struct
import sys


def clean(v):
    if isinstance(v, float) and not math.isfinite(v):
        return repr(v)
    if isinstance(v, (list, tuple)):
        return [clean(x) for x in v]
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items()}
    return v


def main():
    data = open(sys.argv[1], "rb").read()
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]
    f64 = lambda o: struct.unpack_from("<d", data, o)[0]
    f32 = lambda o: struct.unpack_from("<f", data, o)[0]
    text = lambda o, n: data[o:o + n].hex()
    out = {"size": len(data), "L": u32(0), "version": u32(4), "H": u32(8) + 8, "mode": u32(12),
           "traceCount": u32(16), "version2": u32(20), "device": text(24, 8), "preamp": text(32, 8),
           "time": text(40, 32), "comment": text(72, 32), "lastInternalCalib": text(104, 32),
           "start": f64(136), "stop": f64(144), "points": struct.unpack_from("<q", data, 152)[0]}
    n = u32(160)
    assert u32(164) == 0
    out["compDelay"] = [f64(168 + 8 * i) for i in range(n)]
    o = 168 + 8 * n
    for name in ("freqLimit4T", "freqLimit2T"):
        k = u32(o)
        assert u32(o + 4) == 0
        out[name] = [[f64(o + 8 + 16 * i), f64(o + 16 + 16 * i)] for i in range(k)]
        o += 8 + 16 * k
    assert o == out["H"], (o, out["H"])
    traces = []
    t = o
    for _ in range(out["traceCount"]):
        tr = {"T": t, "E": u32(t), "P": u32(t + 4), "flags": u32(t + 8), "voltageChannel": u32(t + 12)}
        nv = u32(t + 16)
        tr["voltageRanges"] = [f32(t + 20 + 4 * i) for i in range(nv)]
        c = t + 20 + 4 * nv
        tr["currentChannel"] = u32(c)
        nc = u32(c + 4)
        tr["currentRanges"] = [f32(c + 8 + 4 * i) for i in range(nc)]
        b = c + 8 + 4 * nc
        tr["B"] = b
        pair = lambda o: [f64(o), f64(o + 8)]
        tr.update({"shortRL": pair(b), "openRC": pair(b + 16), "loadRC": pair(b + 32),
                   "outputChannel": u32(b + 48), "extVoltageGain": f32(b + 52), "extCurrentGain": f32(b + 56),
                   "zero": u32(b + 60), "voltageOffset": f64(b + 64), "currentOffset": f64(b + 72),
                   "short2TRL": pair(b + 80), "open2TRC": pair(b + 96), "load2TRC": pair(b + 112)})
        p = b + 128
        assert tr["P"] == p, (tr["P"], p)
        nf = u32(p)
        assert u32(p + 4) == 104
        tr["points"] = [[f64(p + 8 + 104 * i + 8 * j) for j in range(13)] for i in range(nf)]
        t = p + 8 + 104 * nf
        assert tr["E"] == t, (tr["E"], t)
        traces.append(tr)
    out["traces"] = traces
    out["trailingZeros"] = all(x == 0 for x in data[t:])
    out["end"] = t
    json.dump(clean(out), sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
