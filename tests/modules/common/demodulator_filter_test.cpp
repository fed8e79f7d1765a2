#include "modules/common/demodulator_filter.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr double kTwoPi = 2.0 * 3.141592653589793;

TEST(DemodulatorFilterTest, WorkedNumbers) {
  const DemodulatorFilter first(1);
  EXPECT_NEAR(first.tcToBandwidth3dB(1.0 / kTwoPi), 1.0, 1e-15);
  EXPECT_NEAR(first.tcToNepBandwidth(1.0), 0.25, 1e-15);
  EXPECT_NEAR(first.bandwidth3dBToNep(100.0), 157.0796326794897, 1e-12);

  const DemodulatorFilter fourth(4);
  const double bw = fourth.tcToBandwidth3dB(1e-3);
  EXPECT_NEAR(bw, 69.22912834498857, 1e-11);
  EXPECT_NEAR(fourth.bandwidth3dBToTc(bw), 1e-3, 1e-17);
  EXPECT_DOUBLE_EQ(fourth.nepBandwidthToTc(fourth.tcToNepBandwidth(2.5)), 2.5);

  // Zero and negative arguments meet the floor; NaN stays NaN; infinity gives 0.
  const double floored = 0.434979442046082 / (kTwoPi * 1e-15);
  EXPECT_DOUBLE_EQ(fourth.tcToBandwidth3dB(0.0), floored);
  EXPECT_DOUBLE_EQ(fourth.tcToBandwidth3dB(-1.0), floored);
  EXPECT_TRUE(std::isnan(fourth.tcToBandwidth3dB(std::nan(""))));
  EXPECT_EQ(fourth.tcToBandwidth3dB(std::numeric_limits<double>::infinity()), 0.0);

  // Order 0: unit factors and the settling row of order 1.
  const DemodulatorFilter none(0);
  EXPECT_DOUBLE_EQ(none.tcToBandwidth3dB(1.0), 1.0 / kTwoPi);
  EXPECT_EQ(none.bandwidth3dBToNep(42.0), 42.0);
  EXPECT_EQ(none.settlingTimeInTc(std::exp(-4.0)), DemodulatorFilter(1).settlingTimeInTc(std::exp(-4.0)));
}

TEST(DemodulatorFilterTest, SettlingTimes) {
  struct Case {
    uint64_t order;
    double eps;
    double expected;
  };
  const Case cases[] = {
      {1, std::exp(-4.0), 4.0},
      {8, 1e-3, 21.24 + (14.97 - 21.24) * (-std::log(1e-3) - 8.0) / (4.0 - 8.0)},
      {3, 1e-20, 36.58},
      {3, 0.0, 36.58},
      {1, 1.0, 0.5},
      {8, 1.0, 6.948},
      {8, 5.0, 6.948},
      {5, std::exp(-16.0), 26.02},
      {2, std::exp(-1.5), 2.147 + (3.505 - 2.147) * 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(DemodulatorFilter(c.order).settlingTimeInTc(c.eps), c.expected, 1e-12)
        << "order " << c.order << " eps " << c.eps;
  }
  EXPECT_NEAR(DemodulatorFilter(8).settlingTimeInTc(1e-3), 19.52791, 1e-5);
  EXPECT_EQ(DemodulatorFilter(4).settlingTimeInTc(std::nan("")), 39.31);
}

TEST(DemodulatorFilterTest, OrderAboveEightIsRefused) {
  EXPECT_EQ(getFactor(0, kDemodFactor3dB), 1.0);
  EXPECT_EQ(getFactor(8, kDemodFactorNep), 0.329039104803442);
  const DemodulatorFilter ninth(9);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { getFactor(9, kDemodFactor3dB); }),
              testing::Threw<OXAPIException>("Illegal order for demodulator."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { ninth.tcToBandwidth3dB(1.0); }),
              testing::Threw<OXAPIException>("Illegal order for demodulator."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { ninth.bandwidth3dBToNep(1.0); }),
              testing::Threw<OXAPIException>("Illegal order for demodulator."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { ninth.settlingTimeInTc(1e-3); }),
              testing::Threw<OXAPIException>("Illegal order for demodulator."));
  EXPECT_THAT(
      testing::thrownBy<OXAPIException>([&] { DemodulatorFilter(~uint64_t{0}).settlingTimeInTc(1e-3); }),
      testing::Threw<OXAPIException>("Illegal order for demodulator."));
}

// The tables against the closed forms: the -3 dB factors to their digits,
// the noise-equivalent factors within 1e-5 relative (orders 5 and up differ
// in the sixth digit), the settling times within 0.01 (0.17 at x = 30).
TEST(DemodulatorFilterTest, TablesMatchClosedForms) {
  std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/modules/common/demod_filter.txt");
  ASSERT_TRUE(in.good());
  const double breaks[] = {0.5, 1, 2, 4, 8, 16, 20, 30};
  int rows = 0;
  uint64_t order = 0;
  while (in >> order) {
    ++rows;
    double k3 = 0;
    double kn = 0;
    in >> k3 >> kn;
    EXPECT_NEAR(getFactor(order, kDemodFactor3dB), k3, 1e-14) << order;
    EXPECT_NEAR(getFactor(order, kDemodFactorNep), kn, 1e-5 * kn) << order;
    const DemodulatorFilter filter(order);
    EXPECT_NEAR(filter.factor3dB(), k3, 1e-14);
    for (double x : breaks) {
      double t = 0;
      in >> t;
      EXPECT_NEAR(filter.settlingTimeInTc(std::exp(-x)), t, x == 30 ? 0.17 : 0.01)
          << "order " << order << " x " << x;
    }
  }
  EXPECT_EQ(rows, 8);
}

}  // namespace
}  // namespace orvex
