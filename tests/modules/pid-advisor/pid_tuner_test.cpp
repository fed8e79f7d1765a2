// The tuner's measurement against the simulated server's PID loop, on a
// client session of its own.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/pid-advisor/pid_gain_steps.hpp"
#include "modules/pid-advisor/pid_tuner.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_pid_loop.hpp"
#include "simserver/sim_server.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace orvex::pidadvisor {
namespace {

// Gives each test its own simulated server with the PID units of dev8000 and a connected session,
// so gains and stream nodes written in one test don't reach the next.
class PidTunerTest : public ::testing::Test {
 protected:
  PidTunerTest() {
    simserver::SimServerOptions options;
    simserver::addPidUnits(options.tree, "dev8000");
    server_ = std::make_unique<simserver::SimServer>(options);
    session_ = std::make_unique<ClientSession>(
        "127.0.0.1", server_->port(), factory_.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session_->connect();
    // At the stream rate of 220000 per second, 0.005 s of averaging takes 1100 samples.
    settings_.tunerAverageTime = 0.005;
  }
  // The cost of the loop at (p, i) as the tuner measures it.
  static double bowl(double p, double i) {
    // i alone sets the variance and p alone the mean; squaring both makes the sign of the mean
    // irrelevant.
    const double variance = simserver::simPidErrorVariance(i);
    const double mean = simserver::simPidErrorMean(p);
    return variance * variance + mean * mean;
  }

  // Members are destroyed in reverse order: the session goes before the factory that made its
  // connection and before the server it talks to.
  std::unique_ptr<simserver::SimServer> server_;
  MainClientConnectionFactory factory_;
  std::unique_ptr<ClientSession> session_;
  PidAdvisorSettings settings_;
};

TEST_F(PidTunerTest, CopiesShareTheSubscriptionUntilTheLastOneEnds) {
  // The name is in upper case here while the tree holds dev8000; the tuner has to find the unit
  // all the same.
  PidTuner tuner(*session_, "DEV8000", 0, settings_, nullptr);
  EXPECT_EQ(tuner.startVector(), (std::vector<double>{simserver::kSimPidStartP, simserver::kSimPidStartI}));
  {
    PidTuner copy = tuner;
    EXPECT_NEAR(copy({2.0, 45000.0}), bowl(2.0, 45000.0), 1e-12);
  }
  // The copy is gone; the original still measures.
  EXPECT_NEAR(tuner({3.0, 40000.0}), bowl(3.0, 40000.0), 1e-12);
  // A measurement leaves its gains set on the unit, so the tree holds the p of the last call.
  EXPECT_EQ(server_->tree().get("/dev8000/pids/0/p")->d, 3.0);
  EXPECT_EQ(server_->tree().get("/dev8000/pids/0/stream/rate")->d, 220000.0);
}

TEST_F(PidTunerTest, NoSamplesToTakeGiveNotANumberAndAnotherUnitsStreamDoesNotCount) {
  settings_.tunerAverageTime = 0.0;
  // No averaging time means no samples, which is reported as NaN and not as an exception.
  EXPECT_TRUE(std::isnan(PidTuner(*session_, "dev8000", 0, settings_, nullptr)({1.0, 2.0})));

  // Unit 1 streams, but the tuner of unit 0 (which sends nothing) must not
  // take its samples.
  server_->tree().setDouble("/dev8000/pids/0/stream/error", 0.0);
  settings_.tunerAverageTime = 0.005;
  // Never called, but it must stay alive while unit 0 measures, so that there are samples of unit
  // 1 to tell apart.
  PidTuner other(*session_, "dev8000", 1, settings_, nullptr);
  PidTuner tuner(*session_, "dev8000", 0, settings_, nullptr);
  const auto thrown = testing::thrownBy<OXException>([&] { tuner({1.0, 2.0}); });
  ASSERT_TRUE(thrown);
  EXPECT_NE(thrown.what.find("delivered 0 of 1100 samples"), std::string::npos) << thrown.what;
}

TEST_F(PidTunerTest, AStopRequestEndsTheMeasurement) {
  // Already set before the call, so the measurement has to end with the interrupt exception,
  // caught here through its base OXException.
  std::atomic<bool> stop{true};
  PidTuner tuner(*session_, "dev8000", 0, settings_, &stop);
  EXPECT_TRUE(testing::thrownBy<OXException>([&] { tuner({1.0, 2.0}); }).is<OXInterruptException>());
}

TEST(PllGainSteps, BoundsAreKeptStrictOrNotAsTheUnitHasThem) {
  struct Case {
    double (*step)(double);
    double x;
    double expected;
  };
  // pFine is 131071 fine steps of 1 / 920.35 and still counts as fine. The next double up uses
  // steps 256 times coarser: 131071 / 256 rounds to 512, which gives 131072 / 920.35. For the
  // integral gain the limit itself, 2 / 1.02322, belongs to the coarse side instead.
  const double pFine = 142.4142989080241;
  const double iFine = 1.9546138660307655;
  // clang-format off
  const Case cases[] = {
      {pllProportionalStep, pFine, std::round(pFine * 920.35) / 920.35},
      {pllProportionalStep, std::nextafter(pFine, 1e9), std::round(std::nextafter(pFine, 1e9) * 920.35 * 0.00390625) * 256.0 / 920.35},
      {pllProportionalStep, 36458.06052045417, 36458.06052045417},
      {pllProportionalStep, std::nan(""), 36458.06052045417},
      {pllIntegralStep, iFine, std::round(iFine * 1.02322) / 1.02322},
      {pllIntegralStep, std::nextafter(iFine, 0.0), std::round(std::nextafter(iFine, 0.0) * 1.02322 * 65536) / 67057.74592},
      {pllIntegralStep, 1e-6, 1.4912520340200542e-05},
      {pllIntegralStep, 1e-21, 0.0},
      {pllDerivativeStep, 1.932765261676828e-05, std::round(1.932765261676828e-05 * 6781527100.0) / 6781527100.0},
      {pllDerivativeStep, 1e-14, 5.760133289152527e-13},
      {pllDerivativeStep, 1.0, 1.932765261676828e-05},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(c.step(c.x), c.expected) << c.x;
    // A gain already on a step must come back bit for bit, or repeated rounding would drift.
    EXPECT_EQ(c.step(c.step(c.x)), c.step(c.x)) << c.x;
  }
}

}  // namespace
}  // namespace orvex::pidadvisor
