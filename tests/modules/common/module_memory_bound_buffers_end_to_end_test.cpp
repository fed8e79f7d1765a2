// The modules that buffer samples (the recorder and the data acquisition
// module) hold what they keep to the module memory bound, whatever their
// settings: with the settings that keep the most and the simulated server's
// fastest stream, and no read, what the process holds for a while beyond
// what it held before the run stays below three times the bound while the
// stream brings five times it, the module says once that it
// reached it and goes on taking the stream, a read hands out the frames or
// grids it holds, and every one of them flagged complete is whole. The
// settings read back as set: no buffer size or duration is cut to save
// memory.
//
// The bound is set small here (setModuleMemoryBoundForTesting), so that a
// short run meets it.

#include "oxAPI.h"

#include "modules/common/memory_bound.hpp"
#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/heap_bytes.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kDevice = "dev8047";
constexpr const char* kDemod = "/dev8047/demods/0/sample";
#ifdef OX_TEST_SANITIZER_HEAP
// In the sanitizer builds the module takes a fast stream more slowly than
// it comes, and what waits for it in the session is not the module's: a
// slower stream, and a bound it meets as soon. (The unoptimised
// AddressSanitizer build's recorder takes 100,000 samples/s on nine tenths
// of a core; seven rows side by side held 66 to 105 MB there.)
constexpr uint64_t kBound = uint64_t{8} << 20;
constexpr double kRate = 25000;
#else
constexpr uint64_t kBound = uint64_t{32} << 20;
// The server's fastest stream on its device clock: 6.4 MB/s of demodulator
// samples.
constexpr double kRate = 100000;
#endif

// The most the heap held for a while: the least of its samples over a
// tenth of a second, at its largest. A buffer's storage that doubles holds
// the old beside the new while it is copied; that does not last, and the
// bound is not held to it. What the module keeps lasts: held beyond the
// bound, it is in every sample.
class LastingPeak {
 public:
  explicit LastingPeak(uint64_t start) : most_(start) {}

  void sample(uint64_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    samples_.push_back({now, bytes});
    // The oldest kept is the newest that is a window old.
    while (samples_.size() > 1 && now - samples_[1].at >= kWindow) samples_.pop_front();
    if (now - samples_.front().at < kWindow) return;
    uint64_t least = bytes;
    for (const Sample& sample : samples_) least = std::min(least, sample.bytes);
    most_ = std::max(most_, least);
  }
  uint64_t most() const { return most_; }

 private:
  static constexpr std::chrono::milliseconds kWindow{100};
  struct Sample {
    std::chrono::steady_clock::time_point at;
    uint64_t bytes;
  };
  std::deque<Sample> samples_;
  uint64_t most_;
};

struct Setting {
  const char* path;
  double value;
};

struct Row {
  const char* name;
  const char* module;
  // Set in this order; each reads back as set unless `readBack` says.
  std::vector<Setting> sets;
  std::vector<Setting> readBack;
  // What the warning says goes.
  const char* gone;
  // Whether the run hands out results within the test: a buffer period of
  // an hour gives its first frame after an hour.
  bool results;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
// A test's name then reads the same in every run (the default prints the
// row's bytes, pointers among them).
void PrintTo(const Row& row, std::ostream* out) { *out << row.module << " " << row.name; }

// The recorder triggers on every period of the server's tone, 1000 samples,
// and cuts overlapping frames of 5000; its grids are denser than the stream.
const std::vector<Setting> kRecorderEdge = {{"0/type", 1},
                                            {"0/edge", 1},
                                            {"0/level", 0},
                                            {"0/hysteresis", 0.01},
                                            {"0/holdoff/time", 0},
                                            {"endless", 1},
                                            {"historylength", 4294967295.0}};
const std::vector<Setting> kAcquisitionGrids = {{"type", 0},          {"grid/mode", 1},   {"grid/rows", 1},
                                                {"grid/cols", 32768}, {"duration", 0.01}, {"endless", 1},
                                                {"historylength", 0}};

std::vector<Setting> joined(std::vector<Setting> first, const std::vector<Setting>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// clang-format off
const Row kRows[] = {
    {"recorderFrames", "trigger", joined(kRecorderEdge, {{"0/duration", 0.05}, {"buffersize", 0.5}}), {},
     "finished frames", true},
    {"recorderGrids", "trigger",
     joined(kRecorderEdge, {{"0/grid/mode", 1}, {"0/grid/cols", 8192}, {"buffersize", 0.5}}), {}, "finished grids",
     true},
    {"recorderHourBuffer", "trigger", joined(kRecorderEdge, {{"0/duration", 0.05}, {"buffersize", 3600}}), {},
     "buffered samples", false},
    {"recorderLongFrame", "trigger", joined(kRecorderEdge, {{"0/duration", 5000}}),
     {{"0/duration", 5000}, {"buffersize", 5250.1}}, "buffered samples", false},
    {"recorderContinuousHourBuffer", "trigger", {{"0/type", 0}, {"buffersize", 3600}}, {}, "buffered samples",
     false},
    {"acquisitionGrids", "dataAcquisitionModule", kAcquisitionGrids, {}, "finished grids", true},
    {"acquisitionLongBuffers", "dataAcquisitionModule", joined(kAcquisitionGrids, {{"refreshrate", 0.1}}),
     {{"buffersize", 10}}, "recorded samples", false},
};
// clang-format on

class ModuleMemoryBoundBuffers : public ::testing::TestWithParam<Row>, protected testing::ModuleClient {
 protected:
  void SetUp() override { setModuleMemoryBoundForTesting(kBound); }
  void TearDown() override {
    close();
    setModuleMemoryBoundForTesting(0);
  }
};

TEST_P(ModuleMemoryBoundBuffers, HoldWhatTheyKeepToTheBoundAndGoOnMeasuring) {
  const Row& row = GetParam();
  simserver::SimServerOptions options = simserver::acquisitionServerOptions(kDevice, 1);
  options.streamRate = kRate;
  options.demodSignal.tonePeriod = 1000;
  simserver::SimServer server(options);
  connect(server.port(), OX_API_LEVEL_6);
  create(row.module);
  // The device's time when the module said it reached the bound; set by the
  // log's hook, which the capture outlives.
  std::atomic<uint64_t> boundReachedAt{0};
  testing::CapturedLog log;
  log.onRecord([&](const std::string& text) {
    if (text.find("reached its memory bound") != std::string::npos && boundReachedAt == 0)
      boundReachedAt = server.deviceNow();
  });
  const bool recorder = std::strcmp(row.module, "trigger") == 0;
  setString("device", kDevice);
  if (recorder) setString("0/triggernode", std::string(kDemod) + ".x");
  for (const Setting& set : row.sets) setDouble(set.path, set.value);
  for (const Setting& set : row.sets) {
    const bool readOther = std::any_of(row.readBack.begin(), row.readBack.end(),
                                       [&](const Setting& r) { return std::strcmp(r.path, set.path) == 0; });
    if (!readOther) {
      EXPECT_NEAR(getDouble(set.path), set.value, 1e-9) << set.path;
    }
  }
  for (const Setting& read : row.readBack) EXPECT_NEAR(getDouble(read.path), read.value, 1e-9) << read.path;

  subscribe(recorder ? kDemod : std::string(kDemod) + ".x");
  const uint64_t before = testing::allocatedBytes();
  LastingPeak most(before);
  execute();
  // Five times the bound in samples: without the bound the module would
  // hold that much or more.
  const uint64_t from = server.streamedSamples();
  const uint64_t budget = 5 * kBound / sizeof(OXDemodSample);
  const bool streamed = testing::waitFor(
      [&] {
        most.sample(testing::allocatedBytes());
        return server.streamedSamples() >= from + budget;
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(streamed) << server.streamedSamples() - from << " of " << budget << " samples";
  // Beside the bound the session, the server and the log hold a little, and
  // the session's read buffers what waited for the module: 2 MiB each, kept
  // for the next burst, and more of them on a busy machine, where the
  // module thread waits for a core (ThreadSanitizer's build beside other
  // tests kept 5 MB more than alone to the run's end, the module's own
  // count at its bound).
  EXPECT_LT(most.most() - before, 3 * kBound) << "held beyond the bound of " << kBound;
  const std::string warning = std::string("The ") + row.module + " module reached its memory bound of " +
                              std::to_string(kBound >> 20) + " MiB";
  EXPECT_EQ(log.count(warning), 1u) << log.digest();
  // What grows goes: the results where they are, though a busy machine may
  // let the buffers reach the bound first.
  const std::size_t gone = log.count(std::string("its oldest ") + row.gone + " are let go.");
  const std::size_t samplesGone = recorder ? log.count("its oldest buffered samples are let go.")
                                           : log.count("its oldest recorded samples are let go.");
  EXPECT_EQ(row.results ? gone + samplesGone : gone, 1u) << log.digest();
  EXPECT_FALSE(finished());

  uint64_t complete = 0;
  uint64_t handedOut = 0;
  // The newest complete result's start, on the device clock.
  uint64_t newest = 0;
  const double duration = recorder ? getDouble("0/duration") : 0.0;
  read([&](const Node& node) {
    if (node.name.rfind(kDemod, 0) != 0) return;
    for (uint64_t k = 0; k < node.chunks; ++k) {
      const OXModuleEvent* event = chunk(k);
      const bool whole = (event->header->flags & 1u) != 0;
      if (node.type == OX_VALUE_TYPE_DEMOD_SAMPLE) {
        handedOut += event->count * sizeof(OXDemodSample);
        if (!whole) continue;
        ++complete;
        newest = std::max(newest, event->header->createdTimestamp);
        const auto* samples = static_cast<const OXDemodSample*>(event->value);
        EXPECT_GE(static_cast<double>(event->count), std::floor(duration * kRate)) << "frame " << k;
        for (uint64_t n = 2; n < event->count; ++n) {
          if (samples[n].timeStamp - samples[n - 1].timeStamp == samples[1].timeStamp - samples[0].timeStamp)
            continue;
          ADD_FAILURE() << "a gap in complete frame " << k << " after sample " << n - 1;
          break;
        }
      } else if (node.type == OX_VALUE_TYPE_DOUBLE) {
        struct Cell {
          uint64_t timestamp;
          double value;
        };
        handedOut += event->count * sizeof(Cell);
        if (!whole) continue;
        ++complete;
        newest = std::max(newest, event->header->createdTimestamp);
        std::vector<Cell> cells(event->count);
        std::memcpy(cells.data(), event->value, event->count * sizeof(Cell));
        // The run's first grid may begin before the run's first sample.
        const bool first = event->header->triggerNumber == 0;
        bool leading = first;
        for (std::size_t c = 0; c < cells.size(); ++c) {
          const bool none = cells[c].timestamp == 0 || std::isnan(cells[c].value);
          leading = leading && none;
          if (!none || leading) continue;
          ADD_FAILURE() << "complete grid " << k << " lacks a sample in cell " << c;
          break;
        }
      }
    }
  });
  EXPECT_LE(handedOut, kBound);
  if (row.results) {
    // Still measuring: whole results come after the bound was reached.
    EXPECT_GT(complete, 0u);
    EXPECT_GT(newest, boundReachedAt.load());
  }
}

INSTANTIATE_TEST_SUITE_P(SettingsThatKeepTheMost, ModuleMemoryBoundBuffers, ::testing::ValuesIn(kRows),
                         rowName);

}  // namespace
}  // namespace orvex
