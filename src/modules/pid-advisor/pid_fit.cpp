/*
 * Building a PidFit settles the reference curve and time window, and each call of the object then
 * scores one set of gains against that curve. The constructor derives both from the loop model of
 * the incoming settings. A call writes its vector into settings_, rebuilds the model, closes the
 * loop, simulates it and adds up the distances. initialGuess and startVector prepare the search on
 * the same settings_, so the guess has to come first if the start vector is to contain it.
 */
#include "modules/pid-advisor/pid_fit.hpp"

#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/pid-advisor/pid_loop_model.hpp"
#include "oxControlSystems/StateSpace.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace orvex::pidadvisor {

using control::TransferFn;
using logging::Severity;

namespace {

constexpr int64_t kModeP = 1;
constexpr int64_t kModeI = 2;
constexpr int64_t kModeD = 4;
constexpr int64_t kModeDLimit = 8;
// The order here decides which entry of the search vector belongs to which gain; startVector and
// operator() both walk this array, so they cannot disagree. A pidMode of 5 gives a vector of P and
// D.
constexpr int64_t kModeBits[] = {kModeP, kModeI, kModeD, kModeDLimit};

// Returns a reference so that one lookup serves both reading a gain and writing it. The default
// case is the derivative limit.
double& gainOfBit(PidAdvisorSettings& s, int64_t bit) {
  switch (bit) {
    case kModeP:
      return s.pidP;
    case kModeI:
      return s.pidI;
    case kModeD:
      return s.pidD;
    default:
      return s.pidDLimitTimeConstant;
  }
}

}  // namespace

PidFit::PidFit(const PidDeviceRecord& device, const PidAdvisorSettings& settings,
               const std::atomic<bool>* stopFlag, bool fullLoop)
    : device_(device), settings_(settings), stopFlag_(stopFlag), fullLoop_(fullLoop) {
  const PidLoopModel model(device_, settings_);
  // The two paths together hold each block of the ring once, whichever points are chosen, so this
  // is the dead time of one full turn.
  loopDelay_ = forwardPathTransferFn(model, fullLoop_).properties.delay +
               returnPathTransferFn(model, fullLoop_).properties.delay;
  const double sum = model.sumTimeConstants;
  const double target = settings_.pidTargetBw;
  // These values stay when the target is 0 or infinite: a first-order reference as slow as all
  // time constants together.
  int64_t order = 1;
  double tau = sum;
  if (target != std::numeric_limits<double>::infinity() && target != 0.0) {
    const double dominantBw = DemodulatorFilter(static_cast<uint64_t>(model.dominantOrder))
                                  .tcToBandwidth3dB(model.dominantTimeConstant);
    OX_LOG(Severity::status) << "Target BW: " << target << ", dominant: " << dominantBw
                             << ", order: " << model.dominantOrder;
    settings_.effectiveTargetBw = target;
    // With a dominant bandwidth of 1 kHz, a target of 1 MHz is cut to 100 kHz.
    if (target > 100.0 * dominantBw) {
      OX_LOG(Severity::warning) << "Reducing target BW to " << 100.0 * dominantBw
                                << " Hz because it is too far above dominant BW in the system.";
      settings_.effectiveTargetBw = 100.0 * dominantBw;
    }
    // A target near the dominant bandwidth needs only a first-order roll-off, one far above it the
    // full order. With one integrator, dominant order 4 and 1 kHz dominant bandwidth, a 2 kHz
    // target gives order 2 and a 5 kHz target order 5.
    order = model.integratorCount + (target < 2.1 * dominantBw ? 1 : model.dominantOrder);
    OX_LOG(Severity::status) << "Using PID fit with dominant order " << order << ".";
    const auto filterOrder = static_cast<uint64_t>(std::clamp<int64_t>(order, 0, 8));
    tau = DemodulatorFilter(filterOrder).bandwidth3dBToTc(1.05 * settings_.effectiveTargetBw);
  }
  referenceOrder_ = order;
  const bool lowPassOrResonator =
      settings_.dutSource == 1 || settings_.dutSource == 3 || settings_.dutSource == 6;
  // For these DUT sources the sum counts only a hundredth, so a slow device does not stretch the
  // window: a sum of 1 s and a tau of 1 ms give 10 ms instead of 1 s.
  const double slowness = lowPassOrResonator ? std::max(sum / 100.0, tau) : std::max(sum, tau);
  startTime_ = 2.0 * loopDelay_;
  // A loop delay of 1 us and a slowness of 1 ms end the window at 20.022 ms; very fast loops still
  // get 30 us.
  endTime_ = std::max(2.0 * loopDelay_ + 20.0 * (slowness + loopDelay_), 3e-5);

  if (tau > 0.0 && loopDelay_ >= 0.0) {
    TransferFn reference({1.0}, {tau, 1.0}, control::TransferFnProperties{});
    control::power(reference, static_cast<uint64_t>(std::max<int64_t>(order, 0)));
    // The reference filter is built without a dead time, so its window is moved earlier by the
    // loop delay to line up with the delayed closed loop.
    reference_ = control::StateSpace(reference).simulate(pointCount_, stopFlag_, startTime_ - loopDelay_,
                                                         endTime_ - loopDelay_, 0.0);
    // With one integrator in the loop, a slight overshoot early on is what a
    // good fit looks like; asking for it keeps the integral gain up.
    if (model.integratorCount == 1 && !reference_.empty()) {
      // With 250 points the factor falls from 1.01 at the first to 1.005 at point 125 and almost 1
      // at the last.
      const auto n = static_cast<double>(reference_.size());
      for (std::size_t j = 0; j < reference_.size(); ++j)
        reference_[j].second *= 1.0 + 0.01 * (n - static_cast<double>(j)) / n;
    }
  } else {
    // Without a positive tau there is no filter to simulate, so the reference is an ideal step
    // that is already at 1.
    const double dt = (endTime_ - startTime_) / static_cast<double>(pointCount_ + 1);
    reference_.reserve(pointCount_);
    for (uint64_t k = 0; k < pointCount_; ++k)
      reference_.emplace_back(startTime_ + static_cast<double>(k) * dt, 1.0);
  }
}

void PidFit::initialGuess() {
  // Measuring the loop with P alone at 1 gives the magnitude that the real P has to scale.
  PidAdvisorSettings unit = settings_;
  unit.pidP = 1.0;
  unit.pidI = 0.0;
  unit.pidD = 0.0;
  unit.pidDLimitTimeConstant = 0.0;
  const PidLoopModel model(device_, unit);
  const TransferFn loop = forwardPathTransferFn(model, fullLoop_);
  const double target = settings_.effectiveTargetBw;
  const double magnitude = control::bode(loop, {target}, true).magnitude.at(0);
  const double sign = control::zeroPoleGain(loop).gain;
  // Either zero would end up as a divisor below; the gains then stay as they were.
  if (magnitude == 0.0 || target == 0.0) return;
  double p = 0.6 / magnitude;
  if (sign < 0.0) p = -p;
  settings_.pidP = p;
  if ((settings_.pidMode & kModeI) != 0) settings_.pidI = 2.0 * p * target;
  if ((settings_.pidMode & kModeD) != 0) settings_.pidD = p * 0.03125 / target;
}

std::vector<double> PidFit::startVector() {
  std::vector<double> start;
  for (const int64_t bit : kModeBits) {
    if ((settings_.pidMode & bit) == 0) continue;
    if (bit == kModeDLimit && settings_.pidDLimitTimeConstant == 0.0) settings_.pidDLimitTimeConstant = 1e-4;
    start.push_back(gainOfBit(settings_, bit));
  }
  return start;
}

double PidFit::operator()(const std::vector<double>& x) {
  std::size_t next = 0;
  // The gains stay in settings_ after the call, so settings() shows the last set tried, which need
  // not be the best one.
  for (const int64_t bit : kModeBits)
    if ((settings_.pidMode & bit) != 0) gainOfBit(settings_, bit) = x.at(next++);
  const PidLoopModel model(device_, settings_);
  const TransferFn forward = forwardPathTransferFn(model, fullLoop_);
  const TransferFn back = returnPathTransferFn(model, fullLoop_);
  // The floor keeps 1 / d finite for a loop without delay. A delay of 1 us gives d = 1e-4, so the
  // Pade factors are dropped when the time constants exceed 0.1 ms and the target is below 10 kHz.
  const double d = std::max(1e-8, 100.0 * loopDelay_);
  // A loop much slower than its dead time is simulated without the Pade
  // factors, which would only add stiff states far above its bandwidth.
  const bool withoutDelay = model.sumTimeConstants > d && 1.0 / d > settings_.effectiveTargetBw;
  const TransferFn closed = withoutDelay ? control::feedback(forward, back)
                                         : control::feedback(control::pade(forward), control::pade(back));
  const auto response =
      control::StateSpace(closed).simulate(pointCount_, stopFlag_, startTime_, endTime_, 0.0);
  double cost = 0.0;
  // Points are paired by index, not by time, because the two windows differ by the loop delay.
  for (std::size_t k = 0; k < response.size() && k < reference_.size(); ++k)
    cost += std::abs(reference_[k].second - response[k].second);
  return cost;
}

}  // namespace orvex::pidadvisor
