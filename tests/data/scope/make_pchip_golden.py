#!/usr/bin/python3
"""Writes pchip_golden.txt, the reference values of the scope module's PCHIP
resampling (tests/modules/scope): one case per line,
"name f n y0 .. y(n-1) v0 .. v(n-1)", where v_k is
scipy.interpolate.PchipInterpolator over x = 0 .. n-1 at k + f (extrapolating
the end intervals, as scipy does by default).

Run by hand with Debian's /usr/bin/python3 (numpy, scipy) when a case
changes; the tests never run it.
"""
import numpy as np
from scipy.interpolate import PchipInterpolator

CASES = {
    # Rises, flats, a peak and sign changes of the slopes.
    "mixed": [0.0, 1.0, 4.0, 4.0, 2.0, -3.0, -3.5, 0.5, 6.0, 6.5, 6.0, 1.0, 1.0, 1.25, 9.0, -2.0],
    # Monotone with steps: the curve must not overshoot.
    "steps": [0.0, 0.0, 0.0, 10.0, 10.0, 10.0, 11.0, 20.0, 20.0, 100.0],
    # The end rule's two branches: a derivative of the wrong sign and one
    # larger than three slopes.
    "ends": [0.0, 5.0, -20.0, 0.0, 1.0, 0.0, 0.2, 3.0],
    "peak": [0.0, 1.0, 0.0],
}


def line(name, f, y):
    y = np.array(y, dtype=np.float32).astype(np.float64)
    x = np.arange(len(y), dtype=np.float64)
    v = PchipInterpolator(x, y)(x + f)
    return " ".join([name, repr(f), str(len(y))] + [repr(float(a)) for a in y] + [repr(float(a)) for a in v])


with open("pchip_golden.txt", "w") as out:
    for name, y in CASES.items():
        for f in (0.25, -0.4, 0.5):
            out.write(line(name, f, y) + "\n")
