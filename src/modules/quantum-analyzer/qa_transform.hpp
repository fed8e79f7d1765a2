#pragma once
// The transform of the quantum-analyzer results: each complex value is
// shifted, rotated and scaled by the client's settings.

#include <complex>
#include <cstddef>

namespace orvex::quantumanalyzer {

struct QaTransform {
  double shiftI = 0.0;
  double shiftQ = 0.0;
  double rotationDegrees = 0.0;
  double scalingI = 1.0;
  double scalingQ = 1.0;
};

// out[k] for in[k], k < count: z + (shiftI + i shiftQ) first, then the
// rotation by the angle, then I scaled by scalingI and Q by scalingQ. `out`
// may be `in`.
void transformValues(const std::complex<double>* in, std::size_t count, std::complex<double>* out,
                     const QaTransform& transform);

}  // namespace orvex::quantumanalyzer
