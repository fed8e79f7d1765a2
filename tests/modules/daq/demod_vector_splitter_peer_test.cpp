// The splitter against the simulated data server: demodulator vectors
// streamed in blocks, time-stamp steps converted with the device's own
// maximum demodulator rate and time base.

#include "modules/daq/demod_vector_splitter.hpp"

#include "api/common/event_record.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_signal_streams.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex::daq {
namespace {

namespace sim = simserver;

constexpr const char* kPath = "/dev8047/demods/0/sample.vector";
constexpr uint64_t kSamples = 150000;

TEST(DemodVectorSplitterPeer, ServerVectorLeavesAsThreeEventsWithConsecutiveTimestamps) {
  sim::SimServerOptions options;
  options.tree = sim::SimNodeTree::demo("dev8047");
  options.tree.setString("/dev8047/features/devtype", "TRQLI");
  options.tree.setString("/dev8047/features/options", "");
  // 1 / (62.5 MHz × 0.25 ns) = 64 ticks per step of the vector.
  options.tree.setDouble("/dev8047/system/properties/timebase", 0.25e-9);
  options.tree.setDouble("/dev8047/system/properties/maxdemodrate", 62.5e6);
  options.tree.setStream(kPath, sim::SimStream::trqDemodulator);
  options.signalShape.vectorElements = 2 * kSamples;  // two components per sample
  options.signalShape.blockBytes = 65536;
  // One vector a second: the test needs one, and a lighter stream leaves the
  // time-base reads that the conversion makes during streaming quick also
  // on a loaded machine.
  options.recordRate = 1;
  sim::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6);
  session.connect();
  session.subscribe(NodePath(kPath));

  DemodVectorSplitters splitters(session);
  auto event = std::make_unique<OXEvent>();
  std::vector<uint32_t> counts;
  uint64_t index = 0;
  // The module's order: a pending chunk first, else a poll fed to the
  // splitters, whose block is emptied when it completed nothing.
  for (int i = 0; i < 2000 && index < kSamples; ++i) {
    if (!splitters.next(*event)) {
      session.poll(*event, std::chrono::milliseconds(50));
      splitters.feed(*event);
      if (!splitters.next(*event)) {
        DemodVectorSplitters::dropVectorEvent(*event);
        continue;
      }
    }
    ASSERT_EQ(event->valueType, uint32_t{OX_VALUE_TYPE_DEMOD_SAMPLE});
    ASSERT_EQ(eventPathString(*event), "/DEV8047/DEMODS/0/SAMPLE.VECTOR");
    std::vector<OXDemodSample> samples(event->count);
    std::memcpy(samples.data(), event->data, samples.size() * sizeof(OXDemodSample));
    for (uint32_t k = 0; k < event->count; ++k, ++index) {
      ASSERT_EQ(samples[k].timeStamp, sim::signalRecordTimestamp(0) + index * sim::kTrqDemodDelta * 64)
          << index;
      ASSERT_EQ(samples[k].x, static_cast<double>(sim::trqDemodComponent(0, 2 * index)) * 0.125) << index;
      ASSERT_EQ(samples[k].y, static_cast<double>(sim::trqDemodComponent(0, 2 * index + 1)) * 0.125) << index;
    }
    counts.push_back(event->count);
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{65536, 65536, 18928}));
}

}  // namespace
}  // namespace orvex::daq
