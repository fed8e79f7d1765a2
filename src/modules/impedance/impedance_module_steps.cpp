#include "modules/impedance/impedance_module.hpp"

#include "logging/logging.hpp"

namespace orvex {

bool ImpedanceModule::runCalibrationStep(int32_t /*step*/, const std::atomic<bool>& /*stopFlag*/) {
  const std::string text = "Calibration failed. Compensation steps are not available in this build.";
  OX_LOG(logging::Severity::error) << text;
  messageList.appendMessage(2, text);
  return false;
}

}  // namespace orvex
