#pragma once
// One node value of a multi-node read. It keeps its own copy of the value
// message's payload, so it stays valid after the connection has moved on,
// disconnected or been destroyed.

#include "io/protocol/session/common/client_connection.hpp"

#include <cstdint>
#include <vector>

namespace orvex::binmsg {

class BinmsgLazyNodeEvent : public LazyNodeEvent {
 public:
  // `payload` is the whole payload of a node-value message (type 15).
  explicit BinmsgLazyNodeEvent(std::vector<uint8_t> payload) : payload_(std::move(payload)) {}

  void fill(OXEvent& event) override;
  bool isEmpty() override { return false; }

 private:
  std::vector<uint8_t> payload_;
};

}  // namespace orvex::binmsg
