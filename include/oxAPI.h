/*
** liboxAPI: the C interface of the client library for the instrument data
** server.
**
** Every function returns an OXResult_enum where it can fail. Texts cross the
** interface as NUL-terminated UTF-8. Memory that the library hands out is
** freed only through the matching function of this header.
**
** The library writes nothing to the program's standard output. Its console
** log and its few console lines go to standard error.
*/
#ifndef OXAPI_H
#define OXAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
** Version of this header, fixed at compile time. A program built against it
** and running with the library built from the same sources gets the same
** values from oxAPIGetVersion() (OXAPI_VERSION) and oxAPIGetRevision()
** (OXAPI_REVISION); comparing them at run time tells whether the library
** that was loaded is the one the program was compiled for:
**
**   uint32_t revision = 0;
**   if (oxAPIGetRevision(&revision) != 0 || revision != OXAPI_REVISION) ...
**
** The shared library's soname is liboxAPI.so.0. It changes (to .so.1, ...)
** with every change that can break a program built against an older header:
** a function removed or renamed, a parameter or return type changed, a
** record (OXEvent, OXCompileResult and the records they point to) laid out
** anew, an enumerator given another value, or a call given another meaning.
** Functions, enumerators and value kinds that are only added keep it, so a
** program runs with any later library of the same soname. The CMake package
** oxAPI matches a request of the same OXAPI_VERSION_MAJOR only.
*/
#define OXAPI_VERSION "23.02"
#define OXAPI_VERSION_MAJOR 23
#define OXAPI_VERSION_MINOR 2
#define OXAPI_VERSION_BUILD 41338
/* (major * 100 + minor) * 100000 + build */
#define OXAPI_REVISION 230241338

#if defined(OX_BUILDING_LIBRARY)
#define OXAPI_EXPORT __attribute__((visibility("default")))
#else
#define OXAPI_EXPORT
#endif

/*
** Result codes.
**
** 0 is success; 0x4000 to 0x4005 are warnings; 0x8000 to 0x8021 are errors
** of the library and the data server; 0x9000 and above are errors that a
** device reports for a request. A warning is a failure too: the call did
** not do what was asked (a node that was not found, a module execute that
** did not start), so test a result with rc != 0, not with rc & 0x8000. The
** one warning a program expects is OX_WARNING_NOTFOUND from
** oxAPIModNextNode() past the last node. oxAPIGetError() gives the text and the class
** (success, warning or error) of any code; the comments below sum up those
** texts. Codes that a server or a device passes through unchanged may lie
** outside this list; oxAPIGetError() calls them "Unknown error code" and
** classes them as errors. After a failed call on a handle, the handle's last
** error (oxAPIGetLastError()) tells what failed in more detail.
**
** A connection lost while in use (the server ended or the network broke) is
** not OX_ERROR_CONNECTION: every call that needs the server then fails with
** OX_ERROR_GENERAL and a last error that begins "Connection lost.", until
** oxAPIDisconnect() or a new connect; after oxAPIDisconnect() such calls
** give OX_ERROR_CONNECTION.
*/
typedef int32_t OXResult_enum;
enum {
  OX_SUCCESS = 0x0000, /* success, no error */

  OX_WARNING_GENERAL = 0x4000,         /* a warning without a code of its own */
  OX_WARNING_UNDERRUN = 0x4001,        /* FIFO underrun */
  OX_WARNING_OVERFLOW = 0x4002,        /* FIFO overflow */
  OX_WARNING_NOTFOUND = 0x4003,        /* the value or the node was not found */
  OX_WARNING_NO_ASYNC = 0x4004,        /* a warning that has no text of its own */
  OX_WARNING_INVALID_KEYWORD = 0x4005, /* a keyword could not be resolved */

  OX_ERROR_GENERAL = 0x8000,            /* an error without a code of its own (a failed connect) */
  OX_ERROR_USB = 0x8001,                /* USB communication failed */
  OX_ERROR_MALLOC = 0x8002,             /* memory allocation failed */
  OX_ERROR_MUTEX_INIT = 0x8003,         /* a mutex could not be initialised */
  OX_ERROR_MUTEX_DESTROY = 0x8004,      /* a mutex could not be destroyed */
  OX_ERROR_MUTEX_LOCK = 0x8005,         /* a mutex could not be locked */
  OX_ERROR_MUTEX_UNLOCK = 0x8006,       /* a mutex could not be unlocked */
  OX_ERROR_THREAD_START = 0x8007,       /* a thread could not be started */
  OX_ERROR_THREAD_JOIN = 0x8008,        /* a thread could not be joined */
  OX_ERROR_SOCKET_INIT = 0x8009,        /* a socket could not be initialised */
  OX_ERROR_SOCKET_CONNECT = 0x800A,     /* a socket could not be connected */
  OX_ERROR_HOSTNAME = 0x800B,           /* the host name was not found */
  OX_ERROR_CONNECTION = 0x800C,         /* no connection: none made, disconnected, or not a live handle */
  OX_ERROR_TIMEOUT = 0x800D,            /* the command timed out */
  OX_ERROR_COMMAND = 0x800E,            /* the command failed inside the library */
  OX_ERROR_SERVER_INTERNAL = 0x800F,    /* the command failed on the server */
  OX_ERROR_LENGTH = 0x8010,             /* the caller's buffer is too small */
  OX_ERROR_FILE = 0x8011,               /* a file could not be opened or read */
  OX_ERROR_DUPLICATE = 0x8012,          /* there is already a similar item */
  OX_ERROR_READONLY = 0x8013,           /* attempt to set a read-only node */
  OX_ERROR_DEVICE_NOT_VISIBLE = 0x8014, /* the device is not visible to the server */
  OX_ERROR_DEVICE_IN_USE = 0x8015,      /* the device is connected to a different server */
  OX_ERROR_DEVICE_INTERFACE = 0x8016,   /* the device does not support the interface */
  OX_ERROR_DEVICE_CONNECTION_TIMEOUT = 0x8017,  /* the device connection attempt timed out */
  OX_ERROR_DEVICE_DIFFERENT_INTERFACE = 0x8018, /* the device is connected over another interface */
  OX_ERROR_DEVICE_NEEDS_FW_UPGRADE = 0x8019,    /* the device needs a firmware upgrade */
  OX_ERROR_GET_DATA_TYPE = 0x801A,              /* a poll event was read as the wrong data type */
  OX_ERROR_DEVICE_NOT_FOUND = 0x801B,           /* the device was not found */
  OX_ERROR_NOT_SUPPORTED = 0x801C,              /* command or arguments not supported in this context */
  OX_ERROR_TOO_MANY_SESSIONS = 0x801D,          /* more than 32 simultaneous sessions */
  OX_ERROR_NOT_SUPPORTED_ON_KT2 = 0x801E,       /* not supported on KT2 devices */
  OX_ERROR_INVALID_ARGUMENT = 0x801F,           /* invalid argument, such as a null pointer that is needed */
  OX_ERROR_WRITEONLY = 0x8020,                  /* attempt to get a write-only node */
  OX_ERROR_SAMPLE_LOSS = 0x8021,                /* samples were lost; has no text of its own */

  /* Refusals of a device, mostly about vector transfers. */
  OX_ERROR_FW_NO_NACK = 0x9000,             /* an error without refusal: a fault to report */
  OX_ERROR_FW_UNKNOWN_APERTURE = 0x9001,    /* the block address lies in no known aperture */
  OX_ERROR_FW_OFFSET_OUT_OF_RANGE = 0x9002, /* the offset lies above the aperture's active range */
  OX_ERROR_FW_LENGTH_OUT_OF_RANGE = 0x9003, /* offset plus length lie above the active range */
  OX_ERROR_FW_READONLY = 0x9004,            /* write to a read-only aperture or node */
  OX_ERROR_FW_CONFIGURATION = 0x9005,       /* the firmware cannot handle the register */
  OX_ERROR_FW_NOT_INDEXED = 0x9006,         /* indices requested on a non-indexed vector node */
  OX_ERROR_FW_HEADER_SIZE = 0x9007,         /* transfer header: less data than the header size */
  OX_ERROR_FW_FRAME_INDEX = 0x9008,         /* transfer header: frame index above the frame count */
  OX_ERROR_FW_PAYLOAD_LENGTH = 0x9009,      /* transfer header: offset and payload exceed the length */
  OX_ERROR_FW_EXTRA_WORDS = 0x900A,         /* transfer header: extra words exceed the length */
  OX_ERROR_FW_OUT_OF_SEQUENCE = 0x900B,     /* a frame arrived out of sequence */
  OX_ERROR_FW_INDEX_RANGE = 0x900C,         /* an indexed element outside the active range */
  OX_ERROR_FW_DATA_TYPE = 0x900D,           /* the data have another type than expected */
  OX_ERROR_FW_DATA_LENGTH = 0x900E,         /* the data have another length than expected */
  OX_ERROR_FW_EXTRA_LENGTH = 0x900F,        /* the data have another extra length than expected */
  OX_ERROR_FW_POSTPONED_TIMEOUT = 0x9010,   /* a postponed command timed out */
  OX_ERROR_FW_NOT_ACTIVE = 0x9011,          /* the resource is not active */
  OX_ERROR_FW_BUSY = 0x9012,                /* the resource is busy */
  OX_ERROR_FW_UNKNOWN_REASON = 0x9013,      /* the action failed for an unknown reason */
  OX_ERROR_FW_QUEUE_FULL = 0x9014,          /* no room in the queue to start the vector read */
  OX_ERROR_FW_DEVICE_BUSY = 0x9015,         /* the device is busy with the current request */
  OX_ERROR_FW_NACK_NO_PAYLOAD = 0x9101,     /* a refusal without payload */
  OX_ERROR_FW_TOO_MANY_PENDING = 0x9102     /* too many pending downstream blocks: a fault to report */
};

/*
** API levels. A connection speaks the level given to its connect call
** (oxAPIConnect() speaks level 1). The binary-message protocol carries levels
** 0, 1, 4, 5 and 6; data servers of the old generation (those that serve KT2
** instruments) accept levels 0 and 1 only. Any other level is refused by that
** protocol before anything is sent, and a level a server refuses ends its
** attempt; either way the connection is then tried through an orchestrator
** (see oxAPIConnect()), which does not use the level: a server reached that
** way connects at any level and reports the level asked for. When that fails
** too, the connect call fails with OX_ERROR_GENERAL and the last error names
** the level ("Unsupported API level ..."). The levels differ in
** the value kinds that polled events carry: scope shots arrive as
** OX_VALUE_TYPE_SCOPE_WAVE_LEVEL1 at level 1, OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4
** at level 4 and OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5 at levels 0, 5 and 6.
*/
typedef int32_t OXAPIVersion_enum;
enum {
  OX_API_LEVEL_0 = 0,
  OX_API_LEVEL_1 = 1,
  OX_API_LEVEL_2 = 2,
  OX_API_LEVEL_3 = 3,
  OX_API_LEVEL_4 = 4,
  OX_API_LEVEL_5 = 5,
  OX_API_LEVEL_6 = 6
};

/*
** Element types of vector values. Values from 9 on are invalid.
*/
typedef int32_t OXVectorElementType_enum;
enum {
  OX_VECTOR_ELEMENT_UINT8 = 0,         /* 1 byte */
  OX_VECTOR_ELEMENT_UINT16 = 1,        /* 2 bytes */
  OX_VECTOR_ELEMENT_UINT32 = 2,        /* 4 bytes */
  OX_VECTOR_ELEMENT_UINT64 = 3,        /* 8 bytes */
  OX_VECTOR_ELEMENT_FLOAT = 4,         /* 4 bytes */
  OX_VECTOR_ELEMENT_DOUBLE = 5,        /* 8 bytes */
  OX_VECTOR_ELEMENT_ASCIIZ = 6,        /* 1 byte, text */
  OX_VECTOR_ELEMENT_COMPLEX_FLOAT = 7, /* 8 bytes */
  OX_VECTOR_ELEMENT_COMPLEX_DOUBLE = 8 /* 16 bytes */
};

/*
** Value kinds of OXEvent.valueType. An event holds count values of one kind
** in its data area, one after the other, in the platform's byte order. Kinds
** whose names end in UNTIMED carry no time stamp; every other kind that
** oxAPIPollDataEx() delivers, except OX_VALUE_TYPE_SCOPE_WAVE_LEVEL1, starts
** each value with the device time stamp, a uint64_t in ticks of the device
** clock (the node /<device>/system/properties/timebase gives the seconds of
** one tick; see oxAPISecondsTimeStamp()). The bytes of one value (offsets in
** bytes):
**
**   DOUBLE_UNTIMED       8   double
**   INTEGER_UNTIMED      8   int64_t
**   DOUBLE              16   0 time stamp, 8 double
**   INTEGER             16   0 time stamp, 8 int64_t
**   COMPLEX             24   0 time stamp, 8 double real part, 16 double imaginary part
**   DEMOD_SAMPLE        64   an OXDemodSample
**   AUXIN_SAMPLE        24   an OXAuxInSample
**   DIO_SAMPLE          16   an OXDIOSample
**   COUNTER_SAMPLE      16   0 time stamp, 8 int32_t counter, 12 uint32_t trigger bits
**   IMPEDANCE_SAMPLE    80   0 time stamp, then doubles: 8 real and 16 imaginary part of
**                            the impedance, 24 frequency, 32 phase; 40 uint32_t flags,
**                            44 uint32_t trigger bits; doubles: 48 and 56 two parameters,
**                            64 drive, 72 bias
**   TREE_CHANGE_UNTIMED 36   0 uint32_t action, 4 char name[32] (NUL-terminated when shorter)
**   TREE_CHANGE         48   0 time stamp, 8 uint32_t action, 12 char name[32], 4 unused
**   ASYNC_REPLY         24   0 time stamp, 8 uint64_t time stamp of the sample,
**                            16 uint16_t command, 18 uint16_t result code, 20 uint32_t tag
**   BYTE_ARRAY_UNTIMED       one value per event: 0 uint32_t length n, 4 the n bytes
**   BYTE_ARRAY               one value per event: 0 time stamp, 8 uint32_t length n,
**                            12 the n bytes
**   PWA_WAVE                 per wave a 48-byte header (its uint32_t at 28 is the number
**                            of bins), then 32 bytes per bin
**   SCOPE_WAVE_LEVEL1/4/5    one block of a scope shot per event (count 1): a header of
**                            24 (LEVEL1), 88 (LEVEL4) or 376 bytes (LEVEL5), then the
**                            samples, two channels interleaved
**   VECTOR_DATA, TRQ_...     one piece of a vector per event (count 1): 0 time stamp,
**                            8 uint32_t transfer sequence number, 12 uint32_t index of the
**                            piece from 0, 16 uint64_t elements of the whole vector,
**                            24 uint64_t elements in the pieces before this one,
**                            32 uint32_t elements in this piece, 36 uint8_t flags (bit 0:
**                            last piece; bit 1: the device reported a failed transfer),
**                            37 uint8_t element type (OX_VECTOR_ELEMENT_...), 40 uint32_t
**                            whose low 16 bits give the length in 32-bit words of an extra
**                            header that opens the data of the first piece; from 296 the
**                            data of this piece. A vector longer than one event arrives in
**                            several pieces, one per poll.
**
** Trigger samples are handed on as the server sends them. The sweeper,
** spectrum and advisor kinds name module results; polled events do not carry
** them. docs/modules.md and its pages lay out their records.
*/
typedef uint32_t OXValueType_enum;
enum {
  OX_VALUE_TYPE_NONE = 0,                      /* the event holds nothing */
  OX_VALUE_TYPE_DOUBLE_UNTIMED = 1,            /* doubles */
  OX_VALUE_TYPE_INTEGER_UNTIMED = 2,           /* signed 64-bit integers */
  OX_VALUE_TYPE_DEMOD_SAMPLE = 3,              /* OXDemodSample records */
  OX_VALUE_TYPE_SCOPE_WAVE_LEVEL1 = 4,         /* scope shots, API level 1 form, no time stamp */
  OX_VALUE_TYPE_AUXIN_SAMPLE = 5,              /* OXAuxInSample records */
  OX_VALUE_TYPE_DIO_SAMPLE = 6,                /* OXDIOSample records */
  OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED = 7,        /* a byte array (text) */
  OX_VALUE_TYPE_PWA_WAVE = 8,                  /* pulse-width-analyser waves */
  OX_VALUE_TYPE_TREE_CHANGE_UNTIMED = 16,      /* node-tree changes */
  OX_VALUE_TYPE_DOUBLE = 32,                   /* time-stamped doubles */
  OX_VALUE_TYPE_INTEGER = 33,                  /* time-stamped 64-bit integers */
  OX_VALUE_TYPE_COMPLEX = 34,                  /* time-stamped complex values */
  OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4 = 35,        /* scope shots, API level 4 form */
  OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5 = 36,        /* scope shots, API levels 0, 5 and 6 */
  OX_VALUE_TYPE_BYTE_ARRAY = 38,               /* a time-stamped byte array (text) */
  OX_VALUE_TYPE_COUNTER_SAMPLE = 46,           /* counter samples */
  OX_VALUE_TYPE_TRIGGER_SAMPLE = 47,           /* trigger samples */
  OX_VALUE_TYPE_TREE_CHANGE = 48,              /* time-stamped node-tree changes */
  OX_VALUE_TYPE_ASYNC_REPLY = 50,              /* replies to the tagged asynchronous requests */
  OX_VALUE_TYPE_SWEEPER_WAVE = 64,             /* sweeper results */
  OX_VALUE_TYPE_SPECTRUM_WAVE = 65,            /* spectrum results */
  OX_VALUE_TYPE_ADVISOR_WAVE = 66,             /* advisor results */
  OX_VALUE_TYPE_VECTOR_DATA = 67,              /* a piece of a vector */
  OX_VALUE_TYPE_IMPEDANCE_SAMPLE = 68,         /* impedance samples */
  OX_VALUE_TYPE_TRQ_WAVEFORM_VECTOR = 69,      /* a piece of a waveform vector of TRQ devices */
  OX_VALUE_TYPE_TRQ_RESULT_LOGGER_VECTOR = 70, /* a piece of a result-logger vector of TRQ devices */
  OX_VALUE_TYPE_TRQ_SCOPE_VECTOR = 71,         /* a piece of a scope vector of TRQ devices */
  OX_VALUE_TYPE_TRQ_DEMOD_VECTOR = 72          /* a piece of a demodulator vector of TRQ devices */
};

/* Size of the value area of an OXEvent in bytes (4 MiB). */
#define OX_EVENT_DATA_SIZE 4194304
/* Size of the path field of an OXEvent, terminating zero included. */
#define OX_EVENT_PATH_SIZE 256

/*
** The poll record: 4,194,576 bytes, allocated with oxAPIAllocateEventEx()
** and filled in place by oxAPIPollDataEx(). valueType is one of the
** OX_VALUE_TYPE_... kinds above, and data holds count values laid out as
** listed there. The event is empty when valueType or count is 0. value
** points at the first byte of data.
*/
typedef struct OXEvent {
  uint32_t valueType;               /* kind of the values (OX_VALUE_TYPE_...); 0 when empty */
  uint32_t count;                   /* number of values in data */
  uint8_t path[OX_EVENT_PATH_SIZE]; /* node path in upper case, NUL-terminated */
  void* value;                      /* start of the values */
  uint8_t data[OX_EVENT_DATA_SIZE]; /* the values */
} OXEvent;

/*
** Sample records of the single-sample reads. Every record starts with the
** device time stamp in ticks of the device clock (the node
** /<device>/system/properties/timebase gives the seconds of one tick).
*/
typedef struct OXDemodSample { /* 64 bytes */
  uint64_t timeStamp;
  double x;             /* in-phase component */
  double y;             /* quadrature component */
  double frequency;     /* oscillator frequency in Hz */
  double phase;         /* oscillator phase in radians */
  uint32_t dioBits;     /* digital inputs */
  uint32_t triggerBits; /* trigger inputs */
  double auxIn0;        /* auxiliary input 0 */
  double auxIn1;        /* auxiliary input 1 */
} OXDemodSample;

typedef struct OXAuxInSample { /* 24 bytes */
  uint64_t timeStamp;
  double channel0;
  double channel1;
} OXAuxInSample;

typedef struct OXDIOSample { /* 16 bytes */
  uint64_t timeStamp;
  uint32_t bits;
  uint32_t reserved;
} OXDIOSample;

/*
** The header of one chunk of module results (184 bytes): when and how the
** chunk was made, its name, and the grid it belongs to where a module keeps
** its results as rows of a grid. A module event carries one; fields that a
** module does not use are 0.
*/
typedef struct OXChunkHeader {
  uint64_t systemTime;       /* wall-clock time of creation */
  uint64_t createdTimestamp; /* device time stamp at creation */
  uint64_t changedTimestamp; /* device time stamp of the last change */
  uint32_t flags;            /* bit 0: the chunk is finished */
  uint32_t moduleFlags;      /* module-specific flags */
  uint32_t status;           /* bit 0 selected, bit 1 colour set, bit 2 name set */
  uint32_t reserved0;
  uint64_t chunkSizeBytes;
  uint64_t triggerNumber;
  char name[32]; /* NUL-terminated */
  uint32_t groupIndex;
  uint32_t color;
  uint32_t activeRow;
  uint32_t gridRows;
  uint32_t gridCols;
  int32_t gridMode;
  int32_t gridOperation;
  int32_t gridDirection;
  uint32_t gridRepetitions;
  uint32_t reserved1;
  double gridColDelta;
  double gridColOffset;
  double gridRowDelta;
  double gridRowOffset;
  double gridBandwidth;
  double gridCenter;
  double gridNenbw;
} OXChunkHeader;

/*
** One chunk of one node of a module's results, as oxAPIModGetChunk() hands
** it out: a single block of allocatedSize bytes that belongs to the module
** until oxAPIModEventDeallocate() frees it (or the module is cleared). header
** points into the block at offset 288, value at offset 472, and the value
** area runs to the end of the block. valueType (OX_VALUE_TYPE_...) and count
** describe the values as for OXEvent, with these module forms:
** OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED a uint32 length and the bytes, and
** OX_VALUE_TYPE_BYTE_ARRAY a uint64 time stamp, a uint32 length and the
** bytes; the wave kinds (PWA, scope, sweeper, spectrum, advisor) a record of
** fixed fields followed by one entry per bin, sample or point, laid out in
** docs/modules.md and the module pages it links to.
*/
typedef struct OXModuleEvent {
  uint64_t allocatedSize;           /* bytes of the whole block */
  OXChunkHeader* header;            /* the chunk's header, inside the block */
  uint32_t valueType;               /* kind of the values; 0 when the event holds nothing */
  uint32_t count;                   /* number of value entries */
  uint8_t path[OX_EVENT_PATH_SIZE]; /* result path as the module names it, NUL-terminated */
  void* value;                      /* start of the values, inside the block */
} OXModuleEvent;

/*
** A connection handle. oxAPIInit() makes one and oxAPIDestroy() frees it;
** the record behind it is private to the library.
**
** A handle first has no connection. oxAPIConnect() or oxAPIConnectEx()
** connects it to a data server; every node, poll and subscription function
** fails with OX_ERROR_CONNECTION until then. After a failed call the text of
** the failure is the handle's last error (oxAPIGetLastError()); a successful
** call empties it.
**
** Every function that takes pointers checks them first: a null pointer that
** the function needs makes it return OX_ERROR_INVALID_ARGUMENT (0x801F) at
** once, without touching the handle or its last error. A handle that is not
** a live handle of this library gives OX_ERROR_CONNECTION (0x800C), or
** OX_ERROR_INVALID_ARGUMENT where a function says so. The library keeps a
** table of the handles it made and has not destroyed, and never reads through
** a pointer that is not in it. A handle is a value that oxAPIInit() never
** hands out twice in a process, so a destroyed handle is refused ever after,
** also once oxAPIInit() has made new handles.
**
** Threads. These functions may be called from any thread at any time:
** oxAPIInit(), oxAPIGetVersion(), oxAPIGetCommitHash(), oxAPIGetRevision(),
** oxAPIListImplementations(), oxAPIGetError(), oxAPISecondsTimeStamp(),
** oxAPISetDebugLevel(), oxAPIWriteDebugLog(), oxAPIAllocateEventEx(),
** oxAPIDeallocateEventEx() (on an event that no poll is filling) and
** ReadMEMFile(). Every other function works on a handle.
**
** Every call on a handle holds that handle's lock for the whole call, so a
** handle may be shared by several threads: their calls on it run one after
** the other, never at the same time, and each sees the handle as the one
** before it left it. Calls that wait for the handle get it in the order they
** came, so a call waits at most for the calls that were running or waiting
** on the same handle when it came (a poll with a time-out may hold the
** handle for that long), never for later calls of a thread that calls in a
** loop. Calls on different handles do not wait for each other: the handles
** share nothing but the table of live handles, which the calls only read.
** What the lock cannot order is the caller's own sequence: the last error
** read by oxAPIGetLastError() is that of the call made just before it on the
** handle by whichever thread, and a text pointer handed out by a discovery
** function stays valid until the next discovery call on the handle,
** whichever thread makes it. oxAPIDestroy() waits for the call running on
** the handle; calls that were waiting for the handle are then refused as on
** any handle that is not live, and so is every later call. A handle is not
** bound to the thread that made it. An event record is filled by one poll
** at a time: threads that poll at once need one event record each.
**
** A program may end with live handles. When it returns from main or calls
** exit(), on a thread that has made a call on a handle, the library first
** stops every live handle's modules (running, finished or never executed)
** and closes its connections, before any static object is destroyed:
** - a call that another thread is making on a handle meanwhile and that
**   waits on the data server (a poll, a read, a write, a transfer) ends
**   within about a tenth of a second, with OX_ERROR_CONNECTION and a last
**   error that says the process is ending; the exit does not wait for its
**   time-out. A call that waits for anything else (a connect being made, a
**   connection through an orchestrator) runs on: the exit waits for it at
**   most five seconds in all, then leaves that handle's modules and
**   connection to the end of the process;
** - every later call on a handle, whichever thread makes it, fails the
**   same way without doing anything, but for oxAPIGetLastError(),
**   oxAPIDisconnect() (which returns 0: the connection is closed) and
**   oxAPIDestroy(): the handles stay live, so that a later oxAPIDestroy()
**   (from a static destructor, say) still returns 0. This holds also for a
**   thread that goes on calling in a loop while the process exits, and for
**   calls made after the static objects are gone: what such a call touches
**   is never destroyed.
** A program that calls exit() on a thread that has never made a call on a
** handle should destroy its handles first: the library then ends them only
** after the static objects made since its first handle, or since the end
** of the last thread that made such a call, are gone, which is not safe
** from every crash. An exit() on a thread other than the main one, even
** one that has made calls, ends them only as the functions registered with
** atexit() begin to run: a static object that a module's thread makes just
** before may be destroyed first, so such a program is safest destroying
** its handles before it calls exit().
**
** A signal handler that calls exit() (for SIGINT or SIGTERM) while its
** thread is inside a call ends the process: the exit stops the modules of
** that call's handle (within the same five seconds) and leaves its
** connection to the end of the process;
** the call itself never returns. The library makes nothing else of a
** handler that calls exit(), which is not async-signal-safe: the program
** gets what the C library gives it.
**
** A child process made by fork() inherits no handle: the handles of the
** parent are refused in the child as handles that are not live (a call
** gives OX_ERROR_CONNECTION, oxAPIDestroy() OX_ERROR_INVALID_ARGUMENT), and
** neither the child's calls nor its exit touch the parent's modules,
** threads or connections, which go on in the parent. The child makes
** handles of its own with oxAPIInit(), and they work as in any process,
** whatever the parent's threads were doing at the fork (saving a file,
** say): fork() waits until no thread of the parent is inside one of the
** library's process-wide steps (in the HDF5 library, the FFT planner, the
** logging core, the table of handles and the like).
**
** A call is not a cancellation point: a thread cancelled with
** pthread_cancel() while it waits for a handle or is inside a call goes on
** until the call returns, as if it had not been cancelled; the cancel
** acts at the thread's next cancellation point after it. Each call puts
** back the cancellation state it found. A loop that makes only calls of
** this library (a poll loop, say) has no cancellation point of its own and
** is never cancelled: give it one, a pthread_testcancel() in each round.
*/
typedef struct OXConnectionProxy OXConnectionProxy;
typedef OXConnectionProxy* OXConnectionHandle;

/* The only implementation name that oxAPIConnectEx() accepts. */
#define OX_IMPLEMENTATION_NAME "oxAPI_Core"

/* ------------------------------------------------------------------------
** Library, handle and connection
*/

/*
** Makes a new connection handle, without connection, and stores it in
** *handle.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when handle is null;
** OX_ERROR_MALLOC when no memory is left (nothing is stored then).
*/
OXAPI_EXPORT OXResult_enum oxAPIInit(OXConnectionHandle* handle);

/*
** Disconnects and frees a handle made by oxAPIInit(): running modules are
** stopped and the connection is closed. The handle must not be used again.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when handle is null or not a live
** handle.
*/
OXAPI_EXPORT OXResult_enum oxAPIDestroy(OXConnectionHandle handle);

/*
** Connects the handle to the data server at host (a host name or an internet
** address) and port, speaking API level 1 (OX_API_LEVEL_1). A handle that is already connected
** is first disconnected from its previous server. The server's revision is
** checked and servers that are too old are refused.
**
** The binary-message protocol is tried first, over IPv4 only: an empty host
** means "localhost", port 0 means 8005. When that fails in any way (the name
** does not resolve, the TCP connection fails, the server sends no greeting or
** another one, is too old, does not take the API level, refuses the hello or
** does not answer it), the connection is tried again at the same address
** through an orchestrator (Cap'n Proto), which may take another 20 s. Over the
** binary-message protocol, the TCP connection, each line of the server's
** greeting and its answer to the hello may take 15 s each; afterwards a
** command waits 15 s for its answer (20 s for connecting and disconnecting a
** device, 60 s for oxAPISync(),
** oxAPIEchoDevice() and oxAPIEndTransaction()) before it fails with
** OX_ERROR_TIMEOUT, and a read or write on the socket that has not finished
** after 15 s ends the connection ("Connection lost.").
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when host is null; the failure's code
** otherwise: OX_ERROR_GENERAL when neither protocol connects. The last error
** is then that of the binary-message attempt: "Could not connect to a
** Vantorix data server on host '...' and port ..." with advice (followed by
** the refusal, with the server's code and text, when it refused the hello,
** or by the time-out when it did not answer it), or "Unsupported API level
** ..." for a level it does not take. The step that
** failed (the name resolution, the TCP connection, the server's greeting or
** the hello) is written to the log at level 1 (debug, oxAPISetDebugLevel()).
** After a failure the handle has no connection.
**
** A connection made anew (after oxAPIDisconnect() or a lost connection)
** starts without subscriptions: the server knows none of the old
** connection's, and no sample comes until the program subscribes again.
**
** After a lost connection the handle's own calls (nodes, subscriptions,
** polls, devices) fail with OX_ERROR_GENERAL, "Connection lost. ...", until
** oxAPIConnect() connects the handle again. Every connect ends the handle's
** modules first, whether it succeeds or not: one tried while the server is
** still away fails, and every module call then returns OX_ERROR_CONNECTION
** "Connection invalid." until a connect succeeds, after which the old module
** handles are unknown ("No module found for the handle specified."). A
** program that keeps its modules does not connect the handle again: each
** module's own oxAPIModExecute() connects that module once the server is
** back (see oxAPIModExecute()); the handle's own calls need the connect, or
** a second handle meanwhile.
*/
OXAPI_EXPORT OXResult_enum oxAPIConnect(OXConnectionHandle handle, const char* host, uint16_t port);

/*
** As oxAPIConnect(), with the API level to speak and the implementation name.
** The binary-message protocol carries levels 0, 1, 4, 5 and 6, servers of the
** old generation only 0 and 1; any level is asked of an orchestrator when the
** binary-message protocol refuses it (see OXAPIVersion_enum). implementation
** may be null; otherwise it must be exactly OX_IMPLEMENTATION_NAME.
**
** Returns as oxAPIConnect(); OX_ERROR_INVALID_ARGUMENT when host is null;
** OX_ERROR_CONNECTION for any other implementation name (the handle and its
** last error are left alone then); OX_ERROR_GENERAL when neither protocol
** connects at that level.
*/
OXAPI_EXPORT OXResult_enum oxAPIConnectEx(OXConnectionHandle handle, const char* host, uint16_t port,
                                          OXAPIVersion_enum level, const char* implementation);

/*
** Stops the handle's modules and closes its connection. The handle stays
** usable; oxAPIConnect() connects it again. Harmless on a handle without a
** connection and when called twice, also once the process is ending (from
** a function registered with atexit(), say): the exit has closed the
** connection, and the call returns 0.
**
** Returns 0, or the failure's code.
*/
OXAPI_EXPORT OXResult_enum oxAPIDisconnect(OXConnectionHandle handle);

/*
** Stores the API level that the handle's connection speaks in *level. A
** lost connection still reports the level it spoke; after oxAPIDisconnect()
** the level is 1 (OX_API_LEVEL_1).
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when level is null;
** OX_ERROR_CONNECTION when the handle was never connected or its last
** connect failed.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetConnectionAPILevel(OXConnectionHandle handle, OXAPIVersion_enum* level);

/*
** Stores a pointer to the library's version text in *version: the
** OXAPI_VERSION ("23.02") of the header it was built with. The text lives as
** long as the library is loaded.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when version is null.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetVersion(const char** version);

/*
** Stores a pointer to the 40-digit hexadecimal commit identifier of the build
** in *commit. The text lives as long as the library is loaded.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when commit is null.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetCommitHash(const char** commit);

/*
** Stores the library's revision in *revision, packed as
** (major * 100 + minor) * 100000 + build: the OXAPI_REVISION of the header it
** was built with.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when revision is null.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetRevision(uint32_t* revision);

/*
** Copies the names of the implementations that the library offers into
** buffer (bufferSize bytes), separated by line feeds. There is one:
** OX_IMPLEMENTATION_NAME.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when buffer is null; OX_ERROR_LENGTH
** when the buffer is not longer than the text with its terminator (nothing is
** written then).
*/
OXAPI_EXPORT OXResult_enum oxAPIListImplementations(char* buffer, uint32_t bufferSize);

/*
** Stores a pointer to the text of a result code in *message and, when kind is
** not null, its class in *kind: 0 for success, 0x4000 for warnings, 0x8000
** for errors. Unknown codes give "Unknown error code". The text lives as long
** as the library is loaded. Needs no handle.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when message is null.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetError(OXResult_enum code, const char** message, int32_t* kind);

/*
** Copies the handle's last error, the text of the last failed call on it,
** into buffer (bufferSize bytes, terminator included). The text is empty
** after a successful call. Asking does not change it.
**
** The text is valid UTF-8; a message of several parts keeps its line feeds
** and tabs. What it quotes (paths, file names, the server's words) keeps its
** well-formed characters, line feeds and tabs, while carriage returns appear
** as \r, other control characters and bytes that are not UTF-8 as \xHH (C1
** controls as \u00HH).
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when buffer is null or handle is not a
** live handle; OX_ERROR_LENGTH when the text and its terminator do not fit:
** then the buffer holds the start of the text, cut before the first
** character that does not fit whole, and its terminator (nothing is written
** when bufferSize is 0). No length is reported: a buffer of 1024 bytes holds
** nearly every text; call again with a larger one to see the rest.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetLastError(OXConnectionHandle handle, char* buffer, uint32_t bufferSize);

/*
** Starts logging to the console (standard error) and to rotating log files
** named oxAPI_*.log in the log folder, and sets the threshold: records of
** this severity and above are written (0 trace, 1 debug, 2 info, 3 status,
** 4 warning, 5 error, 6 fatal). Logging is off until the first call.
** Failures are not reported.
**
** The log folder is /tmp/oxAPILog_USER, USER being the environment variable
** (/tmp/oxAPILog without it), made readable by its owner only. When that
** name is a symbolic link or belongs to another user, the folder of the same
** name in the home folder is used; when no folder can be made, oxAPILog in
** the current folder. Each call writes the line
** "Will log to directory '<folder>'" to standard error. Once the process is
** ending (an exit has begun ending the live handles, or has closed the
** log), a call only stores the threshold: it starts nothing and writes no
** line.
*/
OXAPI_EXPORT void oxAPISetDebugLevel(int32_t severity);

/*
** Writes message as one log record of the given severity when the threshold
** lets it through. A null message writes nothing. Failures are not reported.
** Once the exit has closed the log, a record goes nowhere.
*/
OXAPI_EXPORT void oxAPIWriteDebugLog(int32_t severity, const char* message);

/*
** Converts a device time stamp into seconds, taking the device clock to run
** at 210 MHz. That holds only for instruments whose clock runs at that
** rate; a device gives its own clock, in seconds per tick, in the node
** /<device>/system/properties/timebase (read it with oxAPIGetValueD() and
** multiply). The simulated server's devices run at 60 MHz, where this
** function gives 60/210 of the true time.
*/
OXAPI_EXPORT double oxAPISecondsTimeStamp(uint64_t timeStamp);

/* ------------------------------------------------------------------------
** Nodes
**
** A node path names one node of the server's tree, such as
** "/dev1234/demods/0/rate"; case does not matter. Paths may hold "*" where
** the server accepts wildcards. A path that is not a valid node path fails
** with the code of the path check and names the fault in the last error.
*/

/*
** Lists the nodes below the paths in pathList into buffer (bufferSize bytes),
** one path per line.
**
** flags are passed to the server unchanged, and the server decides what they
** mean. The bit of value 1 asks for a recursive listing: with flags 0 the
** path "/" lists the top level of the tree only (the devices, which is how
** the library finds them to synchronise an old-generation server), with 1
** every node below it. The library itself lists with 39 when it expands a
** wildcard path into the nodes it unsubscribes.
**
** Over the binary-message protocol pathList is one path expression: a list
** separated by commas is refused with OX_ERROR_NOT_SUPPORTED (for
** oxAPIListNodes(); oxAPIListNodesJSON() passes it on to the server).
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when pathList or buffer is null;
** OX_ERROR_LENGTH when the text is not shorter than bufferSize (nothing useful
** is written then; call again with a larger buffer).
*/
OXAPI_EXPORT OXResult_enum oxAPIListNodes(OXConnectionHandle handle, const char* pathList, char* buffer,
                                          uint32_t bufferSize, uint32_t flags);

/*
** As oxAPIListNodes(), with the same flags, but the listing is a JSON text
** with the nodes' properties.
*/
OXAPI_EXPORT OXResult_enum oxAPIListNodesJSON(OXConnectionHandle handle, const char* pathList, char* buffer,
                                              uint32_t bufferSize, uint32_t flags);

/*
** Asks the server to refresh its list of devices. Does nothing when the
** handle's connection is closed.
**
** Returns 0, or the failure's code.
*/
OXAPI_EXPORT OXResult_enum oxAPIUpdateDevices(OXConnectionHandle handle);

/*
** Asks the server to connect the device with the given serial ("dev1234")
** over interface ("USB", "1GbE", "PCIe"). parameters may be null. Does
** nothing when the handle's connection is closed.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when serial or interface is null; the
** failure's code otherwise.
*/
OXAPI_EXPORT OXResult_enum oxAPIConnectDevice(OXConnectionHandle handle, const char* serial,
                                              const char* interface, const char* parameters);

/*
** Asks the server to disconnect the device with the given serial (null reads
** as the empty text). Does nothing when the handle's connection is closed.
**
** Returns 0, or the failure's code.
*/
OXAPI_EXPORT OXResult_enum oxAPIDisconnectDevice(OXConnectionHandle handle, const char* serial);

/*
** Returns once every write sent before it has reached the devices and every
** value they changed has been reported.
**
** Everything that arrived before the server's answer and was not yet polled
** is dropped: streamed values, values asked for with oxAPIGetValueAsPollData()
** and the replies to the tagged asynchronous requests. Subscribe, and send
** tagged requests, after oxAPISync() when their events matter. (Servers of
** the old generation are synchronised through an echo node of every device
** instead: the library then polls the events itself until every device has
** echoed, and drops each one that is not an echo, so events that were
** queued before the call, or arrive while it waits, are dropped there too.)
**
** Returns 0, or the failure's code.
*/
OXAPI_EXPORT OXResult_enum oxAPISync(OXConnectionHandle handle);

/*
** Returns once the device with the given serial has answered an echo.
**
** On current servers this is oxAPISync(): the server as a whole is
** synchronised, serial is not checked (an unknown serial succeeds), and
** unpolled events are dropped as there. Servers of the old generation echo
** through the device's own echo node, and events are dropped while the
** library waits for the echo, as oxAPISync() drops them there.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when serial is null; the failure's
** code otherwise.
*/
OXAPI_EXPORT OXResult_enum oxAPIEchoDevice(OXConnectionHandle handle, const char* serial);

/*
** Reads the current value of one node: into *value, or for a complex value
** its real part into *real and its imaginary part into *imag.
**
** oxAPIGetValueD() and oxAPIGetValueI() read integer and double nodes alike:
** an integer is converted to double (exactly up to 2^53), a double to an
** integer by cutting off its fraction (NaN gives 0, values beyond the
** integer range its limits). oxAPIGetComplexData() reads complex nodes only.
** Any other kind of node (texts, vectors, samples) fails with
** OX_ERROR_GENERAL. Over the binary-message protocol a vector node is read
** with oxAPIGetValueAsPollData() followed by oxAPIPollDataEx(): its value
** arrives in events of kind OX_VALUE_TYPE_VECTOR_DATA.
**
** Each returns 0; OX_ERROR_INVALID_ARGUMENT when path or an output is null;
** OX_WARNING_NOTFOUND when the server has no such node; the failure's code
** otherwise (OX_ERROR_TIMEOUT when the server does not answer). Nothing is
** written on failure.
*/
OXAPI_EXPORT OXResult_enum oxAPIGetValueD(OXConnectionHandle handle, const char* path, double* value);
OXAPI_EXPORT OXResult_enum oxAPIGetValueI(OXConnectionHandle handle, const char* path, int64_t* value);
OXAPI_EXPORT OXResult_enum oxAPIGetComplexData(OXConnectionHandle handle, const char* path, double* real,
                                               double* imag);

/*
** Reads one sample of a demodulator (only paths below "/demods/"), of the
** digital inputs or of the auxiliary inputs into *sample. Returns as
** oxAPIGetValueD().
*/
OXAPI_EXPORT OXResult_enum oxAPIGetDemodSample(OXConnectionHandle handle, const char* path,
                                               OXDemodSample* sample);
OXAPI_EXPORT OXResult_enum oxAPIGetDIOSample(OXConnectionHandle handle, const char* path,
                                             OXDIOSample* sample);
OXAPI_EXPORT OXResult_enum oxAPIGetAuxInSample(OXConnectionHandle handle, const char* path,
                                               OXAuxInSample* sample);

/*
** Reads a byte-array value into buffer (bufferSize bytes) and its length into
** *length. The bytes are not terminated.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when path, buffer or length is null;
** OX_ERROR_LENGTH when the value is longer than bufferSize (*length then
** tells the size needed and the buffer is not written).
*/
OXAPI_EXPORT OXResult_enum oxAPIGetValueB(OXConnectionHandle handle, const char* path, void* buffer,
                                          uint32_t* length, uint32_t bufferSize);

/*
** Reads a text value into buffer (bufferSize characters, terminator
** included); *length receives the characters needed with the terminator.
** The Unicode form converts the UTF-8 value into one wchar_t per code point,
** dropping invalid sequences.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when path, buffer or length is null;
** OX_ERROR_LENGTH when the text does not fit (*length tells the size needed
** and the buffer is not written).
*/
OXAPI_EXPORT OXResult_enum oxAPIGetValueString(OXConnectionHandle handle, const char* path, char* buffer,
                                               uint32_t* length, uint32_t bufferSize);
OXAPI_EXPORT OXResult_enum oxAPIGetValueStringUnicode(OXConnectionHandle handle, const char* path,
                                                      wchar_t* buffer, uint32_t* length, uint32_t bufferSize);

/*
** Writes a value to one node and returns once the server has taken it.
** Texts are cut to their first 65536 bytes; the Unicode forms take one
** wchar_t per code point, drop invalid ones and cut the UTF-8 result to 65536
** bytes without splitting a character. Byte arrays take exactly length bytes.
**
** Each returns 0; OX_ERROR_INVALID_ARGUMENT when path or the value pointer is
** null; OX_WARNING_NOTFOUND when the server has no such node;
** OX_ERROR_READONLY for a node that cannot be written; the failure's code
** otherwise.
*/
OXAPI_EXPORT OXResult_enum oxAPISetValueD(OXConnectionHandle handle, const char* path, double value);
OXAPI_EXPORT OXResult_enum oxAPISetValueI(OXConnectionHandle handle, const char* path, int64_t value);
OXAPI_EXPORT OXResult_enum oxAPISetComplexData(OXConnectionHandle handle, const char* path, double real,
                                               double imag);
OXAPI_EXPORT OXResult_enum oxAPISetValueB(OXConnectionHandle handle, const char* path, const void* bytes,
                                          uint32_t length);
OXAPI_EXPORT OXResult_enum oxAPISetValueString(OXConnectionHandle handle, const char* path, const char* text);
OXAPI_EXPORT OXResult_enum oxAPISetValueStringUnicode(OXConnectionHandle handle, const char* path,
                                                      const wchar_t* text);

/*
** Writes a value and waits until the device has applied it. The numeric forms
** overwrite *value with the value the device actually set (the requested one
** when the server reports none). oxAPISyncSetValueB() sends the first *length
** bytes of buffer and then stores the value the server reports in buffer
** (bufferSize bytes) and its length in *length; OX_ERROR_LENGTH when it does
** not fit. Otherwise as oxAPISetValueD().
*/
OXAPI_EXPORT OXResult_enum oxAPISyncSetValueD(OXConnectionHandle handle, const char* path, double* value);
OXAPI_EXPORT OXResult_enum oxAPISyncSetValueI(OXConnectionHandle handle, const char* path, int64_t* value);
OXAPI_EXPORT OXResult_enum oxAPISyncSetValueB(OXConnectionHandle handle, const char* path, void* buffer,
                                              uint32_t* length, uint32_t bufferSize);
OXAPI_EXPORT OXResult_enum oxAPISyncSetValueString(OXConnectionHandle handle, const char* path,
                                                   const char* text);
OXAPI_EXPORT OXResult_enum oxAPISyncSetValueStringUnicode(OXConnectionHandle handle, const char* path,
                                                          const wchar_t* text);

/*
** Sends a value without waiting for the server's answer: a failure on the
** server's side is not reported by this call, and a set to a node that does
** not exist returns 0. On the binary-message protocol an error reply that
** the server sends to it makes the next call on the handle that waits for an
** answer fail with that error. Otherwise as oxAPISetValueD().
*/
OXAPI_EXPORT OXResult_enum oxAPIAsyncSetDoubleData(OXConnectionHandle handle, const char* path, double value);
OXAPI_EXPORT OXResult_enum oxAPIAsyncSetIntegerData(OXConnectionHandle handle, const char* path,
                                                    int64_t value);
OXAPI_EXPORT OXResult_enum oxAPIAsyncSetByteArray(OXConnectionHandle handle, const char* path,
                                                  const void* bytes, uint32_t length);
OXAPI_EXPORT OXResult_enum oxAPIAsyncSetString(OXConnectionHandle handle, const char* path, const char* text);
OXAPI_EXPORT OXResult_enum oxAPIAsyncSetStringUnicode(OXConnectionHandle handle, const char* path,
                                                      const wchar_t* text);

/*
** Writes a vector of count elements of elementType (OX_VECTOR_ELEMENT_...)
** from data. A path with "*" is refused with OX_ERROR_SERVER_INTERNAL.
** Otherwise as oxAPISetValueD().
*/
OXAPI_EXPORT OXResult_enum oxAPISetVector(OXConnectionHandle handle, const char* path, const void* data,
                                          OXVectorElementType_enum elementType, uint64_t count);

/*
** Transactions: writes made with the oxAPITransactionalSet functions between
** oxAPIBeginTransaction() and oxAPIEndTransaction() are sent to the devices
** together. On servers without transactions the writes are made one by one
** at once and the begin and end calls do nothing. The transactional vector
** write accepts any path.
**
** On current servers a transactional set, like the asynchronous sets, does
** not wait for the server's answer: a set to a node that does not exist, or
** one the server refuses, still returns 0. Only oxAPIEndTransaction() waits
** for the server; an error reply that the server sent to one of the sets
** makes the next call that waits for an answer fail with that error, on the
** binary-message protocol.
**
** Each returns 0; OX_ERROR_INVALID_ARGUMENT when path or the data pointer is
** null; the failure's code otherwise.
*/
OXAPI_EXPORT OXResult_enum oxAPIBeginTransaction(OXConnectionHandle handle);
OXAPI_EXPORT OXResult_enum oxAPIEndTransaction(OXConnectionHandle handle);
OXAPI_EXPORT OXResult_enum oxAPITransactionalSetInt(OXConnectionHandle handle, const char* path,
                                                    int64_t value);
OXAPI_EXPORT OXResult_enum oxAPITransactionalSetDouble(OXConnectionHandle handle, const char* path,
                                                       double value);
OXAPI_EXPORT OXResult_enum oxAPITransactionalSetComplex(OXConnectionHandle handle, const char* path,
                                                        double real, double imag);
OXAPI_EXPORT OXResult_enum oxAPITransactionalSetBytes(OXConnectionHandle handle, const char* path,
                                                      const void* bytes, uint32_t length);
OXAPI_EXPORT OXResult_enum oxAPITransactionalSetVector(OXConnectionHandle handle, const char* path,
                                                       const void* data, OXVectorElementType_enum elementType,
                                                       uint64_t count);

/* ------------------------------------------------------------------------
** Events, subscriptions and polling
*/

/*
** Allocates an event record for oxAPIPollDataEx(). Its contents are not
** initialised. One event serves any number of polls.
**
** Returns the event, or null when memory is short.
*/
OXAPI_EXPORT OXEvent* oxAPIAllocateEventEx(void);

/*
** Frees an event made by oxAPIAllocateEventEx(). Null is ignored. The event
** must not be used again, nor freed a second time.
*/
OXAPI_EXPORT void oxAPIDeallocateEventEx(OXEvent* event);

/*
** Subscribes the node(s) that path names: the server then streams their
** values, and oxAPIPollDataEx() returns them. oxAPIUnSubscribe() ends the
** stream. oxAPIGetValueAsPollData() asks for the current value of the node(s)
** to be delivered by a later poll. A path the server does not have is
** subscribed without complaint (0) and never delivers a value: check it with
** oxAPIListNodes() when a subscription stays silent.
**
** Each returns 0; OX_ERROR_INVALID_ARGUMENT when path is null; the failure's
** code otherwise.
*/
OXAPI_EXPORT OXResult_enum oxAPISubscribe(OXConnectionHandle handle, const char* path);
OXAPI_EXPORT OXResult_enum oxAPIUnSubscribe(OXConnectionHandle handle, const char* path);
OXAPI_EXPORT OXResult_enum oxAPIGetValueAsPollData(OXConnectionHandle handle, const char* path);

/*
** As above, without waiting for the server's answer: the answer arrives as an
** event of kind OX_VALUE_TYPE_ASYNC_REPLY whose reply carries tag.
*/
OXAPI_EXPORT OXResult_enum oxAPIAsyncSubscribe(OXConnectionHandle handle, const char* path, uint32_t tag);
OXAPI_EXPORT OXResult_enum oxAPIAsyncUnSubscribe(OXConnectionHandle handle, const char* path, uint32_t tag);
OXAPI_EXPORT OXResult_enum oxAPIAsyncGetValueAsPollData(OXConnectionHandle handle, const char* path,
                                                        uint32_t tag);

/*
** Waits up to timeoutMs milliseconds for values and fills event with those of
** one node path: valueType (OX_VALUE_TYPE_...), count, path (upper case) and
** data, laid out as OXValueType_enum describes. When nothing
** arrives in time the event is empty (valueType and count 0) and the result
** is still 0. Call again to get the values of other paths or more values of
** the same path. A poll that has emptied the socket wakes at the first byte
** that arrives, unless, since the caller last sent anything on the
** connection, its streams have been bringing 256 KiB within 1 ms (a stream
** at full speed): then it waits up to 1 ms (never past timeoutMs) for such a
** batch before it reads again, so that the stream is read in a few large
** reads instead of one per message. Slower streams, a poll right after the
** caller's own requests and the waits for replies are never held back.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when event is null; the failure's code
** otherwise (the event must not be read then).
*/
OXAPI_EXPORT OXResult_enum oxAPIPollDataEx(OXConnectionHandle handle, OXEvent* event, uint32_t timeoutMs);

/* ------------------------------------------------------------------------
** Modules
**
** A module is a measurement task (a sweeper, a recorder and the others) that
** runs in the handle's session on a thread of its own, with its own
** connection to the same data server, its own parameters and its own
** results. docs/modules.md describes every module: its calls, parameters,
** results and their records. oxAPIModCreate() makes one and gives its module
** handle; the other module functions take the connection handle and that
** module handle. A module lives until oxAPIModClear(), until the handle
** connects anew or is disconnected or destroyed. A module handle that the session does not know
** (never issued, or cleared) gives OX_ERROR_GENERAL with the text "No module
** found for the handle specified.", and for the parameter setters "Illegal
** module handle encountered in attempt to set parameter '<path>'.". On a
** handle that never connected, every module function returns
** OX_ERROR_CONNECTION.
**
** A failure on a module's own thread (a computation that threw) is kept by
** the handle and reported once, by the next call on the handle of a function
** below that takes a module handle and succeeds, whichever module that call
** names: the call does its own work first (a clear clears, a get stores its
** value, a set is queued), then returns the failure's code and text instead
** of 0; the last error then holds the failed module's text. A call that
** fails itself returns its own failure and leaves the other for the next
** call. Calls that wait for the module's thread (execute, finish, subscribe,
** and gets and reads after queued sets) fail with OX_ERROR_GENERAL "Timeout
** during <command> in <module> module." when it does not answer within 5 s.
**
** A module whose own connection to the server is lost ends instead: its
** failure is not reported to other modules' calls. Every module, running,
** finished or never executed, watches its connection, also one that has
** nothing to ask the server, and notices a loss within a fraction of a
** second. oxAPIModFinished() stores
** 1, the next oxAPIModProgress() or oxAPIModRead() of that module returns the
** failure once, and oxAPIModExecute() returns OX_ERROR_CONNECTION, with a
** text that says so, until the module's connection can be made again (each
** execute tries once; the module then subscribes its nodes anew and runs).
** It runs as a module just made with its settings would: its threads start
** again, and nothing it received on the lost connection goes into the new
** run, also when the server came back with its clocks started anew (the
** sweeper's history of sweeps finished before the loss goes with the cut
** run).
**
** The run that the loss cuts has its own result. Every module that records
** (the data acquisition module, the recorder, the scope module, the sweeper,
** the quantum analyzer module) hands what that run received (the grid, frame,
** record or sweep being filled as it was, its chunk not marked finished; the
** sweeper's history with it) to the next oxAPIModRead(), once; no read hands
** out again what an earlier read took, and a finished zoom FFT gives its
** spectra to every read, as it always does. The read that meets the loss (no
** progress call took it) returns the failure and has taken those results all
** the same: walk its tree as after any read. A read that the module served
** just before it found the loss holds what it was served, and the next read
** what the run made after it: every result made before the loss goes out
** once, by the read that meets the loss or the next. While the connection is
** lost, oxAPIModSave() (or "save/save" 1) writes them before it returns, in the
** format of "save/fileformat", and "save/save" reads 0 again; once a read took
** them a save fails with "Nothing was saved to <folder>: the module holds no
** results. ..." (a zoom FFT's saves write its spectra every time), and with
** "save/saveonread" 1 the read saves what it takes. The files hold the chunks
** the read then hands out, in its order. The execute that connects again drops
** what no read took. An execute called as the connection goes, before the
** module has seen the loss, takes the loss first and connects the module
** again (or returns OX_ERROR_CONNECTION as above): an execute that returns 0
** has started the run. While the connection is lost, a set (other than a
** save's) waits for the execute that connects again, whose module thread
** applies the sets in their order; a get gives the value before it until
** then, but the work a set asks for (an AWG module's compile or upload, an
** advisor's calculation) reads as asked meanwhile.
**
** Each function returns 0 on success; OX_ERROR_INVALID_ARGUMENT when a
** pointer it needs is null; the failure's code otherwise, its text being the
** handle's last error.
*/

/*
** Makes a module of the type that moduleName names and stores its module
** handle in *module. The names, exact in letter case, with their types:
** "sweep" 0, "zoomFFT" 1, "trigger" and "record" 2 (one type, the
** recorder), "pllAdvisor" 3, "pidAdvisor" 4, "deviceSettings" 5,
** "precompensationAdvisor" 6, "saveEngine" 7, "awgModule" 8,
** "impedanceModule" 9, "multiDeviceSyncModule" 10, "scopeModule" 11,
** "dataAcquisitionModule" 12 and "quantumAnalyzerModule" 13. Each makes a
** working module: it connects a session of its own to the handle's server
** and starts its thread before the call returns.
**
** A new sweeper ("sweep") picks its engine from the device: until its
** parameter "device" is set, every call on it but oxAPIModListNodes() and
** oxAPIModListNodesJSON() fails with OX_ERROR_GENERAL "Device has not been
** set. The parameter 'device' must be set to a device ID in order for the
** sweeper module to work.", parameter sets included, so values set before
** "device" are not kept.
**
** A handle disconnected by oxAPIDisconnect() still makes modules: each
** connects its own session to the server the handle left and works on it,
** though a failure on its thread is then not kept for the handle's calls
** until the handle connects again. A handle that never connected (or whose
** connect failed) gives OX_ERROR_CONNECTION.
**
** An unknown name gives 0x4003 with a last error that ends "Path
** '<name>'."; a module connection that fails gives that failure. Nothing is
** stored on failure.
*/
OXAPI_EXPORT OXResult_enum oxAPIModCreate(OXConnectionHandle handle, uint64_t* module,
                                          const char* moduleName);

/*
** Sets the module parameter at path. The set is queued and applied by the
** module's thread; a failure while it is applied is reported by the next
** set, get, read, execute, subscribe or unsubscribe of that module.
** oxAPIModSetString() takes a text of up to 65536 bytes and refuses a
** longer one with OX_ERROR_INVALID_ARGUMENT, never cutting it (a longer
** sequencer program goes into a file named in "compiler/sourcefile"); the
** Unicode form converts the text to UTF-8 and holds that to the same limit;
** oxAPIModSetByteArray() sets the length bytes as a text, whatever their
** number. A text set on an integer parameter is looked up among the
** keywords of its options. oxAPIModSetVector() takes count elements of
** elementType (OX_VECTOR_ELEMENT_...). Numbers beyond a parameter's range
** are clamped to it. A NaN given to oxAPIModSetDoubleData() passes the range
** and is stored by a double parameter as it is (some modules give it a
** meaning: the PLL advisor's "rate" takes it as 0); a module refuses to
** write a value that is not finite to an instrument: the work that would
** (a sweep, a transfer) fails with a text that says why, before that value
** or one made from it reaches the instrument. An integer parameter refuses
** a NaN in the call itself with OX_ERROR_GENERAL
** "Cannot set a NaN to a Integer (64 bit) module parameter for the node
** /samplecount." and keeps its value.
*/
OXAPI_EXPORT OXResult_enum oxAPIModSetDoubleData(OXConnectionHandle handle, uint64_t module, const char* path,
                                                 double value);
OXAPI_EXPORT OXResult_enum oxAPIModSetIntegerData(OXConnectionHandle handle, uint64_t module,
                                                  const char* path, int64_t value);
OXAPI_EXPORT OXResult_enum oxAPIModSetByteArray(OXConnectionHandle handle, uint64_t module, const char* path,
                                                const uint8_t* bytes, uint32_t length);
OXAPI_EXPORT OXResult_enum oxAPIModSetString(OXConnectionHandle handle, uint64_t module, const char* path,
                                             const char* text);
OXAPI_EXPORT OXResult_enum oxAPIModSetStringUnicode(OXConnectionHandle handle, uint64_t module,
                                                    const char* path, const wchar_t* text);
OXAPI_EXPORT OXResult_enum oxAPIModSetVector(OXConnectionHandle handle, uint64_t module, const char* path,
                                             const void* data, uint32_t elementType, uint32_t count);

/*
** Read one module parameter, after the queued sets of that module are
** applied. oxAPIModGetString() and its Unicode form store the needed length
** in characters, terminator included, in *neededLength and copy the text
** when it fits into bufferSize characters, else return OX_ERROR_LENGTH.
** oxAPIModGetVector() stores the element type in *elementType; when the
** vector's bytes fit into *bufferSize bytes it copies them and stores the
** element count in *count, else it stores the needed byte size in
** *bufferSize, 0 in *count, copies nothing and returns OX_ERROR_LENGTH.
*/
OXAPI_EXPORT OXResult_enum oxAPIModGetInteger(OXConnectionHandle handle, uint64_t module, const char* path,
                                              int64_t* value);
OXAPI_EXPORT OXResult_enum oxAPIModGetDouble(OXConnectionHandle handle, uint64_t module, const char* path,
                                             double* value);
OXAPI_EXPORT OXResult_enum oxAPIModGetString(OXConnectionHandle handle, uint64_t module, const char* path,
                                             char* buffer, uint32_t* neededLength, uint32_t bufferSize);
OXAPI_EXPORT OXResult_enum oxAPIModGetStringUnicode(OXConnectionHandle handle, uint64_t module,
                                                    const char* path, wchar_t* buffer, uint32_t* neededLength,
                                                    uint32_t bufferSize);
OXAPI_EXPORT OXResult_enum oxAPIModGetVector(OXConnectionHandle handle, uint64_t module, const char* path,
                                             void* buffer, uint32_t* bufferSize, uint32_t* elementType,
                                             uint32_t* count);

/*
** List the module's parameters that path names ("*" with flags 1: all of
** them), as paths separated by line feeds or as a JSON object that describes
** each (description, access, unit, type, options). The text is copied into
** buffer, zero-padded; OX_ERROR_LENGTH when it is not shorter than
** bufferSize. docs/modules.md lists every module's parameters with their
** defaults and ranges.
*/
OXAPI_EXPORT OXResult_enum oxAPIModListNodes(OXConnectionHandle handle, uint64_t module, const char* path,
                                             char* buffer, uint32_t bufferSize, uint32_t flags);
OXAPI_EXPORT OXResult_enum oxAPIModListNodesJSON(OXConnectionHandle handle, uint64_t module, const char* path,
                                                 char* buffer, uint32_t bufferSize, uint32_t flags);

/*
** Subscribe the module to, or unsubscribe it from, path: a device node path
** (wildcards allowed; a "." and a signal name may follow the path), which the
** module subscribes on its own connection, or a path of its own parameters,
** which then are (or no longer are) reported by oxAPIModRead() when they
** changed. A device path the server does not have is subscribed without
** complaint (0) and never delivers data; so is a signal name that the data
** acquisition module refuses (it logs why).
*/
OXAPI_EXPORT OXResult_enum oxAPIModSubscribe(OXConnectionHandle handle, uint64_t module, const char* path);
OXAPI_EXPORT OXResult_enum oxAPIModUnSubscribe(OXConnectionHandle handle, uint64_t module, const char* path);

/*
** Start the module's measurement (restarting its thread if it had stopped),
** trigger it, or finish it. oxAPIModExecute() waits up to 5 s for the
** module's thread to take the command and returns what the start failed
** with, a warning code included (a sweep whose device lacks a node it needs
** gives 0x4003 and the node's path). oxAPIModTrigger() fires the software
** trigger of the recorder and the data acquisition module; the other modules
** ignore it. oxAPIModFinished() stores 1 in *finished when the module has
** finished (or was never executed), else 0; oxAPIModProgress() stores its
** progress, 0 to 1.
**
** oxAPIModSave() asks the modules that have "save/" parameters to save the
** results they hold now, and returns at once: it sets the parameter
** "save/filename" to fileName and "save/save" to 1, and the module's save
** thread writes the files into a new folder <save/directory>/<name>_NNN
** (numbered on past the folders of that name already there), in the format
** of "save/fileformat". fileName names that folder and its files, not a
** place: "/" and "\" are removed from it (with "../" and "..\"), so an
** absolute path or one with folders becomes a name inside "save/directory"
** ("/data/run1" writes below <save/directory>/datarun1_000/). "save/save"
** reads 1 until the files are written. Save before reading: oxAPIModRead()
** takes the results out of the module, and a save after it finds nothing
** left. A set of "save/filename" (this call's too) or "save/directory"
** restarts the measurement in progress and keeps the finished results, which
** the save writes and the next read takes; the folder keeps fileName when
** "save/filename" is set again at once. The other modules ignore
** oxAPIModSave() and return 0.
*/
OXAPI_EXPORT OXResult_enum oxAPIModExecute(OXConnectionHandle handle, uint64_t module);
OXAPI_EXPORT OXResult_enum oxAPIModTrigger(OXConnectionHandle handle, uint64_t module);
OXAPI_EXPORT OXResult_enum oxAPIModFinish(OXConnectionHandle handle, uint64_t module);
OXAPI_EXPORT OXResult_enum oxAPIModFinished(OXConnectionHandle handle, uint64_t module, int64_t* finished);
OXAPI_EXPORT OXResult_enum oxAPIModProgress(OXConnectionHandle handle, uint64_t module, double* progress);
OXAPI_EXPORT OXResult_enum oxAPIModSave(OXConnectionHandle handle, uint64_t module, const char* fileName);

/*
** Ends the module: its thread is stopped and joined, and the module and its
** connection are released. The module handle is then unknown. Events of the
** module must not be used afterwards.
*/
OXAPI_EXPORT OXResult_enum oxAPIModClear(OXConnectionHandle handle, uint64_t module);

/*
** Reading results. oxAPIModRead() with an empty path takes the module's
** results and its parameters that changed since the last read (all of them
** on the first read, and on every read of the modules that refresh their
** parameters as they run) into the module's read tree; the results then no
** longer are in the module. With a parameter path it replaces the read tree
** by the parameters the path names: one parameter for a path without "*"
** ("bode"); for a path with "*" every parameter it matches, each "*" one
** path level, with anything below the last (so "save" followed by "/" and
** "*" gives the parameters below "save"). A parameter path that names none
** ("save", a misspelt path) empties the read tree and returns 0; the first
** oxAPIModNextNode() then returns OX_WARNING_NOTFOUND. Each call starts a
** new walk, but for one that fails before it read (it reports a refused
** set): oxAPIModNextNode() then goes on with the nodes of the read before
** that were not walked yet.
**
** oxAPIModNextNode() moves to the next node of the read tree and stores its
** value type (OX_VALUE_TYPE_...) in *valueType and its number of chunks in
** *chunkCount, and copies its path into buffer: at most bufferSize - 1
** characters and a terminator. It returns OX_ERROR_LENGTH when the path was
** cut, and 0x4003 past the last node (or before any read).
**
** oxAPIModGetChunk() fills a module event from chunk index (0 the oldest, up
** to the chunk count less 1) of the node that oxAPIModNextNode() selected.
** *event null makes the library allocate one; an event from an earlier call
** of the same module is reused, or replaced by a larger one whose address is
** stored in *event. These give OX_ERROR_COMMAND and leave *event as it was:
** a chunk index outside the node's chunks, a node without chunks, vector
** data (OX_VALUE_TYPE_VECTOR_DATA and the four TRQ vector kinds, such as the
** quantum-analyzer module's results), a chunk of a wave kind that holds no
** wave (the loop of a running sweep before its first point) and a scope wave
** of an unknown sample format. A sweeper wave of a TRQ or WNB lock-in (point
** layouts 3 and 4) gives OX_ERROR_GENERAL "Unsupported conversion of TRQ
** demodulator data.". Every refused chunk can still be saved.
**
** oxAPIModEventDeallocate() frees an event of the module; an event the
** module does not hold (null, freed, or another module's) gives
** OX_ERROR_GENERAL "Attempt to free untracked memory.".
*/
OXAPI_EXPORT OXResult_enum oxAPIModRead(OXConnectionHandle handle, uint64_t module, const char* path);
OXAPI_EXPORT OXResult_enum oxAPIModNextNode(OXConnectionHandle handle, uint64_t module, char* buffer,
                                            uint32_t bufferSize, uint32_t* valueType, uint64_t* chunkCount);
OXAPI_EXPORT OXResult_enum oxAPIModGetChunk(OXConnectionHandle handle, uint64_t module, uint64_t index,
                                            OXModuleEvent** event);
OXAPI_EXPORT OXResult_enum oxAPIModEventDeallocate(OXConnectionHandle handle, uint64_t module,
                                                   OXModuleEvent* event);

/* ------------------------------------------------------------------------
** Discovery of devices on the local network, and MEM files
**
** The texts that the discovery functions hand out belong to the handle: they
** stay valid until the next oxAPIDiscoveryFind() on the same handle or until
** the handle is destroyed.
*/

/*
** Asks the network for every device that a data server offers and copies
** their ids, separated by line feeds, into buffer (bufferSize bytes). Takes
** about two seconds.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when buffer is null;
** OX_ERROR_CONNECTION for a handle that is not live; OX_ERROR_LENGTH when the
** text is not shorter than bufferSize.
*/
OXAPI_EXPORT OXResult_enum oxAPIDiscoveryFindAll(OXConnectionHandle handle, char* buffer,
                                                 uint32_t bufferSize);

/*
** Resolves a device address (a serial such as "dev1234", or a host and port)
** and stores a pointer to the device id in *deviceId. May ask the network,
** for about two seconds. Invalidates every text that earlier discovery calls
** on this handle handed out.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when handle is not live or address or
** deviceId is null; the failure's code otherwise.
*/
OXAPI_EXPORT OXResult_enum oxAPIDiscoveryFind(OXConnectionHandle handle, const char* address,
                                              const char** deviceId);

/*
** Stores a pointer to a JSON text with every discovery property of a device
** found before (by oxAPIDiscoveryFind() or oxAPIDiscoveryFindAll()) in
** *propsJson.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when handle is not live or deviceId or
** propsJson is null; OX_ERROR_DEVICE_NOT_FOUND for an unknown device id.
*/
OXAPI_EXPORT OXResult_enum oxAPIDiscoveryGet(OXConnectionHandle handle, const char* deviceId,
                                             const char** propsJson);

/*
** Reads one discovery property of a device found before, as an integer into
** *value or as a text whose pointer is stored in *value. The names, in
** lower case:
**   integers: "timestamp", "serverport", "apilevel", "discoverable" and
**     "available" (0 or 1), "statusflags", "minclientrev", "firmwarerev",
**     "minserverrev";
**   texts: "deviceid", "devicetype", "serveraddress", "connected", "owner",
**     "status", "serverversion", and "interfaces" and "options" (one entry
**     per line, separated by line feeds).
** A name asked for in the other kind is not found.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when a pointer is null (and, for the
** text form, when handle is not live); OX_ERROR_CONNECTION when the integer
** form gets a handle that is not live; OX_ERROR_COMMAND when the device has
** no property of that name and kind; OX_ERROR_DEVICE_NOT_FOUND for an unknown
** device id.
*/
OXAPI_EXPORT OXResult_enum oxAPIDiscoveryGetValueI(OXConnectionHandle handle, const char* deviceId,
                                                   const char* propName, int64_t* value);
OXAPI_EXPORT OXResult_enum oxAPIDiscoveryGetValueS(OXConnectionHandle handle, const char* deviceId,
                                                   const char* propName, const char** value);

/*
** Reads the MEM file fileName (hexadecimal data words, "@address" marks and
** comments) into buffer (bufferSize bytes), which is zero-filled first.
** *count, when count is not null, receives the end of the written data.
** Needs no handle.
**
** The file is text: words of hexadecimal digits separated by white space,
** "//" line comments and block comments. A word may have any width up to
** 4095 digits; it is stored byte by byte in the order it is written, most
** significant byte first (a word of an odd digit count starts with a byte of
** its first digit alone), at the current position, which then moves past it.
** "@address" (hexadecimal) sets the position, in bytes from the start of the
** buffer. *count is in bytes: one past the highest byte written, 0 when
** nothing was written.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when buffer or fileName is null;
** OX_ERROR_FILE when the file cannot be read; OX_ERROR_COMMAND on a syntax
** error; OX_ERROR_GENERAL when the data does not fit the buffer.
*/
OXAPI_EXPORT OXResult_enum ReadMEMFile(const char* fileName, uint8_t* buffer, uint32_t bufferSize,
                                       int32_t* count);

/* ------------------------------------------------------------------------
** Sequencer compilation
**
** A sequencer program is compiled for an instrument type, without a handle
** and without any connection, into an ELF image that the instrument's AWG
** core takes. These functions may be called from any thread at any time; a
** result record is used by one thread at a time.
*/

/*
** The result of oxAPICompileSeqC(), 24 bytes. The library owns both buffers:
** oxAPICompileSeqC() replaces them and oxAPIDeallocateCompileResult() frees
** them. After a successful compile elf holds the image (elfSize bytes, a
** multiple of 4) and messages a JSON object of the form
** {"messages":"...","maxelfsize":268435456}: the compiler's warnings and
** notes, one per line, and the largest image in bytes that the instrument
** takes (the library does not compare the image with it). After a failed
** compile elf is null, elfSize 0 and messages a JSON object whose one member
** "messages" holds "Error: " followed by the failure's text.
*/
typedef struct OXCompileResult {
  uint8_t* elf;     /* the image; null when there is none */
  uint32_t elfSize; /* bytes of the image; 0 when there is none */
  char* messages;   /* NUL-terminated JSON text; null before the first compile */
} OXCompileResult;

/*
** Makes an empty result record (both pointers null, size 0) for
** oxAPICompileSeqC(). Returns null when no memory is left.
*/
OXAPI_EXPORT OXCompileResult* oxAPIAllocateCompileResult(void);

/*
** Frees a record made by oxAPIAllocateCompileResult() with the buffers it
** holds. A null record is ignored. The record must not be used again, nor
** freed a second time.
*/
OXAPI_EXPORT void oxAPIDeallocateCompileResult(OXCompileResult* result);

/*
** Compiles the sequencer program source for the instrument type deviceType
** (any letter case) with the options in deviceOptions (option names one per
** line, as the instrument's "features/options" node gives them; null for
** none) for the AWG core awgIndex, and stores the image and the messages in
** *result (see OXCompileResult), replacing and freeing what the record held.
** The record never holds an image together with an error text, or the image
** of one compile with the messages of another. The language, its built-ins
** per instrument and its messages are described in
** docs/sequencer-language.md.
**
** The instrument types, with the cores that awgIndex names (the compiler
** does not check it against the instrument; it uses it to name the core's
** oscillators and channel nodes):
**   "VRX", "VRXLI", "VRXAWG", "VRXIA"  awgIndex 0 or 1
**   "VRXQA"                            0
**   "PXAWG4"                           0 or 1
**   "PXAWG8"                           0 to 3
**   "TRQQA2", "TRQQA4"                 the readout channel, 0 to 1 or 0 to 3
**   "TRQSG4", "TRQSG8"                 the signal channel, 0 to 3 or 0 to 7
**   "TRQQC"                            with "sequencer" "sg": the signal
**                                      channel (0 to 5 with the option
**                                      QC6CH); with "qa": the readout
**                                      channel, 0
** Any other type (the base type "PXAWG" among them) is refused.
**
** keywordArguments is a JSON object text (null reads as "{}"); members other
** than these are ignored, names are case-sensitive:
**   "sequencer"   "qa", "sg" or "auto" (default, any letter case): which
**                 sequencer of an instrument that has both (TRQQC) the
**                 program is for; "auto" is refused for those instruments.
**   "samplerate"  sample rate in Hz, a number written with a fraction or an
**                 exponent (2.4e9, not 2400000000). Needed for the PXAWG
**                 instruments; any other instrument takes only null.
**   "filename"    name recorded in the image; default "output".
**   "wavepath"    folder of the waveform files; default
**                 $HOME/Vantorix/Kelvane/WebServer/awg/waves.
**   "waveforms"   waveform files below "wavepath", separated by ";". When
**                 absent, every waveform file in "wavepath" is loaded.
**
** Returns 0; OX_ERROR_INVALID_ARGUMENT when source, deviceType or result is
** null (the record is then untouched), for keyword arguments that are not a
** JSON object or hold a member of the wrong kind or value, and for an
** instrument type and sequencer that no AWG core serves;
** OX_ERROR_GENERAL when the program or a waveform file does not compile (the
** text then starts "Compilation failed: " followed by the compiler's
** messages), among them a waveform longer than the memory that would play
** it ("Waveform allocation error: Out of memory" for wave memory, refused
** before its samples are made; "waveforms are not fitting into wave memory"
** for played waveforms beyond the cache of a TRQ instrument, and there for
** any waveform beyond the VRX's wave memory, refused before its samples are
** made; docs/sequencer-language.md gives the bounds) and memory that runs
** out while the program is evaluated ("std::bad_alloc" among the messages);
** a failure
** after warnings alone ends with its own text. OX_ERROR_MALLOC when no
** memory is left otherwise ("std::bad_alloc" in the text).
*/
OXAPI_EXPORT OXResult_enum oxAPICompileSeqC(const char* source, const char* deviceType,
                                            const char* deviceOptions, uint32_t awgIndex,
                                            const char* keywordArguments, OXCompileResult* result);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OXAPI_H */
