#!/usr/bin/python3
"""Writes fft_golden.txt, the reference values of the FFT and window tests of
tests/oxInterface/oxCore/signals: one case per line, "name count v0 v1 ...", every
number in a form that reads back to the same double.

Run by hand with Debian's /usr/bin/python3 (numpy, scipy) when a case
changes; the tests never run it.

- window_<kind>_<N>: the window formulas term by term in their order with the
  C library's cos and exp (bit-equal to the library's coefficients);
- scipy_<kind>_<N>: scipy.signal.get_window of the same symmetric window, an
  independent check within rounding;
- fft_input_real_<N>, fft_input_complex_<N> (re, im pairs): seeded inputs;
- rfft_<N>, fft_<N>: numpy.fft of those inputs, re, im pairs;
- filter_<tau>_<order>_<spacing>_<count>: |(1 + j x)^-order| by numpy.
"""
import math

import numpy as np
import scipy.signal

TWO_PI = [6.283185307179586, 12.566370614359172, 18.84955592153876, 25.132741228718345]
HALF_PI = 1.5707963267948966


def step(n):
    return 1.0 / (n - 1) if n >= 2 else 1.0


def term(k, i, d):
    return math.cos((float(i) * TWO_PI[k - 1]) * d)


FORMULAS = {
    "hann": lambda i, d: (1.0 - term(1, i, d)) * 0.5,
    "hamming": lambda i, d: 0.54 + term(1, i, d) * (0.54 - 1.0),
    "blackmanharris": lambda i, d: 0.35875 - 0.48829 * term(1, i, d) + 0.14128 * term(2, i, d)
    - 0.01168 * term(3, i, d),
    "flattop": lambda i, d: 0.21557895 - 0.41663158 * term(1, i, d) + 0.277263158 * term(2, i, d)
    - 0.083578947 * term(3, i, d) + 0.006947368 * term(4, i, d),
    "exponential": lambda i, d: math.exp(float(i) * d),
    "cosine": lambda i, d: math.cos((float(i) * HALF_PI) * d),
    "cosinesquare": lambda i, d: math.cos((float(i) * HALF_PI) * d) ** 2,
}
# The symmetric windows scipy knows under another name.
SCIPY = {"hann": "hann", "hamming": "hamming", "blackmanharris": "blackmanharris"}


def line(name, values):
    return name + " " + str(len(values)) + "".join(" " + repr(float(v)) for v in values)


def main():
    lines = []
    for kind, formula in FORMULAS.items():
        for n in (1, 2, 5, 16, 257):
            d = step(n)
            lines.append(line("window_%s_%d" % (kind, n), [formula(i, d) for i in range(n)]))
        if kind in SCIPY:
            lines.append(line("scipy_%s_257" % kind, scipy.signal.get_window(SCIPY[kind], 257, fftbins=False)))
    rng = np.random.default_rng(20261218)
    for n in (8, 7, 64, 1000):
        real = rng.standard_normal(n)
        cplx = rng.standard_normal(n) + 1j * rng.standard_normal(n)
        lines.append(line("fft_input_real_%d" % n, real))
        lines.append(line("fft_input_complex_%d" % n, np.column_stack([cplx.real, cplx.imag]).ravel()))
        r = np.fft.rfft(real)
        c = np.fft.fft(cplx)
        lines.append(line("rfft_%d" % n, np.column_stack([r.real, r.imag]).ravel()))
        lines.append(line("fft_%d" % n, np.column_stack([c.real, c.imag]).ravel()))
    for tau, order, spacing, count in ((1e-3, 1, 10.0, 50), (2.5e-4, 4, 100.0, 64), (0.1, 8, 0.5, 33)):
        x = np.abs(np.arange(count) * spacing) * (tau * 2 * np.pi)
        lines.append(line("filter_%r_%d_%r_%d" % (tau, order, spacing, count), np.abs((1 + 1j * x) ** (-order))))
    with open("fft_golden.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
