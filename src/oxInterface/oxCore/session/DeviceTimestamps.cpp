#include "oxInterface/oxCore/session/DeviceTimestamps.hpp"

#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <chrono>

namespace orvex {

uint64_t DeviceTimestamps::hostMicros() {
  static const auto origin = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin)
          .count());
}

bool DeviceTimestamps::isServerPath(const std::string& path) {
  return boost::algorithm::istarts_with(path, "/ox/");
}

uint64_t& DeviceTimestamps::entry(const std::string& deviceId) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&deviceId](const auto& e) { return e.first == deviceId; });
  if (found != entries_.end()) return found->second;
  entries_.emplace_back(deviceId, 1);
  return entries_.back().second;
}

void DeviceTimestamps::set(const NodePath& path, uint64_t timestamp) {
  const std::string device = extractDeviceId(path.str());
  if (!device.empty()) entry(device) = timestamp;
}

uint64_t DeviceTimestamps::timestampFor(const NodePath& path) {
  if (isServerPath(path.str())) return hostMicros();
  const std::string device = extractDeviceId(path.str());
  return device.empty() ? 1 : entry(device);
}

}  // namespace orvex
