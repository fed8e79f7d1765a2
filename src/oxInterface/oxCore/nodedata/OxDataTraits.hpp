#pragma once
// The customisation points of the scalar double container. A record type
// gets a container by specialising OxDataTraits the same way: how its event
// elements are read (and which value types come without timestamps), its
// default and hole records, its last double value, and how resampling cells
// average and interpolate it.

#include "api/common/node_value_type.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvex {

template <class T>
struct OxDataTraits;

// The linear interpolation of one field at `at` between two records, by
// signed tick counts; the earlier value when both are at the same time.
inline double interpolateField(double prevValue, double nextValue, uint64_t prev, uint64_t next,
                               uint64_t at) {
  const auto step = static_cast<int64_t>(next - prev);
  if (step == 0) return prevValue;
  return prevValue + (nextValue - prevValue) * static_cast<double>(static_cast<int64_t>(at - prev)) /
                         static_cast<double>(step);
}

// Optional customisation points, detected so that a record type states only
// what it changes:
// - `placesWholeRecords` (true): records that cannot be merged or interpolated. A
//   grid cell takes the last record at or before its time whole, with that
//   record's own timestamp (dense columns too), and averaging leaves the cell
//   as it is while its count still rises.
// - `interpolationKeepsPrev` (true): interpolation gives the earlier
//   neighbour whole, with its own timestamp; means are formed as usual.
// - `Mean` with `startMean`, `addToMean` and `meanValue`: the running mean of
//   a dense column is kept in this type (e.g. an integer mean in double, so
//   that it is rounded once).
namespace oxdata_detail {
template <class Tr, class = void>
struct PlacesWholeRecords : std::false_type {};
template <class Tr>
struct PlacesWholeRecords<Tr, std::void_t<decltype(Tr::placesWholeRecords)>>
    : std::bool_constant<Tr::placesWholeRecords> {};

template <class Tr, class = void>
struct InterpolationKeepsPrev : std::false_type {};
template <class Tr>
struct InterpolationKeepsPrev<Tr, std::void_t<decltype(Tr::interpolationKeepsPrev)>>
    : std::bool_constant<Tr::interpolationKeepsPrev> {};

template <class Tr, class T, class = void>
struct MeanOf {
  using type = T;
  static type start(const T& r) { return r; }
  static void add(type& mean, double meanWeight, const T& r, double weight) {
    Tr::blend(mean, meanWeight, r, weight);
  }
  static T value(const type& mean) { return mean; }
};
template <class Tr, class T>
struct MeanOf<Tr, T, std::void_t<typename Tr::Mean>> {
  using type = typename Tr::Mean;
  static type start(const T& r) { return Tr::startMean(r); }
  static void add(type& mean, double meanWeight, const T& r, double weight) {
    Tr::addToMean(mean, meanWeight, r, weight);
  }
  static T value(const type& mean) { return Tr::meanValue(mean); }
};
}  // namespace oxdata_detail

// The members every record with a public `timestamp` field shares: its
// default record, a hole stamped with the missing time, and the stamp.
template <class T>
struct StampedRecordTraits {
  static T defaultValue() { return T(); }
  static T holeSample(uint64_t timestamp) {
    T r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const T& r) { return r.timestamp; }
  static void setTimestamp(T& r, uint64_t timestamp) { r.timestamp = timestamp; }
};

template <>
struct OxDataTraits<CoreDouble> {
  static constexpr bool alwaysEquisampled = false;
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
  static CoreDouble fromEvent(const OXEvent& event, std::size_t index) {
    CoreDouble r;
    std::memcpy(&r.timestamp, event.data + index * 16, 8);
    std::memcpy(&r.value, event.data + index * 16 + 8, 8);
    return r;
  }

  // acc = acc x accWeight + value x valueWeight; the timestamp stays.
  static void blend(CoreDouble& acc, double accWeight, const CoreDouble& value, double valueWeight) {
    acc.value = acc.value * accWeight + value.value * valueWeight;
  }
  static CoreDouble interpolateLinear(const CoreDouble& prev, const CoreDouble& next, uint64_t at) {
    return CoreDouble(at, interpolateField(prev.value, next.value, prev.timestamp, next.timestamp, at));
  }
};

// Demodulator samples always take the sample-loss road; their six doubles
// are averaged and interpolated field by field, while the DIO and trigger
// words always come whole from one record.
template <>
struct OxDataTraits<CoreDemodSample> : StampedRecordTraits<CoreDemodSample> {
  static constexpr bool alwaysEquisampled = true;
  static double lastDouble(const CoreDemodSample&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return demodSampleElementSize; }
  static CoreDemodSample fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreDemodSample fromEvent(const OXEvent& event, std::size_t index) {
    return CoreDemodSample::fromEvent(event, index);
  }

  template <class F>
  static void eachDouble(CoreDemodSample& a, const CoreDemodSample& b, F f) {
    f(a.x, b.x);
    f(a.y, b.y);
    f(a.frequency, b.frequency);
    f(a.phase, b.phase);
    f(a.auxIn0, b.auxIn0);
    f(a.auxIn1, b.auxIn1);
  }
  static void blend(CoreDemodSample& acc, double accWeight, const CoreDemodSample& value,
                    double valueWeight) {
    eachDouble(acc, value, [&](double& a, double b) { a = a * accWeight + b * valueWeight; });
  }
  static CoreDemodSample interpolateLinear(const CoreDemodSample& prev, const CoreDemodSample& next,
                                           uint64_t at) {
    CoreDemodSample r = prev;
    r.timestamp = at;
    eachDouble(r, next,
               [&](double& a, double b) { a = interpolateField(a, b, prev.timestamp, next.timestamp, at); });
    return r;
  }
};

}  // namespace orvex
