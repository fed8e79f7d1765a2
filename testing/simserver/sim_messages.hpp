#pragma once
// The numbers the simulated data server speaks: message types, value types
// and error codes, written down once for the server and its stream peers.
// They are the server's own, independent of the library's tables, so that a
// slip on one side shows in the tests.

#include <cstdint>

namespace orvex::simserver {

// Message types the simulated server understands and answers with.
enum : uint16_t {
  kHelloAccept = 1,
  kListNodes = 2,
  kNodeList = 3,
  kGetValue = 4,
  kGetAsPoll = 5,
  kStatus = 6,
  kSetInteger = 7,
  kSetDouble = 8,
  kSetBytes = 9,
  kSetStatus = 10,
  kSubscribe = 11,
  kSubscribeAck = 12,
  kUnsubscribe = 13,
  kUnsubscribeAck = 14,
  kValue = 15,
  kError = 16,
  kUpdateDevices = 17,
  kUpdateDevicesAck = 18,
  kSyncSetInteger = 19,
  kSyncSetDouble = 20,
  kSyncSetBytes = 21,
  kConnectDevice = 22,
  kConnectDeviceAck = 23,
  kDisconnectDevice = 24,
  kDisconnectDeviceAck = 25,
  kSync = 26,
  kSyncAck = 27,
  kAsyncSubscribe = 28,
  kAsyncUnsubscribe = 29,
  kAsyncGetAsPoll = 30,
  kVectorChunk = 31,
  kVectorChunkAck = 32,
  kListJson = 35,
  kJsonList = 36,
  kGetNodes = 37,
  kGetNodesHeader = 38,
  kGetNodesEnd = 39,
  kCancelGetNodes = 40,
  kSetComplex = 48,
  kSyncSetComplex = 49,
  kTransactionMark = 50,
  kTransactionAck = 51,
  kBeginTransaction = 52,
  kEndTransaction = 53,
};

// Value types of node-value messages.
enum : uint16_t {
  kVtDouble = 1,
  kVtInteger = 2,
  kVtBytes = 7,
  kVtDoubleTs = 32,
  kVtIntegerTs = 33,
  kVtComplex = 34,
  kVtBytesTs = 38,
  kVtAsyncReply = 50,
  kVtVector = 67,
  kVtDemod = 3,
  kVtAuxIn = 5,
  kVtDio = 6,
  kVtScope = 35,
  kVtPwa = 8,
  kVtTrigger = 47,
  kVtTrqWaveform = 69,
  kVtTrqLogger = 70,
  kVtTrqScope = 71,
  kVtTrqDemod = 72,
};

// Value types of the impedance, counter and tree-change streams.
enum : uint16_t { kVtCounter = 46, kVtTreeChange = 48, kVtImpedance = 68 };

// Error codes the simulated server answers with.
enum : uint16_t {
  kErrNotFound = 0x4003,
  kErrCommand = 0x800E,
  kErrReadOnly = 0x8013,
  kErrDeviceNotFound = 0x801B,
  kErrNotSupported = 0x801C,
};

}  // namespace orvex::simserver
