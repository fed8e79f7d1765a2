/*
 * Logs at debug level what a release threw; failures of logging are dropped, since one leaving a
 * noexcept function would terminate the process.
 */
#include "utils/kj/destructor_catcher.hpp"

#include "logging/logging.hpp"

namespace orvex::kj_asio::detail {
using logging::Severity;
}

namespace orvex::kj_asio::detail {

void logCaughtInDestructor(const std::exception& e) noexcept {
  try {
    OX_LOG(Severity::debug) << "Caught unexpected exception in DestructorCatcher: " << e.what();
  } catch (...) {
  }
}

}  // namespace orvex::kj_asio::detail
