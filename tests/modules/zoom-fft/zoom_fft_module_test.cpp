// The zoom-FFT module end to end: made by name through the exported module
// functions on a connection to the simulated data server, fed with its
// demodulator stream, and read back as module events. Complete spectra are
// compared with numpy's FFT of the same samples (tests/data/modules/zoom-fft,
// written by make_golden.py there).

#include "oxAPI.h"

#include "modules/common/demodulator_filter.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {
namespace {

// The stream the golden spectra were computed for: 256 ticks per sample of
// the 60 MHz clock, events of 32 samples. Every period of the signal divides
// 32, so that a transform whose samples begin with an event holds the same
// samples as one over the first 256 (the module's session drops what was
// streamed before its subscriptions were complete).
constexpr double kStampRate = 60e6 / 256;
constexpr uint32_t kBatch = 32;

simserver::DemodSignal goldenSignal() {
  simserver::DemodSignal s;
  s.amplitude = 0.5;
  s.toneCycles = 3.0;
  s.tonePeriod = 32;
  s.amDepth = 0.2;
  s.amPeriod = 32;
  s.pmDepth = 0.3;
  s.pmPeriod = 16;
  s.frequency = 1.0e6;
  s.frequencyDeviation = 50.0;
  s.frequencyPeriod = 32;
  return s;
}

simserver::SimServerOptions streamOptions(const std::string& device = "dev8000") {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo(device);
  options.tree.setString("/" + device + "/features/options", "");
  options.streamRate = 0;
  options.stampRate = kStampRate;
  options.streamBatch = kBatch;
  options.demodSignal = goldenSignal();
  return options;
}

struct Spectrum {
  SpectrumWaveHeader header;
  std::vector<std::array<double, 5>> points;  // grid, filter, x, y, r
};

struct ResultNode {
  std::string path;
  std::vector<Spectrum> chunks;
};

class ZoomFftModule : public ::testing::Test {
 protected:
  void start(simserver::SimServerOptions options) {
    server_ = std::make_unique<simserver::SimServer>(std::move(options));
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", server_->port(), 6, nullptr), OX_SUCCESS) << lastError();
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS);
    }
  }

  std::string lastError() const {
    char buffer[1024] = {};
    oxAPIGetLastError(handle_, buffer, sizeof buffer);
    return buffer;
  }

  uint64_t create() {
    uint64_t module = 0;
    EXPECT_EQ(oxAPIModCreate(handle_, &module, "zoomFFT"), OX_SUCCESS) << lastError();
    return module;
  }
  void setInt(uint64_t module, const char* path, int64_t value) {
    EXPECT_EQ(oxAPIModSetIntegerData(handle_, module, path, value), OX_SUCCESS)
        << path << ": " << lastError();
  }
  void setDouble(uint64_t module, const char* path, double value) {
    EXPECT_EQ(oxAPIModSetDoubleData(handle_, module, path, value), OX_SUCCESS) << path << ": " << lastError();
  }
  int64_t getInt(uint64_t module, const char* path) {
    int64_t value = -12345;
    EXPECT_EQ(oxAPIModGetInteger(handle_, module, path, &value), OX_SUCCESS) << path << ": " << lastError();
    return value;
  }
  double getDouble(uint64_t module, const char* path) {
    double value = -12345;
    EXPECT_EQ(oxAPIModGetDouble(handle_, module, path, &value), OX_SUCCESS) << path << ": " << lastError();
    return value;
  }

  // A module on `device` with the given settings, subscribed to demodulator
  // 0 and executed.
  uint64_t measure(const std::string& device, int64_t bit, int64_t mode, int64_t window, bool absolute,
                   int64_t loopcount = 1, bool endless = false) {
    const uint64_t module = create();
    EXPECT_EQ(oxAPIModSetString(handle_, module, "device", device.c_str()), OX_SUCCESS) << lastError();
    setInt(module, "bit", bit);
    setInt(module, "mode", mode);
    setInt(module, "window", window);
    setInt(module, "absolute", absolute ? 1 : 0);
    setInt(module, "loopcount", loopcount);
    setInt(module, "endless", endless ? 1 : 0);
    const std::string path = "/" + device + "/demods/0/sample";
    EXPECT_EQ(oxAPIModSubscribe(handle_, module, path.c_str()), OX_SUCCESS) << lastError();
    EXPECT_EQ(oxAPIModExecute(handle_, module), OX_SUCCESS) << lastError();
    return module;
  }

  bool finished(uint64_t module) {
    int64_t done = 0;
    EXPECT_EQ(oxAPIModFinished(handle_, module, &done), OX_SUCCESS) << lastError();
    return done != 0;
  }
  bool waitFinished(uint64_t module, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return waitFor([&] { return finished(module); }, limit, std::chrono::milliseconds(5));
  }

  // Every spectrum node of a read, every chunk's last spectrum.
  std::vector<ResultNode> read(uint64_t module) {
    std::vector<ResultNode> nodes;
    EXPECT_EQ(oxAPIModRead(handle_, module, ""), OX_SUCCESS) << lastError();
    OXModuleEvent* event = nullptr;
    for (;;) {
      char path[256];
      uint32_t valueType = 0;
      uint64_t chunks = 0;
      if (oxAPIModNextNode(handle_, module, path, sizeof path, &valueType, &chunks) != OX_SUCCESS) break;
      if (valueType != OX_VALUE_TYPE_SPECTRUM_WAVE) continue;
      ResultNode node{path, {}};
      for (uint64_t c = 0; c < chunks; ++c) {
        EXPECT_EQ(oxAPIModGetChunk(handle_, module, c, &event), OX_SUCCESS) << lastError();
        Spectrum s;
        const auto* bytes = static_cast<const uint8_t*>(event->value);
        std::memcpy(&s.header, bytes, sizeof s.header);
        s.points.resize(s.header.sampleCount);
        std::memcpy(s.points.data(), bytes + sizeof s.header, s.points.size() * sizeof s.points[0]);
        node.chunks.push_back(std::move(s));
      }
      nodes.push_back(std::move(node));
    }
    if (event != nullptr) {
      EXPECT_EQ(oxAPIModEventDeallocate(handle_, module, event), OX_SUCCESS);
    }
    return nodes;
  }

  std::unique_ptr<simserver::SimServer> server_;
  OXConnectionHandle handle_ = nullptr;
};

std::vector<std::array<double, 5>> golden(const std::string& name) {
  std::ifstream in(std::string(OX_TEST_SOURCE_DIR) + "/tests/data/modules/zoom-fft/" + name + ".txt");
  EXPECT_TRUE(in) << name;
  std::vector<std::array<double, 5>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::array<double, 5> row{};
    for (double& v : row) fields >> v;
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ZoomFftModule, CompleteSpectraMatchNumpyInEveryMode) {
  start(streamOptions());
  struct Case {
    const char* name;
    int64_t mode;
    int64_t window;
    bool absolute;
    double nenbw;
  };
  const Case cases[] = {
      {"complex_hann", 0, 1, false, 1.5},
      {"complex_rect_absolute", 0, 0, true, 1.0},
      {"amplitude_hann", 1, 1, false, 1.5},
      {"phase_blackmanharris", 2, 3, false, 2.00435295},
      {"frequency_hamming", 3, 2, false, 1.36282579},
      {"phasederivative_hann_absolute", 4, 1, true, 1.5},
  };
  constexpr uint64_t kPoints = 256;
  const double rate = kStampRate;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t module = measure("dev8000", 8, c.mode, c.window, c.absolute);
    ASSERT_TRUE(waitFinished(module));
    const auto nodes = read(module);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].path, "/dev8000/demods/0/sample");
    ASSERT_EQ(nodes[0].chunks.size(), 1u) << "short transforms and the first complete one share a chunk";
    const Spectrum& s = nodes[0].chunks[0];
    const auto expected = golden(c.name);
    ASSERT_EQ(s.points.size(), expected.size());
    ASSERT_EQ(s.points.size(), c.mode == 0 ? kPoints - 1 : kPoints / 2 + 1);
    double peak = 0;
    for (const auto& row : expected) peak = std::max(peak, row[4]);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(s.points[i][0], expected[i][0], 1e-9 * std::abs(expected[i][0]) + 1e-9) << "grid " << i;
      EXPECT_NEAR(s.points[i][1], expected[i][1], 1e-12 + 1e-12 * expected[i][1]) << "filter " << i;
      for (int f = 2; f < 5; ++f)
        EXPECT_NEAR(s.points[i][f], expected[i][f], 1e-10 * peak) << f << " at " << i;
    }
    const SpectrumWaveHeader& h = s.header;
    EXPECT_EQ((h.timestamp - 1000) / 256 % kBatch, kBatch - 1) << "the last sample of an event";
    EXPECT_EQ(h.flags, (c.absolute ? 4 : 0) | 8);
    EXPECT_EQ(h.waveType, 1);
    EXPECT_EQ(h.headerByte0, c.mode);
    EXPECT_EQ(h.headerByte1, c.window);
    EXPECT_DOUBLE_EQ(h.headerValues[0], DemodulatorFilter(3).tcToNepBandwidth(1e-3)) << "bandwidth";
    EXPECT_DOUBLE_EQ(h.headerValues[1], rate);
    EXPECT_DOUBLE_EQ(h.headerValues[3], rate / kPoints) << "resolution";
    EXPECT_DOUBLE_EQ(h.headerValues[4], -20 * std::log10(expected.back()[1])) << "aliasingreject";
    EXPECT_DOUBLE_EQ(h.headerValues[5], c.nenbw);
    EXPECT_EQ(h.headerValues[6], 0.0) << "overlap";
    double progress = 0;
    EXPECT_EQ(oxAPIModProgress(handle_, module, &progress), OX_SUCCESS);
    EXPECT_EQ(progress, 1.0);
    EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS);
  }
}

TEST_F(ZoomFftModule, LoopsOpenChunksAndAFinishedModuleReadsTheSameTwice) {
  start(streamOptions());
  const uint64_t module = measure("dev8000", 6, 0, 1, false, 3);
  ASSERT_TRUE(waitFinished(module));
  const auto first = read(module);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].chunks.size(), 3u) << "one chunk per complete transform";
  for (const Spectrum& s : first[0].chunks) {
    EXPECT_EQ(s.header.flags & 8, 8) << "every chunk ends complete";
    EXPECT_EQ(s.points.size(), 63u);
  }
  // 64 samples are complete after two events, then every second one.
  EXPECT_EQ(first[0].chunks[1].header.timestamp - first[0].chunks[0].header.timestamp, 64u * 256u);
  EXPECT_EQ(first[0].chunks[2].header.timestamp - first[0].chunks[1].header.timestamp, 64u * 256u);
  const auto second = read(module);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].chunks.size(), 3u);
  EXPECT_EQ(second[0].chunks[2].header.timestamp, first[0].chunks[2].header.timestamp);

  // Executing again starts a fresh measurement, counted from 0.
  ASSERT_EQ(oxAPIModExecute(handle_, module), OX_SUCCESS);
  ASSERT_TRUE(waitFinished(module));
  const auto again = read(module);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].chunks.size(), 3u);
}

TEST_F(ZoomFftModule, EndlessModeReadsEachCompleteSpectrumOnceWhileRunning) {
  auto options = streamOptions();
  options.streamRate = 20000;  // paced, so that reads fall between transforms
  options.stampRate = 0;
  start(options);
  const uint64_t module = measure("dev8000", 10, 1, 1, false, 1, true);
  std::vector<uint64_t> complete;
  waitFor(
      [&] {
        for (const ResultNode& node : read(module)) {
          for (const Spectrum& s : node.chunks) {
            if ((s.header.flags & 8) != 0 && (complete.empty() || complete.back() != s.header.timestamp)) {
              complete.push_back(s.header.timestamp);
            }
          }
        }
        return complete.size() >= 3;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  ASSERT_GE(complete.size(), 3u);
  EXPECT_TRUE(std::is_sorted(complete.begin(), complete.end()));
  EXPECT_EQ(std::adjacent_find(complete.begin(), complete.end()), complete.end()) << "no spectrum twice";
  EXPECT_FALSE(finished(module)) << "endless";
}

TEST_F(ZoomFftModule, DeviceNamesInCapitalsWork) {
  start(streamOptions("dev123"));
  const uint64_t module = measure("DEV123", 5, 0, 1, false);
  ASSERT_TRUE(waitFinished(module));
  const auto nodes = read(module);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].path, "/dev123/demods/0/sample");
}

TEST_F(ZoomFftModule, OutOfRangeSettingsAreClampedOrPutBack) {
  start(streamOptions());
  CapturedLog log;
  const uint64_t module = create();
  struct IntCase {
    const char* path;
    int64_t set;
    int64_t reads;
  };
  for (const IntCase& c : {IntCase{"bit", 64, 24}, IntCase{"bit", -3, 0}, IntCase{"bit", 7, 7},
                           IntCase{"window", 7, 1}, IntCase{"window", 3, 3}, IntCase{"window", -1, 3}}) {
    setInt(module, c.path, c.set);
    EXPECT_EQ(getInt(module, c.path), c.reads) << c.path << " set to " << c.set;
  }
  for (const auto& [set, reads] : {std::pair{-0.5, 0.0}, std::pair{1.5, 0.99}, std::pair{0.25, 0.25}}) {
    setDouble(module, "overlap", set);
    EXPECT_EQ(getDouble(module, "overlap"), reads) << set;
  }
  // The module goes on working with what it reads back.
  EXPECT_EQ(oxAPIModSetString(handle_, module, "device", "dev8000"), OX_SUCCESS);
  setInt(module, "bit", 5);
  ASSERT_EQ(oxAPIModSubscribe(handle_, module, "/dev8000/demods/0/sample"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModExecute(handle_, module), OX_SUCCESS);
  ASSERT_TRUE(waitFinished(module));
  const auto nodes = read(module);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].chunks.back().header.headerByte1, 3) << "window";
  EXPECT_EQ(nodes[0].chunks.back().header.headerValues[6], 0.25) << "overlap";
  EXPECT_TRUE(log.contains("keeping window 1")) << "the refusal is logged";
}

TEST_F(ZoomFftModule, ATimeConstantChangeOnTheDeviceRestartsTheTransform) {
  auto options = streamOptions();
  options.streamRate = 20000;
  options.stampRate = 0;
  options.streamBatch = 256;
  start(options);
  const uint64_t module = measure("dev8000", 12, 0, 1, false, 1, true);
  // Wait for a complete spectrum with the server's first time constant.
  const double before = DemodulatorFilter(3).tcToNepBandwidth(1e-3);
  const double after = DemodulatorFilter(3).tcToNepBandwidth(2e-3);
  auto latest = [&]() -> std::optional<Spectrum> {
    std::optional<Spectrum> last;
    for (const ResultNode& node : read(module)) {
      if (!node.chunks.empty()) last = node.chunks.back();
    }
    return last;
  };
  std::optional<Spectrum> s;
  const auto newest = [&] {
    if (auto got = latest()) s = got;
  };
  waitFor(
      [&] {
        newest();
        return s && (s->header.flags & 8) != 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  ASSERT_TRUE(s && (s->header.flags & 8) != 0);
  EXPECT_DOUBLE_EQ(s->header.headerValues[0], before);

  ASSERT_EQ(oxAPISetValueD(handle_, "/dev8000/demods/0/timeconstant", 2e-3), OX_SUCCESS) << lastError();
  s.reset();
  waitFor(
      [&] {
        newest();
        return s && s->header.headerValues[0] == after;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(5));
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->header.headerValues[0], after);
  EXPECT_EQ(s->header.flags & 8, 0) << "the first spectrum after the change is a short one";
  EXPECT_LT(s->header.sampleCount, 4095u);
}

}  // namespace
}  // namespace orvex::testing
