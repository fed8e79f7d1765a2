/*
 * Swaps the pending session and serial for the queried type on first access, so later calls only
 * read it.
 */
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"

#include <utility>

namespace orvex {

const DeviceType& LazyDeviceType::get() {
  if (auto* pending = std::get_if<Pending>(&state_)) {
    DeviceType type = queryDeviceType(*pending->session, pending->serial);
    state_ = std::move(type);
  }
  return std::get<DeviceType>(state_);
}

}  // namespace orvex
