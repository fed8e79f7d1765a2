/*
 * Checks the conversion of complex double waveforms into pairs of signed integers, where 1.0 maps
 * to 131071. One test compares converted words with worked values, the other expects exceptions
 * for a wrong element type or a point outside the unit circle. Both call the shared preprocessor
 * and keep no state between cases.
 */
#include "oxInterface/oxCore/session/TrqWaveformPreprocessor.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace orvex {
namespace {

std::vector<int32_t> words(const PreprocessedValue& value) {
  // count() is in 32-bit words, two for one complex point, so a wrong count also fails the
  // comparison.
  std::vector<int32_t> out(value.count());
  std::memcpy(out.data(), value.data(), out.size() * sizeof(int32_t));
  return out;
}

TEST(TrqWaveformPreprocessor, ConvertsPointsOfTheUnitCircleToFullScalePairs) {
  struct Case {
    std::complex<double> z;
    std::vector<int32_t> expected;
  };
  // The real part comes first. For 0.6 and 0.8 the products are 78642.6 and 104856.8, rounded to
  // 78643 and 104857.
  const Case cases[] = {
      {{1.0, 0.0}, {131071, 0}},
      {{0.5, -0.5}, {65536, -65536}},  // 65535.5 rounds away from zero
      {{0.6, 0.8}, {78643, 104857}},   // squared magnitude 1 within rounding
      {{-1.0, 0.0}, {-131071, 0}},
  };
  for (const Case& c : cases) {
    const PreprocessedValue out =
        trqWaveformPreprocessor().preprocess(&c.z, OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, 1);
    EXPECT_EQ(out.elementType(), uint32_t{OX_VECTOR_ELEMENT_UINT32});
    EXPECT_EQ(words(out), c.expected) << c.z;
  }
  EXPECT_EQ(trqWaveformPreprocessor().preprocess(nullptr, OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, 0).count(), 0u);
}

TEST(TrqWaveformPreprocessor, RefusesOtherTypesAndPointsOutsideTheCircle) {
  // The type is refused even with no elements to convert.
  EXPECT_THROW(trqWaveformPreprocessor().preprocess(nullptr, OX_VECTOR_ELEMENT_DOUBLE, 0),
               OXTypeMismatchException);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A part that is no number must not reach the integer conversion.
  for (const std::complex<double> bad :
       {std::complex<double>(0.8, 0.8), std::complex<double>(inf, 0), std::complex<double>(0, -inf),
        std::complex<double>(nan, 0), std::complex<double>(0, nan)}) {
    // The bad point comes second, so checking the first element alone would not pass.
    const std::complex<double> wave[2] = {{0.1, 0.1}, bad};
    EXPECT_THROW(trqWaveformPreprocessor().preprocess(wave, OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, 2),
                 OXOutOfRangeException)
        << bad;
  }
}

}  // namespace
}  // namespace orvex
