#pragma once
// The text of the OXAPIException a call raises, for the sweeper's tests of
// exact error texts; "(no error)" when it raises none.

#include "utils/exceptions/exceptions.hpp"

#include <functional>
#include <string>

namespace orvex::testing {

inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const OXAPIException& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace orvex::testing
