"""liboxAPI for Python, through the standard library's ctypes.

    import oxapi
    lib = oxapi.load()                       # liboxAPI.so.0, or a path
    with oxapi.Connection(lib) as ox:
        ox.connect("127.0.0.1", 8005)        # API level 6
        print(ox.get_double("/dev8047/oscs/0/freq"))

Every function of include/oxAPI.h is declared once, in FUNCTIONS (argument
and result types: ctypes does not read the header, and a function called
without its argtypes passes 64-bit handles and doubles wrongly). The records
of the header, and those of the module results that docs/modules.md and its
pages lay out, are ctypes structures below; with numpy installed, dtype()
gives the numpy dtype of each and records() reads an array of them without
a copy. A result code other than 0 raises OXError, which carries the code,
its text and the handle's last error. Module.read() never loses what the
module's read took: a chunk that oxAPIModGetChunk refuses comes back as a
RefusedChunk, with its text, in place of its data.

Python runs a Ctrl-C handler (KeyboardInterrupt) only once a library call
returns: a poll with a time-out of 10 s delays it by up to 10 s, so a
program that should stop at once polls with short time-outs in a loop.

This file is an example to copy next to a program, not an installed
package. It needs the library of the same version: the records and
functions are those of that header.
"""

import ctypes
import os

try:
    import numpy
except ImportError:
    numpy = None

# ---------------------------------------------------------------------------
# Constants of include/oxAPI.h

# Result codes.
OX_SUCCESS = 0x0000
OX_WARNING_GENERAL = 0x4000
OX_WARNING_UNDERRUN = 0x4001
OX_WARNING_OVERFLOW = 0x4002
OX_WARNING_NOTFOUND = 0x4003
OX_WARNING_NO_ASYNC = 0x4004
OX_WARNING_INVALID_KEYWORD = 0x4005
OX_ERROR_GENERAL = 0x8000
OX_ERROR_USB = 0x8001
OX_ERROR_MALLOC = 0x8002
OX_ERROR_MUTEX_INIT = 0x8003
OX_ERROR_MUTEX_DESTROY = 0x8004
OX_ERROR_MUTEX_LOCK = 0x8005
OX_ERROR_MUTEX_UNLOCK = 0x8006
OX_ERROR_THREAD_START = 0x8007
OX_ERROR_THREAD_JOIN = 0x8008
OX_ERROR_SOCKET_INIT = 0x8009
OX_ERROR_SOCKET_CONNECT = 0x800A
OX_ERROR_HOSTNAME = 0x800B
OX_ERROR_CONNECTION = 0x800C
OX_ERROR_TIMEOUT = 0x800D
OX_ERROR_COMMAND = 0x800E
OX_ERROR_SERVER_INTERNAL = 0x800F
OX_ERROR_LENGTH = 0x8010
OX_ERROR_FILE = 0x8011
OX_ERROR_DUPLICATE = 0x8012
OX_ERROR_READONLY = 0x8013
OX_ERROR_DEVICE_NOT_VISIBLE = 0x8014
OX_ERROR_DEVICE_IN_USE = 0x8015
OX_ERROR_DEVICE_INTERFACE = 0x8016
OX_ERROR_DEVICE_CONNECTION_TIMEOUT = 0x8017
OX_ERROR_DEVICE_DIFFERENT_INTERFACE = 0x8018
OX_ERROR_DEVICE_NEEDS_FW_UPGRADE = 0x8019
OX_ERROR_GET_DATA_TYPE = 0x801A
OX_ERROR_DEVICE_NOT_FOUND = 0x801B
OX_ERROR_NOT_SUPPORTED = 0x801C
OX_ERROR_TOO_MANY_SESSIONS = 0x801D
OX_ERROR_NOT_SUPPORTED_ON_KT2 = 0x801E
OX_ERROR_INVALID_ARGUMENT = 0x801F
OX_ERROR_WRITEONLY = 0x8020
OX_ERROR_SAMPLE_LOSS = 0x8021
OX_ERROR_FW_NO_NACK = 0x9000
OX_ERROR_FW_UNKNOWN_APERTURE = 0x9001
OX_ERROR_FW_OFFSET_OUT_OF_RANGE = 0x9002
OX_ERROR_FW_LENGTH_OUT_OF_RANGE = 0x9003
OX_ERROR_FW_READONLY = 0x9004
OX_ERROR_FW_CONFIGURATION = 0x9005
OX_ERROR_FW_NOT_INDEXED = 0x9006
OX_ERROR_FW_HEADER_SIZE = 0x9007
OX_ERROR_FW_FRAME_INDEX = 0x9008
OX_ERROR_FW_PAYLOAD_LENGTH = 0x9009
OX_ERROR_FW_EXTRA_WORDS = 0x900A
OX_ERROR_FW_OUT_OF_SEQUENCE = 0x900B
OX_ERROR_FW_INDEX_RANGE = 0x900C
OX_ERROR_FW_DATA_TYPE = 0x900D
OX_ERROR_FW_DATA_LENGTH = 0x900E
OX_ERROR_FW_EXTRA_LENGTH = 0x900F
OX_ERROR_FW_POSTPONED_TIMEOUT = 0x9010
OX_ERROR_FW_NOT_ACTIVE = 0x9011
OX_ERROR_FW_BUSY = 0x9012
OX_ERROR_FW_UNKNOWN_REASON = 0x9013
OX_ERROR_FW_QUEUE_FULL = 0x9014
OX_ERROR_FW_DEVICE_BUSY = 0x9015
OX_ERROR_FW_NACK_NO_PAYLOAD = 0x9101
OX_ERROR_FW_TOO_MANY_PENDING = 0x9102
# API levels.
OX_API_LEVEL_0 = 0
OX_API_LEVEL_1 = 1
OX_API_LEVEL_2 = 2
OX_API_LEVEL_3 = 3
OX_API_LEVEL_4 = 4
OX_API_LEVEL_5 = 5
OX_API_LEVEL_6 = 6
# Element types of vectors.
OX_VECTOR_ELEMENT_UINT8 = 0
OX_VECTOR_ELEMENT_UINT16 = 1
OX_VECTOR_ELEMENT_UINT32 = 2
OX_VECTOR_ELEMENT_UINT64 = 3
OX_VECTOR_ELEMENT_FLOAT = 4
OX_VECTOR_ELEMENT_DOUBLE = 5
OX_VECTOR_ELEMENT_ASCIIZ = 6
OX_VECTOR_ELEMENT_COMPLEX_FLOAT = 7
OX_VECTOR_ELEMENT_COMPLEX_DOUBLE = 8
# Value kinds of events.
OX_VALUE_TYPE_NONE = 0
OX_VALUE_TYPE_DOUBLE_UNTIMED = 1
OX_VALUE_TYPE_INTEGER_UNTIMED = 2
OX_VALUE_TYPE_DEMOD_SAMPLE = 3
OX_VALUE_TYPE_SCOPE_WAVE_LEVEL1 = 4
OX_VALUE_TYPE_AUXIN_SAMPLE = 5
OX_VALUE_TYPE_DIO_SAMPLE = 6
OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED = 7
OX_VALUE_TYPE_PWA_WAVE = 8
OX_VALUE_TYPE_TREE_CHANGE_UNTIMED = 16
OX_VALUE_TYPE_DOUBLE = 32
OX_VALUE_TYPE_INTEGER = 33
OX_VALUE_TYPE_COMPLEX = 34
OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4 = 35
OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5 = 36
OX_VALUE_TYPE_BYTE_ARRAY = 38
OX_VALUE_TYPE_COUNTER_SAMPLE = 46
OX_VALUE_TYPE_TRIGGER_SAMPLE = 47
OX_VALUE_TYPE_TREE_CHANGE = 48
OX_VALUE_TYPE_ASYNC_REPLY = 50
OX_VALUE_TYPE_SWEEPER_WAVE = 64
OX_VALUE_TYPE_SPECTRUM_WAVE = 65
OX_VALUE_TYPE_ADVISOR_WAVE = 66
OX_VALUE_TYPE_VECTOR_DATA = 67
OX_VALUE_TYPE_IMPEDANCE_SAMPLE = 68
OX_VALUE_TYPE_TRQ_WAVEFORM_VECTOR = 69
OX_VALUE_TYPE_TRQ_RESULT_LOGGER_VECTOR = 70
OX_VALUE_TYPE_TRQ_SCOPE_VECTOR = 71
OX_VALUE_TYPE_TRQ_DEMOD_VECTOR = 72

OX_EVENT_DATA_SIZE = 4194304
OX_EVENT_PATH_SIZE = 256
OX_IMPLEMENTATION_NAME = "oxAPI_Core"

Handle = ctypes.c_void_p  # OXConnectionHandle: a pointer
Result = ctypes.c_int32  # OXResult_enum
ModuleHandle = ctypes.c_uint64  # a module handle: 64 bits, not a pointer

# ---------------------------------------------------------------------------
# Records of include/oxAPI.h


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


class OXAuxInSample(ctypes.Structure):
    _fields_ = [
        ("timeStamp", ctypes.c_uint64),
        ("channel0", ctypes.c_double),
        ("channel1", ctypes.c_double),
    ]


class OXDIOSample(ctypes.Structure):
    _fields_ = [
        ("timeStamp", ctypes.c_uint64),
        ("bits", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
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


class OXCompileResult(ctypes.Structure):
    _fields_ = [
        ("elf", ctypes.POINTER(ctypes.c_uint8)),
        ("elfSize", ctypes.c_uint32),
        ("messages", ctypes.c_char_p),
    ]


# The records of the header, for a check of their layout against the
# header's structs.
HEADER_RECORDS = [OXEvent, OXDemodSample, OXAuxInSample, OXDIOSample, OXChunkHeader, OXModuleEvent,
                  OXCompileResult]

# ---------------------------------------------------------------------------
# Records of module results, as docs/modules.md and its pages lay them out:
# a wave record is its fixed fields, then one entry per point, bin or sample
# (see wave()). Fields named unused... are bytes without a meaning.


class _Record(ctypes.Structure):
    _pack_ = 1


# advisor wave (docs/modules.md)
class AdvisorWave(_Record):
    _guide_layout_ = "advisor wave"
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("samplecount", ctypes.c_uint64),
        ("flags", ctypes.c_uint8),
        ("sampleformat", ctypes.c_uint8),
        ("unused18", ctypes.c_uint8 * 6),
        ("reserved", ctypes.c_uint64),
    ]


# advisor point (docs/modules.md)
class AdvisorPoint(_Record):
    _guide_layout_ = "advisor point"
    _fields_ = [
        ("grid", ctypes.c_double),
        ("x", ctypes.c_double),
        ("y", ctypes.c_double),
    ]


# grid cell (docs/modules/data-acquisition.md)
class GridCell(_Record):
    _guide_layout_ = "grid cell"
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("value", ctypes.c_double),
    ]


# PWA wave (docs/modules/recorder.md)
class PwaWave(_Record):
    _guide_layout_ = "PWA wave"
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("samplecount", ctypes.c_uint64),
        ("inputselect", ctypes.c_uint32),
        ("oscselect", ctypes.c_uint32),
        ("harmonic", ctypes.c_uint32),
        ("bins", ctypes.c_uint32),
        ("frequency", ctypes.c_double),
        ("mode", ctypes.c_uint8),
        ("type", ctypes.c_uint8),
        ("overflow", ctypes.c_uint8),
        ("commensurable", ctypes.c_uint8),
        ("unused44", ctypes.c_uint8 * 4),
    ]


# PWA bin (docs/modules/recorder.md)
class PwaBin(_Record):
    _guide_layout_ = "PWA bin"
    _fields_ = [
        ("binphase", ctypes.c_double),
        ("x", ctypes.c_double),
        ("y", ctypes.c_double),
        ("countbin", ctypes.c_uint32),
        ("unused28", ctypes.c_uint8 * 4),
    ]


# scope wave (docs/modules/scope.md)
class ScopeWave(_Record):
    _guide_layout_ = "scope wave"
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("triggertimestamp", ctypes.c_uint64),
        ("dt", ctypes.c_double),
        ("channelenable", ctypes.c_uint8 * 4),
        ("channelinput", ctypes.c_uint8 * 4),
        ("triggerenable", ctypes.c_uint8),
        ("triggerinput", ctypes.c_uint8),
        ("unused34", ctypes.c_uint8 * 2),
        ("channelbwlimit", ctypes.c_uint8 * 4),
        ("channelmath", ctypes.c_uint8 * 4),
        ("channelscaling", ctypes.c_float * 4),
        ("sequencenumber", ctypes.c_uint32),
        ("segmentnumber", ctypes.c_uint32),
        ("blocknumber", ctypes.c_uint32),
        ("totalsamples", ctypes.c_uint64),
        ("datatransfermode", ctypes.c_uint8),
        ("blockmarker", ctypes.c_uint8),
        ("flags", ctypes.c_uint8),
        ("sampleformat", ctypes.c_uint8),
        ("samplecount", ctypes.c_uint32),
        ("channeloffset", ctypes.c_double * 4),
        ("totalsegments", ctypes.c_uint32),
        ("unused124", ctypes.c_uint8 * 252),
    ]


# sweeper wave (docs/modules/sweep.md)
class SweeperWave(_Record):
    _guide_layout_ = "sweeper wave"
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("samplecount", ctypes.c_uint64),
        ("flags", ctypes.c_uint8),
        ("sampleformat", ctypes.c_uint8),
        ("sweepmode", ctypes.c_uint8),
        ("bandwidthmode", ctypes.c_uint8),
        ("unused20", ctypes.c_uint8 * 12),
    ]


# sweep point of layout 1 (docs/modules/sweep.md)
class SweepPoint1(_Record):
    _guide_layout_ = "sweep point of layout 1"
    _fields_ = [
        ("grid", ctypes.c_double),
        ("bandwidth", ctypes.c_double),
        ("count", ctypes.c_uint64),
        ("tc", ctypes.c_double),
        ("tcmeas", ctypes.c_double),
        ("settling", ctypes.c_double),
        ("settimestamp", ctypes.c_uint64),
        ("nexttimestamp", ctypes.c_uint64),
        ("x", ctypes.c_double),
        ("xstddev", ctypes.c_double),
        ("xpwr", ctypes.c_double),
        ("y", ctypes.c_double),
        ("ystddev", ctypes.c_double),
        ("ypwr", ctypes.c_double),
        ("r", ctypes.c_double),
        ("rstddev", ctypes.c_double),
        ("rpwr", ctypes.c_double),
        ("phase", ctypes.c_double),
        ("phasestddev", ctypes.c_double),
        ("phasepwr", ctypes.c_double),
        ("frequency", ctypes.c_double),
        ("frequencystddev", ctypes.c_double),
        ("frequencypwr", ctypes.c_double),
        ("auxin0", ctypes.c_double),
        ("auxin0stddev", ctypes.c_double),
        ("auxin0pwr", ctypes.c_double),
        ("auxin1", ctypes.c_double),
        ("auxin1stddev", ctypes.c_double),
        ("auxin1pwr", ctypes.c_double),
    ]


# sweep point of layout 2 (docs/modules/sweep.md)
class SweepPoint2(_Record):
    _guide_layout_ = "sweep point of layout 2"
    _fields_ = [
        ("grid", ctypes.c_double),
        ("bandwidth", ctypes.c_double),
        ("count", ctypes.c_uint64),
        ("tc", ctypes.c_double),
        ("tcmeas", ctypes.c_double),
        ("settling", ctypes.c_double),
        ("settimestamp", ctypes.c_uint64),
        ("nexttimestamp", ctypes.c_uint64),
        ("realz", ctypes.c_double),
        ("realzstddev", ctypes.c_double),
        ("realzpwr", ctypes.c_double),
        ("imagz", ctypes.c_double),
        ("imagzstddev", ctypes.c_double),
        ("imagzpwr", ctypes.c_double),
        ("absz", ctypes.c_double),
        ("abszstddev", ctypes.c_double),
        ("abszpwr", ctypes.c_double),
        ("phasez", ctypes.c_double),
        ("phasezstddev", ctypes.c_double),
        ("phasezpwr", ctypes.c_double),
        ("frequency", ctypes.c_double),
        ("frequencystddev", ctypes.c_double),
        ("frequencypwr", ctypes.c_double),
        ("param0", ctypes.c_double),
        ("param0stddev", ctypes.c_double),
        ("param0pwr", ctypes.c_double),
        ("param1", ctypes.c_double),
        ("param1stddev", ctypes.c_double),
        ("param1pwr", ctypes.c_double),
        ("drive", ctypes.c_double),
        ("drivestddev", ctypes.c_double),
        ("drivepwr", ctypes.c_double),
        ("bias", ctypes.c_double),
        ("biasstddev", ctypes.c_double),
        ("biaspwr", ctypes.c_double),
        ("flags", ctypes.c_uint32),
        ("unused284", ctypes.c_uint8 * 4),
    ]


# sweep point of layout 0 (docs/modules/sweep.md)
class SweepPoint0(_Record):
    _guide_layout_ = "sweep point of layout 0"
    _fields_ = [
        ("grid", ctypes.c_double),
        ("bandwidth", ctypes.c_double),
        ("count", ctypes.c_uint64),
        ("value", ctypes.c_double),
        ("stddev", ctypes.c_double),
        ("pwr", ctypes.c_double),
    ]


# spectrum (docs/modules/zoom-fft.md)
class SpectrumWave(_Record):
    _guide_layout_ = "spectrum"
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("samplecount", ctypes.c_uint64),
        ("flags", ctypes.c_uint8),
        ("wavetype", ctypes.c_uint8),
        ("mode", ctypes.c_uint8),
        ("window", ctypes.c_uint8),
        ("unused20", ctypes.c_uint8 * 12),
        ("bandwidth", ctypes.c_double),
        ("rate", ctypes.c_double),
        ("center", ctypes.c_double),
        ("resolution", ctypes.c_double),
        ("attenuation", ctypes.c_double),
        ("nenbw", ctypes.c_double),
        ("overlap", ctypes.c_double),
    ]


# spectrum point (docs/modules/zoom-fft.md)
class SpectrumPoint(_Record):
    _guide_layout_ = "spectrum point"
    _fields_ = [
        ("grid", ctypes.c_double),
        ("filter", ctypes.c_double),
        ("x", ctypes.c_double),
        ("y", ctypes.c_double),
        ("r", ctypes.c_double),
    ]

# The records above, each named after its layout in the guide.
GUIDE_RECORDS = [AdvisorWave, AdvisorPoint, GridCell, PwaWave, PwaBin, ScopeWave, SweeperWave, SweepPoint0,
                 SweepPoint1, SweepPoint2, SpectrumWave, SpectrumPoint]


def _numpy_format(ctype):
    # Pointers are addresses: 64-bit unsigned numbers for numpy.
    if issubclass(ctype, (ctypes._Pointer, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_wchar_p)):
        return numpy.dtype(numpy.uint64)
    if issubclass(ctype, ctypes.Array):
        return numpy.dtype((_numpy_format(ctype._type_), (ctype._length_,)))
    if issubclass(ctype, ctypes.Structure):
        return dtype(ctype)
    return numpy.dtype(ctype)


def dtype(record):
    """The numpy dtype of a record class, with the record's offsets and size;
    None without numpy."""
    if numpy is None:
        return None
    names = [name for name, _ in record._fields_]
    return numpy.dtype({"names": names,
                        "formats": [_numpy_format(ctype) for _, ctype in record._fields_],
                        "offsets": [getattr(record, name).offset for name in names],
                        "itemsize": ctypes.sizeof(record)})


def records(address, record, count):
    """count records of class record from address: a numpy array that views
    the library's memory (copy it to keep it past the event), or without
    numpy a list of ctypes records that do the same."""
    if count == 0:
        return numpy.zeros(0, dtype(record)) if numpy is not None else []
    if numpy is not None:
        buffer = (ctypes.c_uint8 * (ctypes.sizeof(record) * count)).from_address(address)
        return numpy.frombuffer(buffer, dtype=dtype(record), count=count)
    return [record.from_address(address + ctypes.sizeof(record) * i) for i in range(count)]


def wave(event, head, point):
    """The fixed fields (a head record) and the points of a wave chunk whose
    head counts its points in samplecount."""
    fixed = head.from_address(event.value)
    return fixed, records(event.value + ctypes.sizeof(head), point, fixed.samplecount)


def event_records(event, record):
    """The count values of a poll event, as records (OXDemodSample for
    OX_VALUE_TYPE_DEMOD_SAMPLE and so on)."""
    return records(event.value, record, event.count)


# ---------------------------------------------------------------------------
# The functions of include/oxAPI.h, in its order: (name, result, arguments).

_P = ctypes.POINTER
_c = ctypes.c_char_p
_w = ctypes.c_wchar_p
_v = ctypes.c_void_p
_u16, _u32, _u64 = ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64
_i32, _i64, _d = ctypes.c_int32, ctypes.c_int64, ctypes.c_double
_M = ModuleHandle

FUNCTIONS = [
    ("oxAPIInit", Result, [_P(Handle)]),
    ("oxAPIDestroy", Result, [Handle]),
    ("oxAPIConnect", Result, [Handle, _c, _u16]),
    ("oxAPIConnectEx", Result, [Handle, _c, _u16, _i32, _c]),
    ("oxAPIDisconnect", Result, [Handle]),
    ("oxAPIGetConnectionAPILevel", Result, [Handle, _P(_i32)]),
    ("oxAPIGetVersion", Result, [_P(_c)]),
    ("oxAPIGetCommitHash", Result, [_P(_c)]),
    ("oxAPIGetRevision", Result, [_P(_u32)]),
    ("oxAPIListImplementations", Result, [_c, _u32]),
    ("oxAPIGetError", Result, [Result, _P(_c), _P(_i32)]),
    ("oxAPIGetLastError", Result, [Handle, _c, _u32]),
    ("oxAPISetDebugLevel", None, [_i32]),
    ("oxAPIWriteDebugLog", None, [_i32, _c]),
    ("oxAPISecondsTimeStamp", _d, [_u64]),
    ("oxAPIListNodes", Result, [Handle, _c, _c, _u32, _u32]),
    ("oxAPIListNodesJSON", Result, [Handle, _c, _c, _u32, _u32]),
    ("oxAPIUpdateDevices", Result, [Handle]),
    ("oxAPIConnectDevice", Result, [Handle, _c, _c, _c]),
    ("oxAPIDisconnectDevice", Result, [Handle, _c]),
    ("oxAPISync", Result, [Handle]),
    ("oxAPIEchoDevice", Result, [Handle, _c]),
    ("oxAPIGetValueD", Result, [Handle, _c, _P(_d)]),
    ("oxAPIGetValueI", Result, [Handle, _c, _P(_i64)]),
    ("oxAPIGetComplexData", Result, [Handle, _c, _P(_d), _P(_d)]),
    ("oxAPIGetDemodSample", Result, [Handle, _c, _P(OXDemodSample)]),
    ("oxAPIGetDIOSample", Result, [Handle, _c, _P(OXDIOSample)]),
    ("oxAPIGetAuxInSample", Result, [Handle, _c, _P(OXAuxInSample)]),
    ("oxAPIGetValueB", Result, [Handle, _c, _v, _P(_u32), _u32]),
    ("oxAPIGetValueString", Result, [Handle, _c, _c, _P(_u32), _u32]),
    ("oxAPIGetValueStringUnicode", Result, [Handle, _c, _w, _P(_u32), _u32]),
    ("oxAPISetValueD", Result, [Handle, _c, _d]),
    ("oxAPISetValueI", Result, [Handle, _c, _i64]),
    ("oxAPISetComplexData", Result, [Handle, _c, _d, _d]),
    ("oxAPISetValueB", Result, [Handle, _c, _v, _u32]),
    ("oxAPISetValueString", Result, [Handle, _c, _c]),
    ("oxAPISetValueStringUnicode", Result, [Handle, _c, _w]),
    ("oxAPISyncSetValueD", Result, [Handle, _c, _P(_d)]),
    ("oxAPISyncSetValueI", Result, [Handle, _c, _P(_i64)]),
    ("oxAPISyncSetValueB", Result, [Handle, _c, _v, _P(_u32), _u32]),
    ("oxAPISyncSetValueString", Result, [Handle, _c, _c]),
    ("oxAPISyncSetValueStringUnicode", Result, [Handle, _c, _w]),
    ("oxAPIAsyncSetDoubleData", Result, [Handle, _c, _d]),
    ("oxAPIAsyncSetIntegerData", Result, [Handle, _c, _i64]),
    ("oxAPIAsyncSetByteArray", Result, [Handle, _c, _v, _u32]),
    ("oxAPIAsyncSetString", Result, [Handle, _c, _c]),
    ("oxAPIAsyncSetStringUnicode", Result, [Handle, _c, _w]),
    ("oxAPISetVector", Result, [Handle, _c, _v, _i32, _u64]),
    ("oxAPIBeginTransaction", Result, [Handle]),
    ("oxAPIEndTransaction", Result, [Handle]),
    ("oxAPITransactionalSetInt", Result, [Handle, _c, _i64]),
    ("oxAPITransactionalSetDouble", Result, [Handle, _c, _d]),
    ("oxAPITransactionalSetComplex", Result, [Handle, _c, _d, _d]),
    ("oxAPITransactionalSetBytes", Result, [Handle, _c, _v, _u32]),
    ("oxAPITransactionalSetVector", Result, [Handle, _c, _v, _i32, _u64]),
    ("oxAPIAllocateEventEx", _P(OXEvent), []),
    ("oxAPIDeallocateEventEx", None, [_P(OXEvent)]),
    ("oxAPISubscribe", Result, [Handle, _c]),
    ("oxAPIUnSubscribe", Result, [Handle, _c]),
    ("oxAPIGetValueAsPollData", Result, [Handle, _c]),
    ("oxAPIAsyncSubscribe", Result, [Handle, _c, _u32]),
    ("oxAPIAsyncUnSubscribe", Result, [Handle, _c, _u32]),
    ("oxAPIAsyncGetValueAsPollData", Result, [Handle, _c, _u32]),
    ("oxAPIPollDataEx", Result, [Handle, _P(OXEvent), _u32]),
    ("oxAPIModCreate", Result, [Handle, _P(_M), _c]),
    ("oxAPIModSetDoubleData", Result, [Handle, _M, _c, _d]),
    ("oxAPIModSetIntegerData", Result, [Handle, _M, _c, _i64]),
    ("oxAPIModSetByteArray", Result, [Handle, _M, _c, _P(ctypes.c_uint8), _u32]),
    ("oxAPIModSetString", Result, [Handle, _M, _c, _c]),
    ("oxAPIModSetStringUnicode", Result, [Handle, _M, _c, _w]),
    ("oxAPIModSetVector", Result, [Handle, _M, _c, _v, _u32, _u32]),
    ("oxAPIModGetInteger", Result, [Handle, _M, _c, _P(_i64)]),
    ("oxAPIModGetDouble", Result, [Handle, _M, _c, _P(_d)]),
    ("oxAPIModGetString", Result, [Handle, _M, _c, _c, _P(_u32), _u32]),
    ("oxAPIModGetStringUnicode", Result, [Handle, _M, _c, _w, _P(_u32), _u32]),
    ("oxAPIModGetVector", Result, [Handle, _M, _c, _v, _P(_u32), _P(_u32), _P(_u32)]),
    ("oxAPIModListNodes", Result, [Handle, _M, _c, _c, _u32, _u32]),
    ("oxAPIModListNodesJSON", Result, [Handle, _M, _c, _c, _u32, _u32]),
    ("oxAPIModSubscribe", Result, [Handle, _M, _c]),
    ("oxAPIModUnSubscribe", Result, [Handle, _M, _c]),
    ("oxAPIModExecute", Result, [Handle, _M]),
    ("oxAPIModTrigger", Result, [Handle, _M]),
    ("oxAPIModFinish", Result, [Handle, _M]),
    ("oxAPIModFinished", Result, [Handle, _M, _P(_i64)]),
    ("oxAPIModProgress", Result, [Handle, _M, _P(_d)]),
    ("oxAPIModSave", Result, [Handle, _M, _c]),
    ("oxAPIModClear", Result, [Handle, _M]),
    ("oxAPIModRead", Result, [Handle, _M, _c]),
    ("oxAPIModNextNode", Result, [Handle, _M, _c, _u32, _P(_u32), _P(_u64)]),
    ("oxAPIModGetChunk", Result, [Handle, _M, _u64, _P(_P(OXModuleEvent))]),
    ("oxAPIModEventDeallocate", Result, [Handle, _M, _P(OXModuleEvent)]),
    ("oxAPIDiscoveryFindAll", Result, [Handle, _c, _u32]),
    ("oxAPIDiscoveryFind", Result, [Handle, _c, _P(_c)]),
    ("oxAPIDiscoveryGet", Result, [Handle, _c, _P(_c)]),
    ("oxAPIDiscoveryGetValueI", Result, [Handle, _c, _c, _P(_i64)]),
    ("oxAPIDiscoveryGetValueS", Result, [Handle, _c, _c, _P(_c)]),
    ("ReadMEMFile", Result, [_c, _P(ctypes.c_uint8), _u32, _P(_i32)]),
    ("oxAPIAllocateCompileResult", _P(OXCompileResult), []),
    ("oxAPIDeallocateCompileResult", None, [_P(OXCompileResult)]),
    ("oxAPICompileSeqC", Result, [_c, _c, _c, _u32, _c, _P(OXCompileResult)]),
]


def load(path=None):
    """The library with every function declared: path, else the environment
    variable OXAPI_LIBRARY, else liboxAPI.so.0 from the loader's search path
    (LD_LIBRARY_PATH)."""
    lib = ctypes.CDLL(path or os.environ.get("OXAPI_LIBRARY", "liboxAPI.so.0"))
    for name, restype, argtypes in FUNCTIONS:
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


# ---------------------------------------------------------------------------
# Failures


class OXError(Exception):
    """A call that returned a code other than 0. Every such code is a
    failure, the warnings 0x4000 to 0x4005 too: code & 0x8000 would take
    them for success."""

    def __init__(self, code, what, text, last_error):
        self.code = code & 0xFFFFFFFF
        self.what = what
        self.text = text
        self.last_error = last_error
        # The nodes a module read had taken when it or its walk failed.
        self.nodes = []
        super().__init__("%s: result 0x%X (%s): %s" % (what, self.code, text, last_error))


def error_text(lib, code):
    """The fixed text of a result code (oxAPIGetError)."""
    text = ctypes.c_char_p()
    lib.oxAPIGetError(code, ctypes.byref(text), None)
    return text.value.decode() if text.value else ""


def _text(value):
    return value if isinstance(value, bytes) else str(value).encode()


# ---------------------------------------------------------------------------
# A connection handle and the modules made on it


class Connection:
    """One connection handle: oxAPIInit on construction, oxAPIDestroy on
    close() (or at the end of a with block). call() runs any function that
    takes the handle first and raises OXError for a code other than 0."""

    def __init__(self, lib):
        self.lib = lib
        self.handle = Handle()
        code = lib.oxAPIInit(ctypes.byref(self.handle))
        if code != OX_SUCCESS:
            raise OXError(code, "oxAPIInit", error_text(lib, code), "")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        if self.handle:
            self.lib.oxAPIDestroy(self.handle)
            self.handle = Handle()

    def last_error(self):
        buffer = ctypes.create_string_buffer(4096)
        self.lib.oxAPIGetLastError(self.handle, buffer, len(buffer))
        return buffer.value.decode(errors="replace")

    def check(self, code, what):
        if code != OX_SUCCESS:
            raise OXError(code, what, error_text(self.lib, code), self.last_error())

    def call(self, name, *arguments):
        """lib.name(handle, *arguments), checked."""
        self.check(getattr(self.lib, name)(self.handle, *arguments), name)

    def connect(self, host, port, level=OX_API_LEVEL_6):
        self.call("oxAPIConnectEx", _text(host), port, level, None)

    def disconnect(self):
        self.call("oxAPIDisconnect")

    def get_double(self, path):
        value = ctypes.c_double()
        self.call("oxAPIGetValueD", _text(path), ctypes.byref(value))
        return value.value

    def get_int(self, path):
        value = ctypes.c_int64()
        self.call("oxAPIGetValueI", _text(path), ctypes.byref(value))
        return value.value

    def get_string(self, path):
        needed = ctypes.c_uint32()
        buffer = ctypes.create_string_buffer(256)
        code = self.lib.oxAPIGetValueString(self.handle, _text(path), buffer, ctypes.byref(needed), len(buffer))
        if code == OX_ERROR_LENGTH:
            buffer = ctypes.create_string_buffer(needed.value)
            code = self.lib.oxAPIGetValueString(self.handle, _text(path), buffer, ctypes.byref(needed),
                                                len(buffer))
        self.check(code, "oxAPIGetValueString")
        return buffer.value.decode()

    def set_double(self, path, value):
        self.call("oxAPISetValueD", _text(path), value)

    def set_int(self, path, value):
        self.call("oxAPISetValueI", _text(path), value)

    def set_string(self, path, value):
        self.call("oxAPISetValueString", _text(path), _text(value))

    def list_nodes(self, path, flags=1):
        """The paths below path (flags 1: recursive), as a list."""
        size = 1 << 16
        while True:
            buffer = ctypes.create_string_buffer(size)
            code = self.lib.oxAPIListNodes(self.handle, _text(path), buffer, size, flags)
            if code != OX_ERROR_LENGTH or size >= 1 << 26:
                break
            size *= 4
        self.check(code, "oxAPIListNodes")
        return [line for line in buffer.value.decode().split("\n") if line]

    def subscribe(self, path):
        self.call("oxAPISubscribe", _text(path))

    def unsubscribe(self, path):
        self.call("oxAPIUnSubscribe", _text(path))

    def poll(self, event, timeout_ms):
        """Fills event (from new_event()) with the next values, or leaves it
        empty (valueType 0) when none came within the time-out."""
        self.call("oxAPIPollDataEx", event, timeout_ms)
        return event.contents

    def new_event(self):
        """An event record for poll(); free it with free_event()."""
        event = self.lib.oxAPIAllocateEventEx()
        if not event:
            raise MemoryError("no event record")
        return event

    def free_event(self, event):
        self.lib.oxAPIDeallocateEventEx(event)

    def module(self, name):
        return Module(self, name)


# Bytes of one value of the kinds whose values are records of one size
# (include/oxAPI.h).
_VALUE_BYTES = {
    OX_VALUE_TYPE_DOUBLE_UNTIMED: 8,
    OX_VALUE_TYPE_INTEGER_UNTIMED: 8,
    OX_VALUE_TYPE_DOUBLE: 16,
    OX_VALUE_TYPE_INTEGER: 16,
    OX_VALUE_TYPE_COMPLEX: 24,
    OX_VALUE_TYPE_DEMOD_SAMPLE: ctypes.sizeof(OXDemodSample),
    OX_VALUE_TYPE_AUXIN_SAMPLE: ctypes.sizeof(OXAuxInSample),
    OX_VALUE_TYPE_DIO_SAMPLE: ctypes.sizeof(OXDIOSample),
    OX_VALUE_TYPE_COUNTER_SAMPLE: 16,
    OX_VALUE_TYPE_IMPEDANCE_SAMPLE: 80,
    OX_VALUE_TYPE_TREE_CHANGE_UNTIMED: 36,
    OX_VALUE_TYPE_TREE_CHANGE: 48,
    OX_VALUE_TYPE_ASYNC_REPLY: 24,
}
# The wave kinds whose fixed fields count their points in samplecount: the
# fixed fields' record, and the points' record by the fixed fields.
_SWEEP_POINTS = {0: SweepPoint0, 1: SweepPoint1, 2: SweepPoint2}
_COUNTED_WAVES = {
    OX_VALUE_TYPE_SWEEPER_WAVE: (SweeperWave, lambda head: _SWEEP_POINTS.get(head.sampleformat)),
    OX_VALUE_TYPE_SPECTRUM_WAVE: (SpectrumWave, lambda head: SpectrumPoint),
    OX_VALUE_TYPE_ADVISOR_WAVE: (AdvisorWave, lambda head: AdvisorPoint),
}
# Bytes of one scope sample by sampleformat (docs/modules/scope.md).
_SCOPE_SAMPLE_BYTES = {0: 2, 4: 2, 1: 4, 5: 4, 2: 4, 6: 4}


def _value_bytes(event, available):
    """The bytes that the values of a module event occupy, as include/oxAPI.h
    and docs/modules.md lay them out, or None where they do not tell it (a
    kind without a layout there, a form they do not describe, fixed fields
    beyond the available bytes)."""
    kind, at = event.valueType, event.value
    if kind == OX_VALUE_TYPE_NONE:
        return 0
    if kind in _VALUE_BYTES:
        return _VALUE_BYTES[kind] * event.count
    # The module forms of the other kinds hold one value each.
    if event.count != 1:
        return None

    def fixed(record):
        return record.from_address(at) if ctypes.sizeof(record) <= available else None

    if kind in (OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED, OX_VALUE_TYPE_BYTE_ARRAY):
        # The length is the uint32 right before the bytes.
        start = 4 if kind == OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED else 12
        return start + ctypes.c_uint32.from_address(at + start - 4).value if start <= available else None
    if kind == OX_VALUE_TYPE_PWA_WAVE:
        head = fixed(PwaWave)
        return None if head is None else ctypes.sizeof(PwaWave) + ctypes.sizeof(PwaBin) * head.bins
    if kind == OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5:
        head = fixed(ScopeWave)
        sample = None if head is None else _SCOPE_SAMPLE_BYTES.get(head.sampleformat)
        if sample is None:
            return None
        # A record holds every sample its header declares, sent or not, per
        # channel totalsamples or samplecount as flags bit 3 says: the larger
        # cuts none off. Samples without an enabled channel are one channel's.
        channels = max(1, sum(1 for enabled in head.channelenable if enabled))
        return ctypes.sizeof(ScopeWave) + channels * max(head.samplecount, head.totalsamples) * sample
    if kind in _COUNTED_WAVES:
        record, point_of = _COUNTED_WAVES[kind]
        head = fixed(record)
        point = None if head is None else point_of(head)
        return None if point is None else ctypes.sizeof(record) + ctypes.sizeof(point) * head.samplecount
    return None


def _copy_module_event(event):
    """A copy of a module event in a block of its own, its header and value
    pointing into the copy: it stays valid after the module's next chunk and
    after clear(), as long as the copy is kept. The copy holds the event's
    fields, its chunk header and the bytes its values occupy, and its
    allocatedSize is the copy's size: the library's block is reused for the
    next chunk and grows to the largest, far beyond what a small chunk
    holds. A kind whose values' size the layouts do not give is copied to the
    end of the library's block."""
    base = ctypes.addressof(event)
    size = event.allocatedSize
    header = ctypes.cast(event.header, ctypes.c_void_p).value
    if event.value:
        values_at = event.value - base
        values = _value_bytes(event, size - values_at) if 0 <= values_at <= size else None
        if values is not None:
            # The chunk header, which the copy's header points to, is kept.
            header_end = header - base + ctypes.sizeof(OXChunkHeader) if header else 0
            size = min(size, max(values_at + values, header_end))
    block = ctypes.create_string_buffer(size)
    ctypes.memmove(block, base, size)
    copy = OXModuleEvent.from_buffer(block)  # keeps the block alive
    copy.allocatedSize = size
    at = ctypes.addressof(block)
    copy.header = ctypes.cast(at + (header - base), ctypes.POINTER(OXChunkHeader)) if header else None
    copy.value = at + (event.value - base) if event.value else None
    return copy


class ModuleNode:
    """One node of a module read: its path, its value type (OX_VALUE_TYPE_...)
    and its chunks, the oldest first, each an OXModuleEvent of its own, or a
    RefusedChunk where oxAPIModGetChunk refused one. Views of a chunk
    (wave(), records()) are valid while the node is kept."""

    def __init__(self, name, value_type, chunks):
        self.name = name
        self.value_type = value_type
        self.chunks = chunks

    def __repr__(self):
        return "ModuleNode(%r, %d, %d chunks)" % (self.name, self.value_type, len(self.chunks))


class RefusedChunk:
    """A chunk that oxAPIModGetChunk refused, in a ModuleNode's chunks in
    place of its data: a loop of a sweep that holds no point yet, vector
    data (a device settings read's vector nodes), a scope wave of an unknown
    sample format. It carries the chunk's index, the result code, the code's
    text and the handle's last error, which says why. The module's read
    took the chunk all the same: save the results to a file to keep it."""

    def __init__(self, index, code, text, last_error):
        self.index = index
        self.code = code & 0xFFFFFFFF
        self.text = text
        self.last_error = last_error

    def __repr__(self):
        return "RefusedChunk(%d, 0x%X, %r)" % (self.index, self.code, self.last_error)


class Module:
    """One module of a connection (oxAPIModCreate); clear() ends it."""

    def __init__(self, connection, name):
        self.connection = connection
        self.handle = ModuleHandle()
        self.event = ctypes.POINTER(OXModuleEvent)()
        connection.call("oxAPIModCreate", ctypes.byref(self.handle), _text(name))

    def call(self, name, *arguments):
        """lib.name(handle, module, *arguments), checked."""
        self.connection.call(name, self.handle, *arguments)

    def set(self, path, value):
        """A text, an integer or a double, by the type of value."""
        if isinstance(value, (str, bytes)):
            self.call("oxAPIModSetString", _text(path), _text(value))
        elif isinstance(value, int):
            self.call("oxAPIModSetIntegerData", _text(path), value)
        else:
            self.call("oxAPIModSetDoubleData", _text(path), value)

    def set_bytes(self, path, data):
        """A text of any length as bytes (oxAPIModSetByteArray): set() takes
        at most 65536 bytes of text, and a longer one, such as a sequencer
        program for compiler/sourcestring, goes this way."""
        data = _text(data)
        buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        self.call("oxAPIModSetByteArray", _text(path), buffer, len(data))

    def get_int(self, path):
        value = ctypes.c_int64()
        self.call("oxAPIModGetInteger", _text(path), ctypes.byref(value))
        return value.value

    def get_double(self, path):
        value = ctypes.c_double()
        self.call("oxAPIModGetDouble", _text(path), ctypes.byref(value))
        return value.value

    def get_string(self, path):
        needed = ctypes.c_uint32()
        buffer = ctypes.create_string_buffer(1024)
        lib = self.connection.lib
        code = lib.oxAPIModGetString(self.connection.handle, self.handle, _text(path), buffer,
                                     ctypes.byref(needed), len(buffer))
        if code == OX_ERROR_LENGTH:
            buffer = ctypes.create_string_buffer(needed.value)
            code = lib.oxAPIModGetString(self.connection.handle, self.handle, _text(path), buffer,
                                         ctypes.byref(needed), len(buffer))
        self.connection.check(code, "oxAPIModGetString")
        return buffer.value.decode()

    def subscribe(self, path):
        self.call("oxAPIModSubscribe", _text(path))

    def execute(self):
        self.call("oxAPIModExecute")

    def finish(self):
        self.call("oxAPIModFinish")

    def finished(self):
        value = ctypes.c_int64()
        self.call("oxAPIModFinished", ctypes.byref(value))
        return value.value != 0

    def progress(self):
        value = ctypes.c_double()
        self.call("oxAPIModProgress", ctypes.byref(value))
        return value.value

    def save(self, name):
        self.call("oxAPIModSave", _text(name))

    def read(self, path=""):
        """Reads the results (or the parameters under path) at once and
        returns the nodes of the read as a list of ModuleNode, each with its
        chunks copied out of the module: the read has taken the results when
        it returns, and a failed read raises here. A read that reports a
        failure after its own work (the module's lost connection, once)
        has taken results all the same: the OXError it raises holds them in
        nodes; a read that failed itself took nothing, and nodes holds only
        what a walk of the read before left unwalked (nothing after a read()
        here, which walks to the end).
        A chunk that oxAPIModGetChunk refuses is a RefusedChunk in its
        place, so that one refused chunk loses neither the others nor the
        nodes after it; a walk that fails after the read raises an OXError
        whose nodes holds every node taken before."""
        connection = self.connection
        lib = connection.lib
        code = lib.oxAPIModRead(connection.handle, self.handle, _text(path))
        failure = None
        if code != OX_SUCCESS:
            failure = OXError(code, "oxAPIModRead", error_text(lib, code), connection.last_error())
        name = ctypes.create_string_buffer(OX_EVENT_PATH_SIZE)
        value_type = ctypes.c_uint32()
        chunks = ctypes.c_uint64()
        nodes = []
        while True:
            code = lib.oxAPIModNextNode(connection.handle, self.handle, name, len(name),
                                        ctypes.byref(value_type), ctypes.byref(chunks))
            if code == OX_WARNING_NOTFOUND:
                if failure is not None:
                    failure.nodes = nodes
                    raise failure
                return nodes  # past the last node
            if code != OX_SUCCESS:
                error = failure or OXError(code, "oxAPIModNextNode", error_text(lib, code),
                                           connection.last_error())
                error.nodes = nodes
                raise error
            events = []
            for index in range(chunks.value):
                code = lib.oxAPIModGetChunk(connection.handle, self.handle, index, ctypes.byref(self.event))
                if code == OX_SUCCESS:
                    events.append(_copy_module_event(self.event.contents))
                else:
                    events.append(RefusedChunk(index, code, error_text(lib, code), connection.last_error()))
            nodes.append(ModuleNode(name.value.decode(), value_type.value, events))

    def clear(self):
        if self.event:
            self.call("oxAPIModEventDeallocate", self.event)
            self.event = ctypes.POINTER(OXModuleEvent)()
        self.call("oxAPIModClear")
