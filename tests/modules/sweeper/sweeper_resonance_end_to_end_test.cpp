// Sweeps of a simulated resonance through the exported module functions:
// every point's x, y, r, phase and frequency against the line's response as
// numpy computes it, within what the settling leaves; linear and logarithmic
// grids, the four scan orders, fast and synchronous mode, two devices, and a
// sweep whose settling is too short to match. Around them: a frequency that
// comes late or never, samples that are not numbers, a grid that is not
// finite, a connection lost mid-sweep, history and its
// clearing, each finished loop handed over once, progress and remaining
// time, the refusals of the module functions, and saved sweeps read back by
// outside readers.

#include "sweeper_module_client.hpp"

#include "support/outside_reader.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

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
std::vector<std::array<double, 4>> numpyResponse(double amplitude,
                                                 const std::vector<std::pair<double, double>>& at) {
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

  // The failure of a sweep refused at its set-up: the execute's own, or the
  // one a later call of the guides' wait reports; the sweep has ended once
  // either way.
  std::string refusedExecute() {
    std::vector<std::string> failures;
    if (oxAPIModExecute(handle_, module_) != OX_SUCCESS) failures.push_back(lastError());
    for (std::string& later : waitAsTheGuidesDo()) failures.push_back(std::move(later));
    expectEndedOnce(failures);
    return failures.empty() ? std::string() : failures.front();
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
      const double worst =
          std::max({std::abs(p.x - golden[i][0]), std::abs(p.y - golden[i][1]), std::abs(p.r - golden[i][2]),
                    // The phase's deviation as the length it turns r by.
                    golden[i][2] * std::abs(std::remainder(p.phase - golden[i][3], 2 * M_PI))});
      if (worst > d.worst) {
        d.worst = worst;
        d.where = "point " + std::to_string(i) + " at " + std::to_string(p.grid);
      }
    }
    return d;
  }

  // The wait of the guides: finished, a few times a second, until it reads
  // 1; a failure a call reports is taken note of and the loop goes on, as a
  // script that reports it would. Fails the test when the loop does not end
  // within a generous bound; the texts of the failures seen, oldest first.
  std::vector<std::string> waitAsTheGuidesDo() {
    std::vector<std::string> failures;
    const bool ended = testing::waitFor(
        [&] {
          int64_t done = 0;
          if (oxAPIModFinished(handle_, module_, &done) != OX_SUCCESS) {
            failures.push_back(lastError());
            return false;
          }
          return done != 0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    EXPECT_TRUE(ended) << "finished still reads 0 after the failures seen: " << failures.size();
    return failures;
  }

  // A sweep that gave up: it reported `failures` once, reads finished, and
  // goes on reading finished after oxAPIModFinish, which the guides call to
  // end a measurement.
  void expectEndedOnce(const std::vector<std::string>& failures) {
    EXPECT_EQ(failures.size(), 1u);
    int64_t done = 0;
    EXPECT_EQ(oxAPIModFinished(handle_, module_, &done), OX_SUCCESS) << lastError();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError();
    done = 0;
    EXPECT_EQ(oxAPIModFinished(handle_, module_, &done), OX_SUCCESS) << lastError();
    EXPECT_EQ(done, 1);
  }

  // One read after the sweep finished: the waves of `path`.
  std::vector<Wave> finishedWaves(const char* path) {
    waitFinished();
    auto waves = read();
    EXPECT_EQ(waves.count(path), 1u) << path;
    return waves[path];
  }
};

// The settling asked for leaves a millionth of each step; the tolerance is a
// thousandth of the line's peak, so a point may start settling some
// milliseconds early (a synchronous point counts from the first sample it
// polls after the write, which a slow client may have queued before it) and
// still match, while a point measured a few time constants after the step
// does not.
constexpr double kInaccuracy = 1e-6;
constexpr double kTolerance = 1e-3 * kLineAmplitude;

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
    const auto [lowest, highest] =
        std::minmax_element(wave.points.begin(), wave.points.end(),
                            [](const Point& a, const Point& b) { return a.grid < b.grid; });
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
    close();
  }
}

TEST_F(SweeperResonance, FastModeCountsSettlingFromTheFirstSampleAtTheNewFrequency) {
  // The oscillator follows a write 50 ms later, far beyond the planned
  // settling: points taken from the write on would show the old frequency.
  simserver::SimResonantDevice slow = line(kCentre);
  slow.frequencyDelay = 0.05;
  startResonant({{kDevice, slow}});
  configure(kDevice, true, 96e3, 104e3, 5, 0, 0, kInaccuracy);
  subscribe(kSample);
  execute();
  const std::vector<Wave> waves = finishedWaves(kSample);
  ASSERT_EQ(waves.size(), 1u);
  const Deviation d = compare(waves.front(), true, slow);
  EXPECT_LT(d.worst, kTolerance) << d.where;
}

TEST_F(SweeperResonance, ADeviceThatNeverFollowsTheFrequencyEndsTheSweepWithOneClearError) {
  simserver::SimResonantDevice stuck = line(kCentre);
  stuck.frequencyDelay = std::numeric_limits<double>::infinity();
  startResonant({{kDevice, stuck}});
  configure(kDevice, true, 96e3, 104e3, 5, 0, 0, kInaccuracy);
  subscribe(kSample);
  execute();
  const std::vector<std::string> failures = waitAsTheGuidesDo();
  ASSERT_FALSE(failures.empty());
  const std::string& error = failures.front();
  // The device, the frequency it was to show and the one it kept showing.
  EXPECT_NE(error.find("dev2301"), std::string::npos) << error;
  EXPECT_NE(error.find("96000 Hz"), std::string::npos) << error;
  EXPECT_NE(error.find("1000000 Hz"), std::string::npos) << error;
  expectEndedOnce(failures);
}

// A device whose samples are not numbers (its demodulator looks at an
// oscillator set to NaN before the stream began, one the sweep does not
// step) holds every point back: the sweep ends with a text that says why,
// instead of waiting for ever.
TEST_F(SweeperResonance, SamplesThatAreNotNumbersEndTheSweepWithOneClearError) {
  startResonant({{kDevice, line(kCentre)}});
  ASSERT_EQ(oxAPISetValueI(handle_, "/dev2301/demods/0/oscselect", 1), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPISetValueD(handle_, "/dev2301/oscs/1/freq", std::nan("")), OX_SUCCESS) << lastError();
  configure(kDevice, true, 96e3, 104e3, 5, 0, 0, kInaccuracy);
  subscribe(kSample);
  execute();
  const std::vector<std::string> failures = waitAsTheGuidesDo();
  ASSERT_FALSE(failures.empty());
  const std::string& error = failures.front();
  EXPECT_NE(error.find("96000 of its grid node oscs/0/freq"), std::string::npos) << error;
  EXPECT_NE(error.find("the samples of /dev2301/demods/0/sample are still not numbers (NaN)"),
            std::string::npos)
      << error;
  expectEndedOnce(failures);
}

// Ends so far apart that their distance overflows give a grid of values
// that are not finite: the sweep refuses it and writes nothing.
TEST_F(SweeperResonance, AGridThatIsNotFiniteIsRefusedAndNothingIsWritten) {
  startResonant({{kDevice, line(kCentre)}});
  configure(kDevice, false, -DBL_MAX, DBL_MAX, 3, 0, 0, kInaccuracy);
  subscribe(kSample);
  // Refused by the execute, or by the next call when the thread took the
  // execute only after the call's wait; the sweep has ended either way.
  std::vector<std::string> failures;
  if (oxAPIModExecute(handle_, module_) != OX_SUCCESS) failures.push_back(lastError());
  for (std::string& later : waitAsTheGuidesDo()) failures.push_back(std::move(later));
  ASSERT_FALSE(failures.empty());
  const std::string& error = failures.front();
  EXPECT_NE(error.find("gives grid values that are not finite numbers"), std::string::npos) << error;
  expectEndedOnce(failures);
  double offset = 1;
  ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/auxouts/0/offset", &offset), OX_SUCCESS) << lastError();
  EXPECT_EQ(offset, 0.0);
}

// A NaN that a client set stays in the parameter; the sweep that would
// write it, or a time constant made from it, to the device refuses it
// first and says which.
TEST_F(SweeperResonance, ANaNOnTheGridOrTheFilterSettingsIsRefusedBeforeItReachesTheDevice) {
  startResonant({{kDevice, line(kCentre)}});
  const struct {
    const char* path;
    int64_t bandwidthControl;
    const char* error;
  } cases[] = {
      {"start", 0, "gives grid values that are not finite numbers; none is written to the device."},
      {"bandwidth", 1,
       "The module parameter /bandwidth is nan, which is not a finite number; it is not written to the "
       "device."},
      {"maxbandwidth", 2,
       "The module parameter /maxbandwidth is nan, which is not a finite number; it is not written to "
       "the device."},
      {"omegasuppression", 1,
       "The module parameter /omegasuppression is nan, which is not a finite number; it is not written "
       "to the device."},
  };
  double timeConstant = 0;
  ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/demods/0/timeconstant", &timeConstant), OX_SUCCESS)
      << lastError();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    configure(kDevice, true, 96e3, 104e3, 3, 0, 0, kInaccuracy);
    setInt("bandwidthcontrol", c.bandwidthControl);
    setDouble(c.path, std::nan(""));
    EXPECT_TRUE(std::isnan(getDouble(c.path)));
    subscribe(kSample);
    const std::string error = refusedExecute();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    double now = 0;
    ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/demods/0/timeconstant", &now), OX_SUCCESS) << lastError();
    EXPECT_EQ(now, timeConstant);
    double frequency = 0;
    ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/oscs/0/freq", &frequency), OX_SUCCESS) << lastError();
    EXPECT_FALSE(std::isnan(frequency));
    setDouble(c.path, std::string(c.path) == "start" ? 96e3 : 100.0);
  }
}

// A device that does not tell its minimal time constant has it probed at
// the set-up, which writes the smallest time constant and then one made from
// `bandwidth` (with `order` set): a NaN there is refused before the probe's
// first write, with either kind of bandwidth control.
TEST_F(SweeperResonance, ANaNBandwidthIsRefusedBeforeTheProbeOfTheMinimalTimeConstant) {
  simserver::SweepDeviceProperties properties;
  properties.minTimeConstant = std::nullopt;
  simserver::SimServerOptions options = serverOptions({{kDevice, "VRXLI"}}, properties);
  options.resonantDevices[kDevice] = line(kCentre);
  start(std::move(options));
  ASSERT_FALSE(server_->tree().get("/dev2301/system/properties/mintimeconstant"));
  for (const int64_t bandwidthControl : {1, 2}) {
    SCOPED_TRACE(bandwidthControl);
    configure(kDevice, true, 96e3, 104e3, 3, 0, 0, kInaccuracy);
    setInt("bandwidthcontrol", bandwidthControl);
    setInt("order", 4);
    setDouble("bandwidth", std::nan(""));
    subscribe(kSample);
    server_->clearWriteRecord();
    const std::string error = refusedExecute();
    EXPECT_NE(error.find("The module parameter /bandwidth is nan, which is not a finite number; it is not "
                         "written to the device."),
              std::string::npos)
        << error;
    for (const std::string& entry : server_->writeRecord()) {
      EXPECT_EQ(entry.find("timeconstant"), std::string::npos) << entry;
    }
    EXPECT_EQ(server_->tree().get("/dev2301/demods/0/timeconstant")->d, 1e-3);
    setDouble("bandwidth", 100.0);
  }
  // A number again: the probe runs, and puts back the time constant of that
  // bandwidth.
  setInt("bandwidthcontrol", 1);
  subscribe(kSample);
  execute();
  EXPECT_TRUE(waitFinished());
}

TEST_F(SweeperResonance, AConnectionLostMidSweepEndsTheSweepOnceAndKeepsWhatWasRead) {
  startResonant({{kDevice, line(kCentre)}});
  configure(kDevice, true, 96e3, 104e3, 5, 0, 0, kInaccuracy);
  setInt("endless", 1);
  subscribe(kSample);
  execute();
  // At least one complete loop before the server goes.
  std::vector<Wave> kept;
  testing::waitFor(
      [&] {
        auto waves = read();
        for (Wave& wave : waves[kSample]) {
          if (wave.chunkFlags & 1) kept.push_back(std::move(wave));
        }
        return !kept.empty();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  ASSERT_FALSE(kept.empty());
  server_->stop();
  // The sweep ends and says so; the failure waits for its next progress call.
  EXPECT_TRUE(testing::waitFor([&] { return finished(); }, std::chrono::seconds(60)));
  double progress = -1;
  EXPECT_NE(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
  EXPECT_FALSE(lastError().empty()) << "the lost connection is reported";
  EXPECT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS) << lastError();
  int64_t done = 0;
  EXPECT_EQ(oxAPIModFinished(handle_, module_, &done), OX_SUCCESS) << lastError();
  EXPECT_EQ(done, 1);
  ASSERT_EQ(kept.front().points.size(), 5u);
  EXPECT_LT(compare(kept.front(), true, line(kCentre)).worst, kTolerance);
}

// The history is cut to its length when a sweep starts; loops that were
// never read are dropped oldest first, and "clearhistory" drops them all.
TEST_F(SweeperResonance, HistoryKeepsTheNewestSweepsAndClearHistoryDropsThem) {
  startResonant({{kDevice, line(kCentre)}});
  configure(kDevice, true, 97e3, 103e3, 3, 0, 0, 0.01);
  subscribe(kSample);
  setInt("historylength", 2);
  for (int sweep = 0; sweep < 3; ++sweep) {
    execute();
    waitFinished();
  }
  const std::vector<Wave> waves = read()[kSample];
  ASSERT_EQ(waves.size(), 2u);
  EXPECT_LT(waves[0].created, waves[1].created);
  for (const Wave& wave : waves) {
    EXPECT_EQ(wave.chunkFlags & 1, 1u);
    EXPECT_EQ(wave.points.size(), 3u);
  }
  // Read once: nothing is left.
  EXPECT_EQ(read().count(kSample), 0u);

  // A finished sweep whose loops are dropped before they are read.
  setInt("loopcount", 2);
  execute();
  waitFinished();
  setInt("clearhistory", 1);
  // The module thread takes the request and sets the parameter back.
  EXPECT_TRUE(testing::waitFor([this] { return getInt("clearhistory") == 0; }));
  EXPECT_TRUE(read()[kSample].empty()) << "no loop is left to read";
}

TEST_F(SweeperResonance, EndlessSweepHandsEveryFinishedLoopOverOnce) {
  startResonant({{kDevice, line(kCentre)}});
  configure(kDevice, true, 97e3, 103e3, 3, 0, 0, 0.01);
  setInt("endless", 1);
  subscribe(kSample);
  execute();
  std::map<uint64_t, int> finishedLoops;  // by creation time stamp
  testing::waitFor(
      [&] {
        auto waves = read();
        for (const Wave& wave : waves[kSample]) {
          if (wave.chunkFlags & 1) ++finishedLoops[wave.created];
        }
        return finishedLoops.size() >= 4;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(15));
  ASSERT_GE(finishedLoops.size(), 4u);
  for (const auto& [created, times] : finishedLoops) EXPECT_EQ(times, 1) << created;
  ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError();
}

TEST_F(SweeperResonance, ProgressAndRemainingTimeFollowTheSweep) {
  startResonant({{kDevice, line(kCentre)}});
  configure(kDevice, true, 96e3, 104e3, 10, 0, 0, kInaccuracy);
  // Some 60 ms a point.
  setDouble("settling/time", 0.06);
  subscribe(kSample);
  execute();
  std::vector<double> progress;
  std::vector<double> remaining;
  bool readable = true;
  testing::waitFor(
      [&] {
        if (finished()) return true;
        double p = -1;
        double r = -1;
        readable = oxAPIModProgress(handle_, module_, &p) == OX_SUCCESS &&
                   oxAPIModGetDouble(handle_, module_, "remainingtime", &r) == OX_SUCCESS;
        if (!readable) return true;
        progress.push_back(p);
        if (!std::isnan(r)) remaining.push_back(r);
        return false;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(5));
  ASSERT_TRUE(readable) << lastError();
  double p = -1;
  ASSERT_EQ(oxAPIModProgress(handle_, module_, &p), OX_SUCCESS);
  EXPECT_DOUBLE_EQ(p, 1.0);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GE(progress.front(), 0.0);
  // Seen part way, in steps of whole points.
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double v) { return v > 0 && v < 1; }));
  for (double v : progress) EXPECT_NEAR(v * 10, std::round(v * 10), 1e-9) << v;
  // The estimate counts down from about the planned time (10 × 60 ms).
  ASSERT_FALSE(remaining.empty());
  EXPECT_TRUE(std::is_sorted(remaining.rbegin(), remaining.rend()));
  EXPECT_LE(remaining.front(), 0.6 + 1e-9);
  double last = -1;
  ASSERT_EQ(oxAPIModGetDouble(handle_, module_, "remainingtime", &last), OX_SUCCESS);
  EXPECT_NEAR(last, 0.0, 1e-9);
}

// The framework refuses some settings at the call; others it queues for the
// module thread, and the next call on the module reports their refusal.
TEST_F(SweeperResonance, RefusalsThroughTheModuleFunctionsLeaveTheSweepUsable) {
  startResonant({{kDevice, line(kCentre)}});
  setString("device", kDevice);
  const struct {
    const char* name;
    std::function<OXResult_enum()> call;
    bool queued;
    const char* error;
  } refusals[] = {
      {"unknown path", [&] { return oxAPIModSetDoubleData(handle_, module_, "nosuch/node", 1.0); }, false,
       "nosuch/node not found"},
      {"read-only", [&] { return oxAPIModSetDoubleData(handle_, module_, "remainingtime", 1.0); }, false,
       "is read-only"},
      {"text into a number", [&] { return oxAPIModSetString(handle_, module_, "start", "5"); }, false,
       "is not a string parameter"},
      {"NaN into an integer",
       [&] { return oxAPIModSetDoubleData(handle_, module_, "samplecount", std::nan("")); }, false,
       "Cannot set a NaN"},
      {"ill-formed grid node",
       [&] { return oxAPIModSetString(handle_, module_, "gridnode", "oscs/0/freq?"); }, true, "oscs/0/freq?"},
      {"grid node of an unknown device",
       [&] { return oxAPIModSetString(handle_, module_, "gridnode", "/dev9999/oscs/0/freq"); }, true,
       "/dev9999/oscs/0/freq"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const OXResult_enum result = r.call();
    if (r.queued) {
      EXPECT_EQ(result, OX_SUCCESS) << lastError();
      double start = 0;
      EXPECT_NE(oxAPIModGetDouble(handle_, module_, "start", &start), OX_SUCCESS) << "the refusal comes next";
    } else {
      EXPECT_NE(result, OX_SUCCESS);
    }
    EXPECT_NE(lastError().find(r.error), std::string::npos) << lastError();
  }
  // Nothing refused was taken.
  char text[256] = {};
  uint32_t length = 0;
  ASSERT_EQ(oxAPIModGetString(handle_, module_, "gridnode", text, &length, sizeof text), OX_SUCCESS)
      << lastError();
  EXPECT_STREQ(text, "oscs/0/freq");
  int64_t points = 0;
  ASSERT_EQ(oxAPIModGetInteger(handle_, module_, "samplecount", &points), OX_SUCCESS) << lastError();
  EXPECT_EQ(points, 100);
  char devices[256] = {};
  ASSERT_EQ(oxAPIModGetString(handle_, module_, "device", devices, &length, sizeof devices), OX_SUCCESS);
  EXPECT_STREQ(devices, kDevice);
  // And a sweep still runs.
  configure(kDevice, true, 96e3, 104e3, 3, 0, 0, kInaccuracy);
  subscribe(kSample);
  execute();
  const std::vector<Wave> waves = finishedWaves(kSample);
  ASSERT_EQ(waves.size(), 1u);
  EXPECT_LT(compare(waves.front(), true, line(kCentre)).worst, kTolerance);
}

// Every field of the saved sweep read back by an outside reader equals what
// the module hands the client: one line per field, "name v0 v1 ...".
TEST_F(SweeperResonance, SavedSweepsReadBackByOutsideReadersHoldTheReadValues) {
  startResonant({{kDevice, line(kCentre)}});
  configure(kDevice, true, 96e3, 104e3, 5, 0, 0, kInaccuracy);
  subscribe(kSample);
  execute();
  waitFinished();
  testing::TempDir dir("sweepsave");
  setString("save/directory", dir.str().c_str());
  const char* const fields = "grid x y r phase frequency";
  const struct {
    int64_t code;
    const char* extension;
    const char* script;
    double tolerance;  // relative
  } formats[] = {
      {0, ".mat",
       "s = m['dev2301'][0, 0]['demods'][0, 0]['sample'][0, 0][0, 0]\n"
       "for f in sys.argv[2].split():\n"
       "    print(f, ' '.join('%.17g' % v for v in s[f].flat))\n",
       1e-15},
      {1, ".csv",
       "col = rows[0].index('fieldname')\n"
       "byname = {r[col]: r[col + 1:] for r in rows[1:]}\n"
       "for f in sys.argv[2].split():\n"
       "    print(f, ' '.join(byname[f]))\n",
       // The text keeps six digits.
       1e-5},
      {4, ".h5",
       "s = f['000/dev2301/demods/0/sample']\n"
       "for f in sys.argv[2].split():\n"
       "    print(f, ' '.join('%.17g' % v for v in s[f][()].flat))\n",
       1e-15},
  };
  std::vector<std::pair<std::string, double>> outputs;
  for (const auto& format : formats) {
    SCOPED_TRACE(format.extension);
    const std::string stem = "sweep" + std::to_string(format.code);
    setInt("save/fileformat", format.code);
    ASSERT_EQ(oxAPIModSave(handle_, module_, stem.c_str()), OX_SUCCESS) << lastError();
    ASSERT_TRUE(testing::waitFor([this] { return getInt("save/save") == 0; })) << "the save never ended";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.str())) {
      const std::string path = entry.path().string();
      if (entry.path().extension() == format.extension && path.find(stem) != std::string::npos &&
          path.find("header") == std::string::npos)
        files.push_back(path);
    }
    ASSERT_EQ(files.size(), 1u);
    outputs.emplace_back(testing::readSavedWith(files.front(), format.script, {fields}), format.tolerance);
  }
  const std::vector<Wave> waves = read()[kSample];
  ASSERT_EQ(waves.size(), 1u);
  const std::vector<Point>& points = waves.front().points;
  ASSERT_EQ(points.size(), 5u);
  const std::map<std::string, double Point::*> members = {
      {"grid", &Point::grid}, {"x", &Point::x},         {"y", &Point::y},
      {"r", &Point::r},       {"phase", &Point::phase}, {"frequency", &Point::frequency}};
  for (const auto& [output, tolerance] : outputs) {
    std::istringstream lines(output);
    std::size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string name;
      words >> name;
      ASSERT_EQ(members.count(name), 1u) << line;
      std::vector<double> values;
      for (double v; words >> v;) values.push_back(v);
      ASSERT_EQ(values.size(), points.size()) << line;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const double expected = points[i].*members.at(name);
        EXPECT_NEAR(values[i], expected, tolerance * std::abs(expected) + 1e-300) << name << " " << i;
      }
      ++seen;
    }
    EXPECT_EQ(seen, members.size()) << output;
  }
}

}  // namespace
}  // namespace orvex
