#!/usr/bin/python3
"""Writes daq_golden.txt, the reference values of the resampler and FFT worker
tests of tests/modules/daq: one case per line, "name count v0 v1 ...", every
number in a form that reads back to the same double.

Run by hand with Debian's /usr/bin/python3 (numpy) when a case changes:
    /usr/bin/python3 tests/data/modules/daq/make_fixtures.py
The tests never run it.

- linear_times, linear_values_<j>: irregular samples (steps of 9 to 15 ticks,
  so a grid step of 16 never averages and never sees a gap), two signals;
  linear_grid: grid start, step, column count; linear_expected_<j>:
  numpy.interp of each signal at the grid times.
- fft_input_<kind>: 16 input values per signal kind ("real", "complex" as
  re, im pairs, "phase": a phase that wraps, with steps below pi between the
  true values); fft_<kind>_<window>: numpy.fft of the windowed input, the
  phase unwrapped by numpy.unwrap and detrended by the line through its first
  and last value first, as re, im pairs. The window coefficients are the
  16-point windows of tests/data/fft/fft_golden.txt.
- autobandwidth_tc: the time constants the acquisition module writes in
  spectrum mode at a span of 13000 Hz, for the filter orders 1 to 8: the
  bandwidth span / (4 * 2^(40 / (6 n))) turned into the time constant of n
  equal first-order stages, sqrt(2^(1/n) - 1) / (2 pi bandwidth).
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS = {0: None, 1: "hann", 2: "hamming", 3: "blackmanharris", 4: "flattop", 16: "exponential", 17: "cosine",
           18: "cosinesquare"}
N = 16


def line(name, values):
    values = np.atleast_1d(values)
    return name + " " + str(len(values)) + "".join(" " + repr(float(v)) for v in values)


def pairs(c):
    return np.column_stack([np.real(c), np.imag(c)]).ravel()


def window_coefficients():
    found = {}
    with open(os.path.join(HERE, "..", "..", "fft", "fft_golden.txt")) as golden:
        for text in golden:
            parts = text.split()
            found[parts[0]] = np.array([float(v) for v in parts[2:]])
    out = {}
    for number, kind in WINDOWS.items():
        out[number] = np.ones(N) if kind is None else found["window_%s_%d" % (kind, N)]
    return out


def main():
    rng = np.random.default_rng(20260711)
    lines = []

    times = 1000 + np.concatenate([[0], np.cumsum(rng.integers(9, 16, 120))])
    values = [rng.standard_normal(times.size), np.cumsum(rng.standard_normal(times.size))]
    start, step, cols = 1003, 16, 80
    grid = start + step * np.arange(cols)
    assert grid[-1] < times[-1]
    lines.append(line("linear_times", times))
    lines.append(line("linear_grid", [start, step, cols]))
    for j, v in enumerate(values):
        lines.append(line("linear_values_%d" % j, v))
        lines.append(line("linear_expected_%d" % j, np.interp(grid, times, v)))

    windows = window_coefficients()
    real = rng.standard_normal(N)
    cplx = rng.standard_normal(N) + 1j * rng.standard_normal(N)
    true_phase = 0.3 + np.cumsum(rng.uniform(-2.0, 2.0, N)) + 0.8 * np.arange(N)
    # Keep every wrapped step clear of +-pi, where the two unwraps could differ.
    wrapped = np.angle(np.exp(1j * true_phase))
    assert np.all(np.abs(np.abs(np.diff(wrapped)) - np.pi) > 1e-3)
    unwrapped = np.unwrap(wrapped)
    detrended = unwrapped - np.arange(N) * (unwrapped[-1] - unwrapped[0]) / (N - 1) - unwrapped[0]
    lines.append(line("fft_input_real", real))
    lines.append(line("fft_input_complex", pairs(cplx)))
    lines.append(line("fft_input_phase", wrapped))
    for number, w in windows.items():
        lines.append(line("fft_real_%d" % number, pairs(np.fft.rfft(real * w))))
        lines.append(line("fft_complex_%d" % number, pairs(np.fft.fft(cplx * w))))
        lines.append(line("fft_phase_%d" % number, pairs(np.fft.rfft(detrended * w))))

    orders = np.arange(1, 9, dtype=float)
    bandwidths = 13000.0 / (4.0 * 2.0 ** (40.0 / (6.0 * orders)))
    lines.append(line("autobandwidth_tc", np.sqrt(2.0 ** (1.0 / orders) - 1.0) / (2.0 * np.pi * bandwidths)))

    with open(os.path.join(HERE, "daq_golden.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
