#include "support/captured_log.hpp"

#include <stdexcept>

namespace orvex::testing {

CapturedLog::CapturedLog() : folder_("oxlog"), started_(startLoggingForCapture(folder_.str())) {
  if (!started_) throw std::runtime_error("logging did not start in " + folder_.str());
  if (!capture_.live()) throw std::runtime_error("the log capture is not live");
}

std::size_t CapturedLog::count(const std::string& text) const {
  std::size_t n = 0;
  for (const std::string& message : capture_.messages()) n += message.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace orvex::testing
