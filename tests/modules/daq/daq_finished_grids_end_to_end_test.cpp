// A grid the data acquisition module flags finished holds a sample in every
// cell but the leading cells of the run's first row, where that row begins
// before the run's first sample: over its grid modes, the trigger kinds the
// simulated server drives, an execute right after the subscribe and one
// after the stream has run a while, at two rates. A row cut before its data
// came, or after the exact mode changed the duration beneath it, is filled
// again by later triggers rather than handed out as part of a finished
// grid; so is a row whose trigger a late trigger stream reports after the
// data its row begins with were let go, or from before the run's first
// sample.

#include "oxAPI.h"

#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kDevice = "dev8047";
constexpr const char* kSampleX = "/dev8047/demods/0/sample.x";

struct Cell {
  uint64_t timestamp;
  double value;
};

struct TriggerKind {
  const char* name;
  int64_t type;
  const char* node;  // nullptr: continuous
  int64_t bits;
  int lateMs;  // the trigger's stream goes out this much after its time
};

// clang-format off
const TriggerKind kTriggers[] = {
    {"continuous",     0, nullptr,                                 0,  0},
    {"auxin_edge",     1, "/dev8047/auxins/0/sample.auxin0",       0,  0},
    {"demod_edge",     1, "/dev8047/demods/0/sample.x",            0,  0},
    {"digital",        2, "/dev8047/demods/0/sample.dio",          4,  0},
    {"hardware",       6, "/dev8047/cnts/0/sample.trigin3",        0,  0},
    {"late_hardware",  6, "/dev8047/cnts/0/sample.trigin3",        0, 20},
};
// clang-format on

using Case = std::tuple<int64_t /*grid mode*/, int /*trigger*/, bool /*wait*/, double /*rate*/>;

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [mode, trigger, wait, rate] = info.param;
  std::ostringstream name;
  name << "mode" << mode << "_" << kTriggers[trigger].name << (wait ? "_afterAWait" : "_atOnce") << "_"
       << static_cast<int>(rate);
  return name.str();
}

class DaqFinishedGrids : public ::testing::TestWithParam<Case>, protected testing::ModuleClient {
 protected:
  void TearDown() override { close(); }
};

TEST_P(DaqFinishedGrids, HoldASampleInEveryCell) {
  const auto& [mode, triggerIndex, wait, rate] = GetParam();
  const TriggerKind& trigger = kTriggers[triggerIndex];
  simserver::SimServerOptions options = simserver::acquisitionServerOptions(kDevice, 4);
  options.streamRate = rate;
  // A tone of 200 samples: the edge on x rises once in each.
  options.demodSignal.tonePeriod = 200;
  if (trigger.lateMs != 0) {
    const std::string node = trigger.node;
    options.lateStreams[node.substr(0, node.rfind('.'))] = std::chrono::milliseconds(trigger.lateMs);
  }
  simserver::SimServer server(options);
  connect(server.port(), OX_API_LEVEL_6);
  create("dataAcquisitionModule");

  setString("device", kDevice);
  setInt("type", trigger.type);
  if (trigger.node != nullptr) {
    setString("triggernode", trigger.node);
    setInt("edge", 1);
    setDouble("level", 0.0);
    setDouble("hysteresis", 0.01);
    setInt("bits", trigger.bits);
    setInt("bitmask", trigger.bits);
  }
  setInt("grid/mode", mode);
  setInt("grid/rows", 3);
  setInt("grid/cols", 100);
  // The duration and delay of a new module (a part of the row before the
  // trigger); exact mode makes the duration 100 sample steps.
  subscribe(kSampleX);
  if (wait) {
    const uint64_t from = server.streamedSamples();
    const double second = rate;
    ASSERT_TRUE(testing::waitFor([&] { return server.streamedSamples() >= from + second; }));
  }
  // A late trigger stream reports, after the next execute too, triggers of
  // the time before it: the module run again after it stood idle (finished,
  // the streams going on) holds its grids to the same.
  const int runs = trigger.lateMs != 0 ? 2 : 1;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    if (run > 0) {
      const uint64_t from = server.streamedSamples();
      const double fifth = rate / 5;
      ASSERT_TRUE(testing::waitFor([&] { return server.streamedSamples() >= from + fifth; }));
    }
    execute();
    ASSERT_TRUE(waitFinished()) << progress();

    std::vector<std::vector<Cell>> grids;
    read([&](const Node& node) {
      if (node.name != kSampleX) return;
      for (uint64_t k = 0; k < node.chunks; ++k) {
        const OXModuleEvent* event = chunk(k);
        if (!(event->header->flags & 0x1)) continue;
        EXPECT_EQ(event->header->gridRows, 3u);
        EXPECT_EQ(event->header->gridCols, 100u);
        std::vector<Cell> cells(event->count);
        std::memcpy(cells.data(), event->value, event->count * sizeof(Cell));
        grids.push_back(std::move(cells));
      }
    });
    ASSERT_EQ(grids.size(), 1u);
    for (std::size_t g = 0; g < grids.size(); ++g) {
      ASSERT_EQ(grids[g].size(), 300u);
      for (std::size_t row = 0; row < 3; ++row) {
        // The run's first row may begin before the run's first sample, its
        // leading cells empty as far as its pre-trigger reaches before it.
        bool leading = g == 0 && row == 0;
        std::size_t empty = 0;
        std::ostringstream columns;
        for (std::size_t c = 0; c < 100; ++c) {
          const Cell& cell = grids[g][row * 100 + c];
          const bool none = cell.timestamp == 0 || std::isnan(cell.value);
          leading = leading && none;
          if (none && !leading) {
            ++empty;
            columns << " " << c;
          }
        }
        EXPECT_EQ(empty, 0u) << "grid " << g << " row " << row
                             << " of a finished grid lacks samples in the columns" << columns.str();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModesTriggersStartsRates, DaqFinishedGrids,
                         ::testing::Combine(::testing::Values(int64_t{1}, int64_t{2}, int64_t{4}),
                                            ::testing::Range(0, static_cast<int>(std::size(kTriggers))),
                                            ::testing::Bool(), ::testing::Values(1000.0, 10000.0)),
                         caseName);

}  // namespace
}  // namespace orvex
