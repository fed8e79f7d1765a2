#pragma once
// Checks that a node operation fails with an exception of class E, the given
// text and the code 0x8000.

#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvex::testing {

template <class E>
void expectErrorText(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(e.getErrorCode(), 0x8000) << text;
  }
}

}  // namespace orvex::testing
