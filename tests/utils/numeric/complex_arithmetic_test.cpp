#include "utils/numeric/complex_arithmetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex {
namespace {

using Cx = std::complex<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

enum class Expect { exactly, infinite, zero, nan };

struct Case {
  const char* name;
  bool divide;
  Cx z;
  Cx w;
  Expect expect;
  Cx value;
};

bool isInfinite(Cx v) { return std::isinf(v.real()) || std::isinf(v.imag()); }

// The annex's rules: an infinite operand (one infinite part is enough, even
// beside a NaN) times a non-zero one is infinite; a non-zero value over zero
// is infinite; a finite value over an infinite one is zero; and division of
// huge or tiny numbers does not overflow or underflow on the way.
TEST(ComplexArithmetic, AnnexRulesAtTheEdgesOfTheRange) {
  const Case cases[] = {
      {"huge over huge", true, {1e300, 1e300}, {1e300, 1e300}, Expect::exactly, {1.0, 0.0}},
      {"huge over huge, rotated", true, {1e308, -1e308}, {1e308, 1e308}, Expect::exactly, {0.0, -1.0}},
      {"tiny over tiny", true, {1e-300, 1e-300}, {1e-300, -1e-300}, Expect::exactly, {0.0, 1.0}},
      {"subnormal over subnormal", true, {0x1p-1060, 0.0}, {0x1p-1061, 0.0}, Expect::exactly, {2.0, 0.0}},
      {"ordinary", true, {1.0, 2.0}, {3.0, 4.0}, Expect::exactly, {0.44, 0.08}},
      {"non-zero over zero", true, {1.0, 1.0}, {0.0, 0.0}, Expect::infinite, {}},
      {"finite over infinite", true, {5.0, -3.0}, {kInf, kNaN}, Expect::zero, {}},
      {"infinite over finite", true, {kInf, kInf}, {1.0, 1.0}, Expect::infinite, {}},
      {"NaN over ordinary", true, {kNaN, 0.0}, {1.0, 1.0}, Expect::nan, {}},
      {"zero over zero", true, {0.0, 0.0}, {0.0, 0.0}, Expect::nan, {}},
      {"infinite with NaN times finite", false, {kInf, kNaN}, {2.0, 0.0}, Expect::infinite, {}},
      {"infinite times infinite", false, {kInf, 0.0}, {0.0, kInf}, Expect::infinite, {}},
      {"finite with NaN part times infinite", false, {kNaN, 1.0}, {kInf, kInf}, Expect::infinite, {}},
      {"NaN times ordinary", false, {kNaN, kNaN}, {1.0, 0.0}, Expect::nan, {}},
      {"ordinary product", false, {1.0, 2.0}, {3.0, 4.0}, Expect::exactly, {-5.0, 10.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cx r = c.divide ? complexDivide(c.z, c.w) : complexMultiply(c.z, c.w);
    switch (c.expect) {
      case Expect::exactly:
        EXPECT_NEAR(r.real(), c.value.real(), 1e-15);
        EXPECT_NEAR(r.imag(), c.value.imag(), 1e-15);
        break;
      case Expect::infinite:
        EXPECT_TRUE(isInfinite(r)) << r;
        break;
      case Expect::zero:
        EXPECT_EQ(r.real(), 0.0) << r;
        EXPECT_EQ(r.imag(), 0.0) << r;
        break;
      case Expect::nan:
        EXPECT_FALSE(isInfinite(r)) << r;
        EXPECT_TRUE(std::isnan(r.real()) || std::isnan(r.imag())) << r;
        break;
    }
  }
}

}  // namespace
}  // namespace orvex
