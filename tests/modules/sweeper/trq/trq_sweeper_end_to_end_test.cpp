// The sweeper module on TRQ and WNB lock-ins through the exported module
// functions, against the simulated server whose demodulators stream a
// resonance through their low-pass filters on the device clock. The points
// are read back from the saved files by outside readers, which compare them
// with the resonance computed by numpy.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "simserver/sim_trq_sweep.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using ::testing::HasSubstr;
using testing::readSavedWith;

constexpr const char* kTrq = "dev1234";
constexpr const char* kWnb = "dev2345";
constexpr const char* kMultiband = "dev3456";
constexpr const char* kSample = "/dev1234/demods/0/sample";
// The multiband device's resonance sits on the edge of the low-frequency
// band (800 MHz), so that a sweep across it switches the RF path.
constexpr double kRfCentre = 800e6;
constexpr double kRfWidth = 4e6;

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  options.branchListing = true;
  // A vector every 20 ms, 200 samples each at 10 kSa/s.
  options.recordRate = 50;
  simserver::addSweepInstrument(options.tree, "dev5555", "VRXLI");
  simserver::SimTrqSweepDevice trq;
  trq.device = kTrq;
  trq.instrument.demodulators = 16;
  simserver::SimTrqSweepDevice wnb;
  wnb.device = kWnb;
  wnb.instrument.typeName = "WNBLI";
  simserver::SimTrqSweepDevice multiband;
  multiband.device = kMultiband;
  multiband.resonance.centre = kRfCentre;
  multiband.resonance.width = kRfWidth;
  for (const auto& device : {trq, wnb, multiband}) {
    simserver::addTrqSweepDevice(options.tree, device);
    options.trqSweepDevices.push_back(device);
  }
  // Slow filters, which settle over several vectors.
  options.tree.setDouble("/dev1234/demods/0/timeconstant", 0.01);
  return options;
}

// The script's arguments: the HDF5 file; centre, width and amplitude of the
// resonance; the grid's mapping (0 linear, 1 logarithmic), scan order,
// start, stop and point count. Per result node and loop it prints the node,
// the count of points, the largest deviation of x + iy from H(grid)
// relative to the amplitude, whether the grid column is the one numpy makes
// for the scan (binary scans written in grid order), and the first
// "bandwidth" and "tc" and the "centerfrequency" column (or none).
constexpr const char* kCompareScript =
    "import numpy\n"
    "c, w, a = (float(v) for v in sys.argv[2:5])\n"
    "mapping, scan = int(sys.argv[5]), int(sys.argv[6])\n"
    "start, stop, n = float(sys.argv[7]), float(sys.argv[8]), int(sys.argv[9])\n"
    "base = numpy.geomspace(start, stop, n) if mapping else numpy.linspace(start, stop, n)\n"
    "expected = {0: base, 1: base, 2: numpy.concatenate([base, base[-2::-1]]), 3: base[::-1]}[scan]\n"
    "def show(name, o):\n"
    "    if not isinstance(o, h5py.Group) or 'x' not in o: return\n"
    "    g = numpy.asarray(o['grid'][:])\n"
    "    z = numpy.asarray(o['x'][:]) + 1j * numpy.asarray(o['y'][:])\n"
    "    h = a / (1 + 2j * (g - c) / w)\n"
    "    grid = len(g) == len(expected) and numpy.allclose(g, expected, rtol=1e-9)\n"
    "    cf = list(numpy.asarray(o['centerfrequency'][:])) if 'centerfrequency' in o else 'none'\n"
    "    print(name, len(g), '%.6f' % (numpy.max(numpy.abs(z - h)) / a), 'grid' if grid else 'GRID',\n"
    "          'bw=%g' % o['bandwidth'][0], 'tc=%g' % o['tc'][0], 'cf=%s' % cf)\n"
    "f.visititems(show)\n";

struct Grid {
  int64_t mapping = 0;
  int64_t scan = 0;
  double start = 90e3;
  double stop = 110e3;
  uint64_t points = 6;
  simserver::SimResonance resonance = simserver::SimResonance{};
};

class TrqSweeperEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    server_ = std::make_unique<simserver::SimServer>(serverOptions());
    connect(server_->port(), OX_API_LEVEL_6);
    create("sweep");
  }
  void TearDown() override { close(); }

  // A bounded wait, not a measure of speed.
  static bool waitFor(const std::function<bool()>& condition, int seconds = 120) {
    return testing::waitFor(condition, std::chrono::seconds(seconds));
  }
  void waitFinished() { ModuleClient::waitFinished(std::chrono::seconds(120)); }

  // Result node name -> chunk count, of one read.
  std::map<std::string, uint64_t> readNodes() {
    std::map<std::string, uint64_t> nodes;
    read([&](const Node& node) {
      if (node.type == OX_VALUE_TYPE_SWEEPER_WAVE) nodes[node.name] = node.chunks;
    });
    return nodes;
  }

  // A sweep of `grid` on `device`, subscribed to demodulator 0.
  void configure(const Grid& grid = Grid{}, const std::string& device = kTrq,
                 const std::string& gridNode = "oscs/0/freq") {
    grid_ = grid;
    setString("device", device);
    setString("gridnode", gridNode);
    setDouble("start", grid.start);
    setDouble("stop", grid.stop);
    setInt("samplecount", static_cast<int64_t>(grid.points));
    setInt("xmapping", grid.mapping);
    setInt("scan", grid.scan);
    subscribe("/" + device + "/demods/0/sample");
  }

  // Saves the results in `format` below `folder` and returns the file.
  std::string save(const testing::TempDir& folder, int64_t format, const char* extension) {
    const std::string sub = folder.str() + "/" + std::to_string(format);
    setString("save/directory", sub);
    setString("save/filename", "trq");
    setInt("save/fileformat", format);
    setInt("save/save", 1);
    std::string file;
    const bool saved = waitFor([&] {
      if (!std::filesystem::exists(sub) || getInt("save/save") != 0) return false;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(sub)) {
        // Not the chunk headers' file beside the data.
        if (entry.path().extension() == extension &&
            entry.path().filename().string().find("header") == std::string::npos) {
          file = entry.path().string();
        }
      }
      return !file.empty();
    });
    EXPECT_TRUE(saved) << extension;
    return file;
  }

  // The script's lines for the HDF5 file, against the grid of configure().
  std::vector<std::string> compare(const std::string& file) {
    const simserver::SimResonance& r = grid_.resonance;
    std::vector<std::string> lines;
    std::istringstream out(readSavedWith(
        file, kCompareScript,
        {number(r.centre), number(r.width), number(r.amplitude), std::to_string(grid_.mapping),
         std::to_string(grid_.scan), number(grid_.start), number(grid_.stop), std::to_string(grid_.points)}));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
  static std::string number(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
  }
  static double deviationOf(const std::string& line) {
    std::istringstream in(line);
    std::string name;
    std::size_t points = 0;
    double deviation = 1;
    in >> name >> points >> deviation;
    return deviation;
  }
  // Runs the sweep configured and returns the script's lines for its save.
  std::vector<std::string> sweepAndCompare() {
    execute();
    waitFinished();
    EXPECT_EQ(progress(), 1.0);
    testing::TempDir folder{"trqsweep"};
    return compare(save(folder, 4, ".h5"));
  }

  Grid grid_;
  std::unique_ptr<simserver::SimServer> server_;
};

// The settling inaccuracy (0.01) bounds the deviation from the resonance.
constexpr double kInaccuracy = 0.01;

TEST_F(TrqSweeperEndToEnd, BandwidthModesMeasureTheResonanceWithinTheSettlingInaccuracy) {
  // Manual keeps the device's 10 ms, fourth order, fixed 10 Hz is slower
  // still: both settle over several vectors, so a point measured before its
  // filter settled would be far off.
  const struct {
    int64_t control;
    const char* bandwidth;
    const char* timeConstant;
  } cases[] = {{0, "bw=", "tc=0.01 "}, {1, "bw=10 ", "tc="}, {2, "bw=", "tc="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    configure();
    setDouble("bandwidth", 10);
    setInt("bandwidthcontrol", c.control);
    const auto lines = sweepAndCompare();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("/dev1234/demods/0/sample 6 "));
    EXPECT_THAT(lines[0], HasSubstr(" grid "));
    EXPECT_THAT(lines[0], HasSubstr(c.bandwidth));
    EXPECT_THAT(lines[0], HasSubstr(c.timeConstant));
    EXPECT_LT(deviationOf(lines[0]), kInaccuracy) << lines[0];
    readNodes();  // empties the results for the next case
  }
}

TEST_F(TrqSweeperEndToEnd, GridMappingsAndScanOrdersWriteTheirGrids) {
  const struct {
    int64_t mapping;
    int64_t scan;
    uint64_t points;
  } cases[] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 7}, {1, 1, 6}, {0, 2, 4}, {0, 3, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mapping) + " " + std::to_string(c.scan));
    Grid grid;
    grid.mapping = c.mapping;
    grid.scan = c.scan;
    grid.points = c.points;
    configure(grid);
    const auto lines = sweepAndCompare();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(" grid "));
    EXPECT_LT(deviationOf(lines[0]), kInaccuracy) << lines[0];
    readNodes();
  }
}

TEST_F(TrqSweeperEndToEnd, MultibandSweepSwitchesTheRfPathAndReportsTheCentreFrequencies) {
  Grid grid;
  grid.start = kRfCentre - 6e6;
  grid.stop = kRfCentre + 6e6;
  grid.points = 4;
  grid.resonance.centre = kRfCentre;
  grid.resonance.width = kRfWidth;
  configure(grid, kMultiband, "/dev3456/multiband/sigins0/oscs0");
  EXPECT_EQ(getString("gridnode"), "multiband/sigins/0/oscs/0");
  const auto lines = sweepAndCompare();
  ASSERT_EQ(lines.size(), 1u);
  // 794 and 798 MHz on the low-frequency path, 802 and 806 MHz around the
  // synthesizer's 1 GHz.
  EXPECT_THAT(lines[0], HasSubstr("cf=[0.0, 0.0, 1000000000.0, 1000000000.0]"));
  EXPECT_LT(deviationOf(lines[0]), kInaccuracy) << lines[0];
  EXPECT_EQ(server_->tree().get("/dev3456/sigins/0/rfpath")->i, 1);
  EXPECT_DOUBLE_EQ(server_->tree().get("/dev3456/oscs/0/freq")->d, grid.stop - 1e9);
}

TEST_F(TrqSweeperEndToEnd, WnbSweepHasNoCentreFrequencyRows) {
  configure(Grid{}, kWnb);
  const auto lines = sweepAndCompare();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("/dev2345/demods/0/sample 6 "));
  EXPECT_THAT(lines[0], HasSubstr("cf=none"));
  EXPECT_LT(deviationOf(lines[0]), kInaccuracy) << lines[0];
}

TEST_F(TrqSweeperEndToEnd, LoopsMakeOneChunkEachAndAReadAfterTheEndTakesEverything) {
  configure();
  setInt("loopcount", 3);
  execute();
  waitFinished();
  EXPECT_EQ(progress(), 1.0);
  EXPECT_EQ(readNodes(), (std::map<std::string, uint64_t>{{kSample, 3}}));
  EXPECT_TRUE(readNodes().empty());
}

TEST_F(TrqSweeperEndToEnd, HistoryLengthKeepsTheNewestLoopsAndClearHistoryEmptiesIt) {
  configure();
  setInt("loopcount", 3);
  setInt("historylength", 2);
  execute();
  waitFinished();
  setInt("clearhistory", 0);  // a no-op set, so that the read below sees the history intact
  EXPECT_EQ(readNodes(), (std::map<std::string, uint64_t>{{kSample, 2}}));

  setInt("historylength", 100);
  execute();
  waitFinished();
  setInt("clearhistory", 1);
  EXPECT_TRUE(waitFor([this] { return getInt("clearhistory") == 0; }));
  for (const auto& [node, chunks] : readNodes()) EXPECT_EQ(chunks, 0u) << node;
}

TEST_F(TrqSweeperEndToEnd, EndlessSweepsStartANewChunkPerLoopUntilFinished) {
  configure();
  setInt("endless", 1);
  execute();
  uint64_t chunks = 0;
  // Reads during the sweep: each hands over what is there and the sweep
  // goes on in a copy of its current chunk.
  EXPECT_TRUE(waitFor([&] {
    const auto nodes = readNodes();
    if (nodes.count(kSample) != 0) chunks = nodes.at(kSample);
    return chunks >= 2 || finished();
  }));
  EXPECT_GE(chunks, 2u);
  EXPECT_FALSE(finished());
  ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError();
  EXPECT_TRUE(finished());
}

TEST_F(TrqSweeperEndToEnd, ParameterChangeDuringASweepRestartsItAndDropsTheUnfinishedChunk) {
  Grid grid;
  grid.points = 30;
  configure(grid);
  setDouble("averaging/time", 0.03);
  execute();
  ASSERT_TRUE(waitFor([this] { return progress() > 0 || finished(); }));
  ASSERT_FALSE(finished()) << "the sweep ended before the change";
  grid_.points = 5;
  setInt("samplecount", 5);
  waitFinished();
  testing::TempDir folder{"trqrestart"};
  const auto lines = compare(save(folder, 4, ".h5"));
  ASSERT_EQ(lines.size(), 1u) << "one loop, of the new grid";
  EXPECT_THAT(lines[0], HasSubstr("/dev1234/demods/0/sample 5 "));
  EXPECT_THAT(lines[0], HasSubstr(" grid "));
}

TEST_F(TrqSweeperEndToEnd, DemodulatorTwelveIsControlledAndReportedUnderItsOwnNumber) {
  Grid grid;
  grid.points = 4;
  setString("device", kTrq);
  setString("gridnode", "oscs/4/freq");  // demodulator 12 follows oscillator 4
  setDouble("start", grid.start);
  setDouble("stop", grid.stop);
  setInt("samplecount", 4);
  setInt("bandwidthcontrol", 1);
  setDouble("bandwidth", 50);
  subscribe("/dev1234/demods/12/sample");
  grid_ = grid;
  const auto lines = sweepAndCompare();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("/dev1234/demods/12/sample 4 "));
  EXPECT_THAT(lines[0], HasSubstr("bw=50 "));
  const double written = server_->tree().get("/dev1234/demods/12/timeconstant")->d;
  EXPECT_THAT(lines[0], HasSubstr("tc=" + [&] {
                std::ostringstream out;
                out << written;
                return out.str();
              }() + " "));
  EXPECT_LT(deviationOf(lines[0]), kInaccuracy) << lines[0];
}

TEST_F(TrqSweeperEndToEnd, FixedBandwidthThatIsNotPositiveSwitchesToAutomaticWithAWarning) {
  testing::CapturedLog log;
  configure();
  setInt("bandwidthcontrol", 1);
  for (const double bandwidth : {0.0, -5.0, std::nan("")}) {
    SCOPED_TRACE(bandwidth);
    setInt("bandwidthcontrol", 1);
    setDouble("bandwidth", 20);
    log.clear();
    setDouble("bandwidth", bandwidth);
    EXPECT_EQ(getInt("bandwidthcontrol"), 2);
    EXPECT_EQ(log.count("Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode."), 1u);
  }
  // The sweep runs in automatic mode and ends.
  const auto lines = sweepAndCompare();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(deviationOf(lines[0]), kInaccuracy) << lines[0];
}

TEST_F(TrqSweeperEndToEnd, RefusedSettingsAndSubscriptionsFailWithTheirTexts) {
  configure();
  const struct {
    const char* device;
    const char* error;
  } cases[] = {
      {"dev1234,dev2345", "The sweep only supports a single device."},
      {"dev5555", "The sweep does not support the device type: VRXLI."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    setString("device", kTrq);
    oxAPIModSetString(handle_, module_, "device", c.device);
    char text[256] = {};
    uint32_t length = 0;
    // A refused set surfaces at the next call.
    EXPECT_NE(oxAPIModGetString(handle_, module_, "device", text, &length, sizeof text), OX_SUCCESS);
    EXPECT_THAT(lastError(), HasSubstr(c.error));
    EXPECT_EQ(getString("device"), "");
  }
  setString("device", kTrq);
  subscribe("/dev1234/oscs/0/freq");
  execute();
  int64_t done = 0;
  EXPECT_TRUE(waitFor([&] { return oxAPIModFinished(handle_, module_, &done) != OX_SUCCESS; }));
  EXPECT_THAT(lastError(), HasSubstr("The TRQLI sweeper only supports demodulator data."));
}

TEST_F(TrqSweeperEndToEnd, SavedResultsReadBackInEveryFormat) {
  configure(Grid{});
  execute();
  waitFinished();
  testing::TempDir folder{"trqformats"};
  // The grid column of each format, as numpy and the csv module read it.
  EXPECT_THAT(
      readSavedWith(save(folder, 4, ".h5"),
                    "f.visititems(lambda n, o: print([round(v) for v in o[:]]) if n.endswith('sample/grid') "
                    "else None)\n"),
      "[90000, 94000, 98000, 102000, 106000, 110000]\n");
  EXPECT_THAT(readSavedWith(save(folder, 0, ".mat"),
                            "for n, v in fields(m['dev1234']):\n"
                            "    if n == 'grid': print([round(float(e)) for e in numpy.ravel(v)])\n"),
              "[90000, 94000, 98000, 102000, 106000, 110000]\n");
  EXPECT_THAT(readSavedWith(save(folder, 1, ".csv"),
                            "print([[round(float(v)) for v in r[4:]] for r in rows if r[3] == 'grid'])\n"),
              "[[90000, 94000, 98000, 102000, 106000, 110000]]\n");
}

}  // namespace
}  // namespace orvex
