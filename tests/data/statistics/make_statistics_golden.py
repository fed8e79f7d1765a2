#!/usr/bin/python3
"""Writes statistics_golden.txt for the sample statistics tests of
tests/oxInterface/oxCore/signals: for 1000 demodulator samples with
x_k = 3 sin(0.1 k) + 0.01 k and y_k = cos(0.37 k) (k = 0 ... 999), the
numpy mean, standard deviation (ddof=1) and mean square of x, y,
r = hypot(x, y), theta = atan2(y, x) and of theta unwrapped (numpy.unwrap).
One line per signal: "name mean std meansquare".

Run by hand with Debian's /usr/bin/python3 when a case changes; the tests
never run it.
"""
import numpy as np

k = np.arange(1000, dtype=float)
x = 3 * np.sin(0.1 * k) + 0.01 * k
y = np.cos(0.37 * k)
signals = {
    "x": x,
    "y": y,
    "r": np.hypot(x, y),
    "theta": np.arctan2(y, x),
    "theta_unwrapped": np.unwrap(np.arctan2(y, x)),
}
with open("statistics_golden.txt", "w") as out:
    for name, v in signals.items():
        out.write("%s %r %r %r\n" % (name, float(np.mean(v)), float(np.std(v, ddof=1)), float(np.mean(v * v))))
