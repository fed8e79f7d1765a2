#pragma once
// The sweeper module's end-to-end fixture: the shared module client on a
// connection to the simulated data server with sweep instruments, and the
// layout of the waves it reads.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "support/module_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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
  double auxin0, auxin0stddev, auxin0pwr;
  double auxin1, auxin1stddev, auxin1pwr;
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

inline simserver::SimServerOptions serverOptions(
    const std::vector<std::pair<std::string, std::string>>& devices,
    const simserver::SweepDeviceProperties& properties = simserver::SweepDeviceProperties{}) {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  options.branchListing = true;
  for (const auto& [serial, type] : devices) {
    simserver::addSweepInstrument(options.tree, serial, type, properties);
    options.tree.setDouble("/" + serial + "/auxouts/0/offset", 0.0);
  }
  options.streamRate = 2000;
  // A constant signal: every sample is x = kAmplitude, y = 0.
  options.demodSignal.amplitude = kAmplitude;
  options.demodSignal.toneCycles = 0;
  options.demodSignal.frequency = 1e6;
  return options;
}

class SweeperEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& devices = {{kDevice, "VRXLI"}}) {
    start(serverOptions(devices));
  }
  void start(simserver::SimServerOptions options) {
    server_ = std::make_unique<simserver::SimServer>(std::move(options));
    connect(server_->port(), OX_API_LEVEL_6);
    create("sweep");
  }
  void TearDown() override { close(); }

  // Every wave of every result node of one read.
  std::map<std::string, std::vector<Wave>> read() {
    std::map<std::string, std::vector<Wave>> waves;
    ModuleClient::read([&](const Node& node) {
      if (node.type != OX_VALUE_TYPE_SWEEPER_WAVE) return;
      std::vector<Wave>& list = waves[node.name];
      for (uint64_t k = 0; k < node.chunks; ++k) {
        // A running sweep hands over its loop in progress, which holds no
        // wave yet before its first point; such a chunk is refused.
        const OXResult_enum fetched = tryChunk(k);
        if (fetched != OX_SUCCESS && k + 1 == node.chunks) continue;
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
        list.push_back(std::move(wave));
      }
    });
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
    subscribe(kSample);
  }

  std::unique_ptr<simserver::SimServer> server_;
};

}  // namespace orvex::sweeper_testing
