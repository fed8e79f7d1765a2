/*
 * Checks the conversion of a transfer function into the matrices A, B, C and D, and the step
 * response that simulate() integrates from them. Responses are compared with closed formulas where
 * one is known and with stored reference data otherwise. The rest covers the limits of the
 * interface: models without states, too few time points, a stop flag and several threads using one
 * model.
 */
#include "oxControlSystems/StateSpace.hpp"

#include "Golden.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace orvex::control {
namespace {

// Coefficients run from the highest power down, so {1, 3} is s + 3.
TransferFn tf(Polynomial num, Polynomial den, double delay = 0.0) {
  TransferFnProperties p;
  p.delay = delay;
  return TransferFn(std::move(num), std::move(den), p);
}

// Lists the elements row by row. A matrix without rows or columns gives an empty list, which is
// why the test below checks the dimensions separately.
std::vector<double> flat(const Matrix& m) {
  std::vector<double> out;
  for (std::size_t i = 0; i < m.size1(); ++i)
    for (std::size_t j = 0; j < m.size2(); ++j) out.push_back(m(i, j));
  return out;
}

TEST(StateSpace, ControllableCanonicalForm) {
  struct Case {
    TransferFn t;
    std::vector<double> a, b, c;
    double d;
    std::size_t states;
  };
  // Coefficients are divided by the leading one of the denominator: 2/(2s^2 + 6s + 4) becomes
  // 1/(s^2 + 3s + 2), whose negated tail -3, -2 is the first row of A. With equal degrees the
  // quotient goes to D and the remainder to C: (s + 3)/(s + 1) = 1 + 2/(s + 1) gives D = 1 and C =
  // 2. A constant has no states, only D.
  const Case cases[] = {
      {tf({1}, {1, 1}), {-1}, {1}, {1}, 0.0, 1},
      {tf({2}, {2, 6, 4}), {-3, -2, 1, 0}, {1, 0}, {0, 1}, 0.0, 2},
      {tf({1, 3}, {1, 1}), {-1}, {1}, {2}, 1.0, 1},
      {tf({5}, {1}), {}, {}, {}, 5.0, 0},
      {tf({4}, {2}), {}, {}, {}, 2.0, 0},
  };
  for (const Case& c : cases) {
    const StateSpace ss(c.t);
    EXPECT_EQ(ss.A.size1(), c.states);
    EXPECT_EQ(ss.A.size2(), c.states);
    EXPECT_EQ(ss.B.size1(), c.states);
    EXPECT_EQ(ss.B.size2(), 1u);
    EXPECT_EQ(ss.C.size1(), 1u);
    EXPECT_EQ(ss.C.size2(), c.states);
    EXPECT_EQ(flat(ss.A), c.a);
    EXPECT_EQ(flat(ss.B), c.b);
    EXPECT_EQ(flat(ss.C), c.c);
    EXPECT_EQ(ss.D(0, 0), c.d);
  }
}

TEST(StateSpace, ConstructionEdges) {
  // The zero function has no states and a step response of 0.
  const StateSpace zero{TransferFn()};
  EXPECT_EQ(zero.A.size1(), 0u);
  EXPECT_EQ(zero.D(0, 0), 0.0);
  for (const auto& p : zero.simulate(4, nullptr, 0.0, 1.0, 0.0)) EXPECT_EQ(p.second, 0.0);

  TransferFn improper = tf({1}, {1, 1});
  // The numerator is replaced in the finished object, so the excess degree is met when the
  // StateSpace is built.
  improper.num = {1, 2, 3};
  EXPECT_THROW(StateSpace{improper}, std::length_error);

  const StateSpace delayed(tf({1}, {1, 1}, 0.7));
  EXPECT_EQ(delayed.delay, 0.7);
}

TEST(StateSpace, FirstOrderStep) {
  const StateSpace ss(tf({1}, {1, 1}));
  // Both ends count as points: 501 points over 5 s make 500 steps of 0.01 s.
  const auto r = ss.simulate(501, nullptr, 0.0, 5.0, 0.0);
  ASSERT_EQ(r.size(), 501u);
  EXPECT_EQ(r[0].first, 0.0);
  EXPECT_EQ(r[0].second, 0.0);
  for (std::size_t k = 0; k < r.size(); ++k) {
    EXPECT_DOUBLE_EQ(r[k].first, k * 0.01);
    EXPECT_NEAR(r[k].second, 1.0 - std::exp(-r[k].first), 1e-9);
  }
  // The delay does not shift the response.
  const auto delayed = StateSpace(tf({1}, {1, 1}, 2.0)).simulate(501, nullptr, 0.0, 5.0, 0.0);
  // Compares the doubles exactly, so the delay must not enter the arithmetic at all, even though
  // the model stores it.
  EXPECT_EQ(delayed, r);
}

TEST(StateSpace, FeedThroughIsAddedOnce) {
  // (s + 3)/(s + 1): y = 3 - 2 e^{-t}, starting at D = 1 and tending to 3.
  const auto r = StateSpace(tf({1, 3}, {1, 1})).simulate(101, nullptr, 0.0, 10.0, 0.0);
  ASSERT_EQ(r.size(), 101u);
  // The constant 1 comes from D and 2(1 - e^{-t}) from the state. Adding D twice would start the
  // response at 2.
  for (const auto& p : r) EXPECT_NEAR(p.second, 3.0 - 2.0 * std::exp(-p.first), 1e-6);
  // A pure gain answers the step at once with its gain.
  for (const auto& p : StateSpace(tf({5}, {1})).simulate(5, nullptr, 0.0, 1.0, 0.0)) EXPECT_EQ(p.second, 5.0);
}

TEST(StateSpace, PointCounts) {
  testing::CapturedLog logs;
  const StateSpace ss(tf({1}, {1, 1}));
  // Neither count spans an interval. The call logs this and returns an empty result instead of
  // throwing.
  for (uint64_t count : {0u, 1u}) {
    logs.clear();
    EXPECT_TRUE(ss.simulate(count, nullptr, 0.0, 1.0, 0.0).empty());
    EXPECT_TRUE(logs.contains("At least two time points needed to integrate state space.."));
  }
  // Two points: one step over the whole interval.
  const auto two = ss.simulate(2, nullptr, 0.5, 2.5, 0.0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].first, 0.5);
  EXPECT_EQ(two[1].first, 2.5);
  EXPECT_EQ(two[0].second, 0.0);
  // Only the elapsed time of 2 s matters, not the start at 0.5. The tolerance is wide because a
  // single step covers all of it.
  EXPECT_NEAR(two[1].second, 1.0 - std::exp(-2.0), 0.02);
  // Every state starts at the initial value.
  const auto fromOne = ss.simulate(2, nullptr, 0.0, 1.0, 1.0);
  EXPECT_EQ(fromOne[0].second, 1.0);
  // With x' = -x + 1, a state of 1 is already at rest under the unit step, so the output must stay
  // there.
  EXPECT_NEAR(fromOne[1].second, 1.0, 1e-12);
}

TEST(StateSpace, StopFlag) {
  std::atomic<bool> stop{true};
  // The second function is a pure gain without states, so the flag must be honoured even when
  // there is nothing to integrate.
  for (const TransferFn& t : {tf({1}, {1, 2, 1}), tf({3}, {1})}) {
    const StateSpace ss(t);
    EXPECT_THAT(testing::thrownBy<OXInterruptException>([&] { ss.simulate(10, &stop, 0.0, 1.0, 0.0); }),
                testing::Threw<OXInterruptException>(0x8000, "OXInterruptException"));
  }
  stop = false;
  // With the flag lowered, passing it must not shorten the result.
  EXPECT_EQ(StateSpace(tf({1}, {1, 2, 1})).simulate(10, &stop, 0.0, 1.0, 0.0).size(), 10u);
}

TEST(StateSpace, StepResponsesMatchScipy) {
  for (const boost::json::value& c : golden::load("step.json")) {
    const TransferFn t(golden::numbers(c.at("num")), golden::numbers(c.at("den")), {});
    const StateSpace ss(t);
    const auto points = static_cast<uint64_t>(c.at("points").to_number<int>());
    const auto r =
        ss.simulate(points, nullptr, golden::number(c.at("start")), golden::number(c.at("end")), 0.0);
    const std::vector<double> time = golden::numbers(c.at("t"));
    const std::vector<double> y = golden::numbers(c.at("y"));
    ASSERT_EQ(r.size(), y.size());
    EXPECT_NEAR(ss.D(0, 0), golden::number(c.at("d")), 1e-12);
    // Makes the tolerance relative for large responses: a peak of 50 allows 5e-3, while peaks up
    // to 1 allow 1e-4.
    double peak = 0.0;
    for (double v : y) peak = std::max(peak, std::fabs(v));
    // One fixed fourth-order step per grid interval of 0.048 s against the
    // exact matrix exponential.
    for (std::size_t k = 0; k < y.size(); ++k) {
      EXPECT_NEAR(r[k].first, time[k], 1e-12);
      EXPECT_NEAR(r[k].second, y[k], 1e-4 * std::max(1.0, peak))
          << "order " << t.den.size() - 1 << " at " << k;
    }
  }
}

TEST(StateSpace, ConcurrentSimulationsOfOneModel) {
  const StateSpace ss(tf({1, 2}, {1, 3, 3, 1}));
  const auto expected = ss.simulate(200, nullptr, 0.0, 10.0, 0.0);
  // Sized before the threads start, so the references they hold stay valid and each thread writes
  // only its own element.
  std::vector<std::vector<std::pair<double, double>>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results)
    threads.emplace_back([&] { result = ss.simulate(200, nullptr, 0.0, 10.0, 0.0); });
  for (auto& thread : threads) thread.join();
  // Exact equality with the run made beforehand: working values kept in the shared model could let
  // the threads disturb each other's results.
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace orvex::control
