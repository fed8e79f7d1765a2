#pragma once
// Every failure of the wavetable: unknown or undefined waveforms, wave index
// conflicts, waveform files that cannot be parsed, wave memory exhausted.

#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex::awg {

class WavetableException : public OXException {
 public:
  explicit WavetableException(const std::string& message)
      : OXException(message.empty() ? std::string("Wavetable Exception") : message) {}
};

}  // namespace orvex::awg
