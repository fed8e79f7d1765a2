#!/usr/bin/python3
"""Writes waveform_golden.txt: reference samples of the number-based waveform
functions, computed with numpy in the same order of double operations as the
generator. One case a line: name, argument count, the arguments (the first
is the length, an unsigned; the others doubles), the sample count, the
samples; all numbers as Python repr (exact round trip).

Run: /usr/bin/python3 waveform_golden.py > waveform_golden.txt
"""
import numpy as np

F = np.float64
PI = F(3.141592653589793)
TWO_PI = F(6.283185307179586)
FOUR_PI = F(12.566370614359172)
EXP_MINUS_HALF = F(0.6065306597126334)


def idx(n):
    return np.arange(n, dtype=np.float64)


def sine_family(shape, n, *a):
    amp, phase, periods = (F(1.0), F(a[0]), F(a[1])) if len(a) == 2 else map(F, a)
    w = (periods + periods) * PI
    return amp * shape(((idx(n) * w) / F(n)) + phase)


def sinc(n, *a):
    amp, pos, beta = (F(1.0), a[0], F(a[1])) if len(a) == 2 else (F(a[0]), a[1], F(a[2]))
    w = (beta + beta) * PI
    out = []
    for i in range(n):
        if i == int(pos):
            out.append(amp)
        else:
            x = ((F(i) - F(pos)) * w) / F(n)
            out.append((np.sin(x) / x) * amp)
    return np.array(out, dtype=np.float64)


def ramp(n, start, end):
    start, end = F(start), F(end)
    if n == 0:
        return np.zeros(0)
    if n == 1:
        return np.array([end])
    d = end - start
    m = F(n - 1)
    return ((idx(n) * d) / m) + start


def triangle_wave(n, amp, periods, rise, phase):
    amp, periods, rise, phase = F(amp), F(periods), F(rise), F(phase)
    y = F(n) / periods
    h = (rise * y) * F(0.5)
    d = (F(1.0) - rise) * y
    s = h + d
    o = (phase / TWO_PI) * y
    a2 = amp + amp
    out = []
    for i in range(n):
        x = np.fmod(F(i) + o, y)
        if x < 0:
            x = x + y
        if h > x:
            v = (x / h) * amp
        elif s > x:
            v = (F(1.0) - (x - h) / d) * a2 - amp
        else:
            v = (((x - h) - d) / h) * amp - amp
        out.append(v)
    return np.array(out, dtype=np.float64)


def periodic(rise):
    def f(n, *a):
        amp, phase, periods = (1.0, a[0], a[1]) if len(a) == 2 else a
        return triangle_wave(n, amp, periods, rise, phase)
    return f


def gauss(n, *a):
    amp, p, sigma = (F(1.0), F(a[0]), F(a[1])) if len(a) == 2 else map(F, a)
    u = idx(n) - p
    return np.exp((-u * u) / (sigma * sigma + sigma * sigma)) * amp


def drag(n, *a):
    amp, p, sigma = (F(1.0), F(a[0]), F(a[1])) if len(a) == 2 else map(F, a)
    k = EXP_MINUS_HALF / sigma
    b = amp / k
    q = sigma * sigma
    u = p - idx(n)
    return np.exp((-u * u) / (q + q)) * ((u / q) * b)


def blackman(n, *a):
    amp, alpha = (F(1.0), F(a[0])) if len(a) == 1 else map(F, a)
    a0 = (F(1.0) - alpha) * F(0.5)
    d = F(n - 1)
    i = idx(n)
    c2 = np.cos((i * TWO_PI) / d)
    c4 = np.cos((i * FOUR_PI) / d)
    return ((a0 - F(0.5) * c2) + (alpha * F(0.5)) * c4) * amp


def hamming(n, *a):
    amp = F(a[0]) if a else F(1.0)
    d = F(n) - F(1.0)
    return (np.cos((idx(n) * TWO_PI) / d) * F(-0.45999999999999996) + F(0.54)) * amp


def hann(n, *a):
    amp = F(a[0]) if a else F(1.0)
    d = F(n) - F(1.0)
    return (F(1.0) - np.cos((idx(n) * TWO_PI) / d)) * (amp * F(0.5))


def rect(n, v):
    return np.full(n, F(v))


def chirp(n, *a):
    if len(a) == 2:
        amp, f0, f1, phase = F(1.0), F(a[0]), F(a[1]), F(0.0)
    elif len(a) == 3:
        amp, f0, f1, phase = F(1.0), F(a[0]), F(a[1]), F(a[2])
    else:
        amp, f0, f1, phase = map(F, a)
    k0 = f0 * TWO_PI
    k1 = (((f1 - f0) / F(n)) * TWO_PI) * F(0.5)
    i = idx(n)
    v = np.sin((phase + k0 * i) + k1 * (i * i)) * amp
    pad = (-n) % 16
    return np.concatenate([v, np.zeros(pad)])


CASES = [
    ("sine", sine_family(np.sin, 8, 0.0, 1.0), 8, [0.0, 1.0]),
    ("sine", sine_family(np.sin, 33, 0.5, 0.3, 2.5), 33, [0.5, 0.3, 2.5]),
    ("sine", sine_family(np.sin, 7, 0.4, 0.0), 7, [0.4, 0.0]),
    ("cosine", sine_family(np.cos, 4, 0.5, 0.0, 1.0), 4, [0.5, 0.0, 1.0]),
    ("cosine", sine_family(np.cos, 100, -1.2, 3.0), 100, [-1.2, 3.0]),
    ("sinc", sinc(5, 2, 1.0), 5, [2, 1.0]),
    ("sinc", sinc(64, 0.8, 30, 3.5), 64, [0.8, 30, 3.5]),
    ("sinc", sinc(5, 10, 1.0), 5, [10, 1.0]),
    ("ramp", ramp(5, -1.0, 1.0), 5, [-1.0, 1.0]),
    ("ramp", ramp(1, -1.0, 1.0), 1, [-1.0, 1.0]),
    ("ramp", ramp(0, 0.0, 0.0), 0, [0.0, 0.0]),
    ("ramp", ramp(37, 0.3, -0.7), 37, [0.3, -0.7]),
    ("sawtooth", periodic(1.0)(8, 0.0, 1.0), 8, [0.0, 1.0]),
    ("sawtooth", periodic(1.0)(8, 0.0, 2.0), 8, [0.0, 2.0]),
    ("sawtooth", periodic(1.0)(8, 3.141592653589793, 1.0), 8, [3.141592653589793, 1.0]),
    ("sawtooth", periodic(1.0)(8, 0.0, 0.5), 8, [0.0, 0.5]),
    ("sawtooth", periodic(1.0)(50, 0.7, -1.0, 3.3), 50, [0.7, -1.0, 3.3]),
    ("triangle", periodic(0.5)(8, 0.0, 1.0), 8, [0.0, 1.0]),
    ("triangle", periodic(0.5)(45, 0.9, 2.0, 1.7), 45, [0.9, 2.0, 1.7]),
    ("triangle", periodic(0.5)(16, -2.0, 1.0), 16, [-2.0, 1.0]),
    ("gauss", gauss(5, 2.0, 1.0), 5, [2.0, 1.0]),
    ("gauss", gauss(40, 0.6, 17.5, -6.0), 40, [0.6, 17.5, -6.0]),
    ("drag", drag(5, 2.0, 1.0), 5, [2.0, 1.0]),
    ("drag", drag(40, 0.6, 17.5, 6.0), 40, [0.6, 17.5, 6.0]),
    ("blackman", blackman(5, 0.16), 5, [0.16]),
    ("blackman", blackman(31, 0.7, 0.2), 31, [0.7, 0.2]),
    ("hamming", hamming(5), 5, []),
    ("hamming", hamming(24, 0.9), 24, [0.9]),
    ("hann", hann(5), 5, []),
    ("hann", hann(5, 1.5), 5, [1.5]),
    ("hann", hann(26, 0.3), 26, [0.3]),
    ("rect", rect(4, 2.0), 4, [2.0]),
    ("rect", rect(3, -0.25), 3, [-0.25]),
    ("chirp", chirp(20, 0.01, 0.2), 20, [0.01, 0.2]),
    ("chirp", chirp(32, 0.05, 0.1, 0.4), 32, [0.05, 0.1, 0.4]),
    ("chirp", chirp(17, 0.5, 0.0, 0.3, 1.0), 17, [0.5, 0.0, 0.3, 1.0]),
]

for name, samples, n, args in CASES:
    fields = [name, str(len(args) + 1), str(n)] + [repr(float(a)) for a in args]
    fields += [str(len(samples))] + [repr(float(v)) for v in samples]
    print(" ".join(fields))
