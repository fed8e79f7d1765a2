#pragma once
// Conversions between the time constant of a demodulator's low-pass filter
// (n equal first-order stages) and its bandwidths, and the settling time
// after a step, from fixed tables per filter order.

#include <array>
#include <cstdint>

namespace orvex {

using DemodFilterFactorTable = std::array<double, 8>;

// The -3 dB bandwidth and the noise-equivalent bandwidth of n stages, each
// times 2*pi times the time constant, indexed by order - 1.
extern const DemodFilterFactorTable kDemodFactor3dB;
extern const DemodFilterFactorTable kDemodFactorNep;

// Order 0 gives 1.0; orders above 8 throw "Illegal order for demodulator.".
double getFactor(uint64_t order, const DemodFilterFactorTable& table);

class DemodulatorFilter {
 public:
  explicit DemodulatorFilter(uint64_t order) : order(order) {}

  double factor3dB() const;
  double tcToBandwidth3dB(double timeConstant) const;
  double bandwidth3dBToTc(double bandwidth) const;
  double tcToNepBandwidth(double timeConstant) const;
  double nepBandwidthToTc(double bandwidth) const;
  double bandwidth3dBToNep(double bandwidth) const;
  // In units of the time constant; eps is the part of a step still missing.
  double settlingTimeInTc(double eps) const;

  uint64_t order;
};

}  // namespace orvex
