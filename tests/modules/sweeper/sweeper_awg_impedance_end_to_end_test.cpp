// The sweeper module through the exported module functions against
// simulated instruments that step a grid themselves or measure a load: an
// AWG that runs through its steps and marks them in the samples' trigger
// word (some steps too short to be seen), or takes each grid value and puts
// it on the swept node; an impedance analyser on a resistor in parallel
// with a capacitor whose current range steps with the frequency, on a short
// and on an open; and a KT2 device that confirms every frequency it is
// given by reading it back.

#include "oxAPI.h"

#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "sweeper_module_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kDevice = "dev2301";
constexpr double kPi = 3.141592653589793;

using DemodPoint = sweeper_testing::Point;

// One point of an impedance sweep.
struct ImpedancePoint {
  double grid;
  double bandwidth;
  uint64_t count;
  double tc, tcmeas, settling;
  uint64_t settleTimestamp, nextTimestamp;
  double realz, realzstddev, realzpwr;
  double imagz, imagzstddev, imagzpwr;
  double absz, abszstddev, abszpwr;
  double phasez, phasezstddev, phasezpwr;
  double frequency, frequencystddev, frequencypwr;
  double param0, param0stddev, param0pwr;
  double param1, param1stddev, param1pwr;
  double drive, drivestddev, drivepwr;
  double bias, biasstddev, biaspwr;
  uint32_t flags;
  uint32_t unused;
};
static_assert(sizeof(ImpedancePoint) == 288, "one point of the impedance layout");

// The rows of one wave, in the layout its sample format names.
struct Wave {
  uint8_t sampleFormat = 0;
  uint64_t sampleCount = 0;
  std::vector<uint8_t> rows;
  template <class Point>
  std::vector<Point> points() const {
    std::vector<Point> out(rows.size() / sizeof(Point));
    std::memcpy(out.data(), rows.data(), out.size() * sizeof(Point));
    return out;
  }
};

// The sweeper client of the other end-to-end tests, with waves of both the
// demodulator and the impedance layout.
class SweeperAwgImpedance : public sweeper_testing::SweeperEndToEnd {
 protected:
  simserver::SimServerOptions options(const char* type = "VRXLI") {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree();
    o.tree.setInteger("/ox/about/revision", 230241338);
    o.branchListing = true;
    simserver::addSweepInstrument(o.tree, kDevice, type);
    o.streamRate = 2000;
    return o;
  }
  // A sweep of `node` on the device over `points` grid values.
  void grid(const char* node, double start, double stop, int64_t points, const char* device = kDevice) {
    setString("device", device);
    setString("gridnode", node);
    setDouble("start", start);
    setDouble("stop", stop);
    setInt("samplecount", points);
  }
  // Averaging a fixed number of samples, settling as the filters say.
  void averageSamples(int64_t samples) {
    setDouble("settling/time", 0.0);
    setDouble("averaging/tc", 0.0);
    setDouble("averaging/time", 0.0);
    setInt("averaging/sample", samples);
  }
  // A bounded wait, not a measure of speed; a module error ends it too.
  void executeAndWait() {
    execute();
    waitFinished();
  }
  // Every wave of every result node of one read.
  std::map<std::string, std::vector<Wave>> read() {
    std::map<std::string, std::vector<Wave>> waves;
    ModuleClient::read([&](const Node& node) {
      if (node.type != OX_VALUE_TYPE_SWEEPER_WAVE) return;
      std::vector<Wave>& list = waves[node.name];
      for (uint64_t k = 0; k < node.chunks; ++k) {
        const auto* bytes = static_cast<const uint8_t*>(chunk(k)->value);
        Wave wave;
        std::memcpy(&wave.sampleCount, bytes + 8, 8);
        wave.sampleFormat = bytes[17];
        const std::size_t size = wave.sampleFormat == 1   ? sizeof(DemodPoint)
                                 : wave.sampleFormat == 2 ? sizeof(ImpedancePoint)
                                                          : 0;
        wave.rows.assign(bytes + 32, bytes + 32 + wave.sampleCount * size);
        list.push_back(std::move(wave));
      }
    });
    return waves;
  }
  // The one wave of `path` of one read.
  template <class Point>
  std::vector<Point> onlyWave(const std::map<std::string, std::vector<Wave>>& waves,
                              const std::string& path) {
    const auto found = waves.find(path);
    if (found == waves.end() || found->second.size() != 1) {
      ADD_FAILURE() << "no single wave of " << path;
      return {};
    }
    return found->second.front().points<Point>();
  }
  std::vector<std::string> writesContaining(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& entry : server_->writeRecord()) {
      if (entry.find(part) != std::string::npos) found.push_back(entry);
    }
    return found;
  }
};

class AwgSelfRunning : public SweeperAwgImpedance, public ::testing::WithParamInterface<bool> {};

// Streaming in real time, or as fast as read, when one event can hold the
// whole run of the AWG.
INSTANTIATE_TEST_SUITE_P(Streaming, AwgSelfRunning, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AsFastAsRead" : "RealTime";
                         });

TEST_P(AwgSelfRunning, StepsTooShortToBeSeenGiveNoRowsAndTheOthersAreMeasuredInTheirStep) {
  simserver::SimServerOptions o = options();
  if (GetParam()) {
    o.streamRate = 0;
    o.stampRate = 2000;
    o.streamBatch = 1024;
  }
  // Trigger 2 marks bit 12; steps 3, 4 and 5 pass within no sample, so the
  // step index of the next marked sample jumps from 3 to 6.
  o.awgSweep.trigger = 2;
  o.awgSweep.samplesPerStep = 100;
  o.awgSweep.skippedSteps = {3, 4, 5};
  o.awgSweep.firstLevel = 0.5;
  o.awgSweep.levelStep = 0.25;
  start(std::move(o));
  grid("awgs/0/sweep/awgtrigs/2", 1.0, 10.0, 10);
  setInt("loopcount", 2);
  averageSamples(4);
  int64_t awgControl = 0;
  ASSERT_EQ(oxAPIModGetInteger(handle_, module_, "awgcontrol", &awgControl), OX_SUCCESS) << lastError();
  EXPECT_EQ(awgControl, 1) << "an AWG trigger as grid node hands the grid to the AWG";
  subscribe("/dev2301/demods/0/sample");
  executeAndWait();

  const auto waves = read();
  ASSERT_EQ(waves.count("/dev2301/demods/0/sample"), 1u);
  const std::vector<Wave>& loops = waves.at("/dev2301/demods/0/sample");
  ASSERT_EQ(loops.size(), 2u);
  for (std::size_t loop = 0; loop < loops.size(); ++loop) {
    const auto points = loops[loop].points<DemodPoint>();
    ASSERT_EQ(points.size(), 10u) << "loop " << loop;
    for (std::size_t k = 0; k < points.size(); ++k) {
      const DemodPoint& p = points[k];
      if (k >= 3 && k <= 5) {
        EXPECT_EQ(p.count, 0u) << "a skipped step has no row: loop " << loop << " point " << k;
        continue;
      }
      EXPECT_NEAR(p.grid, 1.0 + static_cast<double>(k), 1e-12) << loop << " " << k;
      EXPECT_EQ(p.count, 4u) << loop << " " << k;
      // The AWG's output, looped back to auxiliary input 0, says in which
      // step the samples were taken: all of them in step k.
      EXPECT_DOUBLE_EQ(p.auxin0, 0.5 + 0.25 * static_cast<double>(k)) << loop << " " << k;
      EXPECT_NEAR(p.auxin0stddev, 0.0, 1e-12) << loop << " " << k;
    }
  }
  // Each loop restarted the AWG for ten self-running steps.
  EXPECT_EQ(writesContaining("sweeps/0/count").size(), 2u);
  for (const std::string& write : writesContaining("sweeps/0/count"))
    EXPECT_EQ(write, "setint /dev2301/raw/awgs/0/sweeps/0/count 10");
  for (const std::string& write : writesContaining("sweeps/0/mode"))
    EXPECT_EQ(write, "setint /dev2301/raw/awgs/0/sweeps/0/mode 0");
  EXPECT_TRUE(writesContaining("sweeps/0/value").empty()) << "a self-running AWG takes no values";
}

TEST_F(SweeperAwgImpedance, AwgTakingTheGridValuesPutsEachOnTheSweptNode) {
  simserver::SimServerOptions o = options();
  o.tree.setDouble("/dev2301/auxouts/0/offset", 0.0);
  start(std::move(o));
  grid("auxouts/0/offset", 0.1, 0.4, 4);
  setInt("awgcontrol", 1);
  averageSamples(3);
  subscribe("/dev2301/demods/0/sample");
  executeAndWait();

  const auto points = onlyWave<DemodPoint>(read(), "/dev2301/demods/0/sample");
  ASSERT_EQ(points.size(), 4u);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double value = 0.1 + 0.1 * static_cast<double>(k);
    EXPECT_NEAR(points[k].grid, value, 1e-12) << k;
    EXPECT_EQ(points[k].count, 3u) << k;
    EXPECT_NEAR(points[k].auxin0, value, 1e-12) << "measured after the AWG took value " << k;
  }
  // The sweeper hands the values to the AWG and never writes the node.
  EXPECT_EQ(writesContaining("sweeps/0/value").size(), 4u);
  EXPECT_TRUE(writesContaining("set /dev2301/auxouts/0/offset").empty());
  double offset = 0;
  ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/auxouts/0/offset", &offset), OX_SUCCESS) << lastError();
  EXPECT_NEAR(offset, 0.4, 1e-12) << "the AWG put the last value on the node";
}

TEST_F(SweeperAwgImpedance, ImpedanceSweepMeasuresTheLoadAndStepsTheCurrentRangeByBand) {
  constexpr double kR = 1e6, kC = 10e-12, kDrive = 0.1;
  simserver::SimServerOptions o = options();
  o.tree.setInteger("/dev2301/imps/0/auto/inputrange", 1);
  o.impedanceLoads[kDevice] = simserver::SimImpedanceLoad::parallel(kR, kC, kDrive);
  start(std::move(o));
  grid("oscs/0/freq", 2e3, 2e6, 7);
  setInt("xmapping", 1);
  setInt("bandwidthcontrol", 0);
  averageSamples(4);
  subscribe("/dev2301/imps/0/sample");
  subscribe("/dev2301/demods/1/sample");
  executeAndWait();

  const auto waves = read();
  const auto points = onlyWave<ImpedancePoint>(waves, "/dev2301/imps/0/sample");
  const auto currents = onlyWave<DemodPoint>(waves, "/dev2301/demods/1/sample");
  ASSERT_EQ(points.size(), 7u);
  ASSERT_EQ(currents.size(), 7u);
  // The device's frequency limits {1e-2 A to 10 MHz, 1e-3 A to 1 MHz, 1e-4 A
  // to 100 kHz, 1e-5 A to 10 kHz} give the lowest range of each band; the
  // current (about 0.1 V / |Z|) would take 1 uA at most points, so from
  // 20 kHz on the range the sweep stepped to is what the row shows.
  const double ranges[] = {1e-6, 1e-6, 1e-5, 1e-5, 1e-4, 1e-4, 1e-3};
  for (std::size_t k = 0; k < points.size(); ++k) {
    const ImpedancePoint& p = points[k];
    const double f = 2e3 * std::pow(10.0, 0.5 * static_cast<double>(k));
    const std::complex<double> y(1.0 / kR, 2 * kPi * f * kC);
    const std::complex<double> z = 1.0 / y;
    EXPECT_NEAR(p.grid / f, 1.0, 1e-9) << k;
    EXPECT_NEAR(p.frequency / f, 1.0, 1e-9) << k;
    EXPECT_EQ(p.count, 4u) << k;
    EXPECT_NEAR(p.realz / z.real(), 1.0, 1e-9) << k;
    EXPECT_NEAR(p.imagz / z.imag(), 1.0, 1e-9) << k;
    EXPECT_NEAR(p.absz / std::abs(z), 1.0, 1e-9) << k;
    EXPECT_DOUBLE_EQ(p.param0, ranges[k]) << "current range at point " << k;
    EXPECT_DOUBLE_EQ(p.param1, 0.1) << "voltage range at point " << k;
    EXPECT_DOUBLE_EQ(p.drive, kDrive) << k;
    EXPECT_EQ(p.flags, 0u) << k;
    // The current demodulator sees the current the same load draws.
    const std::complex<double> current = kDrive * y / (1.0 + 50.0 * y);
    EXPECT_NEAR(currents[k].x / current.real(), 1.0, 1e-9) << k;
    EXPECT_NEAR(currents[k].y / current.imag(), 1.0, 1e-9) << k;
  }
  // One minimum range per band, in sweep order, and a range step at every
  // point after the first.
  const std::vector<std::string> minimum = writesContaining("rangestep/minrange");
  EXPECT_EQ(minimum,
            (std::vector<std::string>{"set /dev2301/raw/currins/0/rangestep/minrange 9.9999999999999995e-08",
                                      "set /dev2301/raw/currins/0/rangestep/minrange 1.0000000000000001e-05",
                                      "set /dev2301/raw/currins/0/rangestep/minrange 0.0001",
                                      "set /dev2301/raw/currins/0/rangestep/minrange 0.001"}));
  EXPECT_EQ(writesContaining("raw/impedance/rangesteptrigger").size(), 6u);
  double range = 0;
  ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/currins/0/range", &range), OX_SUCCESS) << lastError();
  EXPECT_DOUBLE_EQ(range, 1e-3) << "the instrument shows the range it stepped to";
}

TEST_F(SweeperAwgImpedance, LowFrequencyPointsOfAChannelAveragingOnePeriodTakeOneSample) {
  simserver::SimServerOptions o = options();
  o.tree.setInteger("/dev2301/imps/0/oneperiod/enable", 1);
  o.impedanceLoads[kDevice] = simserver::SimImpedanceLoad::parallel(1e3, 1e-9);
  start(std::move(o));
  // At 1674 Sa/s one period of 1 Hz spans more than 999 samples, one of
  // 2001 Hz does not.
  grid("oscs/0/freq", 1.0, 2001.0, 2);
  averageSamples(4);
  subscribe("/dev2301/imps/0/sample");
  executeAndWait();
  const auto points = onlyWave<ImpedancePoint>(read(), "/dev2301/imps/0/sample");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].count, 1u) << "the instrument averaged the period itself";
  EXPECT_DOUBLE_EQ(points[0].settling, 0.2);
  EXPECT_EQ(points[1].count, 4u);
  const simserver::SimImpedanceLoad load = simserver::SimImpedanceLoad::parallel(1e3, 1e-9);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(points[k].realz / load.impedance(points[k].grid).real(), 1.0, 1e-9) << k;
  }
}

// The server of the oxsimserver program: its impedance channel follows
// oscillator 0 and shows its load (1 kOhm parallel to 1 nF).
TEST_F(SweeperAwgImpedance, OnTheProgramsServerAnImpedanceSweepSeesTheLoad) {
  start(simserver::exampleServerOptions({"dev8047"}));
  grid("oscs/0/freq", 1e3, 1e6, 4, "dev8047");
  averageSamples(2);
  subscribe("/dev8047/imps/0/sample");
  executeAndWait();
  const auto points = onlyWave<ImpedancePoint>(read(), "/dev8047/imps/0/sample");
  ASSERT_EQ(points.size(), 4u);
  const simserver::SimImpedanceLoad load;
  for (const ImpedancePoint& p : points) {
    const std::complex<double> z = load.impedance(p.grid);
    EXPECT_NEAR(p.realz, z.real(), 1e-9 * std::abs(z)) << p.grid;
    EXPECT_NEAR(p.imagz, z.imag(), 1e-9 * std::abs(z)) << p.grid;
    EXPECT_EQ(p.frequency, p.grid);
  }
}

TEST_F(SweeperAwgImpedance, AShortAndThenAnOpenAreMeasuredWithTheirUnderflowFlags) {
  simserver::SimServerOptions o = options();
  o.impedanceLoads[kDevice] = simserver::SimImpedanceLoad::shorted();
  start(std::move(o));
  grid("oscs/0/freq", 1e3, 1e4, 2);
  averageSamples(2);
  subscribe("/dev2301/imps/0/sample");
  // By hand the inputs stay at 10 mA and 1 V: the short leaves no voltage,
  // the open (1 pF of stray capacitance) almost no current.
  executeAndWait();
  const auto shorted = onlyWave<ImpedancePoint>(read(), "/dev2301/imps/0/sample");
  server_->setImpedanceLoad(kDevice, simserver::SimImpedanceLoad::openCircuit(1e-12));
  executeAndWait();
  const auto open = onlyWave<ImpedancePoint>(read(), "/dev2301/imps/0/sample");
  ASSERT_EQ(shorted.size(), 2u);
  ASSERT_EQ(open.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const double f = k == 0 ? 1e3 : 1e4;
    EXPECT_EQ(shorted[k].realz, 0.0) << k;
    EXPECT_EQ(shorted[k].imagz, 0.0) << k;
    EXPECT_EQ(shorted[k].flags, simserver::kSimVoltageUnderflow) << k;
    EXPECT_NEAR(open[k].realz, 0.0, 1e-6) << k;
    EXPECT_NEAR(open[k].imagz * 2 * kPi * f * 1e-12, -1.0, 1e-9) << k;
    EXPECT_EQ(open[k].flags, simserver::kSimCurrentUnderflow) << k;
  }
}

TEST_F(SweeperAwgImpedance, Kt2DeviceConfirmsEveryFrequencyByReadingItBackAsPollData) {
  constexpr double kR = 1e3, kC = 1e-6;
  simserver::SimServerOptions o = options("KT2LI");
  o.recordReads = true;
  o.valuesOnDeviceClock = true;
  // The load's current demodulator (1) follows oscillator 0.
  o.impedanceLoads[kDevice] = simserver::SimImpedanceLoad::parallel(kR, kC);
  start(std::move(o));
  grid("oscs/0/freq", 10.0, 40.0, 4);
  // Below 50 Hz the sinc filter is on, and every frequency written is
  // confirmed before the sweep looks for it.
  setInt("sincfilter", 1);
  averageSamples(2);
  subscribe("/dev2301/demods/1/sample");
  executeAndWait();

  const auto points = onlyWave<DemodPoint>(read(), "/dev2301/demods/1/sample");
  ASSERT_EQ(points.size(), 4u);
  const simserver::SimImpedanceLoad load = simserver::SimImpedanceLoad::parallel(kR, kC);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double f = 10.0 * static_cast<double>(k + 1);
    EXPECT_NEAR(points[k].grid, f, 1e-9) << k;
    EXPECT_EQ(points[k].count, 2u) << k;
    EXPECT_NEAR(points[k].frequency, f, 1e-9) << "every sample at the new frequency: " << k;
    EXPECT_NEAR(points[k].frequencystddev, 0.0, 1e-9) << k;
    EXPECT_NEAR(points[k].x / load.current(f).real(), 1.0, 1e-9) << k;
    // Settling counts from the moment the device showed the frequency,
    // after the previous point was measured.
    if (k > 0) {
      EXPECT_GT(points[k].settleTimestamp, points[k - 1].nextTimestamp) << k;
    }
  }
  // Each grid value: a plain set, then the value read back as poll data; the
  // synchronising set of newer devices is not used.
  std::vector<std::string> frequency = writesContaining("/dev2301/oscs/0/freq");
  for (std::size_t k = 0; k < points.size(); ++k) {
    std::ostringstream set;
    set << "set /dev2301/oscs/0/freq " << 10 * (k + 1);
    const auto at = std::find(frequency.begin(), frequency.end(), set.str());
    ASSERT_NE(at, frequency.end()) << set.str();
    ASSERT_NE(at + 1, frequency.end()) << set.str();
    EXPECT_EQ(*(at + 1), "get /dev2301/oscs/0/freq") << set.str();
  }
  EXPECT_TRUE(writesContaining("syncset /dev2301/oscs/0/freq").empty());
}

}  // namespace
}  // namespace orvex
