#pragma once

namespace orvex {

// Whether the library runs on an instrument's own processor. Fixed at first
// use; this library is never built for an instrument, so it is always false.
bool isOnInstrument();

}  // namespace orvex
