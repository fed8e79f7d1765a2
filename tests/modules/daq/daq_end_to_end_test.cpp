// The data acquisition module through the exported module functions, on a
// connection to the simulated data server: triggered and continuous
// acquisitions, the grids a client reads and their values compared with the
// signal the server generated, reads during and after an acquisition, and
// saving.

#include "oxAPI.h"

#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_record_streams.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/saved_file_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kDevice = "dev8047";
constexpr const char* kSampleX = "/dev8047/demods/0/sample.x";
constexpr double kRate = 10000.0;  // samples per second
constexpr uint64_t kPeriod = 100;  // samples per period of the tone
constexpr uint64_t kStep = 6000;   // ticks per sample
constexpr double kTwoPi = 6.283185307179586;

// The x of sample k as the server makes it, and of any tick between
// samples by linear interpolation.
double sampleX(uint64_t k) { return std::cos(kTwoPi * static_cast<double>(k % kPeriod) / kPeriod); }

// One double of a result grid as a client reads it.
struct Cell {
  uint64_t timestamp;
  double value;
};

struct Grid {
  OXChunkHeader header{};
  std::vector<Cell> cells;
};

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo(kDevice);
  options.tree.setString(std::string("/") + kDevice + "/features/options", "");
  simserver::addRecordStreams(options.tree, kDevice);
  simserver::addAcquisitionNodes(options.tree, kDevice, 4);
  options.streamRate = kRate;
  options.demodSignal.tonePeriod = kPeriod;
  return options;
}

class DaqEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override { start(serverOptions()); }
  void start(const simserver::SimServerOptions& options) {
    server_ = std::make_unique<simserver::SimServer>(options);
    connect(server_->port(), OX_API_LEVEL_6);
    create("dataAcquisitionModule");
  }
  void TearDown() override { close(); }

  // Every grid of every result node of one read.
  std::map<std::string, std::vector<Grid>> read() {
    std::map<std::string, std::vector<Grid>> grids;
    ModuleClient::read([&](const Node& node) {
      if (node.type != OX_VALUE_TYPE_DOUBLE) return;
      std::vector<Grid>& list = grids[node.name];
      for (uint64_t k = 0; k < node.chunks; ++k) {
        const OXModuleEvent* event = chunk(k);
        Grid grid;
        grid.header = *event->header;
        grid.cells.resize(event->count);
        std::memcpy(grid.cells.data(), event->value, event->count * sizeof(Cell));
        list.push_back(std::move(grid));
      }
    });
    return grids;
  }
  // The grids of one node once the acquisition has finished.
  std::vector<Grid> finishedGrids(const char* node) {
    waitFinished();
    return read()[node];
  }
  // One continuous grid of 10 columns of the x of demodulator 0, finished.
  void acquireOneGrid() {
    setString("device", kDevice);
    setInt("type", 0);
    setInt("grid/cols", 10);
    subscribe(kSampleX);
    execute();
    waitFinished();
  }
  // An edge trigger on the x of demodulator 0, rising through `level`.
  void edgeTrigger(double level) {
    setString("device", kDevice);
    setString("triggernode", kSampleX);
    setInt("type", 1);
    setInt("edge", 1);
    setDouble("level", level);
    setDouble("holdoff/time", 0.0);
  }

  std::unique_ptr<simserver::SimServer> server_;
};

// The sample number at a tick of the stream (samples at 1000 + k × step).
double sampleAt(uint64_t tick) { return (static_cast<double>(tick) - 1000.0) / kStep; }

double linearX(uint64_t tick) {
  const double k = sampleAt(tick);
  const double below = std::floor(k);
  const double f = k - below;
  const uint64_t n = static_cast<uint64_t>(below);
  return (1.0 - f) * sampleX(n) + f * sampleX(n + 1);
}

TEST_F(DaqEndToEnd, EdgeTriggerRowsAreTheSignalInterpolatedOntoTheGrid) {
  edgeTrigger(0.5);
  setInt("grid/mode", 2);
  setInt("grid/cols", 50);
  setInt("grid/rows", 3);
  setDouble("duration", 0.007);
  setDouble("delay", 0.0);
  subscribe(kSampleX);
  execute();
  const std::vector<Grid> grids = finishedGrids(kSampleX);
  ASSERT_EQ(grids.size(), 1u);
  const Grid& grid = grids[0];
  EXPECT_TRUE(grid.header.flags & 0x1) << "finished";
  EXPECT_EQ(grid.header.gridRows, 3u);
  EXPECT_EQ(grid.header.gridCols, 50u);
  EXPECT_EQ(grid.header.gridMode, 2);
  const double colDelta = 0.007 / 50;
  EXPECT_NEAR(grid.header.gridColDelta, colDelta, 1e-9);
  ASSERT_EQ(grid.cells.size(), 150u);
  for (uint64_t r = 0; r < 3; ++r) {
    const Cell& first = grid.cells[r * 50];
    // The row starts at the rising crossing of the level.
    EXPECT_NEAR(first.value, 0.5, 0.05) << "row " << r;
    for (uint64_t c = 0; c < 50; ++c) {
      const Cell& cell = grid.cells[r * 50 + c];
      ASSERT_FALSE(std::isnan(cell.value)) << r << "," << c;
      EXPECT_NEAR(cell.value, linearX(cell.timestamp), 1e-9) << r << "," << c;
      if (c > 0) {
        EXPECT_EQ(cell.timestamp - grid.cells[r * 50 + c - 1].timestamp, 8400u);
      }
    }
  }
  double progress = 0;
  ASSERT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
  EXPECT_DOUBLE_EQ(progress, 1.0);
}

TEST_F(DaqEndToEnd, ContinuousExactModeCopiesSamplesAndSetsTheDuration) {
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/mode", 4);
  // 13 columns: the duration of 13 sample steps, divided back into columns,
  // falls just short of one step in floating point.
  setInt("grid/cols", 13);
  setInt("count", 2);
  subscribe(kSampleX);
  execute();
  const std::vector<Grid> grids = finishedGrids(kSampleX);
  ASSERT_EQ(grids.size(), 2u);
  // The columns fall on the samples: one sample step per column.
  EXPECT_NEAR(getDouble("duration"), 13.0 * kStep / simserver::kSimClockBase, 1e-12);
  uint64_t previousEnd = 0;
  for (const Grid& grid : grids) {
    EXPECT_TRUE(grid.header.flags & 0x1);
    EXPECT_TRUE(grid.header.flags & 0x400) << "exact";
    ASSERT_EQ(grid.cells.size(), 13u);
    EXPECT_NEAR(grid.header.gridColDelta, kStep / simserver::kSimClockBase, 1e-15);
    for (const Cell& cell : grid.cells) {
      ASSERT_EQ((cell.timestamp - 1000) % kStep, 0u);
      EXPECT_EQ(cell.value, sampleX((cell.timestamp - 1000) / kStep));
    }
    // The frames of the frame clock follow each other.
    if (previousEnd != 0) {
      EXPECT_GT(grid.cells.front().timestamp, previousEnd);
    }
    previousEnd = grid.cells.back().timestamp;
  }
}

// An acquisition executed again records into the storage the one before
// grew, and only its own samples: every cell of the second grid is a sample
// of the server at its time stamp, after the first grid's end.
TEST_F(DaqEndToEnd, AnAcquisitionExecutedAgainRecordsOnlyItsOwnSamples) {
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/mode", 4);
  setInt("grid/cols", 13);
  subscribe(kSampleX);
  uint64_t previousEnd = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    execute();
    const std::vector<Grid> grids = finishedGrids(kSampleX);
    ASSERT_EQ(grids.size(), 1u);
    ASSERT_EQ(grids[0].cells.size(), 13u);
    for (const Cell& cell : grids[0].cells) {
      ASSERT_EQ((cell.timestamp - 1000) % kStep, 0u);
      EXPECT_EQ(cell.value, sampleX((cell.timestamp - 1000) / kStep));
      EXPECT_GT(cell.timestamp, previousEnd);
    }
    previousEnd = grids[0].cells.back().timestamp;
  }
}

// The execute that starts a new run returns once the module has taken it:
// the progress read at once is the new run's, not the 1 of the run before
// (which a script that waits while progress is below 1 took for its end).
TEST_F(DaqEndToEnd, ProgressReadRightAfterAnExecuteIsTheNewRuns) {
  // A slow stream: the module's first step after the execute waits for its
  // next message.
  close();
  simserver::SimServerOptions options = serverOptions();
  options.streamRate = 100;
  start(options);
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/cols", 4);
  setInt("grid/rows", 3);
  setInt("count", 2);
  subscribe(kSampleX);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    execute();
    const double atOnce = progress();
    EXPECT_LT(atOnce, 1.0);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(progress(), 1.0);
    read();
  }
}
// A column takes the duration's ticks per column cut to whole ticks: 0.01 s
// over 512 columns at 60 MHz are 1171.875 ticks, so 1171 a column.
TEST_F(DaqEndToEnd, ColumnsTakeTheDurationsTicksCutToWholeTicks) {
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/mode", 2);
  setInt("grid/cols", 512);
  setDouble("duration", 0.01);
  subscribe(kSampleX);
  execute();
  const std::vector<Grid> grids = finishedGrids(kSampleX);
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_NEAR(grids[0].header.gridColDelta, 1171 / simserver::kSimClockBase, 1e-13);
}

TEST_F(DaqEndToEnd, ForcedTriggerCutsARowWhereNoEdgeComes) {
  edgeTrigger(5.0);  // above the signal: never crossed
  setInt("grid/mode", 2);
  setInt("grid/cols", 20);
  setDouble("duration", 0.002);
  subscribe(kSampleX);
  execute();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished());
  ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS) << lastError();
  const std::vector<Grid> grids = finishedGrids(kSampleX);
  ASSERT_EQ(grids.size(), 1u);
  ASSERT_EQ(grids[0].cells.size(), 20u);
  for (const Cell& cell : grids[0].cells) EXPECT_NEAR(cell.value, linearX(cell.timestamp), 1e-9);
}

// "triggered" is neither a count nor kept for a reader: after each trigger
// of a slow tone it reads 1 until the end of the buffer period after the
// one it came in, and 0 before the next trigger, with no read in between.
TEST_F(DaqEndToEnd, TriggeredReadsOneAfterEachTriggerAndZeroBetweenThemWithoutARead) {
  close();
  simserver::SimServerOptions options = serverOptions();
  options.demodSignal.tonePeriod = 10000;  // one rising edge a second
  start(options);
  edgeTrigger(0.0);
  setDouble("refreshrate", 10.0);
  setInt("grid/cols", 10);
  setDouble("duration", 0.01);
  setInt("endless", 1);
  subscribe(kSampleX);
  execute();
  waitForPulses("triggered", 3, std::chrono::seconds(20));
}

// Rows × repetitions: without row repetition every record fills the next
// row, pass after pass; with it each row is repeated first. Either way the
// grid ends once every cell holds its repetitions, and ".avg" shows their
// mean.
TEST_F(DaqEndToEnd, RowsAndRepetitionsEndTheGridWhenEveryCellIsComplete) {
  for (int64_t rowRepetition : {0, 1}) {
    SCOPED_TRACE(rowRepetition);
    edgeTrigger(0.5);
    setInt("grid/mode", 2);
    setInt("grid/cols", 10);
    setInt("grid/rows", 2);
    setInt("grid/repetitions", 2);
    setInt("grid/rowrepetition", rowRepetition);
    setDouble("duration", 0.002);
    setDouble("delay", 0.0);
    subscribe("/dev8047/demods/0/sample.x.avg");
    execute();
    const std::vector<Grid> grids = finishedGrids("/dev8047/demods/0/sample.x.avg");
    ASSERT_EQ(grids.size(), 1u);
    const Grid& grid = grids[0];
    EXPECT_EQ(grid.header.gridRepetitions, 2u);
    EXPECT_EQ(static_cast<bool>(grid.header.flags & 0x800), rowRepetition != 0);
    ASSERT_EQ(grid.cells.size(), 20u);
    // Every trigger crosses at the same phase: the mean is the signal there.
    for (const Cell& cell : grid.cells) EXPECT_NEAR(cell.value, linearX(cell.timestamp), 0.02);
    ASSERT_EQ(oxAPIModUnSubscribe(handle_, module_, "*"), OX_SUCCESS) << lastError();
  }
}

TEST_F(DaqEndToEnd, SpectrumOfTheToneHasItsPeakAtTheToneWithNegativeFrequenciesFirst) {
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/mode", 4);
  setInt("grid/cols", 1000);  // a spectrum takes a power of two: 512
  subscribe("/dev8047/demods/0/sample.xiy.fft.abs");
  execute();
  const std::vector<Grid> grids = finishedGrids("/dev8047/demods/0/sample.xiy.fft.abs");
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(getInt("grid/cols"), 512);
  const Grid& grid = grids[0];
  // 512 bins less the Nyquist bin, which is not placed.
  ASSERT_EQ(grid.cells.size(), 511u);
  EXPECT_EQ(grid.header.gridCols, 511u);
  const double binWidth = kRate / 512;
  EXPECT_NEAR(grid.header.gridColDelta, binWidth, 1e-9);
  EXPECT_NEAR(grid.header.gridColOffset, (1.0 - 256.0) * binWidth, 1e-9);
  std::size_t peak = 0;
  for (std::size_t c = 0; c < grid.cells.size(); ++c) {
    if (grid.cells[c].value > grid.cells[peak].value) peak = c;
  }
  const double peakFrequency = grid.header.gridColOffset + static_cast<double>(peak) * binWidth;
  // x + iy turns at +100 Hz.
  EXPECT_NEAR(peakFrequency, kRate / kPeriod, binWidth);
}

// A span that is no number stays in the parameter but never becomes a
// demodulator's rate or time constant: spectrum mode fails to force the
// demodulators as when the device refuses the write, logs why, and the
// reset or the automatic bandwidth request that asked goes on. The module
// records as always, at the demodulators' own rate.
TEST_F(DaqEndToEnd, ASpanThatIsNoNumberIsNeverWrittenToTheDemodulators) {
  const std::string failed = "Failed to force device nodes for spectrum operation.";
  const std::string why =
      "The module parameter /spectrum/frequencyspan is nan, which is not a finite number; it is not "
      "written to the device.";
  const auto demodWrites = [&] {
    std::vector<std::string> writes;
    for (const std::string& entry : server_->writeRecord()) {
      if (entry.find("/dev8047/demods/0/") != std::string::npos) writes.push_back(entry);
    }
    return writes;
  };
  testing::CapturedLog log;
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/cols", 16);
  subscribe(kSampleX);
  setDouble("spectrum/frequencyspan", std::nan(""));
  EXPECT_TRUE(std::isnan(getDouble("spectrum/frequencyspan")));
  setInt("spectrum/enable", 1);
  server_->clearWriteRecord();
  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
  // The reason follows the failure's line.
  ASSERT_TRUE(testing::waitFor([&] { return log.contains(why); }, std::chrono::seconds(30))) << log.digest();
  EXPECT_TRUE(log.contains(failed)) << log.digest();
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(progress(), 1.0);
  EXPECT_EQ(server_->tree().get("/dev8047/demods/0/rate")->d, 1674.0);

  log.clear();
  ASSERT_EQ(oxAPIModSetIntegerData(handle_, module_, "spectrum/autobandwidth", 1), OX_SUCCESS) << lastError();
  EXPECT_EQ(getInt("spectrum/autobandwidth"), 0);
  EXPECT_TRUE(log.contains(failed)) << log.digest();
  EXPECT_EQ(server_->tree().get("/dev8047/demods/0/timeconstant")->d, 1.0e-3);
  EXPECT_EQ(demodWrites(), std::vector<std::string>{});
}

TEST_F(DaqEndToEnd, WithoutADeviceNoRowIsCutAndTheWaitIsLoggedOnce) {
  testing::CapturedLog log;
  setInt("type", 0);
  subscribe(kSampleX);
  execute();
  // Logged once data have come, and then not again.
  EXPECT_TRUE(testing::waitFor([&] { return log.contains("No device time base known yet"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(finished());
  EXPECT_EQ(log.count("No device time base known yet"), 1u);
  EXPECT_TRUE(read()[kSampleX].empty());
  // Selecting the device lets the acquisition go on.
  setString("device", kDevice);
  execute();
  EXPECT_EQ(finishedGrids(kSampleX).size(), 1u);
}

TEST_F(DaqEndToEnd, ATriggerSourceThatIsNoneIsRefusedAndTheModuleStaysUsable) {
  edgeTrigger(0.5);
  setString("triggernode", "/dev8047/demods/0/sample.bogus");
  subscribe(kSampleX);
  EXPECT_NE(oxAPIModExecute(handle_, module_), OX_SUCCESS);
  EXPECT_NE(lastError().find("Illegal source path/signal for trigger: "), std::string::npos) << lastError();
  setString("triggernode", kSampleX);
  execute();
  EXPECT_EQ(finishedGrids(kSampleX).size(), 1u);
}

// The server's clock starts near 0: the first triggers come before half the
// buffer margin has passed on the device clock, and must still become ready.
TEST_F(DaqEndToEnd, DigitalTriggerStartsRowsWhereTheMaskedBitsMatch) {
  setString("device", kDevice);
  setString("triggernode", "/dev8047/demods/0/sample.dio");
  setInt("type", 2);
  setInt("bits", 4);
  setInt("bitmask", 4);
  setDouble("holdoff/time", 0.0);
  setInt("grid/mode", 1);
  setInt("grid/cols", 8);
  setInt("grid/rows", 4);
  setDouble("duration", 8.0 * kStep / simserver::kSimClockBase);
  setDouble("delay", 0.0);
  subscribe("/dev8047/demods/0/sample.dio");
  execute();
  const std::vector<Grid> grids = finishedGrids("/dev8047/demods/0/sample.dio");
  ASSERT_EQ(grids.size(), 1u);
  ASSERT_EQ(grids[0].cells.size(), 32u);
  // The DIO bits of the server's demodulator samples count the samples: the
  // nearest samples give the count.
  for (uint64_t r = 0; r < 4; ++r) {
    const Cell& first = grids[0].cells[r * 8];
    EXPECT_EQ(static_cast<uint64_t>(first.value) & 4u, 4u) << "row " << r;
    for (uint64_t c = 0; c < 8; ++c) {
      const Cell& cell = grids[0].cells[r * 8 + c];
      EXPECT_EQ(cell.value, std::round(sampleAt(cell.timestamp))) << r << "," << c;
    }
  }
}

// Endless: grids keep coming, the history keeps the newest few, a read
// takes them and the module goes on; clearing the history empties it.
TEST_F(DaqEndToEnd, EndlessKeepsAtMostTheHistoryAndReadsDuringTheAcquisition) {
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/cols", 20);
  setInt("endless", 1);
  setInt("historylength", 2);
  subscribe(kSampleX);
  execute();
  // Reads while the acquisition goes on, each waited for by what it holds.
  std::vector<Grid> first;
  testing::waitFor(
      [&] {
        first = read()[kSampleX];
        EXPECT_LE(first.size(), 2u);
        return !first.empty();
      },
      std::chrono::seconds(60));
  EXPECT_FALSE(finished());
  ASSERT_GE(first.size(), 1u);
  // Newer grids than the ones read before.
  std::vector<Grid> second;
  testing::waitFor(
      [&] {
        second = read()[kSampleX];
        return !second.empty() &&
               second.back().header.createdTimestamp > first.back().header.createdTimestamp;
      },
      std::chrono::seconds(60));
  ASSERT_GE(second.size(), 1u);
  EXPECT_GT(second.back().header.createdTimestamp, first.back().header.createdTimestamp);
  setInt("clearhistory", 1);
  testing::waitFor([&] { return getInt("clearhistory") == 0; }, std::chrono::seconds(60),
                   std::chrono::milliseconds(5));
  EXPECT_EQ(getInt("clearhistory"), 0);
  double progress = -1;
  ASSERT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
  EXPECT_GE(progress, 0.0);
  EXPECT_LE(progress, 1.0);
  ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError();
  EXPECT_TRUE(finished());
}

// Saved grids read back by outside readers: the values of every format are
// those the client reads.
TEST_F(DaqEndToEnd, SavesEveryFormatReadBackByOutsideReaders) {
  testing::TempDir dir("daqsave");
  acquireOneGrid();
  setString("save/directory", dir.str().c_str());
  struct Format {
    int64_t code;
    const char* extension;
    const char* script;
    double tolerance;  // of the sum
  };
  // Each prints the number of values and their sum.
  const Format formats[] = {
      {4, ".h5",
       "vals = []\n"
       "def visit(name, obj):\n"
       "    if isinstance(obj, h5py.Dataset) and name.endswith('/value') and 'sample.x' in name:\n"
       "        vals.extend(float(v) for v in obj[()].flat)\n"
       "f.visititems(visit)\n"
       "print(len(vals), '%.9f' % sum(vals))\n",
       1e-9},
      {0, ".mat",
       "vals = [float(e) for n, v in fields(m['dev8047']) if n == 'value' and v.dtype.kind == 'f' for e in "
       "v.flat]\n"
       "print(len(vals), '%.9f' % sum(vals))\n",
       1e-9},
      {1, ".csv",
       "col = rows[0].index('value')\n"
       "vals = [float(v) for r in rows[1:] for v in r[col:]]\n"
       "print(len(vals), '%.9f' % sum(vals))\n",
       // The text keeps six digits.
       1e-5},
  };
  // What the client reads, after the saves: a finished module hands its
  // grid over once.
  std::vector<std::pair<std::string, double>> outputs;
  for (const Format& format : formats) {
    SCOPED_TRACE(format.extension);
    const std::string stem = std::string("daq") + std::to_string(format.code);
    setInt("save/fileformat", format.code);
    ASSERT_EQ(oxAPIModSave(handle_, module_, stem.c_str()), OX_SUCCESS) << lastError();
    testing::waitFor([&] { return getInt("save/save") == 0; }, std::chrono::seconds(60),
                     std::chrono::milliseconds(5));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.str())) {
      const std::string path = entry.path().string();
      if (entry.path().extension() == format.extension && path.find(stem) != std::string::npos &&
          path.find("header") == std::string::npos)
        files.push_back(path);
    }
    ASSERT_EQ(files.size(), 1u);
    outputs.emplace_back(testing::readSavedWith(files.front(), format.script), format.tolerance);
  }
  const std::vector<Grid> grids = read()[kSampleX];
  ASSERT_EQ(grids.size(), 1u);
  double sum = 0;
  for (const Cell& cell : grids[0].cells) sum += cell.value;
  for (const auto& [output, tolerance] : outputs) {
    unsigned count = 0;
    double saved = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%u %lf", &count, &saved), 2) << output;
    EXPECT_EQ(count, 10u) << output;
    EXPECT_NEAR(saved, sum, tolerance) << output;
  }
}

// A save that writes nothing fails as the module thread's other failures do:
// the next module call reports why and the log has it, and save/save still
// returns to 0. ZView files take no acquisition data, and a read takes the
// results of a finished acquisition.
TEST_F(DaqEndToEnd, ASaveThatWritesNothingIsReportedNotPassedOver) {
  testing::TempDir dir("daqsave");
  testing::TempDir home("daqhome");  // where the ZView writer keeps its template
  testing::ScopedEnv homeEnv("HOME", home.str().c_str());
  acquireOneGrid();
  setString("save/directory", dir.str().c_str());
  // The first failing call on the way to save/save reading 0, if any.
  const auto save = [&](const char* stem) {
    EXPECT_EQ(oxAPIModSave(handle_, module_, stem), OX_SUCCESS) << lastError();
    std::string failure;
    int64_t saving = 1;
    testing::waitFor(
        [&] {
          if (oxAPIModGetInteger(handle_, module_, "save/save", &saving) != OX_SUCCESS && failure.empty())
            failure = lastError();
          return saving == 0;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(5));
    EXPECT_EQ(saving, 0);
    return failure;
  };
  const auto files = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.str())) {
      if (entry.is_regular_file()) found.push_back(entry.path().filename().string());
    }
    return found;
  };

  testing::CapturedLog log;
  setInt("save/fileformat", 2);
  const std::string zview =
      "Nothing was saved to " + dir.str() +
      ": ZView files take sweeper waves and impedance samples only, and the results hold none.";
  EXPECT_EQ(save("zview").rfind(zview, 0), 0u);
  EXPECT_TRUE(log.contains(zview));
  EXPECT_TRUE(files().empty());

  read();
  setInt("save/fileformat", 4);
  const std::string none = "Nothing was saved to " + dir.str() + ": the module holds no results.";
  EXPECT_EQ(save("afterread").rfind(none, 0), 0u);
  EXPECT_TRUE(log.contains(none));
  EXPECT_TRUE(files().empty());

  // With results again the same save writes its file.
  execute();
  waitFinished();
  EXPECT_EQ(save("again"), "");
  EXPECT_EQ(files(), std::vector<std::string>{"again_00000.h5"});
}

// Five samples lost on the way: the grid shows the hole as empty cells
// rather than values made up across it, and the samples around it stay
// where they were taken.
TEST_F(DaqEndToEnd, LostSamplesLeaveEmptyCellsNotFilledOnes) {
  close();
  simserver::SimServerOptions options = serverOptions();
  constexpr uint64_t kLostAt = 3000;
  options.streamJumps = {{kLostAt, 5 * kStep}};
  start(options);
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/mode", 2);
  setInt("grid/cols", 100);
  setDouble("duration", 100.0 * kStep / simserver::kSimClockBase);
  setInt("count", 60);
  subscribe(kSampleX);
  execute();
  const std::vector<Grid> grids = finishedGrids(kSampleX);
  ASSERT_EQ(grids.size(), 60u);
  const uint64_t jumpTick = 1000 + kLostAt * kStep;
  // The stream runs from the server's start: on a slow machine the
  // recording may begin after the hole, and then there is none to see.
  bool spansTheHole = false;
  for (const Grid& grid : grids) {
    for (const Cell& cell : grid.cells) {
      if (!std::isnan(cell.value) && cell.timestamp < jumpTick) spansTheHole = true;
    }
  }
  std::size_t empty = 0;
  for (const Grid& grid : grids) {
    for (const Cell& cell : grid.cells) {
      if (std::isnan(cell.value)) {
        ++empty;
        continue;
      }
      // Sample k was sent at tick 1000 + k × step before the hole, five
      // steps later after it.
      const uint64_t shift = cell.timestamp >= jumpTick + 5 * kStep ? 5 * kStep : 0;
      ASSERT_GE(cell.timestamp, 1000 + shift);
      const double k = static_cast<double>(cell.timestamp - 1000 - shift) / kStep;
      if (k == std::floor(k)) {
        EXPECT_NEAR(cell.value, sampleX(static_cast<uint64_t>(k)), 1e-9) << cell.timestamp;
      }
    }
  }
  if (spansTheHole) {
    EXPECT_GE(empty, 4u);
  }
}

// Holes of two and a half rows: a row that falls into one gets no sample.
// Wherever it lies in its grid, first, middle or last, the grid is not
// finished with it: the rows go again with the next triggers until every
// row holds samples.
TEST_F(DaqEndToEnd, ARowNoSampleReachedIsFilledAgainBeforeItsGridIsFinished) {
  close();
  simserver::SimServerOptions options = serverOptions();
  for (uint64_t at = 5000; at <= 13000; at += 2000) options.streamJumps.push_back({at, 250 * kStep});
  start(options);
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/mode", 2);
  setInt("grid/cols", 100);
  setInt("grid/rows", 3);
  setDouble("duration", 100.0 * kStep / simserver::kSimClockBase);
  setInt("count", 60);
  subscribe(kSampleX);
  execute();
  const std::vector<Grid> grids = finishedGrids(kSampleX);
  ASSERT_EQ(grids.size(), 60u);
  for (std::size_t g = 0; g < grids.size(); ++g) {
    ASSERT_EQ(grids[g].cells.size(), 300u);
    for (std::size_t row = 0; row < 3; ++row) {
      std::size_t reached = 0;
      for (std::size_t c = 0; c < 100; ++c) {
        if (!std::isnan(grids[g].cells[row * 100 + c].value)) ++reached;
      }
      EXPECT_GT(reached, 0u) << "grid " << g << " row " << row;
    }
  }
}

// A time stamp far off the device clock, a spike to the top of the clock
// or a jump that the clock then follows, restarts the frame clock with one
// warning: it neither fills the gap frame by frame nor stalls the grid.
TEST_F(DaqEndToEnd, ATimeStampFarOffTheClockRestartsTheGridAndRowsGoOn) {
  constexpr uint64_t kJumpAt = 20000;
  for (const simserver::FarClockJump& c : simserver::farClockJumps(kJumpAt, kStep)) {
    SCOPED_TRACE(c.name);
    close();
    simserver::SimServerOptions options = serverOptions();
    options.streamJumps = {c.jump};
    start(options);
    testing::CapturedLog log;
    setString("device", kDevice);
    setInt("type", 0);
    setInt("grid/mode", 2);
    setInt("grid/cols", 20);
    setInt("endless", 1);
    subscribe(kSampleX);
    execute();
    // The stream runs from the server's start: a slow machine may begin
    // recording after the jump, and then the clock never sees it.
    const bool rowsBeforeTheJump = testing::waitFor(
        [&] {
          const auto grids = read();
          return grids.count(kSampleX) != 0 && !grids.at(kSampleX).empty() &&
                 !grids.at(kSampleX).front().cells.empty() &&
                 grids.at(kSampleX).front().cells.front().timestamp < c.unjumpedTick;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    ASSERT_TRUE(testing::waitFor([&] { return server_->streamedSamples() > kJumpAt + 2000; }));
    // Rows of data after the jump.
    const bool rowsAfterTheJump = testing::waitFor(
        [&] {
          const auto grids = read();
          if (grids.count(kSampleX) == 0) return false;
          for (const Grid& grid : grids.at(kSampleX)) {
            if (!grid.cells.empty() && grid.cells.front().timestamp > c.unjumpedTick) return true;
          }
          return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
    EXPECT_TRUE(rowsAfterTheJump);
    EXPECT_FALSE(finished());
    const std::size_t breaks = log.count("far from the frame clock");
    if (c.alwaysSeen && rowsBeforeTheJump) {
      EXPECT_EQ(breaks, 1u) << log.digest();
    }
    EXPECT_LE(breaks, 1u) << log.digest();
    close();
  }
}

}  // namespace
}  // namespace orvex
