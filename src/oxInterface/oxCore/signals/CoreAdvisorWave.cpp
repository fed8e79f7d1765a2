#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <limits>

namespace orvex {
namespace {

// Never destroyed: the library's threads may still make waves as the
// process exits.
const std::vector<std::string>& standardColumns = *new const std::vector<std::string>{"grid", "x", "y"};

}  // namespace

CoreAdvisorWave::CoreAdvisorWave() {
  for (const std::string& name : standardColumns) signals_[name];
}

CoreAdvisorWave::CoreAdvisorWave(uint8_t format, uint8_t flagByte, const std::vector<double>& grid,
                                 const std::vector<double>& x, const std::vector<double>& y)
    : sampleCount(grid.size()), flags(flagByte), sampleFormat(format) {
  if (x.size() != grid.size() || y.size() != grid.size()) {
    OX_THROW(OXAPIException("Illegal size of vectors in CoreAdvisorWave."));
  }
  signals_.emplace(standardColumns[0], grid);
  signals_.emplace(standardColumns[1], x);
  signals_.emplace(standardColumns[2], y);
}

std::vector<double>& CoreAdvisorWave::getSignal(const std::string& name) {
  const auto found = signals_.find(name);
  if (found != signals_.end()) return found->second;
  OX_LOG(logging::Severity::error) << "Signal '" << name << "' not found.";
  missingSignal_.resize(static_cast<std::size_t>(sampleCount), std::numeric_limits<double>::quiet_NaN());
  return missingSignal_;
}

}  // namespace orvex
