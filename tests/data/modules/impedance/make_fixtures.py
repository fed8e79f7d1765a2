#!/usr/bin/python3
"""Writes the fixtures of the impedance calibration tests (run by hand with
Debian's /usr/bin/python3, numpy and scipy; the tests never run it):

- range_settings.json: the range settings of KT2 and NP instruments, typed in
  row by row from the instrument tables (not derived from the library's
  formulas);
- open_reference.json: the NP internal-open reference tables, the five known
  rows of each board table and the points between them from scipy's PCHIP
  over the sweep index through log|real| and log|imag|.
"""
import json
import os

import numpy as np
from scipy.interpolate import PchipInterpolator

HERE = os.path.dirname(os.path.abspath(__file__))


def kt2():
    rows = []
    gains = {0.01: (100, 1), 0.001: (1000, 1), 1e-4: (1000, 1), 1e-5: (1000, 10)}
    short = {8: [10, 4, 6], 9: [10, 5, 6], 12: [15, 4, 7], 13: [15, 5, 7], 14: [15, 10, 11]}
    load = dict(short)
    load.update({2: [1, 6, 5], 3: [1, 7, 5]})
    index = 0
    for current in (0.01, 0.001, 1e-4, 1e-5):
        for voltage in (1.5, 1.0, 0.3, 0.05):
            cg, vg = gains[current]
            s = short.get(index, [])
            l = load.get(index, [])
            rows.append(dict(voltageRange=voltage, currentRange=current, currentGain=cg, voltageGain=vg,
                             currentSignalRange=float(np.float32(cg * vg) * np.float32(current)),
                             short4T=s, open4T=[], load4T=l, short2T=s, open2T=[], load2T=l,
                             loadStep4T=2, loadStep2T=2))
            index += 1
    user = [dict(voltageRange=1.0, currentRange=0.01, currentGain=100, voltageGain=1,
                 currentSignalRange=float(np.float32(100) * np.float32(0.01)),
                 short4T=[], open4T=[], load4T=[], short2T=[], open2T=[], load2T=[], loadStep4T=2, loadStep2T=2)]
    return dict(internal=rows, user=user, highImpedance=[])


# (short4T, load4T, short2T, load2T) of the NP internal table, row by row.
NP_RULES = {
    0: ([], [], [], []),
    1: ([], [], [0], [0]), 2: ([], [], [0], [0]),
    3: ([], [2, 15, 14], [0], [0]), 4: ([], [2, 16, 14], [0], [0]), 5: ([], [2, 17, 14], [0], [0]),
    6: ([10, 0, 4], [], [], []),
    7: ([10, 1, 4], [], [6], [6]), 8: ([10, 2, 4], [], [6], [6]),
    9: ([10, 3, 4], [8, 15, 14], [6], [6]),
    10: ([], [8, 16, 14], [6], [6]), 11: ([], [8, 17, 14], [6], [6]),
    12: ([17, 0, 5], [], [], []),
    13: ([17, 1, 5], [], [12], [12]), 14: ([17, 2, 5], [], [12], [12]),
    15: ([17, 3, 5], [], [12], [12]), 16: ([17, 4, 5], [], [12], [12]),
    17: ([], [], [12], [12]),
    18: ([12], [20, 12, 14], [12], []),
    19: ([13], [20, 13, 14], [12], [18]),
    20: ([14], [], [12], [18]),
    21: ([15], [22, 15, 16], [12], [18]),
    22: ([16], [], [12], [18]),
    23: ([17], [22, 17, 16], [12], [18]),
    24: ([12], [], [12], []),
    25: ([13], [], [12], [24]), 26: ([14], [], [12], [24]), 27: ([15], [], [12], [24]),
    28: ([16], [], [12], [24]), 29: ([17], [], [12], [24]),
    30: ([12], [33, 24, 27], [12], []),
    31: ([13], [33, 25, 27], [12], [30]), 32: ([14], [33, 26, 27], [12], [30]),
    33: ([15], [], [12], [30]),
    34: ([16], [33, 28, 27], [12], [30]), 35: ([17], [33, 29, 27], [12], [30]),
}


def np_setting(voltage, current, short4T=(), open4T=(), load4T=(), short2T=(), load2T=(), step4T=2, step2T=2):
    return dict(voltageRange=voltage, currentRange=current, currentGain=1, voltageGain=1,
                currentSignalRange=float(np.float32(current)), short4T=list(short4T), open4T=list(open4T),
                load4T=list(load4T), short2T=list(short2T), open2T=[], load2T=list(load2T),
                loadStep4T=step4T, loadStep2T=step2T)


def np_family():
    internal = []
    index = 0
    for current in (0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7):
        for voltage in (3.0, 1.0, 0.3, 0.1, 0.03, 0.01):
            s4, l4, s2, l2 = NP_RULES[index]
            internal.append(np_setting(voltage, current, s4, (), l4, s2, l2,
                                       3 if index >= 24 else 2, 3 if index >= 18 else 2))
            index += 1
    user = [np_setting(3.0, 0.01), np_setting(3.0, 1e-4, [0], [0]), np_setting(3.0, 1e-6, [0], [0])]
    high = [np_setting(3.0, 0.01)]
    for i, current in enumerate((0.001, 1e-4, 1e-5, 1e-6, 1e-7), start=1):
        high.append(np_setting(3.0, current, [0], [0], step4T=3 if i >= 4 else 2))
    return dict(internal=internal, user=user, highImpedance=high)


KNOWN = {
    "A": [(0, 27798438.482721, -6172510269.605996), (1, 26214154.262683, -5821822426.363943),
          (100, 243390.49966, -17926620.214892), (199, 3496.861659, -56466.512887),
          (200, 3408.314895, -53241.559252)],
    "B": [(0, 98096604.616587, -5916279822.517369), (1, 74480963.058932, -5582498263.20686),
          (100, 303254.898441, -17228657.970168), (199, 2161.076182, -55055.800473),
          (200, 2141.626623, -51916.413982)],
}


def reference(rows):
    x = np.array([r[0] for r in rows], dtype=float)
    re = PchipInterpolator(x, np.log(np.abs([r[1] for r in rows])))
    im = PchipInterpolator(x, np.log(np.abs([r[2] for r in rows])))
    grid = np.arange(201, dtype=float)
    table = [[float(np.exp(re(i))), -float(np.exp(im(i)))] for i in grid]
    for r in rows:
        table[r[0]] = [r[1], r[2]]
    return table


def main():
    with open(os.path.join(HERE, "range_settings.json"), "w") as f:
        json.dump({"KT2": kt2(), "NP": np_family()}, f, indent=1)
        f.write("\n")
    with open(os.path.join(HERE, "open_reference.json"), "w") as f:
        json.dump({k: reference(v) for k, v in KNOWN.items()}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
