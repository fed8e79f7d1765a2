#pragma once
// Poll events for node tests, built on the heap (an event holds 4 MiB).

#include "api/common/event_record.hpp"
#include "oxAPI.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex::testing {

inline std::unique_ptr<OXEvent> makeEvent(uint32_t valueType, uint32_t count,
                                          const std::vector<uint8_t>& bytes,
                                          const std::string& path = "/DEV1/DEMODS/0/SAMPLE") {
  auto event = std::make_unique<OXEvent>();
  event->valueType = valueType;
  event->count = count;
  std::memset(event->path, 0, sizeof event->path);
  std::memcpy(event->path, path.data(), path.size());
  if (!bytes.empty()) std::memcpy(event->data, bytes.data(), bytes.size());
  return event;
}

// Value type 32 elements: timestamps with values.
inline std::unique_ptr<OXEvent> doubleEvent(const std::vector<std::pair<uint64_t, double>>& samples,
                                            const std::string& path = "/DEV1/DEMODS/0/SAMPLE") {
  std::vector<uint8_t> bytes(samples.size() * 16);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::memcpy(bytes.data() + 16 * i, &samples[i].first, 8);
    std::memcpy(bytes.data() + 16 * i + 8, &samples[i].second, 8);
  }
  return makeEvent(OX_VALUE_TYPE_DOUBLE, static_cast<uint32_t>(samples.size()), bytes, path);
}

// Value type 32 elements at the given timestamps, each valued as its timestamp.
inline std::unique_ptr<OXEvent> stampedEvent(const std::vector<uint64_t>& timestamps,
                                             const std::string& path = "/DEV1/DEMODS/0/SAMPLE") {
  std::vector<std::pair<uint64_t, double>> samples;
  for (uint64_t t : timestamps) samples.emplace_back(t, static_cast<double>(t));
  return doubleEvent(samples, path);
}

}  // namespace orvex::testing
