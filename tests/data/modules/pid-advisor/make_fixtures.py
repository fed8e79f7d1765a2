#!/usr/bin/python3
"""Writes the golden values of the PID advisor's loop model, gain fit and the
response that automatic mode publishes for the default loop.

Run: /usr/bin/python3 tests/data/modules/pid-advisor/make_fixtures.py
Needs only Debian's numpy and scipy; rewrites the JSON files beside itself.
The tests read those files and never run Python.

The loop blocks are written out here from the instrument families' constants
with numpy's polynomial arithmetic; the step responses come from
scipy.signal (exact matrix exponentials, not the library's integrator), the
Pade approximants of dead times from scipy.interpolate.pade on the Taylor
series of exp(-x). Polynomials are highest power first.
"""

import json
import math
import os

import numpy as np
from scipy import interpolate, optimize, signal

HERE = os.path.dirname(os.path.abspath(__file__))
PI = math.pi

FAMILIES = {
    "VRX": dict(auxInputDelay=1e-06, auxInputBandwidth=100000.0, auxOutputDelay=1.1e-06,
                auxOutputBandwidth=7000000.0, inputDelay=2e-07, demodulatorDelay=1.2e-06,
                outputDelay=2e-07, harmonicOutputDelay=1.6e-07, maxDerivativeBandwidth=14000000.0,
                maxPidRate=14062500.0, maxSignalFrequency=600000000.0, invertPhase=True,
                inputs={0: 0, 1: 0, 2: 0, 3: 0, 4: 1, 5: 2, 6: 8, 7: 9},
                outputs={0: 0, 1: 0, 2: 1, 3: 2, 5: 3, 7: 4, 11: 0}),
    "NP": dict(auxInputDelay=8e-07, auxInputBandwidth=5000000.0, auxOutputDelay=4e-06,
               auxOutputBandwidth=120000.0, inputDelay=2.5e-07, demodulatorDelay=8.5e-07,
               outputDelay=5e-07, harmonicOutputDelay=3.1e-07, maxDerivativeBandwidth=4280000.0,
               maxPidRate=15000000.0 / 7, maxSignalFrequency=5000000.0, invertPhase=True,
               inputs={0: 0, 1: 0, 2: 0, 3: 0, 4: 1, 5: 2, 6: 8, 7: 9},
               outputs={0: 0, 2: 1, 3: 2, 5: 3, 7: 4}),
    "KT2PLL": dict(auxInputDelay=4.89e-06, auxInputBandwidth=100000.0, auxOutputDelay=1.1e-06,
                   auxOutputBandwidth=200000.0, inputDelay=1.01e-07, demodulatorDelay=1.533e-06,
                   outputDelay=2e-06, harmonicOutputDelay=2e-07, maxDerivativeBandwidth=1000000.0,
                   maxPidRate=35000000.0 / 19, maxSignalFrequency=50000000.0, invertPhase=False,
                   inputs={3: 0}, outputs={0: 1}),
    "KT2": dict(auxInputDelay=1e-06, auxInputBandwidth=100000.0, auxOutputDelay=1.1e-06,
                auxOutputBandwidth=200000.0, inputDelay=2e-07, demodulatorDelay=4.8e-06,
                outputDelay=2e-06, harmonicOutputDelay=3e-07, maxDerivativeBandwidth=1000000.0,
                maxPidRate=426000.0, maxSignalFrequency=50000000.0, invertPhase=True,
                inputs={0: 0, 1: 0, 2: 0, 3: 0, 4: 1, 5: 2, 6: 3, 7: 4, 8: 5, 9: 6, 10: 7},
                outputs={0: 0, 1: 0, 2: 1, 3: 3, 4: 5}),
}

DEFAULTS = dict(tfInput=1, tfOutput=1, pidP=1.0, pidI=100000.0, pidD=0.0, pidDLimitTimeConstant=0.0,
                pidRate=14060000.0, deviceInput=0, deviceOutput=0, sameInputOutputChannel=False,
                pidMode=3, pidTargetBw=10000.0, dutSource=0, dutDelay=0.0, dutGain=1.0, dutBw=1000.0,
                dutFcenter=100000.0, dutDamping=0.707, dutQ=10.0, demodHarmonic=1,
                demodTimeConstant=0.0001, demodOrder=4)


def flt(values):
    return [float(v) for v in np.atleast_1d(values)]


def write(name, data):
    """One case per line."""
    with open(os.path.join(HERE, name), "w") as out:
        out.write("[\n" + ",\n".join(json.dumps(case, separators=(",", ":")) for case in data) + "\n]\n")


def build_model(dev, s):
    """The five blocks (num, den, delay) and the time-constant summary."""
    summary = dict(sum=0.0, dominant=1.0 / (2 * PI * dev["maxSignalFrequency"]), order=1, integrators=0)

    def enter(tau, order):
        summary["sum"] += tau
        if tau > summary["dominant"]:
            summary.update(dominant=tau, order=order, integrators=0)

    def low_pass2(bw, delay, damping=0.706, gain=1.0):
        w = 2 * PI * bw
        return ([gain * w * w], [1.0, 2 * damping * w, w * w], delay)

    kind_in = dev["inputs"][s["deviceInput"]]
    kind_out = dev["outputs"][s["deviceOutput"]]
    blocks = []
    if kind_in == 1:
        blocks.append(low_pass2(dev["auxInputBandwidth"], dev["auxInputDelay"]))
        summary["sum"] += 1.0 / (2 * PI * dev["auxInputBandwidth"])
        blocks.append(([1.0], [1.0], 0.0))
    else:
        blocks.append(([1.0], [1.0], dev["inputDelay"]))
        n = s["demodOrder"]
        k = 1.0 if s["deviceInput"] == 3 else 2.0 ** (-0.5 / n) if n else 1.0
        num, den = np.array([1.0]), np.array([1.0])
        for _ in range(n):
            num = np.polymul(num, [k])
            den = np.polymul(den, [s["demodTimeConstant"], 1.0])
        blocks.append((flt(num), flt(den), dev["demodulatorDelay"]))
        enter(s["demodTimeConstant"], n)
    tau_d = max(1.0 / (2 * PI * dev["maxDerivativeBandwidth"]), s["pidDLimitTimeConstant"])
    p, i, d = s["pidP"], s["pidI"], s["pidD"]
    blocks.append(([tau_d * p + d, p + i * tau_d, i], [tau_d, 1.0, 0.0], 0.5 / s["pidRate"]))
    h = float(s["demodHarmonic"])
    hd = dev["harmonicOutputDelay"] + dev["outputDelay"]
    if kind_out in (0, 4):
        blocks.append(([1.0], [1.0], dev["outputDelay"]))
    elif kind_out == 3:
        blocks.append(low_pass2(dev["auxOutputBandwidth"], dev["auxOutputDelay"]))
    elif kind_out == 2:
        sign = -1.0 if s["deviceInput"] == 3 and s["sameInputOutputChannel"] else 1.0
        blocks.append(([sign * h], [1.0], hd))
    elif kind_out == 1:
        blocks.append(([h], [1.0], hd))
    else:
        blocks.append(([1.0], [1.0], 0.0))
    src, delay = s["dutSource"], s["dutDelay"]
    p360 = -360.0 if dev["invertPhase"] else 360.0
    fc = s["dutFcenter"] if s["dutFcenter"] > 0 else 1e-06
    if src == 1:
        tau = 1 / (2 * PI * s["dutBw"])
        blocks.append(([s["dutGain"]], [tau, 1.0], delay))
        enter(tau, 1)
    elif src == 2:
        blocks.append(low_pass2(s["dutBw"], delay, s["dutDamping"], s["dutGain"]))
        enter(1 / (2 * PI * s["dutBw"]), 2)
    elif src in (3, 6):
        tau = s["dutQ"] / (PI * fc)
        blocks.append(([p360 * tau if src == 3 else s["dutGain"]], [tau, 1.0], delay))
        enter(tau, 1)
    elif src == 4:
        blocks.append(([p360], [1.0, 0.0], delay))
        summary["integrators"] += 1
    elif src == 5:
        blocks.append(([360.0 * s["dutGain"]], [1 / (2 * PI * s["dutBw"]), 1.0, 0.0], delay))
        summary["integrators"] += 1
    else:
        blocks.append(([s["dutGain"]], [1.0], delay))
    return blocks, summary


def path(blocks, start, end, forward):
    if forward:
        last = end if end > start else end + 5
        idx = [k % 5 for k in range(start + 1, last + 1)]
    else:
        first = (end if end > start else end + 5) + 1
        idx = [k % 5 for k in range(first, start + 6)]
    num, den, delay = np.array([1.0]), np.array([1.0]), 0.0
    for k in idx:
        num = np.polymul(num, blocks[k][0])
        den = np.polymul(den, blocks[k][1])
        delay += blocks[k][2]
    return num, den, delay


def model_cases():
    cases = []
    for family in FAMILIES:
        inputs = [3] if family == "KT2PLL" else [0, 3, 4]
        for src in range(7):
            for inp in inputs:
                cases.append(dict(family=family, settings=dict(dutSource=src, deviceInput=inp)))
    extra = [
        ("VRX", dict(deviceOutput=2, demodHarmonic=3)),
        ("VRX", dict(deviceOutput=3, deviceInput=3, sameInputOutputChannel=True, demodHarmonic=2)),
        ("VRX", dict(deviceOutput=5, pidD=1e-6, pidDLimitTimeConstant=1e-5)),
        ("KT2", dict(deviceOutput=3)),
        ("KT2", dict(deviceOutput=4, demodOrder=8)),
        ("NP", dict(demodOrder=0, dutSource=2, dutBw=50.0)),
        ("NP", dict(deviceOutput=7, dutSource=5, dutBw=20.0, dutGain=3.0)),
        ("VRX", dict(dutSource=3, dutFcenter=0.0)),
        ("VRX", dict(dutSource=6, dutFcenter=-5.0, dutDelay=1e-5)),
        ("KT2", dict(pidP=0.0, pidI=0.0, pidD=0.0)),
    ]
    cases += [dict(family=f, settings=s) for f, s in extra]
    out = []
    for case in cases:
        s = dict(DEFAULTS)
        s.update(case["settings"])
        blocks, summary = build_model(FAMILIES[case["family"]], s)
        paths = []
        for a, b in ((1, 1), (0, 3), (3, 0), (4, 2)):
            fn, fd, fdl = path(blocks, a, b, True)
            rn, rd, rdl = path(blocks, a, b, False)
            paths.append(dict(input=a, output=b, forward=[flt(fn), flt(fd), fdl], ret=[flt(rn), flt(rd), rdl]))
        out.append(dict(family=case["family"], settings=case["settings"],
                        blocks=[[flt(n), flt(d), dl] for n, d, dl in blocks],
                        sumTimeConstants=summary["sum"], dominantTimeConstant=summary["dominant"],
                        dominantOrder=summary["order"], integratorCount=summary["integrators"], paths=paths))
    return out


# --- gain fit ------------------------------------------------------------

def factor3db(order):
    return 1.0 if order == 0 else math.sqrt(2.0 ** (1.0 / order) - 1.0)


def pade_tf(num, den, delay):
    if delay == 0:
        return np.array(num, float), np.array(den, float)
    n = min(math.ceil(delay + 3), 10)
    taylor = [(-1.0) ** k / math.factorial(k) for k in range(2 * n + 1)]
    p, q = interpolate.pade(taylor, n, n)
    # exp(-x) ~ p(x)/q(x) with x = s*delay: scale the coefficients to powers of s.
    pn = np.array([c * delay ** (len(p.coeffs) - 1 - j) for j, c in enumerate(p.coeffs)])
    qn = np.array([c * delay ** (len(q.coeffs) - 1 - j) for j, c in enumerate(q.coeffs)])
    return np.polymul(num, pn), np.polymul(den, qn)


def step_values(num, den, start, end, count):
    t = np.linspace(0.0, end - start, count)
    num = np.trim_zeros(np.asarray(num, float), "f")
    if len(num) == 0:
        return np.zeros(count)
    _, y = signal.step((num, np.asarray(den, float)), T=t)
    return y


def fit_setup(dev, s):
    blocks, summary = build_model(dev, s)
    gf = path(blocks, 1, 1, True)
    gr = path(blocks, 1, 1, False)
    loop_delay = gf[2] + gr[2]
    f = summary["sum"]
    target = s["pidTargetBw"]
    eff = s.get("effectiveTargetBw", 10000.0)
    if target == 0 or math.isinf(target):
        n, tau = 1, f
    else:
        b = factor3db(summary["order"]) / (2 * PI * summary["dominant"])
        eff = min(target, 100 * b) if target > 100 * b else target
        n = summary["integrators"] + (1 if target < 2.1 * b else summary["order"])
        tau = factor3db(min(n, 8)) / (2 * PI * 1.05 * eff)
    g = max(f / 100, tau) if s["dutSource"] in (1, 3, 6) else max(f, tau)
    start = 2 * loop_delay
    end = max(2 * loop_delay + 20 * (g + loop_delay), 3e-5)
    count = 250
    den = np.array([1.0])
    for _ in range(n):
        den = np.polymul(den, [tau, 1.0])
    ref = step_values([1.0], den, start - loop_delay, end - loop_delay, count)
    if summary["integrators"] == 1:
        ref = ref * np.array([1 + 0.01 * (count - j) / count for j in range(count)])
    return dict(blocks=blocks, summary=summary, loopDelay=loop_delay, eff=eff, order=n, tau=tau,
                start=start, end=end, ref=ref)


def closed_loop_cost(dev, s, setup):
    blocks, summary = build_model(dev, s)
    fn, fd, fdl = path(blocks, 1, 1, True)
    rn, rd, rdl = path(blocks, 1, 1, False)
    d = max(1e-8, 100 * setup["loopDelay"])
    if summary["sum"] > d and 1 / d > setup["eff"]:
        pass
    else:
        fn, fd = pade_tf(fn, fd, fdl)
        rn, rd = pade_tf(rn, rd, rdl)
    num = np.polymul(fn, rd)
    den = np.polyadd(np.polymul(fd, rd), np.polymul(fn, rn))
    y = step_values(num, den, setup["start"], setup["end"], 250)
    return float(np.sum(np.abs(setup["ref"] - y))), y


def initial_guess(dev, s, eff):
    g = dict(s, pidP=1.0, pidI=0.0, pidD=0.0, pidDLimitTimeConstant=0.0)
    blocks, _ = build_model(dev, g)
    num, den, _ = path(blocks, 1, 1, True)
    w = 2 * PI * eff
    m = abs(np.polyval(num, 1j * w) / np.polyval(den, 1j * w))
    nz = np.trim_zeros(num, "f")
    k = nz[0] / den[0]
    p = 0.6 / m * (-1 if k < 0 else 1)
    out = dict(pidP=p, pidI=s["pidI"], pidD=s["pidD"])
    if s["pidMode"] & 2:
        out["pidI"] = 2 * p * eff
    if s["pidMode"] & 4:
        out["pidD"] = p * 0.03125 / eff
    return out


def fit_cases():
    cases = [
        ("VRX", dict()),
        ("VRX", dict(dutSource=1, dutBw=2000.0, pidP=0.5, pidI=20000.0)),
        ("KT2", dict(dutSource=3, dutQ=5.0, dutFcenter=200000.0, deviceInput=3, pidP=-0.002, pidI=-30.0,
                     pidTargetBw=500.0)),
        ("KT2PLL", dict(dutSource=4, deviceInput=3, pidP=0.1, pidI=200.0, pidTargetBw=1000.0, pidMode=7)),
        ("VRX", dict(pidTargetBw=0.0, dutSource=4, pidP=0.01, pidI=5.0)),
        ("NP", dict(pidTargetBw=1e6, dutSource=1, dutBw=5000.0)),
        ("VRX", dict(demodOrder=8, dutSource=4, deviceInput=3, pidTargetBw=5000.0, pidP=0.01, pidI=20.0)),
        ("VRX", dict(dutSource=6, dutQ=1000.0, dutFcenter=1000.0, pidP=0.5, pidI=2000.0, pidTargetBw=100.0)),
    ]
    out = []
    for family, settings in cases:
        dev = FAMILIES[family]
        s = dict(DEFAULTS)
        s.update(settings)
        setup = fit_setup(dev, s)
        cost, _ = closed_loop_cost(dev, s, setup)
        guess = initial_guess(dev, s, setup["eff"])
        out.append(dict(family=family, settings=settings, startTime=setup["start"], endTime=setup["end"],
                        loopDelay=setup["loopDelay"], effectiveTargetBw=setup["eff"], order=setup["order"],
                        reference=flt(setup["ref"]), cost=cost, guess=guess))
    return out


# --- published response ----------------------------------------------------

def crossings(fn, w):
    """Frequencies in w's range where fn changes sign, refined by brentq."""
    v = fn(w)
    out = []
    for k in np.nonzero(np.sign(v[:-1]) != np.sign(v[1:]))[0]:
        out.append(optimize.brentq(fn, w[k], w[k + 1], xtol=1e-14 * w[k], rtol=1e-15))
    return out


def response_cases():
    """What automatic mode publishes for the default loop of a family: the
    closed loop from point 1 round the ring, its dead time replaced by the
    Pade approximant, on the grids derived from its bandwidth."""
    out = []
    for family, devtype in (("VRX", "VRXLI"),):
        dev = FAMILIES[family]
        s = dict(DEFAULTS)
        blocks, summary = build_model(dev, s)
        fn, fd, delay = path(blocks, 1, 1, True)
        ln, ld = pade_tf(fn, fd, delay)
        cn, cd = ln, np.polyadd(ld, ln)
        closed = lambda w: np.polyval(cn, 1j * w) / np.polyval(cd, 1j * w)
        opened = lambda w: np.polyval(ln, 1j * w) / np.polyval(ld, 1j * w)
        w = np.logspace(-2, 10, 200001)
        dc = abs(closed(1e-12))
        # "Bandwidth": where the gain has fallen 3 dB (a factor 10^(-3/20)) below the gain at 0.
        bw = crossings(lambda x: np.abs(closed(x)) - dc * 10.0 ** (-3.0 / 20.0), w)[0] / (2 * PI)
        unity = crossings(lambda x: np.abs(opened(x)) - 1.0, w)
        # 180 degrees plus the phase, taken in (-180, 180].
        pms = [180.0 + math.degrees(np.angle(opened(x))) for x in unity]
        pms = [pm - 360.0 if pm > 180.0 else pm for pm in pms]
        high = 100 * min(bw, dev["maxSignalFrequency"] / 100)
        freqs = np.logspace(math.log10(high / 1e5), math.log10(high), 500)
        settle = min(60.0, max(summary["sum"] / 100, 1 / (2 * PI * bw)))
        times = np.linspace(0.0, max(3e-5, 2 * delay + 20 * (delay + settle)), 250)
        bode = closed(2 * PI * freqs)
        _, step = signal.step((cn, cd), T=times)
        poles = np.roots(cd)
        out.append(dict(family=family, devtype=devtype, bw=bw, pm=pms, pmfreq=flt(np.array(unity) / (2 * PI)),
                        closedLoopStable=bool(np.all(poles.real < 0)), freqs=flt(freqs),
                        bodeReal=flt(bode.real), bodeImag=flt(bode.imag), times=flt(times), step=flt(step)))
    return out


if __name__ == "__main__":
    write("loop_models.json", model_cases())
    write("fit.json", fit_cases())
    write("response.json", response_cases())
