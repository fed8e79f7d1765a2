#pragma once
// The integer and complex containers: their records, default and hole
// records, and how resampling cells form their values. Included by
// OxData.hpp only.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvex {

// Half away from zero, saturating at the ends of the int64 range.
inline int64_t roundHalfAwayToInt64(double value) {
  if (!(value > -9.2233720368547758e18)) return std::isnan(value) ? 0 : std::numeric_limits<int64_t>::min();
  if (!(value < 9.2233720368547758e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::round(value));
}

template <>
struct OxDataTraits<CoreInteger> : StampedRecordTraits<CoreInteger> {
  static constexpr bool alwaysEquisampled = false;
  static double lastDouble(const CoreInteger& r) { return static_cast<double>(r.value); }

  static bool isUntimed(uint32_t valueType) { return valueType == toWord(NodeValueType::IntegerUntimed); }
  static std::size_t elementSize(uint32_t valueType) { return isUntimed(valueType) ? 8 : 16; }
  static CoreInteger fromUntimedEvent(const OXEvent& event, std::size_t index) {
    int64_t value;
    std::memcpy(&value, event.data + index * 8, sizeof value);
    return CoreInteger(value);
  }
  static CoreInteger fromEvent(const OXEvent& event, std::size_t index) {
    return CoreInteger::fromEvent(event, index);
  }

  // Means are kept in double and rounded once, half away from zero.
  struct Mean {
    uint64_t timestamp;
    double value;
  };
  static Mean startMean(const CoreInteger& r) { return Mean{r.timestamp, static_cast<double>(r.value)}; }
  static void addToMean(Mean& mean, double meanWeight, const CoreInteger& r, double weight) {
    mean.value = mean.value * meanWeight + static_cast<double>(r.value) * weight;
  }
  static CoreInteger meanValue(const Mean& mean) {
    CoreInteger r(roundHalfAwayToInt64(mean.value));
    r.timestamp = mean.timestamp;
    return r;
  }
  static void blend(CoreInteger& acc, double accWeight, const CoreInteger& value, double valueWeight) {
    acc.value = roundHalfAwayToInt64(static_cast<double>(acc.value) * accWeight +
                                     static_cast<double>(value.value) * valueWeight);
  }
  // In single precision, the rounded difference added to the earlier value.
  static CoreInteger interpolateLinear(const CoreInteger& prev, const CoreInteger& next, uint64_t at) {
    CoreInteger r = prev;
    r.timestamp = at;
    const auto step = static_cast<int64_t>(next.timestamp - prev.timestamp);
    if (step == 0) return r;
    const float fraction =
        static_cast<float>(static_cast<int64_t>(at - prev.timestamp)) / static_cast<float>(step);
    // A difference beyond the int64 range (values at both ends of it) is
    // taken in double rather than wrapped.
    int64_t difference = 0;
    const float span =
        __builtin_sub_overflow(next.value, prev.value, &difference)
            ? static_cast<float>(static_cast<double>(next.value) - static_cast<double>(prev.value))
            : static_cast<float>(difference);
    const float x = span * fraction;
    const float rounded = x >= 0 ? x + 0.5f : x - 0.5f;
    const float whole = std::trunc(rounded);
    int64_t offset = std::numeric_limits<int64_t>::max();
    if (whole < -9.2233720368547758e18f) {
      offset = std::numeric_limits<int64_t>::min();
    } else if (whole < 9.2233720368547758e18f) {
      offset = static_cast<int64_t>(whole);
    }
    if (__builtin_add_overflow(prev.value, offset, &r.value)) {
      r.value = offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return r;
  }
};

// Complex values are read at their own record size whatever the event's
// value type; interpolation gives the earlier neighbour whole, means are
// formed per part.
template <>
struct OxDataTraits<CoreComplex> : StampedRecordTraits<CoreComplex> {
  static constexpr bool alwaysEquisampled = false;
  static constexpr bool interpolationKeepsPrev = true;
  static double lastDouble(const CoreComplex&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return 24; }
  static CoreComplex fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreComplex fromEvent(const OXEvent& event, std::size_t index) {
    return CoreComplex::fromEvent(event, index);
  }

  static void blend(CoreComplex& acc, double accWeight, const CoreComplex& value, double valueWeight) {
    acc.real = acc.real * accWeight + value.real * valueWeight;
    acc.imag = acc.imag * accWeight + value.imag * valueWeight;
  }
};

extern template class oxData<CoreInteger>;
extern template class oxData<CoreComplex>;

}  // namespace orvex
