#!/usr/bin/python3
"""Prints the expected values of general_sweeper_setup_test.cpp, computed
independently of the library: filter factors from their closed forms, the
realisable time constants by searching every filter code of the scale, and the time
constants and bandwidths planned for two sweeps on a VRX instrument (filter
clock 1.8 GHz / 128)."""
import numpy as np
from scipy.special import gamma

ORDER = 4
RATE = 1.8e9 / 128


def nep_factor(n):
    # Noise-equivalent bandwidth of n equal first-order stages, times 2 pi tc.
    return np.sqrt(np.pi) * gamma(n - 0.5) / (2 * gamma(n))


def factor3db(n):
    return np.sqrt(2 ** (1 / n) - 1)


codes = np.arange(1, 131072, dtype=np.float64)
# The filter coefficient is a 17-bit code on a coarse scale (code / 2^18) for
# time constants below 262079.5 filter samples and on a fine scale
# (code / 2^30) from there on.
coarse = -1 / (RATE * np.log1p(-codes / 2**18))
fine = -1 / (RATE * np.log1p(-codes / 2**30))
SCALE_SWITCH = 262079.51562086827 / RATE


def hardware_tc(tc):
    realisable = coarse if tc < SCALE_SWITCH else fine
    distance = np.abs(realisable - tc)
    best = distance.min()
    return realisable[distance == best].max()


def omega_factor(db, n):
    return 1 / np.sqrt(10 ** (db / (10 * n)) - 1)


def limit(f, db=60, n=ORDER):
    return omega_factor(db, n) * f * nep_factor(n)


def plan(bandwidths):
    tcs = np.array([hardware_tc(nep_factor(ORDER) / (2 * np.pi * b)) for b in bandwidths])
    return tcs, nep_factor(ORDER) / (2 * np.pi * tcs)


def emit(name, values):
    print("const std::vector<double> %s{%s};" % (name, ", ".join(repr(float(v)) for v in values)))


print("constexpr double kOmegaFactor60dBOrder4 = %r;" % omega_factor(60, 4))
print("constexpr double kLimit1kHz60dBOrder4 = %r;" % limit(1000.0))

# Synchronous, fixed bandwidth 100 Hz, grid 1000, 1500, 2000.
tcs, bws = plan([100] * 3)
emit("kFixedTc", tcs)
emit("kFixedBandwidth", bws)

# Fast, automatic: 100 to 1100 Hz in 11 points; the limit or half the spacing.
grid = np.linspace(100, 1100, 11)
wanted = np.minimum([limit(f) for f in grid], 50)
tcs, bws = plan(wanted)
emit("kAutoTc", tcs)
emit("kAutoBandwidth", bws)
