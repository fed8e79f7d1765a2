#!/usr/bin/python3
"""Writes the golden values of the precompensation advisor's filter maths.

Run: /usr/bin/python3 tests/data/modules/precompensation-advisor/make_fixtures.py
Needs only Debian's numpy and scipy; rewrites filters.json beside itself.
The tests read that file and never run Python. Values compared exactly are
written as hexadecimal float texts.

The rational filters run through scipy.signal.lfilter; the FIR taps through
numpy.convolve; the forward models of the stages are written here with
numpy's block sums and cumulative sums, the fixed-point rule with exact
fractions (halves away from zero), the resampling with numpy.interp.
"""

import json
import math
import os
from fractions import Fraction

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
FS = 2.4e9
BLOCK = 8


def quantize(value):
    """18-bit mantissa, shift 17 + 4e by the magnitude, saturated."""
    if value == 0:
        shift = 17
    else:
        f = math.floor(-math.log2(abs(value)))
        e = min(max(int(f / 4), 0), 3)
        shift = 17 + 4 * e
    scaled = Fraction(value) * (1 << shift)
    m = math.floor(abs(scaled) + Fraction(1, 2))
    m = m if scaled >= 0 else -m
    m = min(max(m, -131072), 131071)
    return float(Fraction(m, 1 << shift))


def exp_coefficients(tau, amp, fs):
    k = 2 * BLOCK
    tau = max(tau, 1e-32)
    amp = 0.0 if math.isnan(amp) else max(amp, -0.999999)
    p = amp + 1
    g = 1 - math.exp(-1 / (tau * fs * p))
    gc = min(g, 0.999999)
    g2 = 1 / k if k * gc > 1 else gc
    v = max(-k * gc, -1.0)
    f = amp / (p - g2) if amp > 0 else amp / ((1 - g2) * p)
    c0 = quantize(v) / -k
    if c0 == 0:
        c0 = 1 / k
    return c0, quantize(f)


def exp_pair(tau, amp, fs):
    c0, c1 = exp_coefficients(tau, amp, fs)
    return [1.0, c0 - 1], [1 - c1 + c0 * c1, -(1 - c1) * (1 - c0)]


def highpass_pair(tau, fs):
    v = 2 * tau * fs
    return [1.0, -1.0], [(1 + v) / v, (1 - v) / v]


def bounce_samples(delay, fs):
    return int(math.floor(delay * fs + 0.5))


def bounce_pair(delay, amp, fs):
    d = bounce_samples(delay, fs)
    if d == 0:
        return [1.0], [1 + amp]
    den = np.zeros(d + 1)
    den[0] = 1
    den[d] = amp
    return [1.0], list(den)


def fir_taps(w):
    taps = list(w[:8])
    for c in w[8:]:
        taps += [c, c]
    return taps


def forward_exponential(x, tau, amp, fs):
    x = np.asarray(x, dtype=float)
    n = len(x)
    k = 16
    p = amp + 1
    g = 1 - math.exp(-1 / (fs * tau * p))
    f = amp / ((1 - g) * p) if amp < 0 else amp / (p - g)
    q1, q2 = quantize(k * g), quantize(f)
    blocks = -(-n // BLOCK)
    padded = np.zeros(blocks * BLOCK)
    padded[:n] = x
    counts = np.full(blocks, BLOCK, dtype=float)
    counts[-1] = n - (blocks - 1) * BLOCK
    means = padded.reshape(blocks, BLOCK).sum(axis=1) / counts
    states = [0.0, 0.0]
    out = x.copy()
    for b in range(blocks):
        r = b % 2
        m = ((means[b - 1] if b >= 1 else 0) + (means[b - 2] if b >= 2 else 0)) / 2
        states[r] += (m - states[r]) * q1
        seg = slice(b * BLOCK, min(b * BLOCK + BLOCK, n))
        out[seg] = x[seg] + (states[r] - x[seg]) * q2
    return out


def forward_highpass(x, tau, fs):
    x = np.asarray(x, dtype=float)
    n = len(x)
    k1 = 1 / (2 * tau * fs)
    cs = np.cumsum(x)
    ends = np.minimum((np.arange(n) // BLOCK + 1) * BLOCK, n) - 1
    return x + (2 * cs[ends] - x) * k1


def forward_bounce(x, delay, amp, fs):
    x = np.asarray(x, dtype=float)
    d = bounce_samples(delay, fs)
    out = x.copy()
    if d < len(x):
        out[d:] = x[d:] + amp * x[:len(x) - d]
    return out


def forward_chain(x, s):
    y = np.asarray(x, dtype=float)
    if s["highpass"]:
        y = forward_highpass(y, s["highpassTau"], FS)
    if s["bounce"]:
        y = forward_bounce(y, s["bounceDelay"], s["bounceAmp"], FS)
    for e in s["exponentials"]:
        y = forward_exponential(y, e[0], e[1], FS)
    if s["fir"]:
        y = np.convolve(y, fir_taps(s["firCoefficients"]))[:len(y)]
    return y


def backward_chain(x, s):
    y = np.asarray(x, dtype=float)
    pairs = [exp_pair(e[0], e[1], FS) for e in s["exponentials"]]
    if s["highpass"]:
        pairs.append(highpass_pair(s["highpassTau"], FS))
    if s["bounce"]:
        pairs.append(bounce_pair(s["bounceDelay"], s["bounceAmp"], FS))
    if s["fir"]:
        pairs.append(([1.0], fir_taps(s["firCoefficients"])))
    for num, den in pairs:
        y = signal.lfilter(num, den, y)
    return y


def latency(s):
    total = 88 * len(s["exponentials"]) + 96 * s["highpass"] + 32 * s["bounce"] + 136 * s["fir"]
    return total + 72 if total else 0


def step(n):
    return [(i - 96) / FS for i in range(n)], [1.0 if i >= 97 else 0.0 for i in range(n)]


def resample(samples, fsrc, delay, gain, offset, fs):
    n = len(samples)
    ts = 1 / fsrc
    m = fs * ((n - 1) * ts)
    if m > 1e7 or int(m) + 1 < 200:
        return None
    count = int(m) + 1
    t = np.arange(count) / fs + delay
    tj = np.arange(n) / fsrc + delay
    v = np.asarray(samples) * gain + offset
    return count, t, np.interp(t, tj, v)


def main():
    rng = np.random.default_rng(88)
    x = list(np.concatenate([np.zeros(40), np.ones(140)]) + 0.05 * rng.standard_normal(180))

    lfilter_cases = []
    for a, b in [([2.0, 0.5], [4.0]), ([1.0, -0.9], [0.1]), ([1.0], [0.5, 0.25, 0.125]),
                 ([3.0, -1.2, 0.4], [1.0, 2.0, -0.5]), ([1.0, 0.0, 0.0, 0.3], [1.0])]:
        lfilter_cases.append({"a": a, "b": b, "y": list(signal.lfilter(b, a, x))})

    values = [0.0, 1.0, -1.0, 0.3, 0.0625, -0.0625, 2.0 ** -13, 0.0625000001, 0.0624999,
              2.0 ** -8, -(2.0 ** -8), 0.00390626, 2.0 ** -12, 2.0 ** -12 * 1.0000001, 1e-9, -1e-9,
              5.0, -3.0, 0.999999, -0.999999, 1.5e-5, 2.0 ** -30]
    # Exact values as hexadecimal texts: not every JSON reader parses
    # decimal numbers to the nearest double.
    quantize_cases = [[v.hex(), quantize(v).hex()] for v in values]

    stages = []
    for tau, amp in [(1e-6, 0.1), (1e-8, 0.5), (2e-8, -0.3), (1e-6, 0.0), (5e-9, -0.9), (1.0, 0.2)]:
        c0, c1 = exp_coefficients(tau, amp, FS)
        stages.append({"kind": "exponential", "tau": tau, "amp": amp, "c0": c0.hex(), "c1": c1.hex(),
                       "y": list(forward_exponential(x, tau, amp, FS))})
    for tau in [1e-8, 1e-7, 2.5e-9]:
        stages.append({"kind": "highpass", "tau": tau, "y": list(forward_highpass(x, tau, FS))})
    for delay, amp in [(5e-9, 0.2), (1.25e-9, -0.5), (0.0, 0.3), (1e-7, 0.1)]:
        stages.append({"kind": "bounce", "delay": delay, "amp": amp, "y": list(forward_bounce(x, delay, amp, FS))})
    short = [0.5, 1.0, -1.0, 2.0, 0.25]
    short_exp = list(forward_exponential(short, 1e-8, 0.5, FS))

    fir = [1.0 - 0.1] + [0.1 / 39] * 39
    settings = [
        {"exponentials": [], "highpass": False, "bounce": False, "fir": False},
        {"exponentials": [[1e-8, 0.2]], "highpass": False, "bounce": False, "fir": True,
         "firCoefficients": [0.9, 0.05, 0.05]},
        {"exponentials": [[2e-8, -0.3], [1e-7, 0.1]], "highpass": True, "highpassTau": 1e-7,
         "bounce": True, "bounceDelay": 5e-9, "bounceAmp": 0.2, "fir": False},
        {"exponentials": [[5e-9, 0.4]], "highpass": True, "highpassTau": 5e-8, "bounce": True,
         "bounceDelay": 2.5e-9, "bounceAmp": -0.1, "fir": True, "firCoefficients": fir},
    ]
    grid, wave = step(400)
    chains = []
    for s in settings:
        chains.append({"settings": s, "forward": list(forward_chain(wave, s)),
                       "backward": list(backward_chain(wave, s)), "latency": latency(s)})

    resamples = []
    for samples, fsrc, delay, gain, offset in [
            (list(np.sin(np.linspace(0, 3, 1001))), 1e9, 0.0, 1.0, 0.0),
            (list(np.linspace(-1, 1, 11) ** 2), 1e6, 2e-7, 2.0, 0.5),
            ([0.25] * 50, 3e8, -1e-8, 3.0, -1.0)]:
        count, t, y = resample(samples, fsrc, delay, gain, offset, FS)
        pick = sorted({0, 1, count // 3, count // 2, count - 2, count - 1})
        resamples.append({"samples": samples, "sourceRate": fsrc, "delay": delay, "gain": gain,
                          "offset": offset, "count": count, "at": pick,
                          "grid": [t[i] for i in pick], "x": [y[i] for i in pick]})

    out = {"input": x, "lfilter": lfilter_cases, "quantize": quantize_cases, "stages": stages,
           "shortExponential": {"x": short, "y": short_exp}, "stepGrid": grid, "stepWave": wave,
           "chains": chains, "resample": resamples}
    with open(os.path.join(HERE, "filters.json"), "w") as f:
        json.dump(out, f, indent=0)
        f.write("\n")


if __name__ == "__main__":
    main()
