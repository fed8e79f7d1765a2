#include "io/protocol/session/capnp/client/capnp_lazy_node_event.hpp"

#include "io/protocol/session/capnp/client/server_value_conversion.hpp"

namespace orvex::capnp_client {

void CapnProtoLazyNodeEvent::fillEvent(OXEvent& event) {
  doVisit(element_, [this, &event](auto alternative) {
    if constexpr (std::is_same_v<decltype(alternative), orvex_capnp::Error::Reader>) {
      rethrowServerError(alternative);
    } else {
      if (!view_) view_.emplace(alternative);
      fillEventFromValue(*view_, event);
    }
  });
}

bool CapnProtoLazyNodeEvent::hasMore() const noexcept {
  if (!view_) return true;
  try {
    return !view_->payloadFits();
  } catch (...) {
    // An unknown kind of value cannot be delivered at all.
    return false;
  }
}

}  // namespace orvex::capnp_client
