#!/usr/bin/python3
"""Writes noise_golden.txt: reference samples of the noise waveform
functions, from generators written here after their published definitions
(the minimal standard congruential generator; the 64-bit Mersenne Twister
with its standard parameters) and the polar method. One case a line: name,
the argument count, the arguments, the sample count, the samples as Python repr.

Run: /usr/bin/python3 noise_golden.py > noise_golden.txt
"""
import math

MASK64 = (1 << 64) - 1


class MT19937_64:
    n, m = 312, 156

    def __init__(self, seed):
        self.mt = [0] * self.n
        self.mt[0] = seed & MASK64
        for i in range(1, self.n):
            prev = self.mt[i - 1]
            self.mt[i] = (6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64
        self.index = self.n

    def twist(self):
        upper, lower = 0xFFFFFFFF80000000, 0x7FFFFFFF
        for i in range(self.n):
            x = (self.mt[i] & upper) | (self.mt[(i + 1) % self.n] & lower)
            xa = x >> 1
            if x & 1:
                xa ^= 0xB5026F5AA96619E9
            self.mt[i] = self.mt[(i + self.m) % self.n] ^ xa
        self.index = 0

    def __call__(self):
        if self.index >= self.n:
            self.twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & MASK64


class MinimalStandard:
    def __init__(self):
        self.state = 1

    def next(self):
        self.state = self.state * 48271 % 2147483647
        return self.state

    def uniform(self):
        d1 = float(self.next() - 1)
        d2 = float(self.next() - 1)
        return (d1 + d2 * 2147483646.0) / (2147483646.0 * 2147483646.0)


class Engine:
    def __init__(self, engine):
        self.engine = engine

    def uniform(self):
        return float(self.engine()) * 2.0 ** -64


def polar(source, count):
    values = []
    while len(values) < count:
        while True:
            u = 2.0 * source.uniform() - 1.0
            w = 2.0 * source.uniform() - 1.0
            s = u * u + w * w
            if not (s > 1.0 or s == 0.0):
                break
        f = math.sqrt(-2.0 * math.log(s) / s)
        values += [u * f, w * f]
    return values[:count]


def check_engine():
    e = MT19937_64(5489)
    for _ in range(9999):
        e()
    assert e() == 9981545732273789042


def line(name, args, samples):
    print(name, len(args), ' '.join(repr(a) for a in args), len(samples), ' '.join(repr(s) for s in samples))


check_engine()
# rand(12, 0.0, 0.1) and rand(9, 0.5, 0.25, -0.2): amplitude x (mean + deviation x z)
line('rand', [12, 0.0, 0.1], [1.0 * (0.0 + 0.1 * z) for z in polar(MinimalStandard(), 12)])
line('rand', [9, 0.5, 0.25, -0.2], [0.5 * (0.25 + -0.2 * z) for z in polar(MinimalStandard(), 9)])
# randomGauss(7, 0.0, 1.0) then randomGauss(5, 0.0, 1.0) on one engine seeded 5489: the second call
# continues the sequence, the pending value of the first is dropped.
engine = Engine(MT19937_64(5489))
line('randomGauss', [7, 0.0, 1.0], polar(engine, 7))
line('randomGauss', [5, 0.0, 1.0], polar(engine, 5))
# randomUniform(6, 0.5) from a fresh engine.
engine = Engine(MT19937_64(5489))
line('randomUniform', [6, 0.5], [engine.uniform() * (2.0 * 0.5) - 0.5 for _ in range(6)])
