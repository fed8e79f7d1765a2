#pragma once

#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex::threading {

// A loop thread did not return within its join time-out; the message names
// the thread or threads.
class JoinTimeoutException : public OXException {
 public:
  explicit JoinTimeoutException(std::string message) : OXException(std::move(message)) {}
};

}  // namespace orvex::threading
