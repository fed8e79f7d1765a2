#include "utils/text/platform.hpp"

namespace orvex {

bool isOnInstrument() {
  static const bool onInstrument = false;
  return onInstrument;
}

}  // namespace orvex
