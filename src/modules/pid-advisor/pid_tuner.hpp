#pragma once
// Tuning by measurement: the cost of a set of gains is the noise of the
// running PID's error signal with those gains written to the instrument,
// (population variance)^2 + mean^2 over tuner/averagetime of the PID's error
// stream. The simplex search minimises it on a copy of the tuner.
//
// Copies share the poll record and the subscription of the error stream,
// which ends with the last copy. A measurement that does not get its
// samples within a bound (ten times tuner/averagetime plus two seconds)
// fails instead of waiting for ever.

#include "api/common/node_path.hpp"
#include "modules/pid-advisor/pid_advisor_settings.hpp"

#include <oxAPI.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
class ClientSession;
}

namespace orvex::pidadvisor {

class PidTuner {
 public:
  // Subscribes "/<device>/pids/<index>/stream/error" and sets its stream rate
  // to 220000 per second. stopFlag may be null and must outlive the tuner.
  PidTuner(ClientSession& session, const std::string& device, int64_t index,
           const PidAdvisorSettings& settings, const std::atomic<bool>* stopFlag);

  // The instrument's gains selected by tuner/mode, in bit order (P, I, D,
  // derivative filter time constant).
  std::vector<double> startVector();
  // Writes the selected gains of x without measuring.
  void writeGains(const std::vector<double>& x);
  // Writes x, measures and returns the cost. Throws std::out_of_range when x
  // has fewer entries than bits selected, OXInterruptException on a stop
  // request and OXException when the samples do not arrive in time.
  double operator()(const std::vector<double>& x);

 private:
  class Subscription;

  NodePath gainPath(int64_t bit) const;

  ClientSession* session_;
  std::string device_;
  int64_t index_;
  PidAdvisorSettings settings_;
  const std::atomic<bool>* stopFlag_;
  NodePath errorPath_;
  NodePath ratePath_;
  std::shared_ptr<OXEvent> event_;
  std::shared_ptr<Subscription> subscription_;
};

}  // namespace orvex::pidadvisor
