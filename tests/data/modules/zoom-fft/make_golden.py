#!/usr/bin/python3
"""Golden spectra of the zoom FFT, written with numpy alone.

The samples are those the simulated server streams with the signal the
zoom-FFT tests configure (tests/modules/zoom-fft/zoom_fft_module_test.cpp):
a tone with amplitude and phase modulation and a modulated frequency field.
Each case is the complete transform over the first 2^bit samples (and over
any 2^bit that begin with a streamed event), laid out as
the module lays out a spectrum: one line per point with grid, filter, x, y
and r. Run by hand with /usr/bin/python3 when a case changes; the tests only
read the files.
"""
import os
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

# The stream: 60 MHz device clock, 256 ticks per sample.
TIME_BASE = 1.0 / 60e6
INTERVAL = 256
BIT = 8
N = 1 << BIT
# The server's demodulator 0: time constant and filter order.
TIME_CONSTANT = 1.0e-3
ORDER = 3

# Every period divides the 32 samples of one streamed event: a transform that
# starts with an event, whichever, takes the same samples as one over the
# first 2^bit.
SIGNAL = dict(amplitude=0.5, tone_cycles=3.0, tone_period=32, am_depth=0.2, am_period=32,
              pm_depth=0.3, pm_period=16, frequency=1.0e6, frequency_deviation=50.0,
              frequency_period=32)

# Window formulas over n points with d = 1/(n-1) and the coherent gains the
# library scales by.
def window(number, n):
    i = np.arange(n, dtype=float)
    d = 1.0 / (n - 1)
    t = lambda k: np.cos(i * 2.0 * np.pi * k * d)
    if number == 0:
        return np.ones(n), 1.0, 1.0
    if number == 1:
        return (1.0 - t(1)) * 0.5, 0.5, 1.5
    if number == 2:
        return 0.54 - 0.46 * t(1), 0.54, 1.36282579
    if number == 3:
        return 0.35875 - 0.48829 * t(1) + 0.14128 * t(2) - 0.01168 * t(3), 0.35875, 2.00435295
    raise ValueError(number)


def samples(count):
    s = SIGNAL
    k = np.arange(count, dtype=np.uint64)
    theta = 2.0 * np.pi * s['tone_cycles'] * (k % s['tone_period']).astype(float) / s['tone_period']
    total = theta + s['pm_depth'] * np.sin(2.0 * np.pi * (k % s['pm_period']).astype(float) / s['pm_period'])
    a = s['amplitude'] * (1.0 + s['am_depth'] * np.cos(2.0 * np.pi * (k % s['am_period']).astype(float) / s['am_period']))
    z = a * np.cos(total) + 1j * a * np.sin(total)
    f = s['frequency'] + s['frequency_deviation'] * np.sin(
        2.0 * np.pi * (k % s['frequency_period']).astype(float) / s['frequency_period'])
    return z, f


def response(resolution, bins):
    k = np.arange(bins, dtype=float)
    return np.abs((1.0 + 1j * 2.0 * np.pi * k * resolution * TIME_CONSTANT) ** (-ORDER))


def spectrum(mode, number, absolute):
    z, f = samples(N)
    p = N
    w, gain, _ = window(number, p)
    scale = 1.0 / gain / p
    rate = 1.0 / (INTERVAL * TIME_BASE)
    resolution = rate / p
    offset = f[-1] if absolute else 0.0
    if mode == 0:
        X = np.fft.fft(z * w)
        half = p // 2
        resp = response(resolution, half)
        rows = []
        for i in range(half - 1):
            k = half + 1 + i
            rows.append(((i - half + 1) * resolution + offset, resp[half - 1 - i], X[k] * scale))
        for k in range(half):
            rows.append((k * resolution + offset, resp[k], X[k] * scale))
    else:
        if mode == 1:
            signal = np.abs(z)
        elif mode == 3:
            signal = f
        else:
            u = np.unwrap(np.arctan2(z.imag, z.real))
            signal = u - (u[-1] - u[0]) / (p - 1) * np.arange(p) - u[0]
        X = np.fft.rfft(signal * w)
        resp = response(resolution, p // 2 + 1)
        rows = []
        for k in range(p // 2 + 1):
            g = 1.0 if k == 0 else 2.0
            if mode == 4:
                g *= k * resolution
            rows.append((k * resolution + offset, resp[k], X[k] * scale * g))
    return rows


CASES = [
    # name, mode, window, absolute
    ('complex_hann', 0, 1, False),
    ('complex_rect_absolute', 0, 0, True),
    ('amplitude_hann', 1, 1, False),
    ('phase_blackmanharris', 2, 3, False),
    ('frequency_hamming', 3, 2, False),
    ('phasederivative_hann_absolute', 4, 1, True),
]

for name, mode, number, absolute in CASES:
    with open(os.path.join(HERE, name + '.txt'), 'w') as out:
        out.write('# mode %d window %d absolute %d bit %d; grid filter x y r\n' % (mode, number, absolute, BIT))
        for grid, filt, value in spectrum(mode, number, absolute):
            x, y = value.real, value.imag
            out.write('%.17g %.17g %.17g %.17g %.17g\n' % (grid, filt, x, y, np.hypot(x, y)))
