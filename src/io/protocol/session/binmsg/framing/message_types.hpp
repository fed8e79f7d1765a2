#pragma once
// Message types of the binary-message protocol. Client and server share the
// numbering; it must not change.

#include <cstdint>

namespace orvex::binmsg {

enum class MessageType : uint16_t {
  helloAccept = 1,
  listNodes = 2,
  nodeList = 3,
  getValue = 4,
  getValueAsPollData = 5,
  commandStatus = 6,
  setInteger = 7,
  setDouble = 8,
  setBytes = 9,
  setStatus = 10,
  subscribe = 11,
  subscribeAck = 12,
  unsubscribe = 13,
  unsubscribeAck = 14,
  nodeValue = 15,
  error = 16,
  updateDevices = 17,
  updateDevicesAck = 18,
  syncSetInteger = 19,
  syncSetDouble = 20,
  syncSetBytes = 21,
  connectDevice = 22,
  connectDeviceAck = 23,
  disconnectDevice = 24,
  disconnectDeviceAck = 25,
  sync = 26,
  syncAck = 27,
  asyncSubscribe = 28,
  asyncUnsubscribe = 29,
  asyncGetValueAsPollData = 30,
  vectorChunk = 31,
  vectorChunkAck = 32,
  listNodesJson = 35,
  nodeListJson = 36,
  getNodes = 37,
  getNodesHeader = 38,
  getNodesEnd = 39,
  cancelGetNodes = 40,
  setComplex = 48,
  syncSetComplex = 49,
  transactionMark = 50,
  transactionAck = 51,
  beginTransaction = 52,
  endTransaction = 53,
};

constexpr uint16_t toWire(MessageType type) noexcept { return static_cast<uint16_t>(type); }

}  // namespace orvex::binmsg
