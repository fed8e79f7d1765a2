#!/usr/bin/python3
"""Writes filter_golden.txt: outputs of scipy.signal.lfilter (zero initial
state) for a few coefficient sets and inputs, as references for the
sequencer's "filter" waveform function. One case a line: three lists
separated by " | " (b, a, x), then " | " and the output; numbers as Python
repr.

Run: /usr/bin/python3 filter_golden.py > filter_golden.txt
"""
import numpy as np
from scipy import signal

rng = np.random.default_rng(7)
cases = [
    ([1.0], [1.0, -0.5], [1.0, 0.0, 0.0, 0.0]),
    ([1.0, 1.0], [2.0], [1.0, 1.0, 1.0]),
    ([0.2, 0.3, 0.2], [1.0, -0.4, 0.1], list(rng.uniform(-1, 1, 40))),
    (list(signal.firwin(9, 0.3)), [1.0], list(rng.uniform(-1, 1, 30))),
    (list(signal.butter(3, 0.2)[0]), list(signal.butter(3, 0.2)[1]), list(rng.uniform(-1, 1, 50))),
    ([0.5, -0.25], [0.8, 0.3, -0.2, 0.05], list(rng.uniform(-1, 1, 20))),
]
for b, a, x in cases:
    y = signal.lfilter(b, a, x)
    print(' | '.join(' '.join(repr(float(v)) for v in part) for part in (b, a, x, y)))
