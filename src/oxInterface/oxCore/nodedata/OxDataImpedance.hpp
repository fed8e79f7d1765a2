#pragma once
// The container of impedance samples. The stream comes at a fixed rate, so
// every append takes the sample-loss road; a lost sample is filled with the
// default record (NaN in every measured quantity). Resampling treats each of
// the eight measured quantities as a plain number (phase included, without
// unwrapping), while the flags and trigger words travel with the sample that
// supplies the values.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/signals/WireRecord.hpp"

namespace orvex {

constexpr std::size_t impedanceSampleElementSize = 80;

template <>
struct OxDataTraits<CoreImpedanceSample> {
  static constexpr bool alwaysEquisampled = true;
  static CoreImpedanceSample defaultValue() { return CoreImpedanceSample(); }
  static CoreImpedanceSample holeSample(uint64_t timestamp) {
    CoreImpedanceSample r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreImpedanceSample& r) { return r.timestamp; }
  static void setTimestamp(CoreImpedanceSample& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreImpedanceSample&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return impedanceSampleElementSize; }
  static CoreImpedanceSample fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreImpedanceSample fromEvent(const OXEvent& event, std::size_t index) {
    return wireRecord<CoreImpedanceSample>(event, index, impedanceSampleElementSize);
  }

  template <class F>
  static void eachDouble(CoreImpedanceSample& a, const CoreImpedanceSample& b, F f) {
    f(a.realZ, b.realZ);
    f(a.imagZ, b.imagZ);
    f(a.frequency, b.frequency);
    f(a.phase, b.phase);
    f(a.param0, b.param0);
    f(a.param1, b.param1);
    f(a.drive, b.drive);
    f(a.bias, b.bias);
  }
  static void blend(CoreImpedanceSample& acc, double accWeight, const CoreImpedanceSample& value,
                    double valueWeight) {
    eachDouble(acc, value, [&](double& a, double b) { a = a * accWeight + b * valueWeight; });
  }
  static CoreImpedanceSample interpolateLinear(const CoreImpedanceSample& prev,
                                               const CoreImpedanceSample& next, uint64_t at) {
    CoreImpedanceSample r = prev;
    r.timestamp = at;
    eachDouble(r, next,
               [&](double& a, double b) { a = interpolateField(a, b, prev.timestamp, next.timestamp, at); });
    return r;
  }
};

OX_DECLARE_WIRE_RECORD_APPEND(CoreImpedanceSample);

extern template class oxData<CoreImpedanceSample>;

}  // namespace orvex
