#pragma once
// Fits PID gains to a target bandwidth on the loop model: a reference step
// response chosen from the loop's dominant time constant and the target, a
// first guess from the open loop's magnitude at the target, and as cost the
// summed distance of the closed loop's step response from the reference.
// The simplex search minimises that cost on a copy of the fit.

#include "modules/pid-advisor/pid_advisor_settings.hpp"
#include "modules/pid-advisor/pid_device_record.hpp"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvex::pidadvisor {

class PidFit {
 public:
  // Simulates the reference response; a raised stop flag ends it with
  // OXInterruptException. stopFlag may be null and must outlive the fit.
  PidFit(const PidDeviceRecord& device, const PidAdvisorSettings& settings, const std::atomic<bool>* stopFlag,
         bool fullLoop);

  // Replaces the gains selected by pidMode with a first guess (the
  // derivative limit excepted).
  void initialGuess();
  // The gains selected by pidMode in the order P, I, D, derivative limit; a
  // derivative limit of 0 becomes 1e-4 first, since the search cannot move a
  // component that starts at 0.
  std::vector<double> startVector();
  // Writes x into the selected gains and returns the summed absolute
  // difference of the closed loop's step response from the reference.
  // Throws std::out_of_range when x has fewer entries than bits selected.
  double operator()(const std::vector<double>& x);

  const PidAdvisorSettings& settings() const { return settings_; }
  const std::vector<std::pair<double, double>>& reference() const { return reference_; }
  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  double loopDelay() const { return loopDelay_; }
  int64_t referenceOrder() const { return referenceOrder_; }

 private:
  PidDeviceRecord device_;
  PidAdvisorSettings settings_;
  const std::atomic<bool>* stopFlag_;
  double startTime_ = 0.0;
  double endTime_ = 60.0;
  uint64_t pointCount_ = 250;
  std::vector<std::pair<double, double>> reference_;
  double loopDelay_ = 0.0;
  bool fullLoop_;
  int64_t referenceOrder_ = 1;
};

}  // namespace orvex::pidadvisor
