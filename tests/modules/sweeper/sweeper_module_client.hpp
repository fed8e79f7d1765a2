#pragma once
// A client of the sweeper module through the exported module functions, on
// a connection to the simulated data server: the fixture of the module's
// end-to-end tests and the layout of the waves it reads.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::sweeper_testing {


constexpr const char* kDevice = "dev2301";
constexpr const char* kSample = "/dev2301/demods/0/sample";
constexpr double kAmplitude = 0.25;

// One point of a demodulator sweep as a module event carries it.
struct Point {
  double grid;
  double bandwidth;
  uint64_t count;
  double tc, tcmeas, settling;
  uint64_t settleTimestamp, nextTimestamp;
  double x, xstddev, xpwr;
  double y, ystddev, ypwr;
  double r, rstddev, rpwr;
  double phase, phasestddev, phasepwr;
  double frequency, frequencystddev, frequencypwr;
  double aux[6];
};
static_assert(sizeof(Point) == 232, "one point of the demodulator layout");

struct Wave {
  uint32_t chunkFlags = 0;  // bit 0: the loop is complete
  uint64_t created = 0;     // the chunk's creation time stamp
  uint64_t timestamp = 0;
  uint64_t sampleCount = 0;
  uint8_t sampleFormat = 0;
  std::vector<Point> points;
};

inline simserver::SimServerOptions serverOptions(const std::vector<std::pair<std::string, std::string>>& devices) {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  options.branchListing = true;
  for (const auto& [serial, type] : devices) {
    simserver::addSweepInstrument(options.tree, serial, type);
    options.tree.setDouble("/" + serial + "/auxouts/0/offset", 0.0);
  }
  options.streamRate = 2000;
  // A constant signal: every sample is x = kAmplitude, y = 0.
  options.demodSignal.amplitude = kAmplitude;
  options.demodSignal.toneCycles = 0;
  options.demodSignal.frequency = 1e6;
  return options;
}

class SweeperEndToEnd : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& devices = {{kDevice, "VRXLI"}}) {
    start(serverOptions(devices));
  }
  void start(simserver::SimServerOptions options) {
    server_ = std::make_unique<simserver::SimServer>(std::move(options));
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", server_->port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS)
        << lastError();
    ASSERT_EQ(oxAPIModCreate(handle_, &module_, "sweep"), OX_SUCCESS) << lastError();
  }
  void TearDown() override {
    if (!handle_) return;
    if (event_) oxAPIModEventDeallocate(handle_, module_, event_);
    if (module_) oxAPIModClear(handle_, module_);
    EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS);
  }

  std::string lastError() const {
    char buffer[1024] = {};
    oxAPIGetLastError(handle_, buffer, sizeof buffer);
    return buffer;
  }
  void setInt(const char* path, int64_t value) {
    ASSERT_EQ(oxAPIModSetIntegerData(handle_, module_, path, value), OX_SUCCESS) << path << ": " << lastError();
  }
  void setDouble(const char* path, double value) {
    ASSERT_EQ(oxAPIModSetDoubleData(handle_, module_, path, value), OX_SUCCESS) << path << ": " << lastError();
  }
  void setString(const char* path, const char* value) {
    ASSERT_EQ(oxAPIModSetString(handle_, module_, path, value), OX_SUCCESS) << path << ": " << lastError();
  }
  // Also true, with a failure, when the module reports an error.
  bool finished() {
    int64_t done = 0;
    const OXResult_enum result = oxAPIModFinished(handle_, module_, &done);
    EXPECT_EQ(result, OX_SUCCESS) << lastError();
    return result != OX_SUCCESS || done != 0;
  }
  // A bounded wait, not a measure of speed.
  void waitFinished() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the sweep did not finish";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Every wave of every result node of one read.
  std::map<std::string, std::vector<Wave>> read() {
    std::map<std::string, std::vector<Wave>> waves;
    EXPECT_EQ(oxAPIModRead(handle_, module_, ""), OX_SUCCESS) << lastError();
    char name[256];
    uint32_t type = 0;
    uint64_t chunks = 0;
    while (oxAPIModNextNode(handle_, module_, name, sizeof name, &type, &chunks) == OX_SUCCESS) {
      if (type != OX_VALUE_TYPE_SWEEPER_WAVE) continue;
      std::vector<Wave>& node = waves[name];
      for (uint64_t k = 0; k < chunks; ++k) {
        // A running sweep hands over its loop in progress, which holds no
        // wave yet before its first point; such a chunk is refused.
        const OXResult_enum fetched = oxAPIModGetChunk(handle_, module_, k, &event_);
        if (fetched != OX_SUCCESS && k + 1 == chunks) continue;
        EXPECT_EQ(fetched, OX_SUCCESS) << lastError();
        const auto* bytes = static_cast<const uint8_t*>(event_->value);
        Wave wave;
        if (event_->header) {
          wave.chunkFlags = event_->header->flags;
          wave.created = event_->header->createdTimestamp;
        }
        std::memcpy(&wave.timestamp, bytes, 8);
        std::memcpy(&wave.sampleCount, bytes + 8, 8);
        wave.sampleFormat = bytes[17];
        if (wave.sampleFormat == 1) {
          wave.points.resize(wave.sampleCount);
          std::memcpy(wave.points.data(), bytes + 32, wave.sampleCount * sizeof(Point));
        }
        node.push_back(std::move(wave));
      }
    }
    return waves;
  }
  // A synchronous sweep of an auxiliary output's offset, `points` points
  // from 0.1 to 1.0, each averaging `samples` samples.
  void synchronousSweep(int64_t points, int64_t samples) {
    setString("device", kDevice);
    setString("gridnode", "auxouts/0/offset");
    setDouble("start", 0.1);
    setDouble("stop", 1.0);
    setInt("samplecount", points);
    setDouble("settling/time", 0.0);
    setDouble("averaging/tc", 0.0);
    setDouble("averaging/time", 0.0);
    setInt("averaging/sample", samples);
    ASSERT_EQ(oxAPIModSubscribe(handle_, module_, kSample), OX_SUCCESS) << lastError();
  }
  void execute() { ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError(); }

  std::unique_ptr<simserver::SimServer> server_;
  OXConnectionHandle handle_ = nullptr;
  uint64_t module_ = 0;
  OXModuleEvent* event_ = nullptr;
};

}  // namespace orvex::sweeper_testing
