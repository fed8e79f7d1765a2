#!/usr/bin/python3
"""Writes the golden values of the demodulator-filter and PCHIP tests.

Run from anywhere: /usr/bin/python3 tests/data/modules/common/make_golden.py
It needs numpy and scipy (Debian python3-numpy, python3-scipy), works offline
and rewrites the text files beside itself; the tests read those files and
never run Python. Random draws come from a fixed seed.

demod_filter.txt: one line per order n = 1..8:
    n k3dB kNEP t(x=0.5) t(x=1) ... t(x=30)
from the closed forms: k3dB = sqrt(2^(1/n) - 1), kNEP = (pi/2) C(2n-2, n-1)
/ 4^(n-1), and the settling time t at which the step response of n equal
first-order stages, 1 - Q(n, t) (Q the regularised upper incomplete gamma
function), lies within exp(-x) of its end value.

pchip.txt: blocks of
    case NAME N M
    N lines "x re(y) im(y)"
    M lines "x k re(expected) im(expected)"
Expected values come from scipy.interpolate.PchipInterpolator on monotone
data (where scipy and the shape-preserving rules of the library agree); a
complex trace with a constant phase of 90 degrees is i times scipy's result
on its imaginary part. k is the index of the sample that ends the interval
of x (1..N-1), points outside the grid use the end intervals.
"""

import math
import os

import numpy as np
from scipy import interpolate, optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
BREAKS = [0.5, 1, 2, 4, 8, 16, 20, 30]


def settling(n, x):
    eps = math.exp(-x)
    f = lambda t: math.log(special.gammaincc(n, t)) + x
    return optimize.brentq(f, 1e-9, 200.0, xtol=1e-13)


def write_demod():
    with open(os.path.join(HERE, "demod_filter.txt"), "w") as out:
        for n in range(1, 9):
            k3 = math.sqrt(2.0 ** (1.0 / n) - 1.0)
            kn = (math.pi / 2) * math.comb(2 * n - 2, n - 1) / 4.0 ** (n - 1)
            ts = [settling(n, x) for x in BREAKS]
            out.write(" ".join(repr(v) for v in [n, k3, kn] + ts) + "\n")


def interval_index(grid, x):
    k = int(np.searchsorted(grid, x, side="right"))
    return min(max(k, 1), len(grid) - 1)


def write_case(out, name, grid, values, points, expected):
    out.write("case %s %d %d\n" % (name, len(grid), len(points)))
    for x, y in zip(grid, values):
        out.write("%r %r %r\n" % (float(x), float(np.real(y)), float(np.imag(y))))
    for x, e in zip(points, expected):
        out.write("%r %d %r %r\n" % (float(x), interval_index(grid, x),
                                     float(np.real(e)), float(np.imag(e))))


def write_pchip():
    rng = np.random.default_rng(20261218)
    cases = []
    # Increasing on an uneven grid.
    g = np.cumsum(rng.uniform(0.2, 2.0, 12))
    cases.append(("increasing", g, np.cumsum(rng.uniform(0.0, 3.0, 12))))
    # Decreasing with a flat stretch (a zero secant).
    g = np.cumsum(rng.uniform(0.5, 1.5, 9))
    v = -np.cumsum(rng.uniform(0.1, 2.0, 9))
    v[4] = v[3]
    cases.append(("decreasing_flat", g, v))
    # Steep rise then saturation: the end slopes hit the limit of 3 secants.
    g = np.array([0.0, 1.0, 1.5, 4.0, 4.2, 7.0])
    cases.append(("saturating", g, np.array([0.0, 0.1, 2.0, 2.1, 2.11, 2.12])))
    # Three samples, the smallest grid with an interior slope.
    cases.append(("three", np.array([1.0, 2.0, 4.0]), np.array([1.0, 4.0, 5.0])))
    # A frequency grid of calibration-trace size.
    g = np.logspace(1, 6, 50)
    cases.append(("logspace", g, np.log10(g) ** 2))

    with open(os.path.join(HERE, "pchip.txt"), "w") as out:
        for name, grid, values in cases:
            p = interpolate.PchipInterpolator(grid, values)
            span = grid[-1] - grid[0]
            pts = np.concatenate([
                np.sort(rng.uniform(grid[0], grid[-1], 40)), grid,
                [grid[0] - 0.05 * span, grid[-1] + 0.05 * span]])
            write_case(out, name, grid, values, pts, p(pts))
            write_case(out, name + "_imag", grid, 1j * values, pts, 1j * p(pts))


write_demod()
write_pchip()
