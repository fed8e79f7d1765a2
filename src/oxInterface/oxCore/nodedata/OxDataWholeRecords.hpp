#pragma once
// What the containers of whole records share: records that are never built
// from single event elements, never averaged and never interpolated
// (vectors, module waves). A resampling grid receives such a record as it is,
// with its own timestamp, and averaging leaves the cell as it is.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace orvex {

// The traits of a record type whose timestamp lies behind accessors. The
// event readers only exist for the template's sample road, which these
// containers never take.
template <class T>
struct WholeRecordTraits {
  static constexpr bool alwaysEquisampled = false;
  static constexpr bool placesWholeRecords = true;
  static T defaultValue() { return T(); }
  static T holeSample(uint64_t timestamp) {
    T r;
    OxDataTraits<T>::setTimestamp(r, timestamp);
    return r;
  }
  static uint64_t timestamp(const T& r) { return r.timestamp(); }
  static void setTimestamp(T& r, uint64_t timestamp) { r.setTimestamp(timestamp); }
  static double lastDouble(const T&) { return std::numeric_limits<double>::quiet_NaN(); }
  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return OX_EVENT_DATA_SIZE; }
  static T fromEvent(const OXEvent&, std::size_t) { return T(); }
  static T fromUntimedEvent(const OXEvent&, std::size_t) { return T(); }
  static void blend(T&, double, const T&, double) {}
  static T interpolateLinear(const T& prev, const T&, uint64_t) { return prev; }
};

// The members in which a container of whole records differs from the
// template: appending has its own road and no equisampled one.
#define OX_WHOLE_RECORD_NODE_MEMBERS(T)                        \
  template <>                                                  \
  void oxData<T>::appendData(const OXEvent& event);            \
  template <>                                                  \
  void oxData<T>::appendDataEquisampled(const OXEvent& event); \
  extern template class oxData<T>;

}  // namespace orvex
