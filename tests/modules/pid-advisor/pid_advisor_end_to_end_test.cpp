// The PID advisor through the exported module functions, on a connection to
// the simulated data server, whose PID units close a simulated loop: the
// clamps and steps of the parameters, the published results, the proposals,
// the writes to the instrument and tuning by measurement.

#include "oxAPI.h"

#include "fixtures.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "simserver/sim_pid_loop.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvex::pidadvisor {
namespace {

using simserver::kSimPidBestI;
using simserver::kSimPidBestP;
using simserver::kSimPidStartI;
using simserver::kSimPidStartP;

using Wave = testing::AdvisorWave;

simserver::SimServerOptions serverWith(const std::string& devtype) {
  simserver::SimServerOptions options;
  simserver::addPidUnits(options.tree, "dev8000");
  options.tree.setString("/dev8000/features/devtype", devtype);
  return options;
}

class PidAdvisorEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void start(const std::string& devtype, const std::string& device = "dev8000") {
    server_ = std::make_unique<simserver::SimServer>(serverWith(devtype));
    ASSERT_NO_FATAL_FAILURE(connect(server_->port()));
    ASSERT_NO_FATAL_FAILURE(create("pidAdvisor"));
    setString("/device", device);
    execute();
  }
  void SetUp() override { start("VRXLI"); }
  void TearDown() override { close(); }

  void set(const char* path, double value) { setDouble(path, value); }
  // A bounded wait, not a measure of speed. An advice takes some seconds of
  // a core under the sanitizers, many times that on a loaded machine; two
  // waits stay within the test's five minutes.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(120)) {
    return testing::waitFor(done, limit, std::chrono::milliseconds(20));
  }
  Wave wave(const char* path) {
    EXPECT_EQ(readNode(path).type, uint32_t(OX_VALUE_TYPE_ADVISOR_WAVE));
    releaseEvent();
    const OXModuleEvent* event = chunk(0);
    return event ? testing::advisorWave(*event) : Wave{};
  }
  double node(const std::string& path) { return server_->tree().get(path)->d; }
  // The paths written below /dev8000/<unit>/0/, in order.
  std::vector<std::string> writesBelow(const std::string& unit) {
    std::vector<std::string> paths;
    for (const std::string& entry : server_->writeRecord()) {
      const auto at = entry.find("/dev8000/" + unit + "/");
      if (at == std::string::npos) continue;
      const std::string rest = entry.substr(at + 12 + unit.size());
      paths.push_back(rest.substr(0, rest.find(' ')));
    }
    return paths;
  }
  bool waitForCalculation() {
    return waitFor([&] { return getInt("/calculate") == 0; });
  }

  std::unique_ptr<simserver::SimServer> server_;
};

TEST_F(PidAdvisorEndToEnd, AutomaticModePublishesTheLoopOfTheDefaultModel) {
  ASSERT_TRUE(waitFor([&] { return getDouble("/bw") != 0.0; }));
  const Wave bode = wave("/bode");
  const Wave step = wave("/step");
  ASSERT_EQ(bode.grid.size(), 500u);
  ASSERT_EQ(step.grid.size(), 250u);
  EXPECT_EQ(getDouble("/display/freqstart"), bode.grid.front());
  EXPECT_EQ(getDouble("/display/freqstop"), bode.grid.back());
  EXPECT_EQ(getDouble("/display/timestop"), step.grid.back());
  for (double y : step.y) EXPECT_EQ(y, 0.0);
  // The integrator holds the closed loop's gain at 1 far below its bandwidth.
  EXPECT_NEAR(std::abs(std::complex<double>(bode.x.front(), bode.y.front())), 1.0, 1e-3);
  const double bw = getDouble("/bw");
  EXPECT_TRUE(std::isfinite(bw) && bw > 0.0) << bw;
  EXPECT_EQ(getInt("/targetfail"), getDouble("/pid/targetbw") > bw ? 1 : 0);
  const double pm = getDouble("/pm");
  if (getInt("/stable") == 1) {
    EXPECT_GE(pm, 60.0);
  }
  EXPECT_GT(getDouble("/pmfreq"), 0.0);
}

// The default loop's published values against scipy's (make_fixtures.py):
// the bandwidth and margin from root finding on the Pade-approximated
// loop, the grids derived from that bandwidth, the Bode plot, the step
// response from the exact matrix exponential. This loop is unstable: its
// step response grows.
TEST_F(PidAdvisorEndToEnd, AutomaticModePublishesTheDefaultLoopAsScipyComputesIt) {
  const boost::json::object c = fixtures::load("response.json").at(0).as_object();
  ASSERT_EQ(c.at("devtype").as_string(), "VRXLI");
  ASSERT_TRUE(waitFor([&] { return getDouble("/bw") != 0.0; }));
  const double bw = c.at("bw").to_number<double>();
  EXPECT_NEAR(getDouble("/bw"), bw, 1e-9 * bw);
  const std::vector<double> pm = fixtures::numbers(c.at("pm"));
  const std::vector<double> pmFreq = fixtures::numbers(c.at("pmfreq"));
  ASSERT_FALSE(pm.empty());
  EXPECT_NEAR(getDouble("/pm"), pm.back(), 1e-7);
  EXPECT_NEAR(getDouble("/pmfreq"), pmFreq.back(), 1e-9 * pmFreq.back());
  EXPECT_EQ(getInt("/stable"), c.at("closedLoopStable").as_bool() && pm.back() >= 60.0 ? 1 : 0);
  EXPECT_EQ(getInt("/targetfail"), 1);

  const Wave bode = wave("/bode");
  const std::vector<double> freqs = fixtures::numbers(c.at("freqs"));
  const std::vector<double> re = fixtures::numbers(c.at("bodeReal"));
  const std::vector<double> im = fixtures::numbers(c.at("bodeImag"));
  ASSERT_EQ(bode.grid.size(), freqs.size());
  double worstGrid = 0.0;
  double worstBode = 0.0;
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    worstGrid = std::max(worstGrid, std::abs(bode.grid[k] - freqs[k]) / freqs[k]);
    const std::complex<double> expected(re[k], im[k]);
    worstBode = std::max(worstBode, std::abs(std::complex<double>(bode.x[k], bode.y[k]) - expected) /
                                        std::max(std::abs(expected), 1e-3));
  }
  EXPECT_LT(worstGrid, 1e-12);
  EXPECT_LT(worstBode, 1e-9);

  const Wave step = wave("/step");
  const std::vector<double> times = fixtures::numbers(c.at("times"));
  const std::vector<double> values = fixtures::numbers(c.at("step"));
  ASSERT_EQ(step.grid.size(), times.size());
  double worstTime = 0.0;
  double worstStep = 0.0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    worstTime = std::max(worstTime, std::abs(step.grid[k] - times[k]) / times.back());
    worstStep = std::max(worstStep, std::abs(step.x[k] - values[k]) / std::max(std::abs(values[k]), 1.0));
  }
  EXPECT_LT(worstTime, 1e-12);
  // One fixed integration step per interval against the exact solution.
  EXPECT_LT(worstStep, 1e-3);
}

TEST_F(PidAdvisorEndToEnd, ParametersAreClampedToTheirRanges) {
  // The start's automatic calculation publishes the display ranges: read
  // before it has, "display/freqstart" could show its result instead.
  ASSERT_TRUE(waitFor([&] { return getDouble("/bw") != 0.0; }));
  struct Case {
    const char* path;
    double value;
    double expected;
  };
  const Case cases[] = {{"/display/freqstart", 0.0, 1e-15},
                        {"/pid/mode", 0, 1},
                        {"/demod/harmonic", 2000, 1023},
                        {"/tf/input", 7, 4},
                        {"/pid/rate", 2e9, 1e9},
                        {"/tuner/averagetime", -1, 0},
                        {"/dut/delay", -5, 0},
                        {"/index", 9, 4},
                        {"/pid/dlimittimeconstant", 0, 0}};
  for (const Case& c : cases) {
    set(c.path, c.value);
    EXPECT_EQ(getDouble(c.path), c.expected) << c.path;
  }
  // The filter time constant within the VRX loop rate's limits.
  set("/pid/dlimittimeconstant", 1e-9);
  EXPECT_EQ(getDouble("/pid/dlimittimeconstant"), 1.4426950408889 / 14062500);
  set("/pid/dlimittimeconstant", 1.0);
  EXPECT_EQ(getDouble("/pid/dlimittimeconstant"), 32767.499997457 / 14062500);
  // Results are the module's own.
  EXPECT_NE(oxAPIModSetDoubleData(handle_, module_, "/bw", 1.0), OX_SUCCESS);
  EXPECT_NE(oxAPIModSetIntegerData(handle_, module_, "/stable", 1), OX_SUCCESS);
}

TEST_F(PidAdvisorEndToEnd, PllGainsTakeTheStepsOfTheUnitAndPidGainsStayAsSet) {
  set("/pid/p", 0.5);
  set("/pid/i", -7.0);
  EXPECT_EQ(getDouble("/pid/p"), 0.5);
  EXPECT_EQ(getDouble("/pid/i"), -7.0);
  // The switch steps the gains held at once.
  setString("/pid/type", "PLL");
  EXPECT_EQ(getDouble("/pid/p"), 0.4998098549464877);
  EXPECT_EQ(getDouble("/pid/i"), 0.0);
  struct Case {
    const char* path;
    double value;
    double expected;
  };
  const Case cases[] = {{"/pid/p", 1.0, 0.9996197098929754},
                        {"/pid/p", 0.0001, 0.0010865431629271472},
                        {"/pid/p", -3.0, 0.0},
                        {"/pid/p", 1e6, 36458.06052045417},
                        {"/pid/i", 100000.0, 100000.0},
                        {"/pid/i", 1.0, 1.000003788973168},
                        {"/pid/i", 1e7, 8198182.209104591},
                        {"/pid/d", 1e-6, 1.0000697335560305e-06}};
  for (const Case& c : cases) {
    set(c.path, c.value);
    EXPECT_EQ(getDouble(c.path), c.expected) << c.path << " " << c.value;
  }
}

TEST_F(PidAdvisorEndToEnd, ADeviceThatIsNoDeviceNameIsRefused) {
  for (const char* bad : {"*", "dev*", "dev8000/pids", "sweep"}) {
    testing::CapturedLog log;
    setString("/device", bad);
    // The refusal surfaces at the next call; the device taken before stays.
    char buffer[64] = {};
    uint32_t needed = 0;
    EXPECT_NE(oxAPIModGetString(handle_, module_, "/device", buffer, &needed, sizeof buffer), OX_SUCCESS)
        << bad;
    EXPECT_NE(lastError().find("device name"), std::string::npos) << lastError();
    EXPECT_EQ(getString("/device"), "dev8000") << bad;
  }
  setInt("/todevice", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string& path : writesBelow("pids")) EXPECT_EQ(path.find('*'), std::string::npos);
}

TEST_F(PidAdvisorEndToEnd, AdviceProposesTheRateForTheTargetAndClearsTheRequest) {
  // P alone keeps the fit short; the rate does not depend on it.
  setInt("/pid/mode", 1);
  const std::pair<double, double> targets[] = {{10000.0, 14062500.0}, {10.0, 109863.28125}};
  for (const auto& [target, rate] : targets) {
    set("/pid/targetbw", target);
    setInt("/calculate", 1);
    ASSERT_TRUE(waitForCalculation()) << target;
    EXPECT_EQ(getDouble("/pid/rate"), rate) << target;
    EXPECT_EQ(getDouble("/progress"), 1.0);
  }
  // The demodulator fitted to five times the target (VRX: fourth order).
  EXPECT_DOUBLE_EQ(getDouble("/demod/timeconstant"), DemodulatorFilter(4).bandwidth3dBToTc(50.0));
}

TEST_F(PidAdvisorEndToEnd, AFailedAdviceClearsTheRequestsAndKeepsTheResults) {
  ASSERT_TRUE(waitFor([&] { return getDouble("/bw") != 0.0; }));
  const double bw = getDouble("/bw");
  // An input selector the family does not have makes every model fail.
  server_->tree().setInteger("/dev8000/pids/0/input", 99);
  testing::CapturedLog log;
  setInt("/response", 1);
  setInt("/calculate", 1);
  ASSERT_TRUE(waitFor([&] { return getInt("/calculate") == 0 && getInt("/response") == 0; }));
  EXPECT_TRUE(log.contains("PID Advisor: calculation was incomplete - no result produced."));
  EXPECT_EQ(getDouble("/bw"), bw);
}

TEST_F(PidAdvisorEndToEnd, ToDeviceWritesThePidNodesOfTheFamily) {
  setInt("/dut/source", 4);
  setInt("/todevice", 1);
  // The request is taken, and cleared, before the transfer runs.
  EXPECT_TRUE(waitFor([&] { return getInt("/todevice") == 0; }));
  ASSERT_TRUE(waitFor([&] { return writesBelow("pids").size() >= 11; }));
  EXPECT_EQ(writesBelow("pids"),
            (std::vector<std::string>{"p", "i", "d", "rate", "dlimittimeconstant", "demod/order",
                                      "demod/timeconstant", "demod/harmonic", "center", "limitlower",
                                      "limitupper"}));
  EXPECT_EQ(node("/dev8000/pids/0/limitupper"), 2.0 * getDouble("/bw"));
  EXPECT_EQ(node("/dev8000/pids/0/limitlower"), -2.0 * getDouble("/bw"));
}

// A NaN stays in the parameter, but never reaches the instrument: the
// transfer is refused as one the instrument refuses, before its first
// write. The advisor logs why, reports nothing to the client and goes on
// serving: a set made after it is applied, and the transfer runs once the
// value is a number again, without another execute.
TEST_F(PidAdvisorEndToEnd, ToDeviceWritesNothingWhileAValueIsNoNumberAndTheAdvisorGoesOn) {
  testing::CapturedLog log;
  setInt("/dut/source", 4);
  for (const char* path : {"/pid/i", "/demod/timeconstant", "/dut/fcenter"}) {
    SCOPED_TRACE(path);
    log.clear();
    const double kept = getDouble(path);
    set(path, std::nan(""));
    EXPECT_TRUE(std::isnan(getDouble(path)));
    setInt("/todevice", 1);
    // The reason follows the failure's line.
    const std::string why = "The module parameter " + std::string(path) +
                            " is nan, which is not a finite number; it is not written to the device.";
    ASSERT_TRUE(waitFor([&] { return log.contains(why); })) << log.digest();
    EXPECT_TRUE(log.contains("Could not access device in PID advisor during 'To Device' command."))
        << log.digest();
    EXPECT_TRUE(writesBelow("pids").empty());
    double progress = 0;
    EXPECT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS) << lastError();
    EXPECT_FALSE(finished());
    // Applied by the advisor's thread, which still runs.
    set("/pid/p", 0.77);
    EXPECT_EQ(getDouble("/pid/p"), 0.77);
    EXPECT_EQ(getInt("/todevice"), 0);
    set(path, kept);
  }
  setInt("/todevice", 1);
  ASSERT_TRUE(waitFor([&] { return writesBelow("pids").size() >= 11; }));
  EXPECT_EQ(node("/dev8000/pids/0/i"), getDouble("/pid/i"));
  EXPECT_EQ(node("/dev8000/pids/0/p"), 0.77);
}

// A write the instrument refuses fails the transfer with the one warning:
// unlike a NaN's (above), the refusal's own account is no record of its own.
TEST_F(PidAdvisorEndToEnd, ATransferTheInstrumentRefusesLogsTheWarningAlone) {
  const std::string failed = "Could not access device in PID advisor during 'To Device' command.";
  testing::CapturedLog log;
  // The instrument has PID units 0 and 1 only.
  setInt("/index", 3);
  setInt("/todevice", 1);
  ASSERT_TRUE(waitFor([&] { return log.contains(failed); })) << log.digest();
  // The advisor's thread applies a set only after the transfer's step, so
  // whatever that step logged is in the log once the set is seen.
  set("/pid/p", 0.77);
  ASSERT_TRUE(waitFor([&] { return getDouble("/pid/p") == 0.77; }));
  const std::vector<std::string> records = log.messages();
  const auto warning = std::find(records.begin(), records.end(), failed);
  ASSERT_NE(warning, records.end());
  EXPECT_EQ(std::count(records.begin(), records.end(), failed), 1) << log.digest();
  for (auto later = warning + 1; later != records.end(); ++later) {
    EXPECT_EQ(later->find("Exception"), std::string::npos) << *later;
    EXPECT_EQ(later->find("pids/3"), std::string::npos) << *later;
  }
  EXPECT_FALSE(finished());
}

TEST_F(PidAdvisorEndToEnd, ToDeviceWritesThePllNodesInPllMode) {
  setString("/pid/type", "PLL");
  setInt("/todevice", 1);
  ASSERT_TRUE(waitFor([&] { return writesBelow("plls").size() >= 8; }));
  EXPECT_EQ(writesBelow("plls"), (std::vector<std::string>{"autotimeconstant", "autopid", "p", "i", "d",
                                                           "timeconstant", "order", "harmonic"}));
  EXPECT_TRUE(writesBelow("pids").empty());
}

class Kt2PidAdvisor : public PidAdvisorEndToEnd {
 protected:
  void SetUp() override { start("KT2LI"); }
};

TEST_F(Kt2PidAdvisor, ToDeviceWritesTheRangeAndNoRate) {
  setInt("/dut/source", 4);
  // The device type is read by the first calculation.
  ASSERT_TRUE(waitFor([&] { return getDouble("/bw") != 0.0; }));
  setInt("/todevice", 1);
  ASSERT_TRUE(waitFor([&] { return writesBelow("pids").size() >= 8; }));
  EXPECT_EQ(writesBelow("pids"), (std::vector<std::string>{"p", "i", "d", "demod/order", "demod/timeconstant",
                                                           "demod/harmonic", "center", "range"}));
  EXPECT_EQ(node("/dev8000/pids/0/range"), 2.0 * getDouble("/bw"));
}

// Tuning on the simulated loop, with a device name in capitals: the error
// stream's path comes back in lower case and must still match.
class TuningPidAdvisor : public PidAdvisorEndToEnd {
 protected:
  void SetUp() override { start("VRXLI", "DEV8000"); }
};

TEST_F(TuningPidAdvisor, TuningEndsAtTheBowlsMinimumWithTheBestGainsOnTheInstrument) {
  testing::CapturedLog log;
  set("/tuner/averagetime", 0.005);
  setInt("/tune", 1);
  ASSERT_TRUE(waitFor([&] { return log.contains("PID tuning: the best gains found are on the instrument."); },
                      std::chrono::seconds(120)));
  // "tune" stays 1, so a second round may start before the stop is taken;
  // stopping it brings back the gains it started from: the best. Wait until
  // every round begun has ended.
  setInt("/tune", 0);
  ASSERT_TRUE(waitFor([&] { return getInt("/tune") == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(waitFor([&] {
    return log.count("PID tuning ...") == log.count("PID tuning: the best gains found") +
                                              log.count("PID tuning interrupted") +
                                              log.count("PID tuning failed");
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NEAR(node("/dev8000/pids/0/p"), kSimPidBestP, 1e-3);
  EXPECT_NEAR(node("/dev8000/pids/0/i"), kSimPidBestI, 1.0);
  EXPECT_EQ(getInt("/tune"), 0);
}

TEST_F(TuningPidAdvisor, AnInterruptedTuningPutsBackTheGainsItStartedFrom) {
  testing::CapturedLog log;
  set("/tuner/averagetime", 0.02);
  setInt("/tune", 1);
  ASSERT_TRUE(waitFor([&] { return writesBelow("pids").size() >= 12; }));
  setInt("/tune", 0);
  ASSERT_TRUE(waitFor([&] { return log.contains("the gains it started from are back on the instrument"); }));
  EXPECT_TRUE(log.contains("PID Advisor: tuning interrupted"));
  EXPECT_EQ(node("/dev8000/pids/0/p"), kSimPidStartP);
  EXPECT_EQ(node("/dev8000/pids/0/i"), kSimPidStartI);
}

TEST_F(TuningPidAdvisor, AMissingErrorStreamFailsTheTuningInsteadOfWaitingForEver) {
  // Unit 1 sends no error samples.
  server_->tree().setDouble("/dev8000/pids/1/stream/error", 0.0);
  testing::CapturedLog log;
  setInt("/index", 1);
  set("/tuner/averagetime", 0.01);
  setInt("/tune", 1);
  ASSERT_TRUE(waitFor([&] { return log.contains("tuning aborted"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(log.contains("delivered 0 of 2200 samples"));
  ASSERT_TRUE(waitFor([&] { return getInt("/tune") == 0; }));
  EXPECT_EQ(node("/dev8000/pids/1/p"), kSimPidStartP);
  EXPECT_EQ(node("/dev8000/pids/1/i"), kSimPidStartI);
}

}  // namespace
}  // namespace orvex::pidadvisor
