#pragma once
// The type of an instrument as its data server reports it, read on demand.

#include "device/types/device_type.hpp"

#include <string>
#include <variant>

namespace orvex {

class ClientSession;

// Reads "/<serial>/features/devtype" and "/<serial>/features/options" through
// the session and builds the device type. Types and options this library does
// not know are logged and represented, never refused; read failures propagate.
// An empty serial gives the type "none" without asking the server.
DeviceType queryDeviceType(ClientSession& session, const std::string& serial);

// A device type that is asked for on first use and kept from then on, so that
// objects depending on it can be built before any request to the server.
class LazyDeviceType {
 public:
  explicit LazyDeviceType(DeviceType type) : state_(std::move(type)) {}
  // The session is not owned and must outlive the first get().
  LazyDeviceType(ClientSession& session, std::string serial) : state_(Pending{&session, std::move(serial)}) {}

  // Queries once; a failed query leaves the value pending for the next call.
  const DeviceType& get();
  // The type if a query has given it, without asking; null otherwise.
  const DeviceType* known() const noexcept { return std::get_if<DeviceType>(&state_); }

 private:
  struct Pending {
    ClientSession* session;
    std::string serial;
  };
  std::variant<Pending, DeviceType> state_;
};

}  // namespace orvex
