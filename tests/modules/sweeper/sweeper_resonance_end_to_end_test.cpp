// Sweeps of a simulated resonance through the exported module functions:
// every point's x, y, r, phase and frequency against the line's response as
// numpy computes it, within what the settling leaves; linear and logarithmic
// grids, the four scan orders, fast and synchronous mode, two devices; and a
// sweep whose settling is too short to match.

#include "sweeper_module_client.hpp"

#include "support/outside_reader.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <cstdio>
#include <sstream>

namespace orvex {
namespace {

using namespace sweeper_testing;

constexpr const char* kSecondDevice = "dev2302";
constexpr const char* kSecondSample = "/dev2302/demods/0/sample";
constexpr double kLineAmplitude = 0.01;
constexpr double kLineWidth = 2e3;
constexpr double kCentre = 1e5;
// The synchronous sweeps tune the line's centre with an auxiliary output
// and look at it with the oscillator at the centre's rest.
constexpr double kTuning = 2e3;  // Hz per volt

simserver::SimResonantDevice line(double centre, double amplitude = kLineAmplitude) {
  simserver::SimResonantDevice device;
  device.resonance.centre = centre;
  device.resonance.width = kLineWidth;
  device.resonance.amplitude = amplitude;
  device.centreTuning = kTuning;
  return device;
}

// The response numpy computes for each (frequency, centre): x, y, r and
// phase, one line each.
std::vector<std::array<double, 4>> numpyResponse(double amplitude, const std::vector<std::pair<double, double>>& at) {
  const char* const script =
      "import sys, numpy as np\n"
      "a, w = float(sys.argv[1]), float(sys.argv[2])\n"
      "v = np.array([float(s) for s in sys.argv[3:]]).reshape(-1, 2)\n"
      "h = a / (1 + 2j * (v[:, 0] - v[:, 1]) / w)\n"
      "for z in h: print('%.17g %.17g %.17g %.17g' % (z.real, z.imag, abs(z), np.angle(z)))\n";
  std::vector<std::string> argv = {testing::kPython, "-c", script};
  const auto number = [](double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  argv.push_back(number(amplitude));
  argv.push_back(number(kLineWidth));
  for (const auto& [f, c] : at) {
    argv.push_back(number(f));
    argv.push_back(number(c));
  }
  std::istringstream out(testing::readWith(argv));
  std::vector<std::array<double, 4>> rows;
  for (std::array<double, 4> row{}; out >> row[0] >> row[1] >> row[2] >> row[3];) rows.push_back(row);
  return rows;
}

struct Deviation {
  double worst = 0;  // of x, y and r, in volts
  std::string where;
};

class SweeperResonance : public SweeperEndToEnd {
 protected:
  // Devices of type VRXLI, each looking at its own line; samples in real
  // time at 2 kHz, or as fast as read on a 2 kHz grid.
  void startResonant(const std::vector<std::pair<std::string, simserver::SimResonantDevice>>& devices,
                     bool realTime = true) {
    std::vector<std::pair<std::string, std::string>> types;
    for (const auto& device : devices) types.emplace_back(device.first, "VRXLI");
    simserver::SimServerOptions options = serverOptions(types);
    for (const auto& [serial, device] : devices) options.resonantDevices[serial] = device;
    if (!realTime) {
      options.streamRate = 0;
      options.stampRate = 2000;
      options.streamBatch = 64;
    }
    start(std::move(options));
  }

  // The sweep's settings; the device's own filter (1 ms, third order) is kept.
  void configure(const char* devices, bool fast, double start, double stop, int64_t points, int64_t xmapping,
                 int64_t scan, double inaccuracy) {
    setString("device", devices);
    setString("gridnode", fast ? "oscs/0/freq" : "auxouts/0/offset");
    setDouble("start", start);
    setDouble("stop", stop);
    setInt("samplecount", points);
    setInt("xmapping", xmapping);
    setInt("scan", scan);
    setInt("bandwidthcontrol", 0);
    setDouble("settling/time", 0.0);
    setDouble("settling/inaccuracy", inaccuracy);
    setDouble("averaging/tc", 0.0);
    setDouble("averaging/time", 0.0);
    setInt("averaging/sample", 2);
  }
  void subscribe(const char* path) {
    ASSERT_EQ(oxAPIModSubscribe(handle_, module_, path), OX_SUCCESS) << lastError();
  }

  // How far the points of `wave` are from the line `device` shows; the
  // frequency field must be the demodulation frequency.
  Deviation compare(const Wave& wave, bool fast, const simserver::SimResonantDevice& device) {
    std::vector<std::pair<double, double>> at;
    for (const Point& p : wave.points) {
      if (fast) {
        at.emplace_back(p.grid, device.resonance.centre);
      } else {
        at.emplace_back(device.resonance.centre, device.resonance.centre + kTuning * p.grid);
      }
    }
    const auto golden = numpyResponse(device.resonance.amplitude, at);
    EXPECT_EQ(golden.size(), wave.points.size());
    Deviation d;
    for (std::size_t i = 0; i < std::min(golden.size(), wave.points.size()); ++i) {
      const Point& p = wave.points[i];
      EXPECT_NEAR(p.frequency, at[i].first, 1e-6) << i;
      const double worst = std::max({std::abs(p.x - golden[i][0]), std::abs(p.y - golden[i][1]),
                                     std::abs(p.r - golden[i][2]),
                                     // The phase's deviation as the length it turns r by.
                                     golden[i][2] * std::abs(std::remainder(p.phase - golden[i][3], 2 * M_PI))});
      if (worst > d.worst) {
        d.worst = worst;
        d.where = "point " + std::to_string(i) + " at " + std::to_string(p.grid);
      }
    }
    return d;
  }

  // One read after the sweep finished: the waves of `path`.
  std::vector<Wave> finishedWaves(const char* path) {
    waitFinished();
    auto waves = read();
    EXPECT_EQ(waves.count(path), 1u) << path;
    return waves[path];
  }
};

// What the settling leaves of a step between neighbouring points, with room
// for the averaging samples that follow.
constexpr double kInaccuracy = 1e-4;
constexpr double kTolerance = 10 * kInaccuracy * kLineAmplitude;

TEST_F(SweeperResonance, PointsMatchTheLineInEveryGridAndScanOrder) {
  const struct {
    const char* name;
    bool fast;
    double start, stop;
    int64_t points, xmapping, scan;
  } cases[] = {
      {"fast, linear, sequential", true, 96e3, 104e3, 9, 0, 0},
      {"fast, logarithmic, binary", true, 9e4, 1.1e5, 8, 1, 1},
      {"fast, linear, bidirectional", true, 97e3, 103e3, 5, 0, 2},
      {"fast, logarithmic, reverse", true, 95e3, 105e3, 6, 1, 3},
      {"synchronous, linear, sequential", false, -2.0, 2.0, 9, 0, 0},
      {"synchronous, linear, binary", false, -2.0, 2.0, 8, 0, 1},
      {"synchronous, linear, bidirectional", false, -1.5, 1.5, 5, 0, 2},
      {"synchronous, linear, reverse", false, -2.0, 2.0, 6, 0, 3},
  };
  startResonant({{kDevice, line(kCentre)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fast sweep sees the line untuned; a synchronous one tunes it past
    // the oscillator standing at its centre.
    configure(kDevice, c.fast, c.start, c.stop, c.points, c.xmapping, c.scan, kInaccuracy);
    if (c.fast) {
      ASSERT_EQ(oxAPISetValueD(handle_, "/dev2301/auxouts/0/offset", 0.0), OX_SUCCESS);
    } else {
      ASSERT_EQ(oxAPISetValueD(handle_, "/dev2301/oscs/0/freq", kCentre), OX_SUCCESS);
    }
    subscribe(kSample);
    execute();
    const std::vector<Wave> waves = finishedWaves(kSample);
    ASSERT_EQ(waves.size(), 1u);
    const Wave& wave = waves.front();
    const std::size_t expected = static_cast<std::size_t>(c.scan == 2 ? 2 * c.points : c.points);
    ASSERT_EQ(wave.points.size(), expected);
    // The grid as laid out: ascending, reversed, or there and back.
    for (std::size_t i = 1; i < wave.points.size(); ++i) {
      const bool back = c.scan == 3 || (c.scan == 2 && i >= static_cast<std::size_t>(c.points));
      if (c.scan == 2 && i == static_cast<std::size_t>(c.points)) {
        EXPECT_DOUBLE_EQ(wave.points[i].grid, wave.points[i - 1].grid);
      } else if (back) {
        EXPECT_LT(wave.points[i].grid, wave.points[i - 1].grid) << i;
      } else {
        EXPECT_GT(wave.points[i].grid, wave.points[i - 1].grid) << i;
      }
    }
    const auto [lowest, highest] = std::minmax_element(
        wave.points.begin(), wave.points.end(), [](const Point& a, const Point& b) { return a.grid < b.grid; });
    EXPECT_NEAR(lowest->grid, c.start, 1e-9 * std::abs(c.start));
    EXPECT_NEAR(highest->grid, c.stop, 1e-9 * std::abs(c.stop));
    if (c.xmapping == 1) {
      // Equal ratios between neighbours.
      const double ratio = std::pow(c.stop / c.start, 1.0 / static_cast<double>(c.points - 1));
      const Point& a = wave.points[0];
      const Point& b = wave.points[1];
      EXPECT_NEAR(std::max(a.grid, b.grid) / std::min(a.grid, b.grid), ratio, 1e-9);
    }
    const Deviation d = compare(wave, c.fast, line(kCentre));
    EXPECT_LT(d.worst, kTolerance) << d.where;
    ASSERT_EQ(oxAPIModUnSubscribe(handle_, module_, kSample), OX_SUCCESS) << lastError();
  }
}

TEST_F(SweeperResonance, SettlingTooShortForTheFilterDoesNotMatchTheLine) {
  startResonant({{kDevice, line(kCentre)}});
  // A tenth of each step still on its way: the points lag the line.
  configure(kDevice, true, 96e3, 104e3, 9, 0, 0, 0.1);
  subscribe(kSample);
  execute();
  const std::vector<Wave> waves = finishedWaves(kSample);
  ASSERT_EQ(waves.size(), 1u);
  const Deviation d = compare(waves.front(), true, line(kCentre));
  EXPECT_GT(d.worst, 20 * kTolerance) << d.where;
}

TEST_F(SweeperResonance, TwoDevicesEachShowTheirOwnLineInOneFastSweep) {
  const simserver::SimResonantDevice first = line(kCentre);
  const simserver::SimResonantDevice second = line(kCentre + 1.5e3, 2 * kLineAmplitude);
  for (const bool realTime : {true, false}) {
    SCOPED_TRACE(realTime ? "real time" : "as fast as read");
    startResonant({{kDevice, first}, {kSecondDevice, second}}, realTime);
    configure("dev2301,dev2302", true, 97e3, 103e3, 7, 0, 0, kInaccuracy);
    subscribe(kSample);
    subscribe(kSecondSample);
    execute();
    waitFinished();
    auto waves = read();
    ASSERT_EQ(waves[kSample].size(), 1u);
    ASSERT_EQ(waves[kSecondSample].size(), 1u);
    const Deviation a = compare(waves[kSample].front(), true, first);
    const Deviation b = compare(waves[kSecondSample].front(), true, second);
    EXPECT_LT(a.worst, kTolerance) << a.where;
    EXPECT_LT(b.worst, 2 * kTolerance) << b.where;
    TearDown();
    handle_ = nullptr;
    module_ = 0;
    event_ = nullptr;
  }
}

}  // namespace
}  // namespace orvex
