#!/usr/bin/python3
"""Golden values of the trigger low-pass: a second-order digital Butterworth
low-pass from scipy.signal.butter and its output from scipy.signal.lfilter.

  butter.txt   one line per normalised cut-off wn (relative to Nyquist):
               wn b0 b1 b2 a1 a2 (a0 is 1)
  lfilter.txt  a 1 kHz input with a 100 Hz cut-off (wn 0.2): the first
               line holds the history the filter starts from (x[n-1],
               x[n-2], y[n-1], y[n-2]), then one line per sample: x y

The filter starts its recursion after six samples (two to learn the sample
spacing, three with no coefficients, one that computes them and restarts the
history with the input); lfiltic gives scipy the same starting history.

Run from this folder with Debian's python3:
  /usr/bin/python3 make_golden.py
"""
import numpy as np
from scipy import signal

CUTOFFS = [0.002, 0.02, 0.2, 0.37, 0.5, 0.8]

with open("butter.txt", "w") as out:
    for wn in CUTOFFS:
        b, a = signal.butter(2, wn)
        out.write("%r %s\n" % (wn, " ".join("%.17g" % v for v in (b[0], b[1], b[2], a[1], a[2]))))

rng = np.random.default_rng(70)
n = 64
# A step with noise and a slow sine: something to smooth.
t = np.arange(n) * 1e-3
x = np.where(np.arange(n) >= 20, 1.0, 0.0) + 0.3 * np.sin(2 * np.pi * 30 * t) + 0.05 * rng.standard_normal(n)
b, a = signal.butter(2, 0.2)
# The history the filter holds when its recursion starts at sample 6: the
# input of sample 5 twice as output and input, the input of sample 4, and an
# output of 0 from the steps without coefficients.
x1, x2, y1, y2 = x[5], x[4], x[5], 0.0
zi = signal.lfiltic(b, a, y=[y1, y2], x=[x1, x2])
y, _ = signal.lfilter(b, a, x[6:], zi=zi)
with open("lfilter.txt", "w") as out:
    out.write("%.17g %.17g %.17g %.17g\n" % (x1, x2, y1, y2))
    for i in range(n):
        out.write("%.17g %.17g\n" % (x[i], y[i - 6] if i >= 6 else float("nan")))
