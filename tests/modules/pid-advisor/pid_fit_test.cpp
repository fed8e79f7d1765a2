/*
 * Checks `PidFit`, which prepares a gain fit and also serves as the cost function for
 * `nelderMead`. Construction derives the loop delay, time window and reference response,
 * `initialGuess` replaces the gains, and `startVector` lists the parameters enabled by the mode.
 * Calling the object writes such a vector back into its settings before returning a cost, so the
 * tests evaluate a copy when the original gains are still needed. A stop flag, passed by pointer,
 * can interrupt both construction and evaluation.
 */
#include "modules/pid-advisor/pid_fit.hpp"

#include "fixtures.hpp"
#include "modules/pid-advisor/nelder_mead.hpp"
#include "support/captured_log.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::pidadvisor {
namespace {

// Python steps the exact matrix exponential, the library a Rosenbrock step
// per interval: the step responses agree to a few parts in a thousand of
// their unit height; the summed costs agree more closely still.
constexpr double kResponseTolerance = 5e-3;

TEST(PidFit, ReferenceWindowGuessAndCostMatchScipy) {
  for (const boost::json::value& v : fixtures::load("fit.json")) {
    const boost::json::object& c = v.as_object();
    SCOPED_TRACE(boost::json::serialize(c.at("family")) + " " + boost::json::serialize(c.at("settings")));
    const PidDeviceRecord device = fixtures::record(c.at("family"));
    const PidAdvisorSettings settings = fixtures::settings(c.at("settings").as_object());
    PidFit fit(device, settings, nullptr, true);
    EXPECT_NEAR(fit.loopDelay(), c.at("loopDelay").to_number<double>(), 1e-18);
    EXPECT_DOUBLE_EQ(fit.startTime(), c.at("startTime").to_number<double>());
    EXPECT_DOUBLE_EQ(fit.endTime(), c.at("endTime").to_number<double>());
    EXPECT_DOUBLE_EQ(fit.settings().effectiveTargetBw, c.at("effectiveTargetBw").to_number<double>());
    EXPECT_EQ(fit.referenceOrder(), c.at("order").to_number<int64_t>());
    const std::vector<double> reference = fixtures::numbers(c.at("reference"));
    ASSERT_EQ(fit.reference().size(), reference.size());
    for (std::size_t k = 0; k < reference.size(); ++k)
      ASSERT_NEAR(fit.reference()[k].second, reference[k], kResponseTolerance) << k;

    // The cost call overwrites the gains of the object it runs on, and `initialGuess` below should
    // start from an unused fit.
    PidFit costFit = fit;
    const double cost =
        costFit({settings.pidP, settings.pidI, settings.pidD, settings.pidDLimitTimeConstant});
    const double expectedCost = c.at("cost").to_number<double>();
    EXPECT_NEAR(cost, expectedCost, 1e-4 * expectedCost);

    const boost::json::object& guess = c.at("guess").as_object();
    fit.initialGuess();
    // The tolerance is relative, so a guess of 0 in the fixture demands exactly 0 from the
    // library.
    EXPECT_NEAR(fit.settings().pidP, guess.at("pidP").to_number<double>(),
                1e-9 * std::abs(guess.at("pidP").to_number<double>()));
    EXPECT_NEAR(fit.settings().pidI, guess.at("pidI").to_number<double>(),
                1e-9 * std::abs(guess.at("pidI").to_number<double>()));
    EXPECT_NEAR(fit.settings().pidD, guess.at("pidD").to_number<double>(),
                1e-9 * std::abs(guess.at("pidD").to_number<double>()));
  }
}

TEST(PidFit, StartVectorFollowsTheModeBits) {
  PidDeviceRecord device;
  device.setDeviceType("VRXLI");
  PidAdvisorSettings settings;
  settings.pidP = 2.0;
  settings.pidI = 3.0;
  settings.pidD = 4.0;
  struct Case {
    int64_t mode;
    std::vector<double> start;
  };
  const Case cases[] = {
      {1, {2.0}}, {3, {2.0, 3.0}}, {6, {3.0, 4.0}}, {8, {1e-4}}, {15, {2.0, 3.0, 4.0, 1e-4}}};
  for (const Case& c : cases) {
    settings.pidMode = c.mode;
    PidFit fit(device, settings, nullptr, true);
    EXPECT_EQ(fit.startVector(), c.start) << c.mode;
    // The test never sets this time constant, so the fit must already hold 1e-4 after construction
    // for the search to start from.
    if ((c.mode & 8) != 0) {
      EXPECT_EQ(fit.settings().pidDLimitTimeConstant, 1e-4);
    }
    // The cost writes the entries back in the same order.
    std::vector<double> x = c.start;
    // Doubling makes stale values visible: for mode 6 the vector {3, 4} becomes {6, 8}, and
    // `startVector` must return the new pair. Values are merely copied, so exact comparison is
    // fair.
    for (double& e : x) e *= 2.0;
    fit(x);
    EXPECT_EQ(fit.startVector(), x) << c.mode;
  }
  settings.pidMode = 7;
  PidFit fit(device, settings, nullptr, true);
  // Mode 7 needs three entries; a shorter vector has to throw instead of being read past its end.
  EXPECT_THROW(fit({1.0, 2.0}), std::out_of_range);
  // All gains 0 leave the loop open: a finite cost, not a singular feedback.
  EXPECT_TRUE(std::isfinite(fit({0.0, 0.0, 0.0})));
}

TEST(PidFit, TargetFarAboveTheDominantBandwidthIsReduced) {
  testing::CapturedLog log;
  PidDeviceRecord device;
  device.setDeviceType("VRXLI");
  PidAdvisorSettings settings;  // dominant: the 4th-order demodulator at 1e-4 s
  // The factor equals sqrt(2^(1/4) - 1), the -3 dB point of four equal first-order low-passes in
  // series. That gives about 692 Hz, so the request is near 103.8 kHz and the cap of 100 times
  // near 69.2 kHz.
  const double dominantBw = 0.434979442046082 / (2.0 * 3.14159265358979323846 * 1e-4);
  settings.pidTargetBw = 150.0 * dominantBw;
  log.clear();
  const PidFit fit(device, settings, nullptr, true);
  EXPECT_NEAR(fit.settings().effectiveTargetBw, 100.0 * dominantBw, 1e-9 * dominantBw);
  EXPECT_EQ(fit.referenceOrder(), 4);
  // Matches the start of the message, as the rest carries a value; the reduction must be reported
  // exactly once.
  int warnings = 0;
  for (const std::string& m : log.messages())
    if (m.rfind("Reducing target BW to ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 1);

  log.clear();
  // A target of 0 is below the cap, so nothing is logged, and the reference falls back to order 1
  // instead of the dominant order 4.
  settings.pidTargetBw = 0.0;
  const PidFit flat(device, settings, nullptr, true);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(flat.referenceOrder(), 1);
}

TEST(PidFit, SearchLowersTheCostAndConverges) {
  testing::CapturedLog log;
  PidDeviceRecord device;
  device.setDeviceType("VRXLI");
  PidAdvisorSettings settings;
  PidFit fit(device, settings, nullptr, true);
  // Must precede `startVector`, which reads the current gains; otherwise the search would start
  // from the default settings.
  fit.initialGuess();
  PidFit cost = fit;
  const std::vector<double> start = fit.startVector();
  const double startCost = cost(start);
  log.clear();
  std::vector<double> reports;
  Simplex simplex;
  const std::vector<double> best = nelderMead(
      cost, start, simplex, 100000, [&](double p) { reports.push_back(p); }, 2.220446049250313e-08);
  EXPECT_FALSE(log.contains("Iteration limit achieves, result may not be optimal."));
  // Evaluating the cost again after the search relies on it depending on the vector passed in, not
  // on earlier calls.
  EXPECT_LT(cost(best), 0.75 * startCost);
  // Converged: the simplex has shrunk onto the result.
  ASSERT_EQ(simplex.size(), 3u);
  for (const std::vector<double>& vertex : simplex)
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(vertex[i], best[i], 1e-6 * std::abs(best[i]));
  ASSERT_FALSE(reports.empty());
  // Progress starts at exactly 0, never passes 1 and must end at 0.95 or higher.
  EXPECT_EQ(reports.front(), 0.0);
  for (const double p : reports) EXPECT_LE(p, 1.0);
  EXPECT_NEAR(reports.back(), 1.0, 0.05);
}

TEST(PidFit, StopFlagInterruptsConstructionAndCost) {
  PidDeviceRecord device;
  device.setDeviceType("VRXLI");
  const PidAdvisorSettings settings;
  std::atomic<bool> stop{true};
  EXPECT_THROW(PidFit(device, settings, &stop, true), OXInterruptException);
  // Cleared so that construction succeeds this time. The copy made below keeps pointing to the
  // same flag, which is how setting it later reaches the running search.
  stop = false;
  PidFit fit(device, settings, &stop, true);
  PidFit cost = fit;
  const std::vector<double> start = fit.startVector();
  const PidAdvisorSettings before = cost.settings();
  int evaluations = 0;
  auto stopping = [&](const std::vector<double>& x) {
    // The flag is raised before the fifth cost call, so that same call throws. A count still at 5
    // shows that `nelderMead` let the exception through without trying another point.
    if (++evaluations == 5) stop = true;
    return cost(x);
  };
  Simplex simplex;
  EXPECT_THROW(nelderMead(stopping, start, simplex, 100000, {}, 2.220446049250313e-08), OXInterruptException);
  EXPECT_EQ(evaluations, 5);
  // The search worked on the copy: the fit's own gains are untouched.
  EXPECT_EQ(fit.settings().pidP, before.pidP);
  EXPECT_EQ(fit.settings().pidI, before.pidI);
}

}  // namespace
}  // namespace orvex::pidadvisor
