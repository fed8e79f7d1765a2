#include "oxControlSystems/TransferFn.hpp"

#include "Golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvex::control {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

TransferFn tf(Polynomial num, Polynomial den, double sampleTime = 0.0, double delay = 0.0) {
  TransferFnProperties p;
  p.sampleTime = sampleTime;
  p.delay = delay;
  return TransferFn(std::move(num), std::move(den), p);
}

// 1/(s(s+1)(s+2)) scaled by k.
TransferFn thirdOrderLoop(double k) { return tf({0, 0, 0, k}, {1, 3, 2, 0}); }

TEST(Margins, StableThirdOrderLoop) {
  const StabilityMargins m = allMargins(thirdOrderLoop(1.0));
  ASSERT_EQ(m.gainMargins.size(), 1u);
  EXPECT_NEAR(m.gainMargins[0], 6.0, 1e-9);
  EXPECT_NEAR(m.gainMarginFrequencies[0], std::sqrt(2.0), 1e-9);
  ASSERT_EQ(m.phaseMargins.size(), 1u);
  EXPECT_NEAR(m.phaseMargins[0], 53.41078617769939, 1e-7);
  EXPECT_NEAR(m.phaseMarginFrequencies[0], 0.44574795963189195, 1e-9);
  EXPECT_TRUE(m.stable);
}

TEST(Margins, UnstableThirdOrderLoop) {
  const StabilityMargins m = allMargins(thirdOrderLoop(10.0));
  ASSERT_EQ(m.gainMargins.size(), 1u);
  EXPECT_NEAR(m.gainMargins[0], 0.6, 1e-9);
  ASSERT_EQ(m.phaseMargins.size(), 1u);
  EXPECT_NEAR(m.phaseMargins[0], -12.997208015488582, 1e-7);
  EXPECT_NEAR(m.phaseMarginFrequencies[0], 1.8022033046069206, 1e-9);
  EXPECT_FALSE(m.stable);
}

TEST(Margins, CrossingsThatGiveNoMargin) {
  // A lag never reaches -180 degrees: no gain margin; margin() reports
  // infinity with a frequency that is not a number.
  const StabilityMargins lag = margin(tf({0, 1}, {1, 1}));
  EXPECT_EQ(lag.gainMargins, std::vector<double>{kInf});
  ASSERT_EQ(lag.gainMarginFrequencies.size(), 1u);
  EXPECT_TRUE(std::isnan(lag.gainMarginFrequencies[0]));
  EXPECT_EQ(lag.phaseMargins, std::vector<double>{kInf});
  EXPECT_TRUE(std::isnan(lag.phaseMarginFrequencies[0]));

  // Candidates off the real axis, at negative frequency or at 0 give
  // nothing, and so does a crossing with Re H >= 0; a candidate just off the
  // axis (below 1.49e-8) counts.
  std::vector<double> gm;
  std::vector<double> f;
  const TransferFn unstable = thirdOrderLoop(10.0);
  const double w = std::sqrt(2.0);
  gainMarginsAt({{w, 2e-8}, {-w, 0.0}, {0.0, 0.0}}, unstable, gm, f);
  EXPECT_TRUE(gm.empty());
  gainMarginsAt({{1.0, 0.0}}, tf({0, 1}, {1, 1}), gm, f);
  EXPECT_TRUE(gm.empty());
  gainMarginsAt({{w, 1e-9}}, unstable, gm, f);
  ASSERT_EQ(gm.size(), 1u);
  EXPECT_NEAR(gm[0], 0.6, 1e-9);
  EXPECT_EQ(f[0], w);
}

TEST(Margins, PhaseOfExactlyMinus180IsStable) {
  // 1/s^2 has phase -180 degrees everywhere; |H| = 1 at w = 1.
  const StabilityMargins m = allMargins(tf({0, 0, 1}, {1, 0, 0}));
  ASSERT_EQ(m.phaseMargins.size(), 1u);
  EXPECT_NEAR(m.phaseMargins[0], 0.0, 1e-12);
  EXPECT_NEAR(m.phaseMarginFrequencies[0], 1.0, 1e-12);
  EXPECT_TRUE(m.stable);
}

TEST(Margins, MarginPicksTheOneNearestToOne) {
  // 5 e^{-0.2 s}/(s+1)^3 analysed through its approximant has gain margins
  // near 1.03, 2884 and 440425: margin() keeps 1.03.
  const TransferFn loop = tf({0, 0, 0, 5}, {1, 3, 3, 1}, 0.0, 0.2);
  EXPECT_EQ(allMargins(loop).gainMargins.size(), 3u);
  const StabilityMargins one = margin(loop);
  ASSERT_EQ(one.gainMargins.size(), 1u);
  EXPECT_NEAR(one.gainMargins[0], 1.0304641517714705, 1e-6);
  EXPECT_NEAR(one.gainMarginFrequencies[0], 1.40822774317743, 1e-6);
  ASSERT_EQ(one.phaseMargins.size(), 1u);
  EXPECT_NEAR(one.phaseMargins[0], 1.4724615790194946, 1e-5);
}

TEST(Margins, InnerCrossingsBeforeOuter) {
  // Twice the gain: the lowest crossing now lies left of -1 (margin 0.515)
  // and is listed after the two crossings between -1 and 0, although its
  // frequency is the lowest. margin() still picks it.
  const TransferFn loop = tf({0, 0, 0, 10}, {1, 3, 3, 1}, 0.0, 0.2);
  const StabilityMargins all = allMargins(loop);
  ASSERT_EQ(all.gainMargins.size(), 3u);
  EXPECT_GT(all.gainMargins[0], 1.0);
  EXPECT_GT(all.gainMargins[1], 1.0);
  EXPECT_NEAR(all.gainMargins[2], 1.0304641517714705 / 2.0, 1e-6);
  EXPECT_NEAR(all.gainMarginFrequencies[2], 1.40822774317743, 1e-6);
  EXPECT_NEAR(margin(loop).gainMargins[0], 1.0304641517714705 / 2.0, 1e-6);
  EXPECT_FALSE(all.stable);
}

TEST(Margins, DiscreteRootsNearTheUnitCircle) {
  // A root 1e-9 off the unit circle passes the circle test, but its
  // frequency then has an imaginary part of about -1e-9/T, which the
  // real-frequency test rejects once it reaches 1.49e-8 (T < 0.067 s).
  std::vector<double> gm;
  std::vector<double> f;
  const TransferFn loop = tf({0, 0.5}, {1, -1.5, 0.7}, 0.01);
  gainMarginsAt({{1.0, -1e-9 / 0.01}}, loop, gm, f);
  EXPECT_TRUE(gm.empty());
}

TEST(Bandwidth, EdgeCases) {
  EXPECT_NEAR(bandwidth(tf({0, 1}, {1, 1}), false), 0.9976283451109841, 1e-9);
  EXPECT_NEAR(bandwidth(tf({0, 1}, {1, 1}), true), 0.9976283451109841 / 6.283185307179586, 1e-9);
  EXPECT_NEAR(bandwidth(tf({0, 2}, {1, 1}), false), 0.9976283451109841, 1e-9);
  EXPECT_TRUE(std::isnan(bandwidth(tf({0, 1}, {1, 0}), false)));
  EXPECT_EQ(bandwidth(tf({1, 0}, {1, 1}), false), kInf);
  // A gain that never falls 3 dB: no crossing.
  EXPECT_EQ(bandwidth(tf({1, 2}, {1, 2}), false), kInf);
}

// Matches found and expected (value, frequency) pairs by frequency.
void expectSamePairs(std::vector<std::pair<double, double>> expected,
                     std::vector<std::pair<double, double>> found, double tolerance,
                     const std::string& what) {
  const auto byFrequency = [](const auto& a, const auto& b) { return a.second < b.second; };
  std::sort(expected.begin(), expected.end(), byFrequency);
  std::sort(found.begin(), found.end(), byFrequency);
  ASSERT_EQ(found.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(found[i].second / expected[i].second, 1.0, tolerance) << what << " frequency " << i;
    const double scale = std::max(1.0, std::fabs(expected[i].first));
    EXPECT_NEAR(found[i].first / scale, expected[i].first / scale, tolerance) << what << " value " << i;
  }
}

std::vector<std::pair<double, double>> pairs(const std::vector<double>& values,
                                             const std::vector<double>& w) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.emplace_back(values[i], w[i]);
  return out;
}

std::vector<std::pair<double, double>> pairs(const boost::json::value& v) {
  std::vector<std::pair<double, double>> out;
  for (const boost::json::value& e : v.as_array())
    out.emplace_back(golden::number(e.as_array()[0]), golden::number(e.as_array()[1]));
  return out;
}

TEST(Margins, MatchScipyScan) {
  for (const boost::json::value& c : golden::load("margins.json")) {
    const std::string label(c.at("label").as_string());
    const TransferFn t = tf(golden::numbers(c.at("num")), golden::numbers(c.at("den")),
                            golden::number(c.at("sample_time")), golden::number(c.at("delay")));
    const StabilityMargins m = allMargins(t);
    // The scan's delays use an approximant solved numerically: 1e-5.
    expectSamePairs(pairs(c.at("gain_margins")), pairs(m.gainMargins, m.gainMarginFrequencies), 1e-5,
                    label + " gain margins");
    expectSamePairs(pairs(c.at("phase_margins")), pairs(m.phaseMargins, m.phaseMarginFrequencies), 1e-5,
                    label + " phase margins");
    bool stable = true;
    for (const auto& pm : pairs(c.at("phase_margins"))) stable = stable && pm.first >= 0.0;
    EXPECT_EQ(m.stable, stable) << label;

    const double expectedBandwidth = golden::number(c.at("bandwidth"));
    const double bw = bandwidth(t, false);
    if (std::isnan(expectedBandwidth))
      EXPECT_TRUE(std::isnan(bw)) << label;
    else if (std::isinf(expectedBandwidth))
      EXPECT_EQ(bw, expectedBandwidth) << label;
    else
      EXPECT_NEAR(bw / expectedBandwidth, 1.0, 1e-7) << label;
  }
}

}  // namespace
}  // namespace orvex::control
