#include "utils/kj/garbage_collector.hpp"

#include "logging/logging.hpp"
#include "utils/kj/kj_exceptions.hpp"

namespace orvex::kj_asio {

using logging::Severity;

void GarbageCollector::ErrorHandler::taskFailed(kj::Exception&& exception) {
  // Custody promises swallow their failures; should one still arrive, the
  // object has gone with it and the loop carries on.
  OX_LOG(Severity::debug) << "Dropped a custody task whose promise broke: " << kjDescription(exception);
}

GarbageCollector::GarbageCollector() : tasks_(handler_) {}

}  // namespace orvex::kj_asio
