#pragma once
// How the later stages of the acquisition (spectra, grid assembly) treat the
// values of one subscribed signal.

#include <cstdint>

namespace orvex::daq {

enum SignalKind : uint32_t {
  // Real values taken as they are.
  signalKindPlain = 0,
  // Real and imaginary part in two signals ("xiy", "z").
  signalKindComplex = 1,
  // A phase ("theta", "phasez"): unwrapped and detrended before a transform.
  signalKindPhase = 2,
  // The derivative of a demodulator's phase ("df").
  signalKindPhaseDerivative = 3,
};

}  // namespace orvex::daq
