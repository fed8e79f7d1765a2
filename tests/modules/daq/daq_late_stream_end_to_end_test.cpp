// The data acquisition module with one stream sent late: over its grid
// modes, an edge, a pulse, a continuous and a forced trigger, and the
// trigger stream or one of two data streams held back by the server, every
// grid flagged finished holds the samples of its rows, and every run either
// ends or says once in the log why its rows cannot be whole. The trigger
// looks at an auxiliary input; the rows are cut from two demodulators.
// Half of the cases set the delay before the duration, half after.

#include "oxAPI.h"

#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"
#include "utils/text/scope_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kDevice = "dev8047";
constexpr const char* kSignals[] = {"/dev8047/demods/0/sample.x", "/dev8047/demods/1/sample.x"};
constexpr const char* kTriggerNode = "/dev8047/auxins/0/sample.auxin0";
constexpr const char* kTriggerStream = "/dev8047/auxins/0/sample";
constexpr const char* kLateData = "/dev8047/demods/1/sample";
// What the module logs, once a run, where a stream comes later than its
// buffers can wait for.
constexpr const char* kLateText = "later than its buffers can wait for";
constexpr int64_t kRows = 3;
// Exact mode makes the duration 1000 sample steps: the 0.1 s set.
constexpr int64_t kCols = 1000;
constexpr int64_t kCount = 2;

struct Cell {
  uint64_t timestamp;
  double value;
};

enum class Kind { edge, pulse, continuous, forced };

struct TriggerKind {
  const char* name;
  Kind kind;
};

// clang-format off
const TriggerKind kTriggers[] = {
    {"edge",       Kind::edge},
    {"pulse",      Kind::pulse},
    {"continuous", Kind::continuous},
    {"forced",     Kind::forced},
};

struct Lateness {
  const char* name;
  const char* stream;  // nullptr: every stream on time
  int ms;
};

const Lateness kLateness[] = {
    {"onTime",        nullptr,        0},
    {"trigger300ms",  kTriggerStream, 300},
    {"trigger800ms",  kTriggerStream, 800},
    {"trigger2500ms", kTriggerStream, 2500},
    {"data800ms",     kLateData,      800},
    {"data2500ms",    kLateData,      2500},
};
// clang-format on

using Case = std::tuple<int64_t /*grid mode*/, int /*trigger*/, int /*lateness*/>;

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [mode, trigger, late] = info.param;
  std::ostringstream name;
  name << "mode" << mode << "_" << kTriggers[trigger].name << "_" << kLateness[late].name;
  return name.str();
}

class DaqLateStream : public ::testing::TestWithParam<Case>, protected testing::ModuleClient {
 protected:
  void TearDown() override { close(); }
};

TEST_P(DaqLateStream, FinishedGridsHoldTheirSamplesAndRunsEndOrSayWhy) {
  const auto& [mode, triggerIndex, lateIndex] = GetParam();
  const Kind kind = kTriggers[triggerIndex].kind;
  const Lateness& late = kLateness[lateIndex];
  testing::CapturedLog log;
  testing::DigestOnFailure digest(log);

  simserver::SimServerOptions options = simserver::acquisitionServerOptions(kDevice, 4);
  options.streamRate = 10000;
  if (late.stream != nullptr) options.lateStreams[late.stream] = std::chrono::milliseconds(late.ms);
  simserver::SimServer server(options);
  // The session ends before the server and the capture do, however the
  // test ends: a module that loses its server logs, and its record would
  // go into a capture being taken down.
  const ScopeGuard closeFirst([this] { close(); });
  connect(server.port(), OX_API_LEVEL_6);
  create("dataAcquisitionModule");

  setString("device", kDevice);
  setString("triggernode", kTriggerNode);
  // The auxiliary input is a cosine of 1000 samples: it rises through 0
  // ten times a second, and stays above 0 for 50 ms.
  switch (kind) {
    case Kind::edge:
      setInt("type", 1);
      setDouble("level", 0.0);
      break;
    case Kind::pulse:
      setInt("type", 3);
      setDouble("level", 0.0);
      setDouble("pulse/max", 0.1);
      break;
    case Kind::continuous:
      setInt("type", 0);
      break;
    case Kind::forced:
      // A level the input never reaches: only the forced triggers cut rows.
      setInt("type", 1);
      setDouble("level", 10.0);
      break;
  }
  setDouble("hysteresis", 0.01);
  setDouble("holdoff/time", 0.05);
  setInt("grid/mode", mode);
  setInt("grid/rows", kRows);
  setInt("grid/cols", kCols);
  setInt("count", kCount);
  // A pre-trigger of half the row.
  if ((mode + triggerIndex + lateIndex) % 2 == 0) {
    setDouble("duration", 0.1);
    setDouble("delay", -0.05);
  } else {
    setDouble("delay", -0.05);
    setDouble("duration", 0.1);
  }
  for (const char* signal : kSignals) subscribe(signal);
  // The server's clock starts with it: a pre-trigger reaching before its
  // tick 0, which no device's clock comes near, would wrap round.
  const uint64_t from = server.streamedSamples();
  ASSERT_TRUE(testing::waitFor([&] { return server.streamedSamples() >= from + 6000; }));

  execute();
  // A forced trigger right after the execute, and each next one once the
  // one before has made its row: with every stream on time, every forced
  // trigger makes one. A row forced before a late stream's first data came
  // lacks them and is taken again: another trigger follows after a second.
  double forcedAt = 0.0;
  auto forcedWhen = std::chrono::steady_clock::now();
  if (kind == Kind::forced) setInt("forcetrigger", 1);
  const auto bound = std::chrono::seconds(20) + std::chrono::milliseconds(4 * late.ms);
  const bool ended = testing::waitFor(
      [&] {
        if (finished() || log.count(kLateText) > 0) return true;
        const double now = progress();
        const bool stalled =
            late.stream != nullptr && std::chrono::steady_clock::now() - forcedWhen > std::chrono::seconds(1);
        if (kind == Kind::forced && (now > forcedAt || stalled)) {
          forcedAt = now;
          forcedWhen = std::chrono::steady_clock::now();
          setInt("forcetrigger", 1);
        }
        return false;
      },
      bound);
  ASSERT_TRUE(ended) << "the run neither ended nor said why within " << bound.count() << " ms; progress "
                     << progress();
  const bool done = finished();
  if (late.stream == nullptr) {
    EXPECT_TRUE(done) << "with every stream on time the run ends";
  }
  if (!done) {
    // Said once, and the module goes on with the next triggers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(log.count(kLateText), 1u);
    finish();
  } else {
    EXPECT_LE(log.count(kLateText), 1u);
  }

  // The signal on time: a late one's first rows may be cut before its
  // first data came, and its first grid lack them.
  std::size_t finishedGrids = 0;
  read([&](const Node& node) {
    bool ours = false;
    for (const char* signal : kSignals) ours = ours || node.name == signal;
    if (!ours) return;
    bool first = true;
    for (uint64_t k = 0; k < node.chunks; ++k) {
      const OXModuleEvent* event = chunk(k);
      if (!(event->header->flags & 0x1)) continue;
      if (node.name == kSignals[0]) ++finishedGrids;
      EXPECT_EQ(event->header->gridRows, static_cast<uint64_t>(kRows));
      EXPECT_EQ(event->header->gridCols, static_cast<uint64_t>(kCols));
      ASSERT_EQ(event->count, static_cast<uint64_t>(kRows * kCols));
      std::vector<Cell> cells(event->count);
      std::memcpy(cells.data(), event->value, event->count * sizeof(Cell));
      for (int64_t row = 0; row < kRows; ++row) {
        // Only the run's first row may begin before the run's first sample:
        // its leading cells are empty where the pre-trigger reaches before
        // it. Every other cell holds a sample.
        const bool mayLead = first && row == 0;
        bool leading = mayLead;
        std::ostringstream columns;
        std::size_t empty = 0;
        for (int64_t c = 0; c < kCols; ++c) {
          const Cell& cell = cells[static_cast<std::size_t>(row * kCols + c)];
          const bool none = cell.timestamp == 0 || std::isnan(cell.value);
          if (!none) leading = false;
          if (none && !leading) {
            ++empty;
            columns << " " << c;
          }
        }
        EXPECT_EQ(empty, 0u) << node.name << " grid " << k << " row " << row
                             << " of a finished grid lacks samples in the columns" << columns.str();
      }
      first = false;
    }
  });
  if (done) {
    EXPECT_EQ(finishedGrids, static_cast<std::size_t>(kCount));
  }
}

// A trigger stream later than the buffers can wait for: the rows whose data
// were let go are dropped, and the run says why once. Such a row is no
// missed-samples row of its own: the warning of the run is all the log holds.
TEST(DaqLateStreamLog, ATriggerBeyondTheWaitIsSaidOnceAndItsRowsLogNoMissedSamples) {
  constexpr const char* kMissed = "Missed samples in on grid sampling";
  // The rows dropped once the warning came, which the debug record counts.
  constexpr const char* kDropped = "came after the buffers let the data of its row go";
  for (const int ms : {3000, 5000}) {
    SCOPED_TRACE(std::to_string(ms) + " ms late");
    testing::CapturedLog log;
    testing::DigestOnFailure digest(log);
    simserver::SimServerOptions options = simserver::acquisitionServerOptions(kDevice, 4);
    options.streamRate = 10000;
    options.lateStreams[kTriggerStream] = std::chrono::milliseconds(ms);
    simserver::SimServer server(options);
    testing::ModuleClient client;
    const ScopeGuard closeFirst([&client] { client.close(); });
    client.connect(server.port(), OX_API_LEVEL_6);
    client.create("dataAcquisitionModule");
    client.setString("device", kDevice);
    client.setString("triggernode", kTriggerNode);
    client.setInt("type", 1);
    client.setDouble("level", 0.0);
    client.setDouble("hysteresis", 0.01);
    client.setInt("grid/mode", 4);
    client.setInt("grid/rows", 1);
    client.setInt("grid/cols", 100);
    client.setDouble("duration", 0.01);
    client.setInt("count", 1000);
    for (const char* signal : kSignals) client.subscribe(signal);
    const uint64_t from = server.streamedSamples();
    ASSERT_TRUE(testing::waitFor([&] { return server.streamedSamples() >= from + 6000; }));
    client.execute();
    // Ten triggers a second: twenty rows dropped after the warning are two
    // seconds of a run that logged seven missed-samples lines a second.
    ASSERT_TRUE(testing::waitFor([&] { return log.count(kLateText) > 0; }, std::chrono::seconds(40)));
    const std::size_t droppedBefore = log.count(kDropped);
    ASSERT_TRUE(testing::waitFor([&] { return log.count(kDropped) >= droppedBefore + 20; },
                                 std::chrono::seconds(40)));
    client.finish();
    EXPECT_EQ(log.count(kLateText), 1u);
    EXPECT_EQ(log.count(kMissed), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ModesTriggersLateness, DaqLateStream,
                         ::testing::Combine(::testing::Values(int64_t{1}, int64_t{2}, int64_t{4}),
                                            ::testing::Range(0, static_cast<int>(std::size(kTriggers))),
                                            ::testing::Range(0, static_cast<int>(std::size(kLateness)))),
                         caseName);

}  // namespace
}  // namespace orvex
