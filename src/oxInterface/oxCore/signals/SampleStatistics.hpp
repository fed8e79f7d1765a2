#pragma once
// The reduction of the samples of one signal at one sweep point to mean,
// deviation and mean square per measured quantity, one accumulator per kind
// of sample, and the bookkeeping with which the sweeper resumes reading.

#include "oxAPI.h"
#include "utils/numeric/running_statistics.hpp"

#include <cstdint>
#include <functional>
#include <variant>

namespace orvex {

struct CoreDemodSample;
struct CoreAuxInSample;
struct CoreImpedanceSample;
class TrqDemodulatorVectorData;

using PhaseFunction = std::function<double(double)>;

// Removes the jumps of 2 pi between successive angles from atan2.
struct PhaseUnwrapper {
  double previousPhase = 0;
  double phaseOffset = 0;
  double operator()(double x);
};

// A fresh unwrapper, or the identity.
PhaseFunction makePhaseUnwrapper(bool unwrap);

class DemodSampleStatistics {
 public:
  explicit DemodSampleStatistics(bool unwrap) : phase_(makePhaseUnwrapper(unwrap)) {}
  // A sample without x or y is left out.
  void add(const CoreDemodSample& sample);
  uint64_t count() const noexcept { return x.count(); }

  RunningStatistics x, y, frequency, r, theta, auxin0, auxin1;

 private:
  PhaseFunction phase_;
};

class DemodVectorStatistics {
 public:
  explicit DemodVectorStatistics(bool unwrap) : phase_(makePhaseUnwrapper(unwrap)) {}
  // Every sample of the block, scaled by the block's decoded factor.
  void add(const TrqDemodulatorVectorData& vector);
  uint64_t count() const noexcept { return x.count(); }

  RunningStatistics x, y, r, theta;

 private:
  PhaseFunction phase_;
};

class AuxInSampleStatistics {
 public:
  void add(const CoreAuxInSample& sample);
  uint64_t count() const noexcept { return ch0.count(); }

  RunningStatistics ch0;
};

class ImpedanceSampleStatistics {
 public:
  explicit ImpedanceSampleStatistics(bool unwrap) : phase_(makePhaseUnwrapper(unwrap)) {}
  // A sample without realZ or imagZ is left out.
  void add(const CoreImpedanceSample& sample);
  uint64_t count() const noexcept { return realz.count(); }

  RunningStatistics realz, imagz, frequency, absz, phasez, param0, param1, drive, bias;
  uint64_t flags = 0;

 private:
  PhaseFunction phase_;
};

using SampleStatistics = std::variant<RunningStatistics, DemodSampleStatistics, DemodVectorStatistics,
                                      AuxInSampleStatistics, ImpedanceSampleStatistics>;

// The count of whichever accumulator the variant holds.
uint64_t statisticsCount(const SampleStatistics& statistics);

namespace detail {

// Per-signal statistics of the sweeper, with where to resume reading; in
// the sweeper's namespace, beside the classes derived from it.
class EventStatistics {
 public:
  EventStatistics(bool modeFlag, uint64_t nodeIndex, uint64_t signalIndex, bool unwrapPhase)
      : modeFlag_(modeFlag), unwrapPhase_(unwrapPhase), nodeIndex_(nodeIndex), signalIndex_(signalIndex) {}
  virtual ~EventStatistics() = default;

  // Puts a fresh accumulator of the instance's kind in place.
  virtual void reset() {}
  // Takes the values of `event` from readPosition() on that are later than
  // `fromTimestamp` into the accumulator; true once the accumulator held
  // `maxCount` samples before an unread value (which stays unread, at
  // readPosition()). Kinds of data that are not averaged take nothing.
  virtual bool update(const OXEvent& /*event*/, uint64_t /*fromTimestamp*/, uint64_t /*maxCount*/) {
    return false;
  }

  uint64_t count() const { return statisticsCount(statistics_); }
  SampleStatistics& statistics() noexcept { return statistics_; }
  const SampleStatistics& statistics() const noexcept { return statistics_; }
  bool unwrapPhase() const noexcept { return unwrapPhase_; }
  bool modeFlag() const noexcept { return modeFlag_; }
  void setModeFlag(bool flag) noexcept { modeFlag_ = flag; }
  uint64_t nodeIndex() const noexcept { return nodeIndex_; }
  uint64_t signalIndex() const noexcept { return signalIndex_; }
  uint64_t lastTimestamp() const noexcept { return lastTimestamp_; }
  void setLastTimestamp(uint64_t timestamp) noexcept { lastTimestamp_ = timestamp; }
  uint64_t pointIndex() const noexcept { return pointIndex_; }
  void setPointIndex(uint64_t index) noexcept { pointIndex_ = index; }
  uint64_t readPosition() const noexcept { return readPosition_; }
  void setReadPosition(uint64_t position) noexcept { readPosition_ = position; }

 private:
  SampleStatistics statistics_;
  uint64_t lastTimestamp_ = 0;
  bool modeFlag_;
  bool unwrapPhase_;
  uint64_t nodeIndex_;
  uint64_t signalIndex_;
  uint64_t pointIndex_ = 0;
  uint64_t readPosition_ = 0;
};

}  // namespace detail
}  // namespace orvex
