// The simulated resonance and its filter: sweeps are checked against these
// closed forms, so the stepped filter must agree with them however a stream
// cuts time into samples.
#include "simserver/sim_resonance.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex::simserver {
namespace {

TEST(SimResonance, PeaksAtTheCentreAndHalvesItsPowerHalfAWidthAway) {
  const SimResonance line{1.0e5, 2.0e3, 1.0e-3};
  EXPECT_NEAR(std::abs(line.response(1.0e5) - std::complex<double>(1.0e-3, 0.0)), 0.0, 1e-18);
  for (double f : {1.0e5 - 1.0e3, 1.0e5 + 1.0e3}) {
    EXPECT_NEAR(std::norm(line.response(f)), 0.5e-6, 1e-18) << f;
  }
  // Below the centre the phase leads, above it lags.
  EXPECT_GT(std::arg(line.response(0.99e5)), 0.0);
  EXPECT_LT(std::arg(line.response(1.01e5)), 0.0);
}

TEST(SimLowPass, SteppingAgreesWithTheClosedFormForAnyStepSize) {
  const std::complex<double> from(1.0, -0.5), to(-0.25, 2.0);
  struct Case {
    int order;
    double dt;
  };
  for (const Case c : {Case{1, 1e-4}, Case{3, 1e-4}, Case{4, 3.7e-5}, Case{8, 1e-3}, Case{2, 2e-2}}) {
    SimLowPass filter;
    filter.settle(from);
    const double tc = 1e-3;
    double t = 0.0;
    for (int i = 0; i < 40; ++i) {
      filter.step(to, c.dt, tc, c.order);
      t += c.dt;
      const std::complex<double> expected = lowPassStep(from, to, t, tc, c.order);
      ASSERT_NEAR(std::abs(filter.output() - expected), 0.0, 1e-12) << c.order << " " << c.dt << " " << i;
    }
  }
}

TEST(SimLowPass, NoTimeConstantPassesTheInputAndAnAddedStageStartsAtTheOutput) {
  SimLowPass filter;
  filter.settle(1.0);
  EXPECT_EQ(filter.step(3.0, 1e-3, 0.0, 2), std::complex<double>(3.0));
  filter.settle(1.0);
  filter.step(1.0, 1e-3, 1e-3, 1);
  // Raising the order with a settled filter leaves it settled.
  EXPECT_NEAR(std::abs(filter.step(1.0, 1e-3, 1e-3, 4) - 1.0), 0.0, 1e-15);
}

}  // namespace
}  // namespace orvex::simserver
