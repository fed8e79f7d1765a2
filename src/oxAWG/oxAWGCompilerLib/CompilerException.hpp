#pragma once
// The exception that ends a compile run (a failed parse or evaluation);
// the facade turns it into OXAWGCompilerException for the interface.

#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex::awg {

class CompilerException : public OXException {
 public:
  explicit CompilerException(const std::string& message)
      : OXException(message.empty() ? std::string("Compiler Exception") : message) {}
};

}  // namespace orvex::awg
