#pragma once
// The last line of defence of every exported function: whatever the work
// throws becomes a result code and a text for the caller's last error.

#include "oxAPI.h"
#include "utils/exceptions/exceptions.hpp"
#include "utils/process/cancel_hold.hpp"

#include <functional>
#include <string>

namespace orvex {

namespace detail {
// The failure half of runExceptionBarrier, out of line: called inside its
// catch block, it rethrows the exception in flight to sort it.
OXResult_enum barrierFailure(std::string* errorText) noexcept;
}  // namespace detail

// Runs the work and returns 0 when it returns normally (the text is then left
// alone). Otherwise returns the code of the exception (0x8002 for an
// allocation failure, 0x8000 for other standard and unknown exceptions) and,
// when errorText is not null, replaces its content with the exception's text
// ("Unknown error" for a non-standard exception). Every failure other than a
// ClientException is logged at severity error. An empty std::function fails
// like one that throws std::bad_function_call. Never throws. A template, so
// that the work of every exported call runs inline, without a function
// object made per call. The calling thread cannot be cancelled meanwhile: an
// exported call is no cancellation point of its caller's.
template <class Work>
OXResult_enum runExceptionBarrier(Work&& work, std::string* errorText = nullptr) noexcept {
  const process::CancelHold cancelHold;
  try {
    work();
    return 0;
  } catch (...) {
    return detail::barrierFailure(errorText);
  }
}

// "Exception: " followed by the text of the innermost exception nested in `e`
// (through boost::errinfo_nested_exception) and, for an OXException thrown
// with a location, "\nSource: <file relative to the source tree>:<line>".
std::string describeCurrentException(const OXException& e);

}  // namespace orvex
