// Compensation steps through the exported module functions against the
// simulated server, with the real child sweeper measuring the load that the
// simulated impedance analyser carries: the loads change between the steps
// as the user would change them, and a complete compensation goes to the
// instrument.

#include "oxAPI.h"

#include "simserver/sim_impedance_load.hpp"
#include "simserver/sim_impedance_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDevice = "dev3100";

class CompensationEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree();
    o.tree.setInteger("/ox/about/revision", 230241338);
    o.branchListing = true;
    simserver::addImpedanceInstrument(o.tree, kDevice);
    o.streamRate = 2000;
    o.impedanceLoads[kDevice] = simserver::SimImpedanceLoad::shorted();
    server_ = std::make_unique<simserver::SimServer>(std::move(o));
    connect(server_->port(), OX_API_LEVEL_6);
    create("impedanceModule");
  }
  void TearDown() override { close(); }

  std::string message() { return getString("message"); }
  // A bounded wait for the module to take the request and end it, not a
  // measure of speed.
  bool waitWhileSet(const char* path) {
    return testing::waitFor(
        [&] {
          // A set that waited out its time while a step ended on a slow
          // machine reports its time-out at this call; the next look reads
          // the value.
          int64_t v = -1;
          return oxAPIModGetInteger(handle_, module_, path, &v) == OX_SUCCESS && v == 0;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
  }
  void configure(int64_t mode) {
    setString("device", kDevice);
    setInt("mode", mode);
    setDouble("freq/start", 1000.0);
    setDouble("freq/stop", 10000.0);
    setInt("freq/samplecount", 3);
    execute();
  }
  // One step with `load` on the terminals; the module's message afterwards.
  std::string runStep(int64_t step, const simserver::SimImpedanceLoad& load) {
    server_->setImpedanceLoad(kDevice, load);
    setInt("step", step);
    setInt("calibrate", 1);
    EXPECT_TRUE(waitWhileSet("calibrate")) << message();
    return message();
  }
  size_t writesContaining(const std::string& part) const {
    size_t n = 0;
    for (const std::string& w : server_->writeRecord()) n += w.find(part) != std::string::npos;
    return n;
  }

  std::unique_ptr<simserver::SimServer> server_;
};

TEST_F(CompensationEndToEnd, ShortOpenLoadThenToTheInstrument) {
  configure(7);
  const int64_t expected = getInt("expectedstatus");
  ASSERT_EQ(expected, 7);

  std::string text = runStep(0, simserver::SimImpedanceLoad::shorted());
  EXPECT_THAT(text, HasSubstr("Calibration step SHORT successfully finished.")) << text;
  EXPECT_THAT(text, HasSubstr("Measurement Rs = 0.00 &#8486;, (target 0 &#8486;)")) << text;
  EXPECT_EQ(getInt("status"), 1);

  text = runStep(1, simserver::SimImpedanceLoad::openCircuit(0.0));
  EXPECT_THAT(text, HasSubstr("Calibration step OPEN successfully finished.")) << text;
  EXPECT_EQ(getInt("status"), 3);
  // Each open trace ran with the open-step limits and restored the device's.
  EXPECT_GT(writesContaining("/raw/impedance/calib/freqlimit4t/0/freq"), 0u);
  EXPECT_EQ(writesContaining("/raw/impedance/calib/freqlimit") % 64, 0u);

  text = runStep(2, simserver::SimImpedanceLoad::parallel(1000.0, 0.0));
  EXPECT_THAT(text, HasSubstr("Calibration step LOAD successfully finished.")) << text;
  EXPECT_THAT(text, HasSubstr("Measurement Rp = 1.00 k&#8486;, (target 1 k&#8486;)")) << text;
  EXPECT_EQ(getInt("status"), expected);

  server_->clearWriteRecord();
  setInt("todevice", 1);
  ASSERT_TRUE(waitWhileSet("todevice")) << message();
  EXPECT_EQ(writesContaining("vector /" + std::string(kDevice) + "/raw/impedance/calib/user/binarydata"), 1u)
      << message();
}

TEST_F(CompensationEndToEnd, AStepWhoseSweepEndOrLoadIsNoNumberWritesItNowhere) {
  configure(7);
  const struct {
    const char* path;
    int64_t step;
  } cases[] = {{"freq/stop", 0}, {"loads/2/r", 2}, {"loads/2/c", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const double kept = getDouble(c.path);
    setDouble(c.path, std::nan(""));
    server_->clearWriteRecord();
    const std::string text = runStep(c.step, simserver::SimImpedanceLoad::shorted());
    EXPECT_THAT(text, HasSubstr("Calibration failed. The module parameter /" + std::string(c.path) +
                                " is nan, which is not a finite number; it is not written to the device."));
    EXPECT_EQ(writesContaining("nan"), 0u);
    EXPECT_EQ(writesContaining("/oscs/0/freq"), 0u) << "no sweep ran";
    EXPECT_EQ(getInt("status"), 0);
    setDouble(c.path, kept);
  }
}

TEST_F(CompensationEndToEnd, LoadOutOfToleranceFailsTheStepAndKeepsTheStatus) {
  configure(7);
  ASSERT_THAT(runStep(0, simserver::SimImpedanceLoad::shorted()), HasSubstr("successfully finished."));
  // The user declared 1 kOhm and connected 2 kOhm.
  const std::string text = runStep(2, simserver::SimImpedanceLoad::parallel(2000.0, 0.0));
  EXPECT_THAT(text, HasSubstr("Calibration failed. Measurement value out of tolerance. ")) << text;
  EXPECT_THAT(text, Not(HasSubstr("Calibration step LOAD successfully finished."))) << text;
  EXPECT_EQ(getInt("status"), 1);
}

TEST_F(CompensationEndToEnd, AParameterSetInterruptsTheStep) {
  configure(7);
  server_->setImpedanceLoad(kDevice, simserver::SimImpedanceLoad::shorted());
  setInt("step", 0);
  setInt("calibrate", 1);
  // Once the step measures, a client's set interrupts it.
  ASSERT_TRUE(
      testing::waitFor([&] { return message().find("Started calibration step SHORT.") != std::string::npos; },
                       std::chrono::seconds(60), std::chrono::milliseconds(20)))
      << message();
  ASSERT_EQ(oxAPIModSetString(handle_, module_, "comment", "changed"), OX_SUCCESS) << lastError();
  ASSERT_TRUE(waitWhileSet("calibrate")) << message();
  const std::string text = message();
  EXPECT_THAT(text, HasSubstr("Calibration interrupted.")) << text;
  EXPECT_EQ(getInt("status"), 0);
}

}  // namespace
}  // namespace orvex
