// The transform of the quantum-analyzer results on single values.
#include "modules/quantum-analyzer/qa_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace orvex::quantumanalyzer {
namespace {

std::complex<double> transformed(std::complex<double> z, const QaTransform& t) {
  std::complex<double> out;
  transformValues(&z, 1, &out, t);
  return out;
}

TEST(QaTransform, ShiftThenRotateThenScale) {
  // Defaults copy the value bit for bit.
  EXPECT_EQ(transformed({1.25, -3.5}, QaTransform{}), std::complex<double>(1.25, -3.5));
  // The shift comes first: 0 + 0i moves to 1 and turns to i.
  const auto turned = transformed({0, 0}, QaTransform{1.0, 0.0, 90.0, 1.0, 1.0});
  EXPECT_LE(std::abs(turned - std::complex<double>(0, 1)), 1e-15) << turned;
  EXPECT_EQ(transformed({1, 1}, QaTransform{0.0, 0.0, 0.0, 2.0, 1.0}), std::complex<double>(2, 1));
  // Each part scaled after the rotation: (1 + 2i) shifted by i is 1 + 3i,
  // turned by 180 degrees -1 - 3i, scaled to -0.5 - 9i.
  const auto all = transformed({1, 2}, QaTransform{0.0, 1.0, 180.0, 0.5, 3.0});
  EXPECT_LE(std::abs(all - std::complex<double>(-0.5, -9)), 1e-14) << all;
}

TEST(QaTransform, InPlaceOverAVector) {
  std::complex<double> values[] = {{1, 0}, {0, 1}, {-2, 2}};
  transformValues(values, 3, values, QaTransform{0.0, 0.0, 0.0, 2.0, -1.0});
  EXPECT_EQ(values[0], std::complex<double>(2, 0));
  EXPECT_EQ(values[1], std::complex<double>(0, -1));
  EXPECT_EQ(values[2], std::complex<double>(-4, -2));
}

}  // namespace
}  // namespace orvex::quantumanalyzer
