#!/usr/bin/env python3
"""A client of liboxAPI in Python, through the module oxapi beside it.

    python3 ox_client.py HOST PORT DEVICE [--library PATH] [--seconds S]
                         [--points N] [--directory DIR]

Connects to the data server at HOST:PORT, polls the samples of demodulator 0
of DEVICE for S seconds (default 1), then sweeps the frequency of oscillator 0
from 95 kHz to 105 kHz in N points (default 21) with the sweeper module,
prints frequency, amplitude R and phase of every point and the point of the
largest R, and saves the sweep as HDF5 below DIR (default: the current
folder). numpy is used where it is installed.

The library is loaded as liboxAPI.so.0 (the loader's search path, or
LD_LIBRARY_PATH), or from --library, or from the environment variable
OXAPI_LIBRARY. Copy oxapi.py next to your own program to use the library
the same way.
"""

import argparse
import math
import os
import sys
import time

import oxapi


def poll_samples(ox, device, seconds):
    path = "/%s/demods/0/sample" % device
    # Time stamps count ticks of the device's clock, whose length the device
    # gives in seconds; oxAPISecondsTimeStamp() assumes 210 MHz instead.
    timebase = ox.get_double("/%s/system/properties/timebase" % device)
    event = ox.new_event()
    # A path the server does not have is subscribed without complaint: no
    # sample ever arrives for it.
    ox.subscribe(path)
    samples, first, last = 0, None, None
    started = time.monotonic()
    try:
        while time.monotonic() - started < seconds:
            e = ox.poll(event, 100)
            if e.valueType != oxapi.OX_VALUE_TYPE_DEMOD_SAMPLE or e.count == 0:
                continue
            records = oxapi.event_records(e, oxapi.OXDemodSample)
            if first is None:
                first = int(records[0]["timeStamp"] if oxapi.numpy is not None else records[0].timeStamp)
            last = int(records[-1]["timeStamp"] if oxapi.numpy is not None else records[-1].timeStamp)
            samples += e.count
        ox.unsubscribe(path)
    finally:
        ox.free_event(event)
    print("Polled %d samples of %s" % (samples, path))
    if samples > 1 and last > first:
        print("  %.0f samples/s by the device's clock (%.0f Hz)" %
              ((samples - 1) / ((last - first) * timebase), 1.0 / timebase))


def field(points, name):
    """One field of every point: a numpy column, or a list without numpy."""
    if oxapi.numpy is not None:
        return points[name]
    return [getattr(point, name) for point in points]


def sweep(ox, device, points, directory):
    sweeper = ox.module("sweep")
    try:
        # "device" first: until it is set every other call fails with "Device
        # has not been set...", and values set before it are not kept.
        sweeper.set("device", device)
        sweeper.set("gridnode", "oscs/0/freq")
        sweeper.set("start", 95e3)
        sweeper.set("stop", 105e3)
        sweeper.set("samplecount", points)
        sweeper.set("save/directory", directory)
        sweeper.set("save/fileformat", "hdf5")  # the keyword of option 4
        sweeper.subscribe("/%s/demods/0/sample" % device)

        sweeper.execute()
        while not sweeper.finished():
            time.sleep(0.1)

        # Save before reading: a read takes the results out of the module.
        sweeper.save("resonance")
        while sweeper.get_int("save/save"):
            time.sleep(0.05)
        print("Saved as HDF5 below %s" % directory)

        waves = 0
        for node in sweeper.read():
            if node.value_type != oxapi.OX_VALUE_TYPE_SWEEPER_WAVE:
                continue
            for loop, chunk in enumerate(node.chunks):
                if isinstance(chunk, oxapi.RefusedChunk):  # a loop without a point
                    print("%s, loop %d: %s" % (node.name, loop + 1, chunk.last_error))
                    continue
                head, rows = oxapi.wave(chunk, oxapi.SweeperWave, oxapi.SweepPoint1)
                if head.sampleformat != 1:
                    raise oxapi.OXError(0, "reading the sweep", "unexpected point layout",
                                        "layout %d, not demodulator points" % head.sampleformat)
                frequency, r, phase = field(rows, "frequency"), field(rows, "r"), field(rows, "phase")
                print("%s, loop %d:" % (node.name, loop + 1))
                print("   %14s %14s %10s" % ("frequency/Hz", "R/V", "phase/deg"))
                for f, amplitude, p in zip(frequency, r, phase):
                    print("   %14.3f %14.6e %10.3f" % (f, amplitude, math.degrees(p)))
                best = max(range(len(r)), key=lambda i: r[i])
                print("Peak: R = %.6e V at %.3f Hz (point %d of %d)" %
                      (r[best], frequency[best], best + 1, len(r)))
                waves += 1
        return waves
    finally:
        sweeper.clear()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("device")
    parser.add_argument("--library", default=os.environ.get("OXAPI_LIBRARY", "liboxAPI.so.0"))
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--points", type=int, default=21)
    parser.add_argument("--directory", default=".")
    args = parser.parse_args()

    try:
        with oxapi.Connection(oxapi.load(args.library)) as ox:
            ox.connect(args.host, args.port, oxapi.OX_API_LEVEL_6)
            print("Connected to %s:%d (numpy %s)" %
                  (args.host, args.port, oxapi.numpy.__version__ if oxapi.numpy else "absent"))
            poll_samples(ox, args.device, args.seconds)
            waves = sweep(ox, args.device, args.points, args.directory)
            ox.disconnect()
    except oxapi.OXError as e:
        print("Failed: %s" % e, file=sys.stderr)
        return 1
    return 0 if waves > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
