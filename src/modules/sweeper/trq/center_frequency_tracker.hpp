#pragma once
// The synthesizer centre frequency in force at each grid point of a TRQ
// sweep, as the grid point settings set it; no device access.

#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

namespace orvex::detail {

class CenterFrequencyTracker {
 public:
  CenterFrequencyTracker(const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters);
  CenterFrequencyTracker(const CenterFrequencyTracker&) = delete;
  CenterFrequencyTracker& operator=(const CenterFrequencyTracker&) = delete;

  // NaN until a sweep sets one; carried over from point to point and from
  // sweep to sweep.
  double centerFrequency() const noexcept { return centerFrequency_; }

 private:
  void onGridPoint(uint64_t index);

  const ConstTrqSweeperParameters& constParameters_;
  double centerFrequency_;
  boost::signals2::scoped_connection gridPointConnection_;
};

}  // namespace orvex::detail
