#!/usr/bin/python3
"""Writes the golden values of the sweeper's statistics and grid tests.

Run from anywhere: /usr/bin/python3 tests/data/modules/sweeper/make_golden.py
It needs numpy (Debian python3-numpy), works offline and rewrites the text
files beside itself; the tests read those files and never run Python.
Random draws come from a fixed seed.

event_statistics.txt: blocks of
    case NAME VALUETYPE UNWRAP FROM N
    N lines of the record's fields (see FIELDS), NaN written as nan
    count C
    K lines "q NAME MEAN STDDEV PWR"
    flags F            (impedance only)
    end
A record counts when its time stamp is later than FROM (untimed kinds: the
test puts the sweeper's clock past FROM, so all count); a double that is NaN,
and a demodulator or impedance sample whose x or y (real or imaginary part)
is NaN, is left out. MEAN is numpy's mean, STDDEV numpy's std with ddof=1
(nan below two values), PWR the mean of the squares; r and phase are
hypot(x, y) and arctan2(y, x), the phase unwrapped with numpy's unwrap (from
a start at 0) when UNWRAP is 1.

grids.txt: lines "linear|log N START STOP v0 v1 ..." from numpy's linspace
and logspace, the log grids between log10(max(start, 1e-15)) and
log10(max(stop, 1e-12)).
"""

import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(20261218)

FIELDS = {
    1: ["value"],
    2: ["value"],
    32: ["ts", "value"],
    33: ["ts", "value"],
    46: ["ts", "counter", "trigger"],
    3: ["ts", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1"],
    5: ["ts", "ch0", "ch1"],
    68: ["ts", "realz", "imagz", "frequency", "phase", "flags", "trigger", "param0", "param1", "drive", "bias"],
}


def stats(values):
    v = np.asarray(values, dtype=float)
    if v.size == 0:
        return (math.nan, math.nan, math.nan)
    std = float(np.std(v, ddof=1)) if v.size > 1 else math.nan
    return (float(np.mean(v)), std, float(np.mean(v * v)))


def fmt(x):
    if isinstance(x, float) and math.isnan(x):
        return "nan"
    return repr(float(x)) if isinstance(x, float) else str(x)


def phases(x, y, unwrap):
    a = np.arctan2(y, x)
    if unwrap and a.size:
        a = np.unwrap(np.concatenate([[0.0], a]))[1:]
    return a


def case(out, name, vt, n, frm, unwrap=0, nan_rows=(), int_kind=False):
    low = frm + 1 if n == 1 else max(frm - 20, 0)
    ts = np.sort(rng.integers(low, frm + 400, size=n)).astype(np.int64)
    rows = []
    for i in range(n):
        r = {"ts": int(ts[i])}
        for f in FIELDS[vt]:
            if f == "ts":
                continue
            if f in ("dio", "trigger", "flags"):
                r[f] = int(rng.integers(0, 16))
            elif f == "counter":
                r[f] = int(rng.integers(-100000, 100000))
            elif int_kind:
                r[f] = int(rng.integers(-10**6, 10**6))
            else:
                r[f] = float(rng.normal(0.5, 2.0))
        if i in nan_rows:
            key = {1: "value", 32: "value", 3: "x", 68: "imagz"}.get(vt)
            if key:
                r[key] = math.nan
        rows.append(r)
    timed = "ts" in FIELDS[vt]
    taken = [r for r in rows if (not timed or r["ts"] > frm)]
    out.write(f"case {name} {vt} {unwrap} {frm} {n}\n")
    for r in rows:
        out.write(" ".join(fmt(r[f]) for f in FIELDS[vt]) + "\n")
    q = []
    flags = None
    if vt in (1, 32):
        vals = [r["value"] for r in taken if not math.isnan(r["value"])]
        q = [("value", vals)]
        count = len(vals)
    elif vt in (2, 33):
        vals = [r["value"] for r in taken]
        q = [("value", vals)]
        count = len(vals)
    elif vt == 46:
        vals = [r["counter"] for r in taken]
        q = [("value", vals)]
        count = len(vals)
    elif vt == 5:
        vals = [r["ch0"] for r in taken]
        q = [("value", vals)]
        count = len(vals)
    elif vt == 3:
        good = [r for r in taken if not (math.isnan(r["x"]) or math.isnan(r["y"]))]
        x = np.array([r["x"] for r in good])
        y = np.array([r["y"] for r in good])
        q = [("x", x), ("y", y), ("r", np.hypot(x, y)), ("phase", phases(x, y, unwrap)),
             ("frequency", [r["frequency"] for r in good]), ("auxin0", [r["auxin0"] for r in good]),
             ("auxin1", [r["auxin1"] for r in good])]
        count = len(good)
    elif vt == 68:
        good = [r for r in taken if not (math.isnan(r["realz"]) or math.isnan(r["imagz"]))]
        re = np.array([r["realz"] for r in good])
        im = np.array([r["imagz"] for r in good])
        q = [("realz", re), ("imagz", im), ("absz", np.hypot(re, im)), ("phasez", phases(re, im, unwrap))]
        for f in ("frequency", "param0", "param1", "drive", "bias"):
            q.append((f, [r[f] for r in good]))
        count = len(good)
        flags = 0
        for r in good:
            flags |= r["flags"]
    out.write(f"count {count}\n")
    for qname, vals in q:
        m, s, p = stats(vals)
        out.write(f"q {qname} {fmt(m)} {fmt(s)} {fmt(p)}\n")
    if flags is not None:
        out.write(f"flags {flags}\n")
    out.write("end\n")


def main():
    with open(os.path.join(HERE, "event_statistics.txt"), "w") as out:
        case(out, "double_untimed", 1, 9, 1000, nan_rows=(2,))
        case(out, "double_timed", 32, 25, 1000, nan_rows=(20, 21))
        case(out, "integer_untimed", 2, 7, 1000, int_kind=True)
        case(out, "integer_timed", 33, 30, 1000, int_kind=True)
        case(out, "counter", 46, 30, 1000)
        case(out, "demod", 3, 40, 1000, nan_rows=(25,))
        case(out, "demod_unwrapped", 3, 40, 1000, unwrap=1, nan_rows=(30,))
        case(out, "auxin", 5, 20, 1000)
        case(out, "impedance", 68, 40, 1000, nan_rows=(33,))
        case(out, "impedance_unwrapped", 68, 40, 1000, unwrap=1)
        case(out, "one_demod", 3, 1, 0)
    with open(os.path.join(HERE, "grids.txt"), "w") as out:
        for n, a, b in [(5, 0.0, 1.0), (3, 10.0, 0.0), (101, -3.5, 7.25), (1000, 1e3, 1e6), (2, 5.0, 5.0)]:
            g = np.linspace(a, b, n)
            out.write(f"linear {n} {fmt(a)} {fmt(b)} " + " ".join(fmt(v) for v in g) + "\n")
        for n, a, b in [(3, 1.0, 100.0), (4, 0.0, 1000.0), (200, 1e3, 1e6), (50, 0.0, 0.0), (7, 1e6, 10.0)]:
            g = np.logspace(math.log10(max(a, 1e-15)), math.log10(max(b, 1e-12)), n)
            out.write(f"log {n} {fmt(a)} {fmt(b)} " + " ".join(fmt(v) for v in g) + "\n")


if __name__ == "__main__":
    main()
