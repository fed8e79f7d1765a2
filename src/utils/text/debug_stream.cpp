#include "utils/text/debug_stream.hpp"

#include "logging/logging.hpp"

namespace orvex {

void logStreamFlushDebug(const std::ostringstream& stream) noexcept {
  try {
    OX_LOG(logging::Severity::debug) << stream.str();
  } catch (...) {
  }
}

}  // namespace orvex
