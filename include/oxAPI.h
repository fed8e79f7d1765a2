/*
** liboxAPI: the C interface of the client library for the instrument data
** server.
**
** Every function returns an OXResult_enum where it can fail. Texts cross the
** interface as NUL-terminated UTF-8. Memory that the library hands out is
** freed only through the matching function of this header.
*/
#ifndef OXAPI_H
#define OXAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OX_BUILDING_LIBRARY)
#  define OXAPI_EXPORT __attribute__((visibility("default")))
#else
#  define OXAPI_EXPORT
#endif

/*
** Result codes.
**
** 0 is success; 0x4000 to 0x4005 are warnings; 0x8000 to 0x8021 are errors
** of the library and the data server; 0x9000 and above are errors that a
** device reports for a request. oxAPIGetError() gives the text and the class
** (success, warning or error) of any code.
*/
typedef int32_t OXResult_enum;
enum {
  OX_SUCCESS = 0x0000,

  OX_WARNING_GENERAL = 0x4000,
  OX_WARNING_UNDERRUN = 0x4001,
  OX_WARNING_OVERFLOW = 0x4002,
  OX_WARNING_NOTFOUND = 0x4003,
  OX_WARNING_NO_ASYNC = 0x4004,
  OX_WARNING_INVALID_KEYWORD = 0x4005,

  OX_ERROR_GENERAL = 0x8000,
  OX_ERROR_USB = 0x8001,
  OX_ERROR_MALLOC = 0x8002,
  OX_ERROR_MUTEX_INIT = 0x8003,
  OX_ERROR_MUTEX_DESTROY = 0x8004,
  OX_ERROR_MUTEX_LOCK = 0x8005,
  OX_ERROR_MUTEX_UNLOCK = 0x8006,
  OX_ERROR_THREAD_START = 0x8007,
  OX_ERROR_THREAD_JOIN = 0x8008,
  OX_ERROR_SOCKET_INIT = 0x8009,
  OX_ERROR_SOCKET_CONNECT = 0x800A,
  OX_ERROR_HOSTNAME = 0x800B,
  OX_ERROR_CONNECTION = 0x800C,
  OX_ERROR_TIMEOUT = 0x800D,
  OX_ERROR_COMMAND = 0x800E,
  OX_ERROR_SERVER_INTERNAL = 0x800F,
  OX_ERROR_LENGTH = 0x8010,
  OX_ERROR_FILE = 0x8011,
  OX_ERROR_DUPLICATE = 0x8012,
  OX_ERROR_READONLY = 0x8013,
  OX_ERROR_DEVICE_NOT_VISIBLE = 0x8014,
  OX_ERROR_DEVICE_IN_USE = 0x8015,
  OX_ERROR_DEVICE_INTERFACE = 0x8016,
  OX_ERROR_DEVICE_CONNECTION_TIMEOUT = 0x8017,
  OX_ERROR_DEVICE_DIFFERENT_INTERFACE = 0x8018,
  OX_ERROR_DEVICE_NEEDS_FW_UPGRADE = 0x8019,
  OX_ERROR_GET_DATA_TYPE = 0x801A,
  OX_ERROR_DEVICE_NOT_FOUND = 0x801B,
  OX_ERROR_NOT_SUPPORTED = 0x801C,
  OX_ERROR_TOO_MANY_SESSIONS = 0x801D,
  OX_ERROR_NOT_SUPPORTED_ON_KT2 = 0x801E,
  OX_ERROR_INVALID_ARGUMENT = 0x801F,
  OX_ERROR_WRITEONLY = 0x8020,
  OX_ERROR_SAMPLE_LOSS = 0x8021,

  OX_ERROR_FW_NO_NACK = 0x9000,
  OX_ERROR_FW_UNKNOWN_APERTURE = 0x9001,
  OX_ERROR_FW_OFFSET_OUT_OF_RANGE = 0x9002,
  OX_ERROR_FW_LENGTH_OUT_OF_RANGE = 0x9003,
  OX_ERROR_FW_READONLY = 0x9004,
  OX_ERROR_FW_CONFIGURATION = 0x9005,
  OX_ERROR_FW_NOT_INDEXED = 0x9006,
  OX_ERROR_FW_HEADER_SIZE = 0x9007,
  OX_ERROR_FW_FRAME_INDEX = 0x9008,
  OX_ERROR_FW_PAYLOAD_LENGTH = 0x9009,
  OX_ERROR_FW_EXTRA_WORDS = 0x900A,
  OX_ERROR_FW_OUT_OF_SEQUENCE = 0x900B,
  OX_ERROR_FW_INDEX_RANGE = 0x900C,
  OX_ERROR_FW_DATA_TYPE = 0x900D,
  OX_ERROR_FW_DATA_LENGTH = 0x900E,
  OX_ERROR_FW_EXTRA_LENGTH = 0x900F,
  OX_ERROR_FW_POSTPONED_TIMEOUT = 0x9010,
  OX_ERROR_FW_NOT_ACTIVE = 0x9011,
  OX_ERROR_FW_BUSY = 0x9012,
  OX_ERROR_FW_UNKNOWN_REASON = 0x9013,
  OX_ERROR_FW_QUEUE_FULL = 0x9014,
  OX_ERROR_FW_DEVICE_BUSY = 0x9015,
  OX_ERROR_FW_NACK_NO_PAYLOAD = 0x9101,
  OX_ERROR_FW_TOO_MANY_PENDING = 0x9102
};

/*
** API levels. A connection speaks the level given to its connect call; the
** levels differ in the value kinds that polled events carry.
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
  OX_VECTOR_ELEMENT_UINT8 = 0,          /* 1 byte */
  OX_VECTOR_ELEMENT_UINT16 = 1,         /* 2 bytes */
  OX_VECTOR_ELEMENT_UINT32 = 2,         /* 4 bytes */
  OX_VECTOR_ELEMENT_UINT64 = 3,         /* 8 bytes */
  OX_VECTOR_ELEMENT_FLOAT = 4,          /* 4 bytes */
  OX_VECTOR_ELEMENT_DOUBLE = 5,         /* 8 bytes */
  OX_VECTOR_ELEMENT_ASCIIZ = 6,         /* 1 byte, text */
  OX_VECTOR_ELEMENT_COMPLEX_FLOAT = 7,  /* 8 bytes */
  OX_VECTOR_ELEMENT_COMPLEX_DOUBLE = 8  /* 16 bytes */
};

/* Size of the value area of an OXEvent in bytes (4 MiB). */
#define OX_EVENT_DATA_SIZE 4194304
/* Size of the path field of an OXEvent, terminating zero included. */
#define OX_EVENT_PATH_SIZE 256

/*
** The poll record: 4,194,576 bytes, allocated with oxAPIAllocateEventEx()
** and filled in place by the poll functions. The event is empty when
** valueType or count is 0. value points at the first byte of data.
*/
typedef struct OXEvent {
  uint32_t valueType;                 /* kind of the values; 0 when empty */
  uint32_t count;                     /* number of values in data */
  uint8_t path[OX_EVENT_PATH_SIZE];   /* node path in upper case, NUL-terminated */
  void* value;                        /* start of the values */
  uint8_t data[OX_EVENT_DATA_SIZE];   /* the values */
} OXEvent;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OXAPI_H */
