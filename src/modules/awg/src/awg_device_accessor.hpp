#pragma once
// The holder through which the AWG module makes and reaches the device object
// of its current device and sequencer type. When there is none, asking for
// it explains why.

#include "modules/awg/src/awg_device.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvex::awgmodule {

class AwgDeviceAccessor {
 public:
  // Replaces the device object: none for an empty device or a type without
  // AWG; otherwise the one of the instrument's kind. Read failures propagate
  // and leave no device object. The session must outlive the accessor.
  void makeAwgDevice(ClientSession& session, const std::string& device, uint32_t sequencerType);

  bool hasValue() const noexcept { return awgDevice_ != nullptr; }
  // Throws, as handleNoValue, when there is no device object.
  AwgDevice& get();
  // Returns when there is a device object, else throws the reason.
  void handleNoValue() const;

  // {instrument type code, compiler device type} of the last type query;
  // an empty device asks nothing and keeps it.
  const std::optional<std::pair<DeviceTypeCode, uint32_t>>& typeInfo() const noexcept { return typeInfo_; }

 private:
  ClientSession* session_ = nullptr;
  std::string device_;
  uint32_t sequencerType_ = 0;
  std::optional<std::pair<DeviceTypeCode, uint32_t>> typeInfo_;
  std::unique_ptr<AwgDevice> awgDevice_;
};

}  // namespace orvex::awgmodule
