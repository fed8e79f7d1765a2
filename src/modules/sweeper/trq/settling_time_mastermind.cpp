/*
 * Recomputes the settling time when the published filters or one of the two settings change, and
 * publishes it through the shared parameters.
 */
#include "modules/sweeper/trq/settling_time_mastermind.hpp"

#include "modules/common/demodulator_filter.hpp"

namespace orvex::detail {

SettlingTimeMastermind::SettlingTimeMastermind(TrqSweeperParameters& parameters) : parameters_(parameters) {
  // The map is read from the parameters, where the setter has already put it.
  propertiesConnection_ =
      parameters_.connectDemodulatorProperties([this](const DemodulatorPropertiesMap&) { update(); });
  parameters_.setSettlingTime(0);
}

void SettlingTimeMastermind::setMinimumSettlingTime(double seconds) {
  minimumSettlingTime_ = seconds;
  update();
}

void SettlingTimeMastermind::setInaccuracy(double inaccuracy) {
  inaccuracy_ = inaccuracy;
  update();
}

// An empty map yields the minimum alone, and starting from 0 keeps a negative minimum from getting
// through. With a factor of 5, time constants of 0.01 s and 0.02 s give 0.05 s and 0.1 s, so a
// minimum of 0.08 s still publishes 0.1 s.
void SettlingTimeMastermind::update() {
  double s = 0;
  for (const auto& entry : parameters_.demodulatorProperties()) {
    const DemodulatorProperties& p = entry.second;
    const double v =
        DemodulatorFilter(static_cast<uint64_t>(p.order)).settlingTimeInTc(inaccuracy_) * p.timeConstant;
    if (v > s) s = v;
  }
  if (minimumSettlingTime_ > s) s = minimumSettlingTime_;
  parameters_.setSettlingTime(s);
}

}  // namespace orvex::detail
