#pragma once
// Keeps the PID advisor's device record in step with the selected
// instrument: reads the instrument's device type once, through the module's
// client session, and loads the record of its family (the PLL unit of a KT2
// instrument when the advisor models "pll").

#include "modules/pid-advisor/pid_device_record.hpp"

#include <string>

namespace orvex {
class ClientSession;
}

namespace orvex::pidadvisor {

class PidDeviceResolver {
 public:
  // Reads "/<device>/features/devtype" while no type is known and applies it.
  // Read failures and a type no family knows reach the caller; neither
  // changes the record or the stored type, so the next call reads again.
  PidDeviceRecord& ensureDeviceModel(ClientSession& session, const std::string& device,
                                     const std::string& pidType);

  // Another device, or another unit of the same device ("pid" or "pll"), has
  // another record: the next ensureDeviceModel reads the type anew.
  void forgetDeviceType() { deviceTypeName_.clear(); }

  const std::string& deviceTypeName() const { return deviceTypeName_; }
  bool isKt2Device() const { return isKt2Device_; }
  const PidDeviceRecord& deviceRecord() const { return deviceRecord_; }

 private:
  std::string deviceTypeName_;
  bool isKt2Device_ = false;
  PidDeviceRecord deviceRecord_;
};

}  // namespace orvex::pidadvisor
