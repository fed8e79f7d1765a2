/*
 * Holds the bandwidth settings and the set of subscribed demodulators, and passes changes on to
 * the mode object in force. Setters and subscription calls update this state first and notify
 * second, because the modes read it through references. Grid point changes reach the mode through
 * the signal connection made in the constructor.
 */
#include "modules/sweeper/trq/demodulators_mastermind.hpp"

#include "modules/sweeper/trq/demodulator_modes.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex::detail {

DemodulatorsMastermind::DemodulatorsMastermind(ClientSession& session,
                                               const ConstTrqSweeperParameters& constParameters,
                                               TrqSweeperParameters& parameters)
    : session_(session), constParameters_(constParameters), parameters_(parameters) {
  // The index that comes with the signal is not needed: the modes read it
  // from the parameters.
  gridPointConnection_ = parameters_.connectGridPointIndex([this](uint64_t) { mode_->onGridPoint(); });
  // The slot connected above dereferences mode_, so a mode must be in place before the grid point
  // index next changes.
  setMode(2);
  parameters_.setDemodulatorProperties({});
}

// Members are destroyed in reverse order of declaration, so the grid point connection is cut
// before the mode that its slot calls goes away.
DemodulatorsMastermind::~DemodulatorsMastermind() = default;

// Switching to manual publishes nothing by itself; the previous map stays in force until the index
// is set to 0.
void DemodulatorsMastermind::setMode(uint64_t mode) {
  const DemodulatorControlContext context{session_, constParameters_, parameters_, settings_, demodulators_};
  std::unique_ptr<Impl> next;
  switch (mode) {
    case 0:
      next = makeManualMode(context);
      break;
    case 1:
      next = makeFixedMode(context);
      break;
    case 2:
      next = makeAutoMode(context);
      break;
    default:
      OX_THROW(OXException("Unsupported bandwidth mode."));
  }
  // The old mode is given up only here, after every step that can throw.
  mode_ = std::move(next);
}

bool DemodulatorsMastermind::setBandwidth(double bandwidth) {
  settings_.bandwidth = bandwidth;
  return mode_->onBandwidthChanged();
}

bool DemodulatorsMastermind::setOrder(int64_t order) {
  settings_.order = order;
  return mode_->onOrderChanged();
}

bool DemodulatorsMastermind::setOmegaSuppression(double decibels) {
  settings_.omegaSuppression = decibels;
  return mode_->onOmegaSuppressionChanged();
}

bool DemodulatorsMastermind::setBandwidthOverlap(bool overlap) {
  settings_.bandwidthOverlap = overlap;
  return mode_->onBandwidthOverlapChanged();
}

bool DemodulatorsMastermind::setMaxBandwidth(double bandwidth) {
  settings_.maxBandwidth = bandwidth;
  return mode_->onMaxBandwidthChanged();
}

void DemodulatorsMastermind::onSubscribe(const DeviceSerial& serial, DemodulatorIndex index) {
  // Subscribing a demodulator that is already in the set inserts nothing, so the mode is not
  // notified and fixed mode does not write its filters again.
  if (demodulators_.insert(DemodulatorKey{serial, index}).second) mode_->onDemodulatorsChanged();
}

void DemodulatorsMastermind::onUnsubscribe(const DeviceSerial& serial, DemodulatorIndex index) {
  if (demodulators_.erase(DemodulatorKey{serial, index}) != 0) mode_->onDemodulatorsChanged();
}

void DemodulatorsMastermind::clear() {
  if (demodulators_.empty()) return;
  demodulators_.clear();
  mode_->onDemodulatorsChanged();
}

}  // namespace orvex::detail
