#!/usr/bin/env python3
"""A client of liboxAPI in Python, through the standard library's ctypes.

    python3 ox_client.py HOST PORT DEVICE [--library PATH] [--seconds S]
                         [--points N] [--directory DIR]

Connects to the data server at HOST:PORT, polls the samples of demodulator 0
of DEVICE for S seconds (default 1), then sweeps the frequency of oscillator 0
from 95 kHz to 105 kHz in N points (default 21) with the sweeper module,
prints frequency, amplitude R and phase of every point and the point of the
largest R, and saves the sweep as HDF5 below DIR (default: the current
folder). numpy is used where it is installed, else the struct module.

The library is loaded as liboxAPI.so.0 (the loader's search path, or
LD_LIBRARY_PATH), or from --library, or from the environment variable
OXAPI_LIBRARY.

Every declaration below copies one of include/oxAPI.h: ctypes does not read
the header, and a function called without its argtypes passes 64-bit
handles and doubles wrongly.
"""

import argparse
import ctypes
import os
import struct
import sys
import time

try:
    import numpy
except ImportError:
    numpy = None

# ---------------------------------------------------------------------------
# Declarations of include/oxAPI.h

OX_SUCCESS = 0x0000
OX_WARNING_NOTFOUND = 0x4003
OX_API_LEVEL_6 = 6
OX_VALUE_TYPE_DEMOD_SAMPLE = 3
OX_VALUE_TYPE_SWEEPER_WAVE = 64
OX_EVENT_DATA_SIZE = 4194304
OX_EVENT_PATH_SIZE = 256

c_handle = ctypes.c_void_p  # OXConnectionHandle: a pointer
c_module = ctypes.c_uint64  # a module handle: 64 bits, not a pointer
c_result = ctypes.c_int32   # OXResult_enum


class OXEvent(ctypes.Structure):
    _fields_ = [
        ("valueType", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("path", ctypes.c_uint8 * OX_EVENT_PATH_SIZE),
        ("value", ctypes.c_void_p),
        ("data", ctypes.c_uint8 * OX_EVENT_DATA_SIZE),
    ]


class OXDemodSample(ctypes.Structure):
    _fields_ = [
        ("timeStamp", ctypes.c_uint64),
        ("x", ctypes.c_double),
        ("y", ctypes.c_double),
        ("frequency", ctypes.c_double),
        ("phase", ctypes.c_double),
        ("dioBits", ctypes.c_uint32),
        ("triggerBits", ctypes.c_uint32),
        ("auxIn0", ctypes.c_double),
        ("auxIn1", ctypes.c_double),
    ]


class OXChunkHeader(ctypes.Structure):
    _fields_ = [
        ("systemTime", ctypes.c_uint64),
        ("createdTimestamp", ctypes.c_uint64),
        ("changedTimestamp", ctypes.c_uint64),
        ("flags", ctypes.c_uint32),
        ("moduleFlags", ctypes.c_uint32),
        ("status", ctypes.c_uint32),
        ("reserved0", ctypes.c_uint32),
        ("chunkSizeBytes", ctypes.c_uint64),
        ("triggerNumber", ctypes.c_uint64),
        ("name", ctypes.c_char * 32),
        ("groupIndex", ctypes.c_uint32),
        ("color", ctypes.c_uint32),
        ("activeRow", ctypes.c_uint32),
        ("gridRows", ctypes.c_uint32),
        ("gridCols", ctypes.c_uint32),
        ("gridMode", ctypes.c_int32),
        ("gridOperation", ctypes.c_int32),
        ("gridDirection", ctypes.c_int32),
        ("gridRepetitions", ctypes.c_uint32),
        ("reserved1", ctypes.c_uint32),
        ("gridColDelta", ctypes.c_double),
        ("gridColOffset", ctypes.c_double),
        ("gridRowDelta", ctypes.c_double),
        ("gridRowOffset", ctypes.c_double),
        ("gridBandwidth", ctypes.c_double),
        ("gridCenter", ctypes.c_double),
        ("gridNenbw", ctypes.c_double),
    ]


class OXModuleEvent(ctypes.Structure):
    _fields_ = [
        ("allocatedSize", ctypes.c_uint64),
        ("header", ctypes.POINTER(OXChunkHeader)),
        ("valueType", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("path", ctypes.c_uint8 * OX_EVENT_PATH_SIZE),
        ("value", ctypes.c_void_p),
    ]


# The sizes the header states; a wrong declaration shows here, not as a crash.
assert ctypes.sizeof(OXEvent) == 4194576
assert ctypes.sizeof(OXDemodSample) == 64
assert ctypes.sizeof(OXChunkHeader) == 184
assert OXModuleEvent.value.offset == 280

# One point of a demodulator sweep (point layout 1, 232 bytes), after the
# wave's 32 fixed bytes; docs/modules/sweep.md lays out the record.
SWEEP_POINT_FIELDS = ["grid", "bandwidth", "count", "tc", "tcmeas", "settling",
                      "settimestamp", "nexttimestamp"] + [
    name + suffix
    for name in ("x", "y", "r", "phase", "frequency", "auxin0", "auxin1")
    for suffix in ("", "stddev", "pwr")]
SWEEP_POINT_FORMAT = "<ddQdddQQ" + "d" * 21
assert struct.calcsize(SWEEP_POINT_FORMAT) == 232


def load(path):
    lib = ctypes.CDLL(path)
    P = ctypes.POINTER

    def declare(name, restype, *argtypes):
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = list(argtypes)

    declare("oxAPIInit", c_result, P(c_handle))
    declare("oxAPIDestroy", c_result, c_handle)
    declare("oxAPIConnectEx", c_result, c_handle, ctypes.c_char_p, ctypes.c_uint16, ctypes.c_int32,
            ctypes.c_char_p)
    declare("oxAPIDisconnect", c_result, c_handle)
    declare("oxAPIGetError", c_result, c_result, P(ctypes.c_char_p), P(ctypes.c_int32))
    declare("oxAPIGetLastError", c_result, c_handle, ctypes.c_char_p, ctypes.c_uint32)
    declare("oxAPIGetValueD", c_result, c_handle, ctypes.c_char_p, P(ctypes.c_double))
    declare("oxAPISubscribe", c_result, c_handle, ctypes.c_char_p)
    declare("oxAPIUnSubscribe", c_result, c_handle, ctypes.c_char_p)
    declare("oxAPIAllocateEventEx", P(OXEvent))
    declare("oxAPIDeallocateEventEx", None, P(OXEvent))
    declare("oxAPIPollDataEx", c_result, c_handle, P(OXEvent), ctypes.c_uint32)
    declare("oxAPIModCreate", c_result, c_handle, P(c_module), ctypes.c_char_p)
    declare("oxAPIModClear", c_result, c_handle, c_module)
    declare("oxAPIModSetString", c_result, c_handle, c_module, ctypes.c_char_p, ctypes.c_char_p)
    declare("oxAPIModSetDoubleData", c_result, c_handle, c_module, ctypes.c_char_p, ctypes.c_double)
    declare("oxAPIModSetIntegerData", c_result, c_handle, c_module, ctypes.c_char_p, ctypes.c_int64)
    declare("oxAPIModGetInteger", c_result, c_handle, c_module, ctypes.c_char_p, P(ctypes.c_int64))
    declare("oxAPIModSubscribe", c_result, c_handle, c_module, ctypes.c_char_p)
    declare("oxAPIModExecute", c_result, c_handle, c_module)
    declare("oxAPIModFinished", c_result, c_handle, c_module, P(ctypes.c_int64))
    declare("oxAPIModProgress", c_result, c_handle, c_module, P(ctypes.c_double))
    declare("oxAPIModSave", c_result, c_handle, c_module, ctypes.c_char_p)
    declare("oxAPIModRead", c_result, c_handle, c_module, ctypes.c_char_p)
    declare("oxAPIModNextNode", c_result, c_handle, c_module, ctypes.c_char_p, ctypes.c_uint32,
            P(ctypes.c_uint32), P(ctypes.c_uint64))
    declare("oxAPIModGetChunk", c_result, c_handle, c_module, ctypes.c_uint64, P(P(OXModuleEvent)))
    declare("oxAPIModEventDeallocate", c_result, c_handle, c_module, P(OXModuleEvent))
    return lib


# ---------------------------------------------------------------------------
# The client

class OXError(Exception):
    pass


class Client:
    def __init__(self, lib):
        self.lib = lib
        self.handle = c_handle()
        self.check(lib.oxAPIInit(ctypes.byref(self.handle)), "making a connection handle")

    def check(self, code, what):
        # Every code but 0 fails: the warnings 0x4000 to 0x4005 ("not found",
        # a failed execute) as much as the errors. A test of code & 0x8000
        # would take them for success.
        if code == OX_SUCCESS:
            return
        text = ctypes.c_char_p()
        self.lib.oxAPIGetError(code, ctypes.byref(text), None)
        detail = ctypes.create_string_buffer(1024)
        if self.handle:
            self.lib.oxAPIGetLastError(self.handle, detail, len(detail))
        raise OXError("%s: result 0x%X: %s\n  %s" % (what, code & 0xFFFFFFFF, text.value.decode(),
                                                     detail.value.decode(errors="replace")))

    def close(self):
        if self.handle:
            self.lib.oxAPIDestroy(self.handle)
            self.handle = c_handle()


def poll_samples(client, device, seconds):
    lib = client.lib
    path = ("/%s/demods/0/sample" % device).encode()
    timebase = ctypes.c_double()
    # Time stamps count ticks of the device's clock, whose length the device
    # gives in seconds; oxAPISecondsTimeStamp() assumes 210 MHz instead.
    client.check(lib.oxAPIGetValueD(client.handle, ("/%s/system/properties/timebase" % device).encode(),
                                    ctypes.byref(timebase)), "reading the device's time base")
    event = lib.oxAPIAllocateEventEx()
    if not event:
        raise MemoryError("no event record")
    # A path the server does not have is subscribed without complaint: no
    # sample ever arrives for it.
    client.check(lib.oxAPISubscribe(client.handle, path), "subscribing")
    samples, first, last = 0, None, None
    started = time.monotonic()
    try:
        while time.monotonic() - started < seconds:
            client.check(lib.oxAPIPollDataEx(client.handle, event, 100), "polling")
            e = event.contents
            if e.valueType != OX_VALUE_TYPE_DEMOD_SAMPLE or e.count == 0:
                continue
            records = ctypes.cast(e.value, ctypes.POINTER(OXDemodSample * e.count)).contents
            if first is None:
                first = records[0].timeStamp
            last = records[e.count - 1].timeStamp
            samples += e.count
        client.check(lib.oxAPIUnSubscribe(client.handle, path), "unsubscribing")
    finally:
        lib.oxAPIDeallocateEventEx(event)
    print("Polled %d samples of %s" % (samples, path.decode()))
    if samples > 1 and last > first:
        print("  %.0f samples/s by the device's clock (%.0f Hz)" %
              ((samples - 1) / ((last - first) * timebase.value), 1.0 / timebase.value))


def sweep_points(event):
    """The points of a sweeper wave of layout 1, as one record per point."""
    record = ctypes.string_at(event.value, 32)
    count = struct.unpack_from("<Q", record, 8)[0]
    layout = record[17]
    if layout != 1:
        raise OXError("the wave holds points of layout %d, not demodulator points" % layout)
    data = ctypes.string_at(event.value + 32, 232 * count)
    if numpy is not None:
        dtype = numpy.dtype([(name, "<u8" if name in ("count", "settimestamp", "nexttimestamp") else "<f8")
                             for name in SWEEP_POINT_FIELDS])
        return numpy.frombuffer(data, dtype=dtype)
    return [dict(zip(SWEEP_POINT_FIELDS, struct.unpack_from(SWEEP_POINT_FORMAT, data, 232 * i)))
            for i in range(count)]


def sweep(client, device, points, directory):
    lib = client.lib
    h = client.handle
    module = c_module()
    client.check(lib.oxAPIModCreate(h, ctypes.byref(module), b"sweep"), "creating the sweeper")

    def set_string(path, value):
        client.check(lib.oxAPIModSetString(h, module, path.encode(), value.encode()), path)

    # "device" first: until it is set every other call fails with "Device has
    # not been set...", and values set before it are not kept.
    set_string("device", device)
    set_string("gridnode", "oscs/0/freq")
    client.check(lib.oxAPIModSetDoubleData(h, module, b"start", 95e3), "start")
    client.check(lib.oxAPIModSetDoubleData(h, module, b"stop", 105e3), "stop")
    client.check(lib.oxAPIModSetIntegerData(h, module, b"samplecount", points), "samplecount")
    set_string("save/directory", directory)
    set_string("save/fileformat", "hdf5")  # the keyword of option 4
    client.check(lib.oxAPIModSubscribe(h, module, ("/%s/demods/0/sample" % device).encode()), "subscribe")

    client.check(lib.oxAPIModExecute(h, module), "starting the sweep")
    finished = ctypes.c_int64(0)
    while True:
        client.check(lib.oxAPIModFinished(h, module, ctypes.byref(finished)), "finished")
        if finished.value:
            break
        time.sleep(0.1)

    # Save before reading: a read takes the results out of the module.
    client.check(lib.oxAPIModSave(h, module, b"resonance"), "saving")
    saving = ctypes.c_int64(1)
    while saving.value:
        client.check(lib.oxAPIModGetInteger(h, module, b"save/save", ctypes.byref(saving)), "save/save")
        time.sleep(0.05)
    print("Saved as HDF5 below %s" % directory)

    client.check(lib.oxAPIModRead(h, module, b""), "reading")
    name = ctypes.create_string_buffer(256)
    value_type = ctypes.c_uint32()
    chunks = ctypes.c_uint64()
    event = ctypes.POINTER(OXModuleEvent)()
    waves = 0
    while True:
        code = lib.oxAPIModNextNode(h, module, name, len(name), ctypes.byref(value_type), ctypes.byref(chunks))
        if code == OX_WARNING_NOTFOUND:
            break  # past the last node
        client.check(code, "walking the results")
        if value_type.value != OX_VALUE_TYPE_SWEEPER_WAVE:
            continue
        for chunk in range(chunks.value):
            client.check(lib.oxAPIModGetChunk(h, module, chunk, ctypes.byref(event)), "fetching a wave")
            rows = sweep_points(event.contents)
            print("%s, loop %d:" % (name.value.decode(), chunk + 1))
            print("   %14s %14s %10s" % ("frequency/Hz", "R/V", "phase/deg"))
            for row in rows:
                print("   %14.3f %14.6e %10.3f" % (row["frequency"], row["r"], row["phase"] * 57.29577951308232))
            best = max(range(len(rows)), key=lambda i: rows[i]["r"])
            print("Peak: R = %.6e V at %.3f Hz (point %d of %d)" %
                  (rows[best]["r"], rows[best]["frequency"], best + 1, len(rows)))
            waves += 1
    if event:
        client.check(lib.oxAPIModEventDeallocate(h, module, event), "freeing the event")
    client.check(lib.oxAPIModClear(h, module), "clearing the sweeper")
    return waves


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

    client = Client(load(args.library))
    try:
        client.check(client.lib.oxAPIConnectEx(client.handle, args.host.encode(), args.port, OX_API_LEVEL_6,
                                               None), "connecting")
        print("Connected to %s:%d (numpy %s)" % (args.host, args.port, numpy.__version__ if numpy else "absent"))
        poll_samples(client, args.device, args.seconds)
        waves = sweep(client, args.device, args.points, args.directory)
        client.check(client.lib.oxAPIDisconnect(client.handle), "disconnecting")
    except OXError as e:
        print("Failed: %s" % e, file=sys.stderr)
        return 1
    finally:
        client.close()
    return 0 if waves > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
