#include "utils/kj/join_promises.hpp"

#include "logging/logging.hpp"

#include <sstream>

namespace orvex::kj_asio {

using logging::Severity;

namespace detail {

void logCollapsed(size_t count, const std::vector<std::string>& dropped) {
  std::ostringstream text;
  text << "Collapsing " << count << " ExceptionOr<void> into one. The dropped exceptions are:";
  for (const auto& one : dropped) text << "\n" << one;
  OX_LOG(Severity::debug) << text.str();
}

}  // namespace detail

ExceptionOr<void> collapseResults(kj::ArrayPtr<const ExceptionOr<void>> results) {
  if (const auto* failed = detail::firstFailure(results)) return *failed;
  return ExceptionOr<void>();
}

kj::Promise<ExceptionOr<void>> joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>> promises) {
  return kj::joinPromises(kj::mv(promises)).then([](kj::Array<ExceptionOr<void>>&& results) {
    return collapseResults(results.asPtr());
  });
}

}  // namespace orvex::kj_asio
