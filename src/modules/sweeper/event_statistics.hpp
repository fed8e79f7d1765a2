#pragma once
// The sweeper's statistics of one subscribed node: one class per kind of
// sample, each reading the values of polled events in place into the
// accumulator of its kind until a grid point has its samples.

#include "api/common/node_path.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/signals/SampleStatistics.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace orvex {

// The statistics of one node path for one grid point.
using NodeStatistics = SampleStatistics;
// What the data path of a sweep hands on for one path and one grid point.
using PathStatistics = std::pair<NodePath, NodeStatistics>;

namespace detail {

// T names the kind of sample (double, long long, CoreDemodSample, ...). Six
// kinds average their values: double, long long, CoreCounterSample,
// CoreDemodSample, CoreAuxInSample and CoreImpedanceSample; the others keep
// an empty RunningStatistics and never complete a point.
template <class T>
class BasicEventStatistics : public EventStatistics {
 public:
  BasicEventStatistics(bool hasTimestamps, uint64_t nodeIndex, uint64_t signalIndex, bool unwrapPhase)
      : EventStatistics(hasTimestamps, nodeIndex, signalIndex, unwrapPhase) {}

  bool hasTimestamps() const noexcept { return modeFlag(); }

  void reset() override;
  // Refuses, before reading anything, an event whose count of values does
  // not fit its value area (OXAPIException naming the path). Throws
  // std::bad_variant_access when the accumulator is not of this kind.
  bool update(const OXEvent& event, uint64_t fromTimestamp, uint64_t maxCount) override;
};

// The statistics for the polled values of `valueType`, reset: with API
// level 6 or more a time-stamped byte array is a CoreString, below it a
// std::string. Node and signal index and phase unwrapping apply to
// demodulator (3) and impedance (68) samples only. A value type that is not
// sampled this way raises OXAPIException "Unknown event type.".
std::shared_ptr<EventStatistics> makeEventStatistics(uint32_t valueType, uint32_t apiLevel,
                                                     uint64_t nodeIndex, uint64_t signalIndex,
                                                     bool unwrapPhase);

}  // namespace detail
}  // namespace orvex
