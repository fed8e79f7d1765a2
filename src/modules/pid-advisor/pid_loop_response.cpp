/*
 * Computes two views of one loop model. Bandwidth, margins and stability come from the whole ring,
 * whatever transfer function the user selected, while the Bode plot and step response follow
 * tfInput, tfOutput and tfClosedLoop. The bandwidth has to be known before the grids are updated,
 * and the grids before either plot is computed.
 */
#include "modules/pid-advisor/pid_loop_response.hpp"

#include "modules/pid-advisor/pid_loop_model.hpp"
#include "oxControlSystems/StateSpace.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <limits>

namespace orvex::pidadvisor {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
}  // namespace

PidLoopResponse calculateLoopResponse(const PidDeviceRecord& record, const PidAdvisorSettings& settings,
                                      PidPlotGrids& grids, const std::atomic<bool>* stop) {
  PidLoopResponse r;
  const PidLoopModel model(record, settings);
  const control::TransferFn loop = control::pade(forwardPathTransferFn(model, true));
  // For the whole ring the return path is empty, so this is unity feedback.
  const control::TransferFn back = control::pade(returnPathTransferFn(model, true));
  r.bw = control::bandwidth(control::feedback(loop, back), true);

  const control::StabilityMargins margins = control::allMargins(loop);
  if (!margins.phaseMargins.empty()) {
    r.hasMargins = true;
    // A phase margin of 50 degrees passes for DUT source 4 but not for the others.
    r.pmThreshold = settings.dutSource == 4 ? 45.0 : 60.0;
    r.pm = margins.phaseMargins.back();
    r.pmFreq = margins.phaseMarginFrequencies.back() / (2.0 * kPi);
    r.stable = (r.pm == kInf || r.pm >= r.pmThreshold) && margins.stable;
  }

  const control::TransferFn forward = forwardPathTransferFn(model, false);
  const control::TransferFn feedback = returnPathTransferFn(model, false);
  const control::TransferFn forwardPade = control::pade(forward);
  const double totalDelay = forward.properties.delay + feedback.properties.delay;
  const double x = 100.0 * totalDelay;
  const control::TransferFn closed =
      (x == 0.0 || model.sumTimeConstants > x || 1.0 / x > settings.pidTargetBw)
          ? control::feedback(forward, feedback)
          : control::feedback(forwardPade, control::pade(feedback));
  const control::TransferFn& response = settings.tfClosedLoop != 0 ? closed : forwardPade;
  // An infinite target means none was set, so it cannot be missed.
  r.targetFail = settings.pidTargetBw != kInf && settings.pidTargetBw > r.bw;

  updatePlotGrids(grids, settings, r.bw, record.maxSignalFrequency, totalDelay, model.sumTimeConstants);
  r.bode = control::freqResp(response, grids.bodeFrequencies, true);
  r.step = control::StateSpace(response).simulate(grids.stepTimes.size(), stop, grids.stepTimes.front(),
                                                  grids.stepTimes.back(), 0.0);
  return r;
}

}  // namespace orvex::pidadvisor
