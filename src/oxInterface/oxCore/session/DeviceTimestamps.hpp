#pragma once
// The last device timestamp seen per device, for nodes whose values carry no
// device time of their own; "/ox/" nodes take the host's clock instead.

#include "api/common/node_path.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class DeviceTimestamps {
 public:
  // Records `timestamp` for the path's device; paths without one are ignored.
  void set(const NodePath& path, uint64_t timestamp);
  // The host clock for "/ox/" paths, 1 for paths without a device, else the
  // device's timestamp (1 for a device seen first now).
  uint64_t timestampFor(const NodePath& path);
  // The entry of a device id, made with timestamp 1 when absent.
  uint64_t& entry(const std::string& deviceId);
  void clear() noexcept { entries_.clear(); }

  // Microseconds of the steady clock since the first call in the process.
  static uint64_t hostMicros();
  // Whether a path starts with "/ox/" in any letter case.
  static bool isServerPath(const std::string& path);

 private:
  // One entry per device, searched front to back: sessions see few devices.
  std::vector<std::pair<std::string, uint64_t>> entries_;
};

}  // namespace orvex
