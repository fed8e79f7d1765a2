// The PLL advisor through the exported module functions, on a connection to
// the simulated data server: what a client sees of the module's designs and
// responses, compared with the same computations run here on the same
// inputs.

#include "oxAPI.h"

#include "modules/pll-advisor/pll_frequency_response.hpp"
#include "modules/pll-advisor/pll_gain_design.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex::plladvisor {
namespace {

using Wave = testing::AdvisorWave;

class PllAdvisorEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connect(server_.port()));
    ASSERT_NO_FATAL_FAILURE(create("pllAdvisor"));
    // Every parameter counts as changed until the first read.
    EXPECT_EQ(changed().size(), 17u);
    execute();
    // The first step sees the unit gain as a change and publishes at once.
    const auto published = waitForPublished();
    EXPECT_TRUE(published.count("/rate"));
  }
  void TearDown() override { close(); }

  void set(const char* path, double value) { setDouble(path, value); }
  // The parameters that changed since the previous read.
  std::set<std::string> changed() {
    std::set<std::string> paths;
    // A read of the results adds to the read tree; a read of a path that
    // names no parameter empties it first.
    EXPECT_EQ(oxAPIModRead(handle_, module_, "/nothing"), OX_SUCCESS) << lastError();
    read([&](const Node& node) { paths.insert(node.name); });
    return paths;
  }
  // Everything that changed until the module published a Bode wave; a
  // bounded wait, not a measure of speed.
  std::set<std::string> waitForPublished() {
    std::set<std::string> all;
    const bool published = testing::waitFor(
        [&] {
          const auto now = changed();
          all.insert(now.begin(), now.end());
          return all.count("/bode") != 0;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    if (!published) {
      ADD_FAILURE() << "no results published";
    }
    return all;
  }
  Wave bode() {
    const Node node = readNode("/bode");
    EXPECT_EQ(node.name, "/bode");
    EXPECT_EQ(node.type, uint32_t(OX_VALUE_TYPE_ADVISOR_WAVE));
    const OXModuleEvent* event = chunk(0);
    if (!event) return Wave{};
    EXPECT_EQ(event->valueType, uint32_t(OX_VALUE_TYPE_ADVISOR_WAVE));
    return testing::advisorWave(*event);
  }
  // The published results against the same response computed here.
  // `relative` 0 asks for the same bits.
  void expectResultsOf(const PllWorkingCopy& expected, double relative = 0.0) {
    const auto near = [&](double got, double want, const char* what) {
      EXPECT_LE(std::fabs(got - want), relative * std::fabs(want)) << what << ": " << got << " vs " << want;
    };
    near(getDouble("/pllbw"), expected.pllBandwidth, "pllbw");
    near(getDouble("/pm"), expected.phaseMargin, "pm");
    near(getDouble("/pmfreq"), expected.phaseMarginFrequency, "pmfreq");
    EXPECT_EQ(getInt("/stable"), expected.stable ? 1 : 0);
    EXPECT_EQ(getInt("/targetfail"), expected.targetBandwidth > expected.pllBandwidth ? 1 : 0);
    const Wave wave = bode();
    ASSERT_EQ(wave.sampleCount, kBodePoints);
    ASSERT_EQ(wave.grid.size(), expected.bodeGrid.size());
    for (std::size_t k = 0; k < kBodePoints; ++k) {
      near(wave.grid[k], expected.bodeGrid[k], "grid");
      near(wave.x[k], expected.bodeReal[k], "x");
      near(wave.y[k], expected.bodeImag[k], "y");
    }
  }
  // The response of client gains p, i, d as the module computes it.
  static PllWorkingCopy responseOf(double p, double i, double d, int64_t rateExponent, long long order,
                                   double demodBandwidth) {
    PllWorkingCopy copy;
    copy.kp = kpFromP(p);
    copy.ki = kiFromI(i);
    copy.kd = kdFromD(d);
    copy.rateExponent = rateExponent;
    copy.filterOrder = order;
    copy.demodBandwidth = demodBandwidth;
    computeFrequencyResponse(copy);
    return copy;
  }

  simserver::SimServer server_{simserver::SimServerOptions{}};
};

TEST_F(PllAdvisorEndToEnd, AFreshModulePublishesTheResponseOfUnitGain) {
  EXPECT_EQ(getDouble("/rate"), kBaseRate);
  EXPECT_EQ(getDouble("/p"), 1.0);
  EXPECT_EQ(getInt("/calculate"), 0);
  expectResultsOf(responseOf(1.0, 0.0, 0.0, 0, 1, 20000.0));
}

TEST_F(PllAdvisorEndToEnd, ADesignPublishesGainsBandwidthRateAndTheCorrectedOrder) {
  testing::CapturedLog log;
  // "calculate" 2 holds the order back from the change test, so that the
  // design is the one to see it.
  setInt("/calculate", 2);
  set("/targetbw", 10000.0);
  setInt("/order", 9);
  setInt("/calculate", 1);
  const auto published = waitForPublished();
  for (const char* path :
       {"/p", "/i", "/demodbw", "/rate", "/order", "/calculate", "/pllbw", "/pm", "/bode"}) {
    EXPECT_TRUE(published.count(path)) << path;
  }
  EXPECT_TRUE(log.contains("Illegal demodulator order 9."));

  PllWorkingCopy expected;
  expected.targetBandwidth = 10000.0;
  expected.filterOrder = 9;
  designLoopFilter(expected);
  computeFrequencyResponse(expected);
  EXPECT_EQ(getInt("/order"), 1);
  EXPECT_EQ(getInt("/calculate"), 0);
  // The published gains may come back as a change of the last bit, and
  // their response once more.
  EXPECT_DOUBLE_EQ(getDouble("/p"), pFromKp(expected.kp));
  EXPECT_DOUBLE_EQ(getDouble("/i"), iFromKi(expected.ki));
  EXPECT_EQ(getDouble("/d"), 0.0);
  EXPECT_EQ(getDouble("/demodbw"), expected.demodBandwidth);
  EXPECT_EQ(getDouble("/rate"), kBaseRate / 4);
  expectResultsOf(expected, 1e-9);
}

TEST_F(PllAdvisorEndToEnd, CalculateTwoSuspendsChangesAndStoredOnlyValuesTriggerNothing) {
  set("/center", 2.5e6);
  setInt("/mode", 3);
  set("/q", 40.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(changed(), (std::set<std::string>{"/center", "/mode", "/q"}));

  const double before = getDouble("/pllbw");
  setInt("/calculate", 2);
  set("/p", -50.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(changed(), (std::set<std::string>{"/calculate", "/p"}));
  EXPECT_EQ(getDouble("/pllbw"), before);

  setInt("/calculate", 0);
  waitForPublished();
  EXPECT_EQ(getDouble("/p"), -50.0);
  expectResultsOf(responseOf(-50.0, 0.0, 0.0, 0, 1, 20000.0));
}

TEST_F(PllAdvisorEndToEnd, RatesSnapToTheControllerRates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> rates[] = {
      {1e6, kBaseRate / 16},  {2e7, kBaseRate},       {1e5, kBaseRate / 128},
      {5e4, kBaseRate / 128}, {-5.0, kBaseRate},      {3.5e6, kBaseRate / 4},
      {nan, kBaseRate},       {1e5, kBaseRate / 128}, {0.0, kBaseRate}};
  for (const auto& [rate, snapped] : rates) {
    set("/rate", rate);
    waitForPublished();
    EXPECT_EQ(getDouble("/rate"), snapped) << rate;
  }
}

TEST_F(PllAdvisorEndToEnd, DemodulatorBandwidthAboveOneMegahertzIsClipped) {
  testing::CapturedLog log;
  set("/demodbw", 2e6);
  waitForPublished();
  EXPECT_EQ(getDouble("/demodbw"), 1e6);
  EXPECT_TRUE(log.contains("Demodulator bandwidth larger than 1MHz is not supported for PLL."));
  expectResultsOf(responseOf(1.0, 0.0, 0.0, 0, 1, 1e6));
}

TEST_F(PllAdvisorEndToEnd, AnIllegalOrderLeavesAWorkingModule) {
  for (const int64_t order : {12, -3}) {
    testing::CapturedLog log;
    setInt("/order", order);
    waitForPublished();
    EXPECT_TRUE(log.contains("Illegal demodulator order " + std::to_string(order) + ".")) << order;
    EXPECT_EQ(getInt("/order"), 1);
    // The module still answers the next set.
    set("/p", -20.0 - double(order));
    waitForPublished();
    expectResultsOf(responseOf(-20.0 - double(order), 0.0, 0.0, 0, 1, 20000.0));
  }
  // And an order the model takes: 0 leaves the filter out.
  setInt("/order", 0);
  waitForPublished();
  EXPECT_EQ(getInt("/order"), 0);
  expectResultsOf(responseOf(-17.0, 0.0, 0.0, 0, 0, 20000.0));
}

// Values a client sets while the module's first response is still being
// computed (right after execute) are the client's: the publication of that
// response, computed from the values before, leaves them alone.
class PllAdvisorJustExecuted : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connect(server_.port()));
    ASSERT_NO_FATAL_FAILURE(create("pllAdvisor"));
    execute();
  }
  void TearDown() override { close(); }

  simserver::SimServer server_{simserver::SimServerOptions{}};
};

TEST_F(PllAdvisorJustExecuted, ADesignAskedForAtOnceRunsOnTheValuesSet) {
  setDouble("/targetbw", 5000.0);
  setInt("/order", 4);
  setInt("/calculate", 1);
  ASSERT_TRUE(testing::waitFor([&] { return getInt("/calculate") == 0; }));
  EXPECT_EQ(getDouble("/targetbw"), 5000.0);
  EXPECT_EQ(getInt("/order"), 4);

  PllWorkingCopy expected;
  expected.targetBandwidth = 5000.0;
  expected.filterOrder = 4;
  designLoopFilter(expected);
  computeFrequencyResponse(expected);
  EXPECT_DOUBLE_EQ(getDouble("/p"), pFromKp(expected.kp));
  EXPECT_DOUBLE_EQ(getDouble("/pllbw"), expected.pllBandwidth);
  EXPECT_NEAR(getDouble("/pllbw"), 5000.0, 250.0);
  EXPECT_EQ(getInt("/targetfail"), 0);
}

TEST_F(PllAdvisorJustExecuted, GainsSetAtOnceStayAndGetTheirResponse) {
  setDouble("/p", 3.0);
  setDouble("/i", 2.0);
  PllWorkingCopy expected;
  expected.kp = kpFromP(3.0);
  expected.ki = kiFromI(2.0);
  computeFrequencyResponse(expected);
  // The unit gain's response comes first; the gains set then get theirs.
  EXPECT_TRUE(testing::waitFor([&] { return getDouble("/pllbw") == expected.pllBandwidth; }))
      << "pllbw " << getDouble("/pllbw") << ", p " << getDouble("/p");
  EXPECT_EQ(getDouble("/p"), 3.0);
  EXPECT_EQ(getDouble("/i"), 2.0);
}

}  // namespace
}  // namespace orvex::plladvisor
