/*
 * Runs nelderMead on cost functions with known minima and watches the points it evaluates, the
 * progress it reports and the warning it logs. The caller owns the simplex and can read it after
 * the run: an empty one is filled from the start point, a filled one is used as given. The fixture
 * starts logging before each test body, because several tests capture the log.
 */
#include "modules/pid-advisor/nelder_mead.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvex::pidadvisor {
namespace {

constexpr double kTolerance = 2.220446049250313e-08;
// Must match the logged text to the letter; with a different wording the checks that the warning
// is absent would pass without testing anything.
const char* const kLimitWarning = "Iteration limit achieves, result may not be optimal.";

// The tests read calls and points after the run, so the search has to call this very object and
// not a copy. Both are updated before f runs, so a call that throws is counted too.
struct CountingCost {
  explicit CountingCost(std::function<double(const std::vector<double>&)> function)
      : f(std::move(function)) {}
  std::function<double(const std::vector<double>&)> f;
  int calls = 0;
  std::vector<std::vector<double>> points;
  double operator()(const std::vector<double>& x) {
    ++calls;
    points.push_back(x);
    return f(x);
  }
};

struct NelderMeadTest : ::testing::Test {
  testing::TempDir dir;
  void SetUp() override { ASSERT_TRUE(testing::startLoggingForCapture(dir.str())); }
};

TEST_F(NelderMeadTest, FindsMinimaOfBowlsAndRosenbrock) {
  struct Case {
    const char* name;
    std::function<double(const std::vector<double>&)> f;
    std::vector<double> start;
    std::vector<double> minimum;
    double accuracy;
  };
  const Case cases[] = {
      {"bowl 1-D",
       [](const std::vector<double>& x) { return (x[0] - 3.0) * (x[0] - 3.0); },
       {1.0},
       {3.0},
       1e-3},
      {"bowl 3-D",
       [](const std::vector<double>& x) {
         return (x[0] - 1.0) * (x[0] - 1.0) + 4.0 * (x[1] + 2.0) * (x[1] + 2.0) +
                0.5 * (x[2] - 5.0) * (x[2] - 5.0);
       },
       {2.0, 1.0, 1.0},
       {1.0, -2.0, 5.0},
       1e-3},
      {"Rosenbrock",
       [](const std::vector<double>& x) {
         // A curved valley along x1 = x0 * x0 with its minimum of 0 at (1, 1). The start (-1.2, 1)
         // costs 100 * 0.44^2 + 2.2^2 = 24.2.
         return 100.0 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1.0 - x[0]) * (1.0 - x[0]);
       },
       {-1.2, 1.0},
       {1.0, 1.0},
       1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    CountingCost cost{c.f};
    Simplex simplex;
    const std::vector<double> best = nelderMead(cost, c.start, simplex, 100000, {}, kTolerance);
    ASSERT_EQ(best.size(), c.minimum.size());
    for (std::size_t i = 0; i < best.size(); ++i) EXPECT_NEAR(best[i], c.minimum[i], c.accuracy);
    // No warning means that the search stopped by itself before the 100000 iterations ran out.
    EXPECT_FALSE(log.contains(kLimitWarning));
    EXPECT_EQ(simplex.size(), c.start.size() + 1);
  }
}

TEST_F(NelderMeadTest, InitialSimplexAndFirstProgress) {
  // The start is the minimum. Each other vertex moves one coordinate by 5 percent, 1.0 to 1.05 or
  // 100000 to 105000, and the division makes both moves cost about 0.05. The start itself is
  // evaluated last.
  CountingCost cost{[](const std::vector<double>& x) {
    return std::abs(x[0] - 1.0) + std::abs(x[1] - 100000.0) / 100000.0;
  }};
  std::vector<double> reports;
  Simplex simplex;
  nelderMead(
      cost, {1.0, 100000.0}, simplex, 1, [&](double p) { reports.push_back(p); }, kTolerance);
  ASSERT_GE(cost.points.size(), 3u);
  EXPECT_EQ(cost.points[0], (std::vector<double>{1.05, 100000.0}));
  EXPECT_EQ(cost.points[1], (std::vector<double>{1.0, 105000.0}));
  EXPECT_EQ(cost.points[2], (std::vector<double>{1.0, 100000.0}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], 0.0);
}

TEST_F(NelderMeadTest, ProgressRisesTowardsOne) {
  CountingCost cost{[](const std::vector<double>& x) { return (x[0] - 2.0) * (x[0] - 2.0) + x[1] * x[1]; }};
  std::vector<double> reports;
  Simplex simplex;
  nelderMead(
      cost, {1.0, 1.0}, simplex, 100000, [&](double p) { reports.push_back(p); }, kTolerance);
  // At least three reports, so that the loop below compares two or more neighbouring pairs.
  ASSERT_GT(reports.size(), 2u);
  EXPECT_EQ(reports.front(), 0.0);
  for (std::size_t k = 1; k < reports.size(); ++k) {
    EXPECT_GE(reports[k], reports[k - 1]);
    EXPECT_LE(reports[k], 1.0);
  }
  EXPECT_GT(reports.back(), 0.9);
}

// Five percent of zero is zero, so the simplex has no extent along x[1] and no step can leave that
// plane. The search ends at (2, 0), although the cost is lowest at (2, 1).
TEST_F(NelderMeadTest, ZeroStartComponentStaysFlat) {
  CountingCost cost{
      [](const std::vector<double>& x) { return (x[0] - 2.0) * (x[0] - 2.0) + (x[1] - 1.0) * (x[1] - 1.0); }};
  Simplex simplex;
  const std::vector<double> best = nelderMead(cost, {1.0, 0.0}, simplex, 100000, {}, kTolerance);
  EXPECT_NEAR(best[0], 2.0, 1e-3);
  EXPECT_EQ(best[1], 0.0);
  for (const std::vector<double>& p : cost.points) EXPECT_EQ(p[1], 0.0);
}

TEST_F(NelderMeadTest, IterationLimitWarnsAndReturnsTheBest) {
  {
    testing::LogCapture log;
    CountingCost cost{[](const std::vector<double>& x) { return x[0] * x[0]; }};
    Simplex simplex;
    // With no iterations nothing is evaluated or compared, so the first vertex comes back: 2.0 *
    // 1.05 = 2.1, although the start would cost less, 4 against 4.41.
    const std::vector<double> best = nelderMead(cost, {2.0, 3.0}, simplex, 0, {}, kTolerance);
    EXPECT_EQ(cost.calls, 0);
    EXPECT_EQ(best, (std::vector<double>{2.1, 3.0}));
    EXPECT_TRUE(log.contains(kLimitWarning));
  }
  {
    testing::LogCapture log;
    CountingCost cost{[](const std::vector<double>&) { return 0.0; }};
    Simplex simplex;
    // An empty start gives a simplex of one empty vertex. The constant cost does not end the run
    // early: all ten iterations are used, hence the warning.
    const std::vector<double> best = nelderMead(cost, {}, simplex, 10, {}, kTolerance);
    EXPECT_TRUE(best.empty());
    EXPECT_EQ(cost.calls, 20);  // the single empty vertex and its reflection, ten times
    EXPECT_TRUE(log.contains(kLimitWarning));
  }
}

TEST_F(NelderMeadTest, GivenSimplexIsUsedAndExceptionsPassThrough) {
  CountingCost cost{[](const std::vector<double>& x) { return (x[0] - 1.0) * (x[0] - 1.0); }};
  // A filled simplex takes precedence over the start point: 10 and 11 are evaluated in this order,
  // and the 5.0 passed below is not among these first two points.
  Simplex simplex{{10.0}, {11.0}};
  nelderMead(cost, {5.0}, simplex, 1, {}, kTolerance);
  EXPECT_EQ(cost.points[0], std::vector<double>{10.0});
  EXPECT_EQ(cost.points[1], std::vector<double>{11.0});

  testing::LogCapture log;
  int calls = 0;
  // The return type is spelled out because a body that only throws would deduce void.
  auto throwing = [&](const std::vector<double>&) -> double {
    ++calls;
    throw std::runtime_error("measurement failed");
  };
  // All three vertices are stored before the first evaluation, so they survive the exception, with
  // the start point last.
  Simplex untouched;
  EXPECT_THROW(nelderMead(throwing, {1.0, 2.0}, untouched, 100, {}, kTolerance), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(log.contains(kLimitWarning));
  ASSERT_EQ(untouched.size(), 3u);
  EXPECT_EQ(untouched[2], (std::vector<double>{1.0, 2.0}));
}

}  // namespace
}  // namespace orvex::pidadvisor
