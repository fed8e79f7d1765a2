#include "utils/result/exception_or.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex::utils::ts::detail {

std::exception_ptr currentExceptionOrMarker() {
  if (auto e = std::current_exception()) return e;
  try {
    OX_THROW(OXException("Attempting to capture an exception, but no exception is active."));
  } catch (...) {
    return std::current_exception();
  }
}

void rethrowHeld(const std::exception_ptr& e) {
  if (!e) OX_THROW(OXException("ExceptionOr holds a null exception pointer."));
  orvex::detail::rememberThrown(e);
  std::rethrow_exception(e);
}

}  // namespace orvex::utils::ts::detail
