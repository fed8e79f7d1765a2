#!/usr/bin/python3
"""Writes the golden values that the control-systems tests compare with.

Run from anywhere: /usr/bin/python3 tests/data/oxControlSystems/make_golden.py
It needs only numpy and scipy (Debian python3-numpy, python3-scipy), works
offline and rewrites the JSON files beside itself; the tests read those files
and never run Python. Every random draw comes from fixed seeds, so a rerun on
the same package versions reproduces the files.

Polynomials are lists of coefficients, highest power first. Complex numbers
are [real, imag] pairs. Frequencies are in rad/s.
"""

import json
import math
import os

import numpy as np
from scipy import interpolate, optimize, signal

HERE = os.path.dirname(os.path.abspath(__file__))


def cpx(values):
    return [[float(v.real), float(v.imag)] for v in np.atleast_1d(values)]


def flt(values):
    return [float(v) for v in np.atleast_1d(values)]


def write(name, data):
    with open(os.path.join(HERE, name), "w") as out:
        json.dump(data, out, indent=1)
        out.write("\n")


# --- roots ---------------------------------------------------------------

def root_cases():
    rng = np.random.default_rng(20261217)
    cases = []
    for degree in list(range(1, 13)) + [15, 20, 30, 40, 50, 64, 75, 90, 100]:
        for _ in range(2 if degree <= 50 else 1):
            coefficients = rng.normal(size=degree + 1)
            cases.append({"coefficients": flt(coefficients), "roots": cpx(np.roots(coefficients))})
    # Known, well separated zeros: real ones, complex pairs, zeros at the origin.
    for zeros in ([-1.0, -2.0, -3.0, -4.0, -5.0],
                  [-0.5 + 2j, -0.5 - 2j, -3.0, 7.0, 0.25 + 0.1j, 0.25 - 0.1j],
                  [0.0, 0.0, -1.0, 2.0 + 1j, 2.0 - 1j],
                  [1e3, -1e-3, 10.0, -0.1]):
        coefficients = np.real(np.poly(zeros))
        cases.append({"coefficients": flt(coefficients), "roots": cpx(np.roots(coefficients))})
    return cases


# --- algebra: series and feedback ---------------------------------------

def random_tf(rng, order, proper=True):
    poles = -rng.uniform(0.2, 5.0, size=order)
    den = np.real(np.poly(poles)) * rng.uniform(0.5, 2.0)
    num_order = order - 1 if proper else order
    num = rng.normal(size=num_order + 1)
    return num, den


def algebra_cases():
    rng = np.random.default_rng(7)
    w = np.logspace(-2, 2, 25)
    s = 1j * w
    cases = []
    for order_g, order_h in ((1, 1), (2, 1), (3, 2), (5, 3), (8, 4)):
        ng, dg = random_tf(rng, order_g)
        nh, dh = random_tf(rng, order_h)
        series_num = np.polymul(ng, nh)
        series_den = np.polymul(dg, dh)
        closed_num = np.polymul(ng, dh)
        closed_den = np.polyadd(np.polymul(dg, dh), np.polymul(ng, nh))
        cases.append({
            "g_num": flt(ng), "g_den": flt(dg), "h_num": flt(nh), "h_den": flt(dh),
            "series_num": flt(series_num), "series_den": flt(series_den),
            "w": flt(w),
            "series": cpx(np.polyval(series_num, s) / np.polyval(series_den, s)),
            "negative_feedback": cpx(np.polyval(closed_num, s) / np.polyval(closed_den, s)),
            "positive_feedback": cpx(np.polyval(closed_num, s) /
                                     np.polyval(np.polysub(np.polymul(dg, dh), np.polymul(ng, nh)), s)),
        })
    return cases


# --- Pade approximants ----------------------------------------------------

def pade_of_delay(order, delay):
    if order == 0 or delay == 0.0:
        return np.array([1.0]), np.array([1.0])
    # The approximant of exp(-x) is far better conditioned than that of
    # exp(-s*delay); x = s*delay then scales the coefficient of x^k by delay^k.
    taylor = [(-1.0) ** k / math.factorial(k) for k in range(2 * order + 1)]
    p, q = interpolate.pade(taylor, order, order)
    powers = delay ** np.arange(order, -1, -1, dtype=float)
    return p.coeffs * powers, q.coeffs * powers


def pade_cases():
    cases = []
    for delay in (0.1, 0.5, 1.0, 2.0):
        for order in range(1, 11):
            p, q = pade_of_delay(order, delay)
            w = np.linspace(0.0, 2.0 * order / delay, 21)[1:]
            cases.append({"order": order, "delay": delay, "w": flt(w),
                          "values": cpx(np.polyval(p, 1j * w) / np.polyval(q, 1j * w))})
    return cases


# --- frequency responses --------------------------------------------------

def frequency_cases():
    rng = np.random.default_rng(11)
    cases = []
    for order, delay in ((1, 0.0), (2, 0.3), (4, 1.5), (7, 0.0), (10, 0.05)):
        num, den = random_tf(rng, order)
        w = np.logspace(-2, 2, 40)
        _, h = signal.freqs(num, den, worN=w)
        h = h * np.exp(-1j * w * delay)
        wb, mag_db, phase_deg = signal.bode(signal.lti(num, den), w=w)
        magnitude = 10.0 ** (mag_db / 20.0)
        cases.append({"num": flt(num), "den": flt(den), "delay": delay, "sample_time": 0.0, "w": flt(w),
                      "values": cpx(h), "magnitude_no_delay": flt(magnitude),
                      "phase_no_delay": flt(np.deg2rad(phase_deg))})
    for order, delay, sample_time in ((1, 0.0, 0.001), (3, 2.0, 0.01), (6, 5.0, 1e-4)):
        poles = rng.uniform(0.1, 0.9, size=order) * np.exp(1j * 0.0)
        den = np.real(np.poly(poles))
        num = rng.normal(size=order + 1)
        w = np.linspace(0.01, math.pi / sample_time, 40)
        _, h = signal.freqz(num, den, worN=w * sample_time)
        h = h * np.exp(-1j * w * sample_time * delay)
        cases.append({"num": flt(num), "den": flt(den), "delay": delay, "sample_time": sample_time,
                      "w": flt(w), "values": cpx(h)})
    return cases


# --- step responses ---------------------------------------------------------

def step_cases():
    rng = np.random.default_rng(3)
    cases = []
    for order in range(1, 11):
        for biproper in (False, True):
            if biproper and order % 3 != 1:
                continue
            n_complex = order // 2 if order >= 2 else 0
            n_complex = rng.integers(0, n_complex + 1)
            poles = []
            for _ in range(n_complex):
                re = -rng.uniform(0.3, 3.0)
                im = rng.uniform(0.2, 3.0)
                poles += [re + 1j * im, re - 1j * im]
            poles += list(-rng.uniform(0.3, 5.0, size=order - 2 * n_complex))
            den = np.real(np.poly(poles)) * rng.uniform(0.5, 3.0)
            num = rng.normal(size=order + 1 if biproper else order)
            end = 12.0
            t = np.linspace(0.0, end, 250)
            a, b, c, d = signal.tf2ss(num, den)
            _, y, _ = signal.lsim((a, b, c, d), U=np.ones_like(t), T=t)
            _, y_step = signal.step((a, b, c, d), T=t)
            assert np.allclose(y, y_step, atol=1e-9)
            cases.append({"num": flt(num), "den": flt(den), "start": 0.0, "end": end, "points": len(t),
                          "d": float(d.ravel()[0]), "t": flt(t), "y": flt(y)})
    return cases


# --- margins and bandwidth ------------------------------------------------

def response_function(num, den, sample_time):
    if sample_time == 0.0:
        return lambda w: np.polyval(num, 1j * w) / np.polyval(den, 1j * w)
    return lambda w: np.polyval(num, np.exp(1j * w * sample_time)) / np.polyval(den, np.exp(1j * w * sample_time))


def crossings(fn, grid):
    """Refined zeros of fn where it changes sign between grid points."""
    values = fn(grid)
    found = []
    for i in range(len(grid) - 1):
        if values[i] == 0.0:
            found.append(grid[i])
        elif values[i] * values[i + 1] < 0.0:
            found.append(optimize.brentq(fn, grid[i], grid[i + 1], xtol=1e-14, rtol=1e-14))
    return found


def margins_of(num, den, sample_time):
    h = response_function(num, den, sample_time)
    if sample_time == 0.0:
        grid = np.logspace(-4, 4, 400001)
    else:
        grid = np.linspace(1e-6, math.pi / sample_time, 400001)
    gains = []
    for w in crossings(lambda x: np.imag(h(x)), grid):
        value = h(w)
        if np.real(value) < 0.0:
            gains.append([1.0 / abs(value), w])
    if sample_time != 0.0:
        value = h(math.pi / sample_time)
        if np.real(value) < 0.0:
            gains.append([1.0 / abs(value), math.pi / sample_time])
    phases = []
    for w in crossings(lambda x: np.abs(h(x)) - 1.0, grid):
        pm = math.degrees(np.angle(h(w))) + 180.0
        if abs(pm) > 180.0:
            pm -= 360.0
        phases.append([pm, w])
    return gains, phases


def bandwidth_of(num, den, sample_time):
    h = response_function(num, den, sample_time)
    with np.errstate(divide="ignore", invalid="ignore"):
        dc = abs(h(0.0))
    threshold = dc * 10.0 ** (-3.0 / 20.0)
    if sample_time == 0.0:
        grid = np.logspace(-4, 4, 400001)
    else:
        grid = np.linspace(1e-6, math.pi / sample_time, 400001)
    if math.isinf(dc) or math.isnan(dc):
        return float("nan")
    found = crossings(lambda x: np.abs(h(x)) - threshold, grid)
    return min(found) if found else float("inf")


def delayed(num, den, delay):
    order = min(math.ceil(delay + 3.0), 10) if delay > 0.0 else 0
    p, q = pade_of_delay(order, delay)
    return np.polymul(num, p), np.polymul(den, q)


def margin_cases():
    cases = []

    def add(num, den, delay=0.0, sample_time=0.0, label=""):
        num = np.asarray(num, dtype=float)
        den = np.asarray(den, dtype=float)
        if sample_time == 0.0:
            rn, rd = delayed(num, den, delay)
        else:
            shift = int(delay)
            rn = np.concatenate([np.zeros(shift), num])
            rd = np.concatenate([den, np.zeros(shift)])
        gains, phases = margins_of(rn, rd, sample_time)
        entry = {"label": label, "num": flt(num), "den": flt(den), "delay": delay, "sample_time": sample_time,
                 "gain_margins": gains, "phase_margins": phases}
        # JSON has no infinity: the bandwidth is a text when it is not finite.
        bw = bandwidth_of(rn, rd, sample_time)
        entry["bandwidth"] = bw if math.isfinite(bw) else str(bw)
        cases.append(entry)

    add([1.0], np.poly([0.0, -1.0, -2.0]), label="1/(s(s+1)(s+2))")
    add([10.0], np.poly([0.0, -1.0, -2.0]), label="10/(s(s+1)(s+2))")
    add([2.0], [1.0, 1.0], label="2/(s+1)")
    add([1.0], [1.0, 1.0], delay=1.0, label="exp(-s)/(s+1)")
    add([5.0], np.poly([-1.0, -1.0, -1.0]), delay=0.2, label="5 exp(-0.2s)/(s+1)^3")
    add([1.0, 3.0], np.poly([0.0, -0.5, -8.0]), label="(s+3)/(s(s+0.5)(s+8))")
    add([0.5], np.poly([-0.1, -1.0, -10.0]), delay=4.0, label="third order, long delay")
    rng = np.random.default_rng(5)
    # Loops of degree 20 and 40: a PI controller on a chain of lags.
    for order in (19, 39):
        poles = -np.sort(rng.uniform(0.5, 20.0, size=order))
        den = np.real(np.poly(np.concatenate([[0.0], poles])))
        gain = abs(np.prod(poles)) * 0.3
        add(gain * np.array([1.0, 0.5]), den, label="degree %d loop" % (order + 1))
    add([0.0, 0.5], [1.0, -1.5, 0.7], sample_time=0.01, label="discrete second order")
    add([0.2, 0.1], np.poly([1.0, 0.5]), sample_time=0.001, delay=2.0, label="discrete integrator, delay 2")
    add([0.05, 0.05], np.poly([1.0, 0.8, 0.3]), sample_time=1e-3, label="discrete type one")
    return cases


def main():
    write("roots.json", root_cases())
    write("algebra.json", algebra_cases())
    write("pade.json", pade_cases())
    write("frequency.json", frequency_cases())
    write("step.json", step_cases())
    write("margins.json", margin_cases())


if __name__ == "__main__":
    main()
