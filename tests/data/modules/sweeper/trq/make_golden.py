#!/usr/bin/python3
"""Writes the golden values of the automatic demodulator bandwidth tests.

Run from anywhere: /usr/bin/python3 tests/data/modules/sweeper/trq/make_golden.py
It needs numpy (Debian python3-numpy), works offline and rewrites
auto_bandwidth.txt beside itself; the tests read that file and never run
Python. Random draws come from a fixed seed.

Blocks of lines:
    spacing NAME N
    N lines "x limit"
        the largest pass band around each frequency x that stays clear of
        the pass bands of its neighbours: nearly equal frequencies form one
        group, gaps are taken from the smallest up, and a side of a gap gets
        half of it, or what the neighbour's far side leaves of it when that
        is more. A lone group gets the largest double (written as "max").
    sweep NAME N harmonic centre order suppression maxbandwidth mintc maxtc
    N lines "fo tc bandwidth"
        a sweep of the oscillator frequency fo of one demodulator: the
        demodulation frequency is fo * harmonic + centre, the bandwidth the
        smaller of its spacing limit (capped by maxbandwidth) and the
        noise-equivalent bandwidth of the time constant that damps fo by
        `suppression` dB with `order` first-order stages (held within
        [mintc, maxtc]), tc the time constant of that bandwidth (held below
        maxtc, the bandwidth following it there).
"""

import math
import os
import sys

import numpy as np

MAX = sys.float_info.max


def nep_factor(order):
    # (pi/2) C(2n-2, n-1) / 4^(n-1): the noise-equivalent bandwidth of n
    # equal first-order stages times 2 pi times the time constant.
    return (math.pi / 2) * math.comb(2 * order - 2, order - 1) / 4 ** (order - 1)


def nearly_equal(a, b):
    tiny = np.finfo(float).tiny
    m, n = max(abs(a), tiny), max(abs(b), tiny)
    return abs(m - n) <= np.finfo(float).eps * min(m, n)


def spacing(xs):
    xs = np.asarray(xs, dtype=float)
    n = len(xs)
    if n == 1:
        return [MAX]
    order = np.argsort(xs, kind="stable")
    groups = []  # [x, below, above, members]
    for i in order:
        if not groups or not nearly_equal(xs[i], groups[-1][0]):
            groups.append([xs[i], MAX, MAX, []])
        groups[-1][3].append(i)
    gaps = sorted(((groups[j + 1][0] - groups[j][0], j) for j in range(len(groups) - 1)),
                  key=lambda g: g[0])
    for g, j in gaps:
        lo, hi = groups[j], groups[j + 1]
        lo[2] = max(g / 2, g - hi[2])
        hi[1] = max(g / 2, g - lo[1])
    limits = [MAX] * n
    for x, below, above, members in groups:
        for i in members:
            limits[i] = min(below, above)
    return limits


def suppression_tc(f, s, order, tmin, tmax):
    t = math.sqrt(10 ** (s / (10 * order)) - 1) / (2 * math.pi * f)
    return min(max(t, tmin), tmax)


def sweep(fos, harmonic, centre, order, s, maxbw, tmin, tmax):
    limits = [min(l, maxbw) for l in spacing([fo * harmonic + centre for fo in fos])]
    k = nep_factor(order)
    rows = []
    for fo, limit in zip(fos, limits):
        t = suppression_tc(fo, s, order, tmin, tmax)
        bw = min(limit, k / (2 * math.pi * t))
        tc = k / (2 * math.pi * bw)
        if tc > tmax:
            tc = tmax
            bw = k / (2 * math.pi * tc)
        rows.append((fo, tc, bw))
    return rows


def number(v):
    return "max" if v == MAX else repr(float(v))


def main():
    rng = np.random.default_rng(20261219)
    lines = []

    def spacing_case(name, xs):
        lines.append("spacing %s %d" % (name, len(xs)))
        for x, l in zip(xs, spacing(xs)):
            lines.append("%r %s" % (float(x), number(l)))

    spacing_case("three", [1000.0, 1001.0, 1011.0])
    spacing_case("unsorted", [1011.0, 1000.0, 1001.0, 990.0])
    spacing_case("grouped", [5e6, 5e6 * (1 + 2.0 ** -53), 5.1e6, 5e6])
    spacing_case("random", list(np.round(rng.uniform(1e6, 2e6, 40), 3)))
    log = list(np.logspace(3, 6, 25))
    spacing_case("logarithmic", log + log[-2::-1])

    def sweep_case(name, fos, harmonic, centre, order, s, maxbw, tmin, tmax):
        rows = sweep(fos, harmonic, centre, order, s, maxbw, tmin, tmax)
        lines.append("sweep %s %d %d %r %d %r %r %r %r" %
                     (name, len(fos), harmonic, centre, order, s, maxbw, tmin, tmax))
        for fo, tc, bw in rows:
            lines.append("%r %r %r" % (fo, tc, bw))

    # Spacing, suppression and the device's longest time constant each decide
    # some of the points.
    sweep_case("mixed", [1e6, 1.001e6, 1.003e6, 1.0031e6, 1.2e6, 5e4, 2e3, 1.5e6, 1.5000001e6], 2, 1e9, 4, 60.0, 1.25e6,
               1e-7, 0.01)
    sweep_case("firstorder", list(np.linspace(1e5, 2e5, 11)), 1, 0.0, 1, 40.0, 2e3, 1e-6, 1.0)

    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "auto_bandwidth.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
