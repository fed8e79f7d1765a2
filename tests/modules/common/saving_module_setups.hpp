#pragma once
// What the end-to-end tests of the modules that save share: the simulated
// instrument's paths, its server, and the recorder's trigger on the
// auxiliary input.

#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"
#include "support/module_client.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::saving {

inline constexpr const char* kDevice = "dev8047";
inline constexpr const char* kSample = "/dev8047/demods/0/sample";
inline constexpr const char* kAuxIn = "/dev8047/auxins/0/sample";
inline constexpr const char* kScope = "/dev8047/scopes/0/wave";
inline constexpr const char* kQaWave = "/dev8047/qas/0/result/data/0/wave";
// Waits of a module on a loaded sanitizer build: bounds, not measures.
inline constexpr std::chrono::seconds kLimit{60};

// The example instrument kDevice (and `devices` beside it, where given) on
// `port` (0: any free one), the quantum analyser's result wave streamed as
// vectors of six values, `vectorRate` a second.
inline simserver::SimServerOptions serverOptions(double vectorRate, uint16_t port = 0,
                                                 std::vector<std::string> devices = {kDevice}) {
  simserver::SimServerOptions options = simserver::exampleServerOptions(devices);
  options.tree.setStream(kQaWave, simserver::SimStream::vector);
  options.signalShape.vectorElements = 6;
  options.recordRate = vectorRate;
  options.port = port;
  return options;
}

inline void onDevice(testing::ModuleClient& m) { m.setString("device", kDevice); }

// `count` frames of 50 ms, one at every rising zero crossing of the
// auxiliary input; at `level` 1e9 none ever comes.
inline void recorderOnTheAuxInput(testing::ModuleClient& m, double level, int64_t count) {
  onDevice(m);
  m.setString("0/triggernode", std::string(kAuxIn) + ".auxin0");
  m.setInt("0/type", 1);
  m.setInt("0/edge", 1);
  m.setDouble("0/level", level);
  m.setDouble("0/hysteresis", 0.01);
  m.setDouble("0/duration", 0.05);
  m.setInt("0/count", count);
  m.subscribe(kSample);
  m.subscribe(kAuxIn);
}

// One frame at the input's next rise.
inline void oneFrameOnTheAuxInput(testing::ModuleClient& m) { recorderOnTheAuxInput(m, 0.0, 1); }

}  // namespace orvex::saving
