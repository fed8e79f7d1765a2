#pragma once
// The wait after a TRQ sweep sets a grid point before its data count: the
// longest of the user's minimum and the settling time of every taking part
// demodulator's filter for the requested inaccuracy.

#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

namespace orvex::detail {

class SettlingTimeMastermind {
 public:
  // Publishes 0 until the demodulator properties or a setting change.
  explicit SettlingTimeMastermind(TrqSweeperParameters& parameters);
  SettlingTimeMastermind(const SettlingTimeMastermind&) = delete;
  SettlingTimeMastermind& operator=(const SettlingTimeMastermind&) = delete;

  // Both take effect at once.
  void setMinimumSettlingTime(double seconds);
  void setInaccuracy(double inaccuracy);

 private:
  void update();

  TrqSweeperParameters& parameters_;
  double minimumSettlingTime_ = 0;
  double inaccuracy_ = 0.01;
  boost::signals2::scoped_connection propertiesConnection_;
};

}  // namespace orvex::detail
