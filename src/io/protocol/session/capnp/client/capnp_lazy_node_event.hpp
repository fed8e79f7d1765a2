#pragma once
// One node value of a kernel's getValues reply, written into a poll event
// only when read, a large vector block by block. All events of one reply
// share the reply through one custody handle; the reply is destroyed on its
// event loop once the last of them has gone, whichever thread drops it. An
// event may be read and dropped on another thread, but by one thread at a time.

#include "io/protocol/session/common/client_connection.hpp"
#include "io/protocol/session/common/stream_value.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "utils/kj/garbage_collector.hpp"

#include <capnp/capability.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvex::capnp_client {

using GetValuesResponse = capnp::Response<orvex_capnp::Session::GetValuesResults>;
using ResponseCustody = std::shared_ptr<kj_asio::CrossThreadUniquePtr<GetValuesResponse>>;

class CapnProtoLazyNodeEvent : public LazyNodeEvent {
 public:
  // `element` is entry `index` of the reply's results, read through the
  // reply's list once for all events: every read of the list would count
  // the whole list against the reply's traversal limit again.
  CapnProtoLazyNodeEvent(ResponseCustody response, uint32_t index, orvex_capnp::Result::Reader element)
      : response_(std::move(response)), index_(index), element_(element) {}

  uint32_t index() const noexcept { return index_; }

  // The value, or its next vector block, into the event. A kernel error in
  // the element is thrown again at every call.
  void fillEvent(OXEvent& event);
  // Whether another fillEvent would deliver more of the value.
  bool hasMore() const noexcept override;

  void fill(OXEvent& event) override { fillEvent(event); }
  bool isEmpty() override { return !hasMore(); }

 private:
  ResponseCustody response_;
  uint32_t index_;
  orvex_capnp::Result::Reader element_;
  std::optional<StreamValueView> view_;
};

}  // namespace orvex::capnp_client
