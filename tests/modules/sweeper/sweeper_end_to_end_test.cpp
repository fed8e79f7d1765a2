// The sweeper module through the exported module functions, on a connection
// to the simulated data server: the placeholder before a device is named,
// engine selection by family, synchronous sweeps read back point by point,
// loops and the remaining time, saves asked for with the read of a finished
// sweep, and a device that never shows the written oscillator frequency.

#include "sweeper_module_client.hpp"

#include "support/file_contents.hpp"
#include "support/saved_file_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using namespace sweeper_testing;

const char* const kPlaceholderError =
    "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper "
    "module to work.";

TEST_F(SweeperEndToEnd, BeforeADeviceTheSweeperListsItsParametersAndRefusesTheRest) {
  start();
  std::vector<char> buffer(16384);
  ASSERT_EQ(oxAPIModListNodes(handle_, module_, "*", buffer.data(), static_cast<uint32_t>(buffer.size()), 1),
            OX_SUCCESS)
      << lastError();
  std::vector<std::string> paths;
  std::istringstream lines(buffer.data());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  EXPECT_EQ(paths.size(), 35u) << buffer.data();
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));

  // Every other operation names what is missing, and the module stays usable.
  EXPECT_NE(oxAPIModSetDoubleData(handle_, module_, "start", 10.0), OX_SUCCESS);
  EXPECT_EQ(lastError(), kPlaceholderError);
  EXPECT_NE(oxAPIModExecute(handle_, module_), OX_SUCCESS);
  EXPECT_EQ(lastError(), kPlaceholderError);
  EXPECT_NE(oxAPIModSetString(handle_, module_, "gridnode", "oscs/0/freq"), OX_SUCCESS);
  EXPECT_EQ(lastError(), kPlaceholderError);
  // A grid node that names a device creates the engine and is taken.
  setString("gridnode", "/dev2301/oscs/1/freq");
  char text[256] = {};
  uint32_t length = 0;
  ASSERT_EQ(oxAPIModGetString(handle_, module_, "gridnode", text, &length, sizeof text), OX_SUCCESS)
      << lastError();
  EXPECT_EQ(std::string(text), "/dev2301/oscs/1/freq");
  setDouble("start", 2000.0);
}

TEST_F(SweeperEndToEnd, DevicesOfFamiliesNoEngineServesAreRefusedAndLeaveThePlaceholder) {
  start({{kDevice, "VRXLI"}, {"dev10001", "CTRX"}, {"dev12001", "TRQLI"}, {"dev22001", "WNBLI"}});
  const struct {
    const char* devices;
    const char* error;
  } cases[] = {
      {"dev10001", "The sweep cannot sweep CTRX devices."},
      {"dev2301,dev12001", "The sweep cannot sweep simultaneously a set of {VRX,TRQ} devices."},
      {"", "One or more device serials in device list '' is ill-formed"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(oxAPIModSetString(handle_, module_, "device", c.devices), OX_SUCCESS) << c.devices;
    EXPECT_NE(lastError().find(c.error), std::string::npos) << c.devices << ": " << lastError();
    EXPECT_NE(oxAPIModSetDoubleData(handle_, module_, "start", 10.0), OX_SUCCESS);
    EXPECT_EQ(lastError(), kPlaceholderError);
  }
  setString("device", kDevice);
  setDouble("start", 2000.0);
}

TEST_F(SweeperEndToEnd, SynchronousSweepWritesEachGridValueAndAveragesTheSamplesAfterIt) {
  start();
  synchronousSweep(4, 8);
  execute();
  waitFinished();
  const auto waves = read();
  ASSERT_EQ(waves.count(kSample), 1u);
  const std::vector<Wave>& node = waves.at(kSample);
  ASSERT_EQ(node.size(), 1u);
  const Wave& wave = node.front();
  EXPECT_EQ(wave.sampleFormat, 1);
  ASSERT_EQ(wave.points.size(), 4u);
  const double grid[] = {0.1, 0.4, 0.7, 1.0};
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& p = wave.points[i];
    EXPECT_NEAR(p.grid, grid[i], 1e-12) << i;
    EXPECT_EQ(p.count, 8u) << i;
    EXPECT_NEAR(p.x, kAmplitude, 1e-12) << i;
    EXPECT_NEAR(p.y, 0.0, 1e-12) << i;
    EXPECT_NEAR(p.r, kAmplitude, 1e-12) << i;
    EXPECT_NEAR(p.phase, 0.0, 1e-12) << i;
    EXPECT_NEAR(p.frequency, 1e6, 1e-6) << i;
    if (i > 0) {
      EXPECT_GT(p.nextTimestamp, wave.points[i - 1].nextTimestamp) << "measured in order";
    }
  }
  // The device was put on every grid point, in order.
  double offset = 0;
  ASSERT_EQ(oxAPIGetValueD(handle_, "/dev2301/auxouts/0/offset", &offset), OX_SUCCESS);
  EXPECT_NEAR(offset, 1.0, 1e-12);
  double progress = 0;
  ASSERT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
  EXPECT_DOUBLE_EQ(progress, 1.0);
}

TEST_F(SweeperEndToEnd, LoopsGiveOneWaveEachAndBinaryScanVisitsEveryPoint) {
  start();
  synchronousSweep(5, 2);
  setInt("loopcount", 3);
  setInt("scan", 1);
  execute();
  waitFinished();
  const auto waves = read();
  ASSERT_EQ(waves.count(kSample), 1u);
  const std::vector<Wave>& node = waves.at(kSample);
  ASSERT_EQ(node.size(), 3u);
  for (const Wave& wave : node) {
    ASSERT_EQ(wave.points.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(wave.points[i].grid, 0.1 + 0.225 * static_cast<double>(i), 1e-12);
      EXPECT_EQ(wave.points[i].count, 2u);
    }
    // Binary order 3, 1, 0, 2, 4: point 3 is measured first.
    EXPECT_LT(wave.points[3].nextTimestamp, wave.points[1].nextTimestamp);
    EXPECT_LT(wave.points[1].nextTimestamp, wave.points[0].nextTimestamp);
    EXPECT_LT(wave.points[2].nextTimestamp, wave.points[4].nextTimestamp);
  }
  // A second read after the end holds nothing new.
  EXPECT_EQ(read().count(kSample), 0u);
}

// A save asked for with the read of a finished sweep, or just before it,
// holds what the read took: the read no longer takes the results first.
TEST_F(SweeperEndToEnd, AFinishedSweepReadSavesWhatTheSaveAskedFor) {
  for (const char* ask : {"save/saveonread", "save/save"}) {
    SCOPED_TRACE(ask);
    start();
    synchronousSweep(4, 2);
    testing::TempDir dir("sweepreadsave");
    setString("save/directory", dir.str());
    setInt("save/fileformat", 4);
    if (std::string(ask) == "save/saveonread") setInt(ask, 1);
    execute();
    waitFinished();
    if (std::string(ask) == "save/save") setInt(ask, 1);
    const auto waves = read();
    ASSERT_EQ(waves.count(kSample), 1u);
    ASSERT_EQ(waves.at(kSample).size(), 1u);
    const std::vector<Point>& points = waves.at(kSample).front().points;
    ASSERT_EQ(points.size(), 4u);
    ASSERT_TRUE(testing::waitFor([this] { return getInt("save/save") == 0; })) << "the save never ended";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.str())) {
      if (entry.path().extension() == ".h5") files.push_back(entry.path().string());
    }
    ASSERT_EQ(files.size(), 1u) << "one file of the read sweep";
    std::ostringstream expected;
    for (const Point& p : points) expected << p.grid << "\n";
    EXPECT_EQ(testing::readSavedWith(files.front(),
                                     "s = f['000/dev2301/demods/0/sample']\n"
                                     "for v in s['grid'][()].flat: print('%g' % v)\n"),
              expected.str());
    close();
  }
}

// ZView files are meant for impedance; a sweep of demodulator samples has
// none, yet its ZView save writes a block per wave, its 24 header lines and
// a row per point: the frequency measured, the time since the wave's first
// point, and NaN for drive, bias and the impedance, which the wave lacks.
TEST_F(SweeperEndToEnd, AZViewSaveOfADemodulatorSweepWritesABlockPerWaveWithNaNImpedance) {
  testing::TempDir home("sweepzviewhome");  // where the ZView writer keeps its template
  testing::ScopedEnv homeEnv("HOME", home.str().c_str());
  start();
  synchronousSweep(4, 2);
  setInt("loopcount", 2);
  testing::TempDir dir("sweepzview");
  setString("save/directory", dir.str());
  setInt("save/fileformat", 2);
  execute();
  waitFinished();
  setInt("save/save", 1);
  std::string failure;
  int64_t saving = 1;
  ASSERT_TRUE(testing::waitFor([&] {
    if (oxAPIModGetInteger(handle_, module_, "save/save", &saving) != OX_SUCCESS && failure.empty())
      failure = lastError();
    return saving == 0;
  }));
  EXPECT_EQ(failure, "");
  const auto waves = read();
  ASSERT_EQ(waves.count(kSample), 1u);
  const std::vector<Wave>& node = waves.at(kSample);
  ASSERT_EQ(node.size(), 2u);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.str())) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().filename(), "dev2301_demods_0_sample_00000.txt");
  std::vector<std::string> lines;
  const std::string text = testing::fileText(files.front().string());
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 2u * (24 + 4));
  for (std::size_t w = 0; w < 2; ++w) {
    SCOPED_TRACE(w);
    const std::size_t first = w * 28;
    EXPECT_EQ(lines[first], "ZPLOT2 ASCII");
    EXPECT_EQ(lines[first + 21], "  Data Points:                4");
    for (std::size_t i = 0; i < 4; ++i) {
      std::vector<std::string> fields;
      std::istringstream row(lines[first + 24 + i]);
      for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
      ASSERT_EQ(fields.size(), 9u) << lines[first + 24 + i];
      EXPECT_NEAR(std::stod(fields[0]), node[w].points[i].frequency, 1e-9 * node[w].points[i].frequency);
      for (const std::size_t lacking : {1, 2, 4, 5}) EXPECT_EQ(fields[lacking], "nan") << lacking;
      if (i == 0) {
        EXPECT_EQ(fields[3], "0.000000e+00") << "the time since the first point";
      }
      EXPECT_EQ(fields[6] + " " + fields[7] + " " + fields[8], "0.0000E+00 0 0");
    }
  }
}

TEST_F(SweeperEndToEnd, EndlessSweepKeepsAddingLoopsUntilFinished) {
  start();
  synchronousSweep(3, 2);
  setInt("endless", 1);
  setInt("historylength", 100);
  execute();
  // Loops take some ten milliseconds here, longer on a slow machine: reads
  // gather them until three are complete, within a bounded wait.
  std::size_t complete = 0;
  bool ended = false;
  testing::waitFor(
      [&] {
        ended = finished();
        if (ended) return true;
        const auto waves = read();
        const auto found = waves.find(kSample);
        if (found != waves.end()) {
          for (const Wave& wave : found->second) {
            if (wave.points.size() == 3) ++complete;
          }
        }
        return complete >= 3;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200));
  ASSERT_FALSE(ended) << "an endless sweep does not end by itself";
  EXPECT_GE(complete, 3u);
  ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError();
  EXPECT_TRUE(finished());
}

TEST_F(SweeperEndToEnd, SubscribedNodeThatNeverAveragesDoesNotHoldTheSweepBack) {
  start();
  synchronousSweep(3, 4);
  // DIO samples take part in nothing a point needs.
  ASSERT_EQ(oxAPIModSubscribe(handle_, module_, "/dev2301/dios/0/input"), OX_SUCCESS) << lastError();
  execute();
  waitFinished();
  const auto waves = read();
  ASSERT_EQ(waves.count(kSample), 1u);
  EXPECT_EQ(waves.at(kSample).front().points.size(), 3u);
}

TEST_F(SweeperEndToEnd, ADeviceThatNeverShowsTheWrittenFrequencyFailsTheSweepClearly) {
  start();
  // The simulated demodulator always reports 1 MHz; the grid never gets there.
  setString("device", kDevice);
  setString("gridnode", "oscs/0/freq");
  setDouble("start", 1e5);
  setDouble("stop", 2e5);
  setInt("samplecount", 3);
  setDouble("settling/time", 0.0);
  setInt("averaging/sample", 1);
  ASSERT_EQ(oxAPIModSubscribe(handle_, module_, kSample), OX_SUCCESS) << lastError();
  execute();
  std::string error;
  int64_t done = 0;
  testing::waitFor(
      [&] {
        if (oxAPIModFinished(handle_, module_, &done) != OX_SUCCESS) {
          error = lastError();
          return true;
        }
        return done != 0;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  // The sweep cannot finish its points: it fails, and a wait for the end
  // meets the failure before it reads finished.
  ASSERT_FALSE(error.empty()) << "the sweep finished without a failure";
  EXPECT_NE(error.find("dev2301"), std::string::npos) << error;
  EXPECT_NE(error.find("100000"), std::string::npos) << error;
  EXPECT_NE(error.find("1000000"), std::string::npos) << error;
  // The failure ended the run.
  EXPECT_TRUE(finished());
}

// The grid node is written at every point: one the device lacks fails the
// execute, with or without data that would start a point, and leaves a
// finished module that runs once the node is right.
TEST_F(SweeperEndToEnd, AGridNodeTheDeviceLacksFailsTheExecute) {
  start();
  for (const bool subscribed : {true, false}) {
    SCOPED_TRACE(subscribed ? "a demodulator subscribed" : "nothing subscribed");
    synchronousSweep(3, 4);
    if (!subscribed) {
      ASSERT_EQ(oxAPIModUnSubscribe(handle_, module_, kSample), OX_SUCCESS) << lastError();
    }
    setString("gridnode", "oscs/9/freq");
    EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_WARNING_NOTFOUND);
    EXPECT_NE(lastError().find("Path '/dev2301/oscs/9/freq'."), std::string::npos) << lastError();
    EXPECT_TRUE(finished());
    double progress = -1;
    EXPECT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS) << "reported once: " << lastError();
  }
  setString("gridnode", "auxouts/0/offset");
  subscribe(kSample);
  execute();
  EXPECT_TRUE(waitFinished());
}

}  // namespace
}  // namespace orvex
