#pragma once
// The two ways a built-in refuses a call: as a whole, or because of one of
// its arguments. Neither derives from the other, so a handler for one lets
// the other pass.

#include "utils/exceptions/exceptions.hpp"

#include <cstddef>
#include <string>

namespace orvex::awg {

class CustomFunctionsException : public OXException {
 public:
  explicit CustomFunctionsException(const std::string& message)
      : OXException(message.empty() ? std::string("CustomFunctions Exception") : message) {}
};

class CustomFunctionsValueException : public OXException {
 public:
  // `argumentIndex`: zero-based position of the argument the text is about.
  CustomFunctionsValueException(const std::string& message, std::size_t argumentIndex)
      : OXException(message.empty() ? std::string("CustomFunctions Exception") : message),
        argumentIndex(argumentIndex) {}

  std::size_t argumentIndex;
  // Filled by the evaluator with the argument's source text.
  std::string argumentText;
};

}  // namespace orvex::awg
