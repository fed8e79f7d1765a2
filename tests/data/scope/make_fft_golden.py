#!/usr/bin/python3
"""Writes fft_golden.txt, the reference spectra of the scope module's
FFT mode (tests/modules/scope): one case per line,
"name window power density dt n x0 .. x(n-1) bins s0 .. s(bins-1)".

x is a float32 signal; s the one-sided spectrum of the windowed signal as
numpy.fft.rfft gives it, scaled to amplitude by the window's coherent gain
(2 |X_k| / (CG n), bin 0 not doubled), squared for power, and divided by
the equivalent noise bandwidth NENBW / (n dt) (its square root for an
amplitude) for a density. CG and NENBW are the windows' figures in the
limit of many points, from their cosine coefficients.

Run by hand with Debian's /usr/bin/python3 (numpy) when a case changes; the
tests never run it.
"""
import math

import numpy as np

N = 256
DT = 1.0e-6
WINDOWS = {  # number: cosine coefficients a0, a1, ... of a0 - a1 cos + a2 cos2 - ...
    1: [0.5, 0.5],
    3: [0.35875, 0.48829, 0.14128, 0.01168],
}


def window(coefficients, n):
    d = 1.0 / (n - 1)
    w = np.zeros(n)
    for k, a in enumerate(coefficients):
        w += (-1) ** k * a * np.cos(2 * math.pi * k * np.arange(n) * d)
    return w


def figures(coefficients):
    a0 = coefficients[0]
    return a0, (a0 * a0 + sum(a * a for a in coefficients[1:]) / 2) / (a0 * a0)


rng = np.random.default_rng(78)
k = np.arange(N)
x = (0.3 + 0.8 * np.cos(2 * math.pi * 10.3 * k / N) + 0.1 * rng.standard_normal(N)).astype(np.float32)

with open("fft_golden.txt", "w") as out:
    for number, coefficients in WINDOWS.items():
        cg, nenbw = figures(coefficients)
        spectrum = np.abs(np.fft.rfft(window(coefficients, N) * x.astype(np.float64)))[: N // 2] / (cg * N)
        spectrum[1:] *= 2
        enbw = nenbw / (N * DT)
        for power in (0, 1):
            for density in (0, 1):
                s = spectrum ** 2 if power else spectrum.copy()
                if density:
                    s = s / (enbw if power else math.sqrt(enbw))
                fields = ["w%d_p%d_d%d" % (number, power, density), str(number), str(power), str(density), repr(DT),
                          str(N)] + [repr(float(v)) for v in x] + [str(len(s))] + [repr(float(v)) for v in s]
                out.write(" ".join(fields) + "\n")
