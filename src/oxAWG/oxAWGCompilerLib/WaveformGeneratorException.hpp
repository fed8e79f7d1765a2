#pragma once
// The waveform generator's failures: a wrong number or kind of arguments
// (WaveformGeneratorException), and an argument value out of range or naming
// nothing (WaveformGeneratorValueException, with the argument's position).

#include "utils/exceptions/exceptions.hpp"

#include <cstdint>
#include <string>

namespace orvex::awg {

class WaveformGeneratorException : public OXException {
 public:
  explicit WaveformGeneratorException(const std::string& message)
      : OXException(message.empty() ? std::string("WaveformGenerator Exception") : message) {}
};

class WaveformGeneratorValueException : public OXException {
 public:
  // `argument`: the 1-based position of the rejected argument, 0 for none.
  WaveformGeneratorValueException(const std::string& message, uint64_t argument)
      : OXException(message.empty() ? std::string("WaveformGenerator Value Exception") : message),
        argument_(argument) {}
  uint64_t argument() const { return argument_; }

 private:
  uint64_t argument_;
};

}  // namespace orvex::awg
