#pragma once
// The customisation points of the scalar double container. A record type
// gets a container by specialising OxDataTraits the same way: how its event
// elements are read (and which value types come without timestamps), its
// default and hole records, its last double value, and how resampling cells
// average and interpolate it.

#include "oxAPI.h"
#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/CoreSamples.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvex {

template <class T>
struct OxDataTraits;

template <>
struct OxDataTraits<CoreDouble> {
  static CoreDouble defaultValue() { return CoreDouble(); }
  // Stands in for a lost sample.
  static CoreDouble holeSample(uint64_t timestamp) { return CoreDouble(timestamp, sample_detail::nan); }
  static uint64_t timestamp(const CoreDouble& r) { return r.timestamp; }
  static void setTimestamp(CoreDouble& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreDouble& r) { return r.value; }

  static bool isUntimed(uint32_t valueType) { return valueType == toWord(NodeValueType::DoubleUntimed); }
  static std::size_t elementSize(uint32_t valueType) { return isUntimed(valueType) ? 8 : 16; }
  static CoreDouble fromUntimedEvent(const OXEvent& event, std::size_t index) {
    double value;
    std::memcpy(&value, event.data + index * 8, sizeof value);
    return CoreDouble(value);
  }
  static CoreDouble fromEvent(const OXEvent& event, std::size_t index) { return CoreDouble::fromEvent(event, index); }

  // acc = value x valueWeight + acc x accWeight; the timestamp stays.
  static void blend(CoreDouble& acc, double accWeight, const CoreDouble& value, double valueWeight) {
    acc.value = value.value * valueWeight + acc.value * accWeight;
  }
  static CoreDouble interpolateLinear(const CoreDouble& prev, const CoreDouble& next, uint64_t at) {
    const uint64_t step = next.timestamp - prev.timestamp;
    if (step == 0) return CoreDouble(at, prev.value);
    return CoreDouble(at, prev.value + (next.value - prev.value) * static_cast<double>(at - prev.timestamp) /
                                           static_cast<double>(step));
  }
};

}  // namespace orvex
