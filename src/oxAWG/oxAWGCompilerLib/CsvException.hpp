#pragma once
// Every failure of parsing a waveform text file; the wavetable passes its
// text on as a WavetableException.

#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex::awg {

class CsvException : public OXException {
 public:
  explicit CsvException(const std::string& message)
      : OXException(message.empty() ? std::string("CSV Exception") : message) {}
};

}  // namespace orvex::awg
