/*
 * Runs computeFrequencyResponse on the reference loops and compares bandwidth, phase margin and
 * Bode wave with the stored values. It also pins down the two edges of the function: the stability
 * limit is inclusive, and an illegal filter order throws while the working copy is still
 * untouched.
 */
#include "modules/pll-advisor/pll_frequency_response.hpp"

#include "fixtures.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace orvex::plladvisor {
namespace {

// The Bode wave of order 8 at the full rate is among the cases: evaluated
// from the expanded closed-loop lists it would be off by more than its own
// size at low frequencies.
TEST(PllFrequencyResponse, ResultsAndBodeWaveMatchNumpy) {
  int bodeCases = 0;
  for (const auto& c : fixtures::loops()) {
    SCOPED_TRACE(c.name);
    PllWorkingCopy copy = c.workingCopy();
    computeFrequencyResponse(copy);
    EXPECT_NEAR(copy.pllBandwidth, c.bandwidth, 3e-4);
    EXPECT_NEAR(copy.phaseMarginFrequency, c.marginFrequency, 3e-4);
    EXPECT_NEAR(copy.phaseMargin, c.phaseMargin, 1e-3);
    // The fixtures leave minStablePhaseMargin alone, so this also holds its default at 60 degrees.
    EXPECT_EQ(copy.stable, copy.phaseMargin >= 60.0);
    ASSERT_EQ(copy.bodeGrid.size(), kBodePoints);
    EXPECT_NEAR(copy.bodeGrid.front(), 0.1, 1e-15);
    EXPECT_NEAR(copy.bodeGrid.back(), 200000.0, 1e-9);
    ASSERT_EQ(copy.bodeReal.size(), kBodePoints);
    ASSERT_EQ(copy.bodeImag.size(), kBodePoints);
    if (c.bodeReal.empty()) continue;
    ++bodeCases;
    for (std::size_t k = 0; k < kBodePoints; ++k) {
      const std::complex<double> want(c.bodeReal[k], c.bodeImag[k]);
      const std::complex<double> got(copy.bodeReal[k], copy.bodeImag[k]);
      EXPECT_LE(std::abs(got - want), 1e-9 * std::abs(want) + 1e-12) << copy.bodeGrid[k];
    }
  }
  // Cases without Bode lists are skipped above; the count keeps the comparison from vanishing
  // unnoticed if the data file loses them.
  EXPECT_EQ(bodeCases, 4);
}

TEST(PllFrequencyResponse, StableFromExactlyTheMinimumMargin) {
  PllWorkingCopy copy = fixtures::loops().front().workingCopy();
  computeFrequencyResponse(copy);
  const double margin = copy.phaseMargin;
  // The same inputs give the same margin to the last bit, so the limit now equals it exactly. One
  // representable step higher must already turn stable off.
  copy.minStablePhaseMargin = margin;
  computeFrequencyResponse(copy);
  EXPECT_TRUE(copy.stable);
  copy.minStablePhaseMargin = std::nextafter(margin, std::numeric_limits<double>::infinity());
  computeFrequencyResponse(copy);
  EXPECT_FALSE(copy.stable);
}

TEST(PllFrequencyResponse, IllegalOrderThrowsBeforeWritingAnything) {
  PllWorkingCopy copy;
  copy.filterOrder = 9;
  // A marker value: finding it unchanged after the throw shows that no result was written.
  copy.pllBandwidth = 12.0;
  EXPECT_EQ(testing::thrownBy([&] { computeFrequencyResponse(copy); }).what,
            "Illegal order for demodulator.");
  EXPECT_EQ(copy.pllBandwidth, 12.0);
  EXPECT_TRUE(copy.bodeGrid.empty());
}

}  // namespace
}  // namespace orvex::plladvisor
