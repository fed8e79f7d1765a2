#!/usr/bin/python3
"""Closed-loop responses, -3 dB bandwidths and phase margins of the PLL
advisor's discrete loop, evaluated with numpy from the loop's factors.

Run by hand with Debian's /usr/bin/python3 (numpy) when a case changes:
    /usr/bin/python3 tests/data/modules/pll-advisor/make_fixtures.py
It writes loops.json beside itself; the tests only read that file.
"""

import json
import math
import os

import numpy as np

BASE_RATE = 14062500.0
LEVEL_3DB = 10.0 ** (-3.0 / 20.0)


def filter_factor(order):
    return 1.0 if order == 0 else math.sqrt(2.0 ** (1.0 / order) - 1.0)


def factors(case, f):
    """The four factors of the loop at the frequencies f (numpy array)."""
    n = case["rateExponent"]
    fs = BASE_RATE / 2.0 ** n
    zinv = np.exp(-2j * np.pi * np.asarray(f, dtype=float) / fs)
    delay = zinv ** (math.ceil(25.0 / 2.0 ** n) + 2)
    tc = filter_factor(case["order"]) / (2.0 * math.pi * max(case["demodBandwidth"], 1e-15))
    a = math.exp(-1.0 / (tc * fs))
    stage = (1.0 - a) / (1.0 - a * zinv)
    p, i, d = case["p"], case["i"] * 2.0 ** n, case["d"] / 2.0 ** n
    controller = p + i / (1.0 - zinv) + d * (1.0 - zinv)
    oscillator = (2.0 / fs) / (1.0 - zinv)
    return oscillator, delay, stage ** case["order"], controller


def open_loop(case, f):
    o, dl, s, c = factors(case, f)
    return o * dl * s * c


def closed_loop(case, f):
    loop = open_loop(case, f)
    return loop / (1.0 + loop)


def first_crossing(case, level):
    """The first frequency from 1e-4 Hz where |T| falls below level: a scan in
    steps of 10 Hz, then bisection to 1e-9 Hz."""
    grid = 1e-4 + 10.0 * np.arange(0, 100001)
    grid = grid[grid <= 1e6]
    below = np.nonzero(np.abs(closed_loop(case, grid)) < level)[0]
    if below.size == 0:
        return None
    k = int(below[0])
    if k == 0:
        return 1e-4
    lo, hi = grid[k - 1], grid[k]
    while hi - lo > 1e-9:
        mid = 0.5 * (lo + hi)
        if abs(closed_loop(case, [mid])[0]) < level:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


def margin(case):
    fc = first_crossing(case, 1.0)
    phi = sum(float(np.angle(v[0])) for v in factors(case, [fc]))
    phi -= math.floor(phi / (2.0 * math.pi)) * 2.0 * math.pi
    return fc, (phi - math.pi) * 180.0 / math.pi


def make_case(name, order, n, p, i, d, bw):
    case = {"name": name, "order": order, "rateExponent": n, "p": p, "i": i, "d": d, "demodBandwidth": bw}
    freqs = list(np.logspace(-1, math.log10(200000.0), 25))
    t = closed_loop(case, freqs)
    case["frequencies"] = freqs
    case["closedReal"] = [float(v.real) for v in t]
    case["closedImag"] = [float(v.imag) for v in t]
    case["bandwidth"] = first_crossing(case, LEVEL_3DB)
    fc, pm = margin(case)
    case["marginFrequency"] = fc
    case["phaseMargin"] = pm
    return case


def pi_loop(name, order, n, fb):
    """A PI loop with its gain crossover near fb and a demodulator twice as wide."""
    fs = BASE_RATE / 2.0 ** n
    kp = math.pi * fb
    ki = fb * math.pi * kp / fs * 0.25
    return make_case(name, order, n, kp, ki, 0.0, 2.0 * fb)


def main():
    cases = []
    for order in range(1, 9):
        for n, fb in ((0, 20000.0), (2, 5000.0), (4, 1000.0), (7, 300.0)):
            cases.append(pi_loop("pi order %d n %d" % (order, n), order, n, fb))
    cases.append(make_case("proportional only", 1, 0, 3000.0, 0.0, 0.0, 20000.0))
    cases.append(make_case("pid", 2, 1, 20000.0, 2.0, 1e-3, 10000.0))
    cases.append(make_case("derivative only", 3, 3, 5000.0, 0.0, 5e-4, 8000.0))
    cases.append(make_case("no demodulator filter", 0, 2, 15000.0, 1.0, 0.0, 5000.0))
    cases = [c for c in cases if c["bandwidth"] is not None]
    # The published Bode wave of a few loops: the closed loop on 250 points
    # from 0.1 Hz to 200 kHz.
    bode_grid = np.logspace(-1, math.log10(200000.0), 250)
    for case in cases:
        if case["name"] in ("pi order 1 n 2", "pi order 8 n 0", "pid", "no demodulator filter"):
            t = closed_loop(case, bode_grid)
            case["bodeReal"] = [float(v.real) for v in t]
            case["bodeImag"] = [float(v.imag) for v in t]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "loops.json")
    with open(out, "w") as f:
        json.dump({"cases": cases}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
