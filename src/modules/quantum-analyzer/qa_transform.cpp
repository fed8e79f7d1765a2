/*
 * Shifts, rotates and scales complex values one by one, with the sine and cosine computed once per
 * call.
 */
#include "modules/quantum-analyzer/qa_transform.hpp"

#include <cmath>

namespace orvex::quantumanalyzer {

void transformValues(const std::complex<double>* in, std::size_t count, std::complex<double>* out,
                     const QaTransform& transform) {
  const double angle = transform.rotationDegrees * 3.141592653589793 / 180.0;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (std::size_t k = 0; k < count; ++k) {
    // Both parts are read before out[k] is written, which is what lets out be in.
    const double re = in[k].real() + transform.shiftI;
    const double im = in[k].imag() + transform.shiftQ;
    out[k] = {transform.scalingI * (re * c - im * s), transform.scalingQ * (re * s + im * c)};
  }
}

}  // namespace orvex::quantumanalyzer
