// A demodulator node filled from the simulated server's stream over a real
// session: a lost sample is filled, and after the grid shifts the node keeps
// taking every sample.
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

TEST(DemodStreamNode, KeepsFillingAfterALostSampleAndAShiftedGrid) {
  constexpr uint64_t step = 600;  // ticks per sample at 100000 samples/s
  // Inside messages of 64 samples: the step after each jump comes in the same
  // message, so the loss is known when its gap is filled.
  constexpr uint64_t lostAt = 300;
  constexpr uint64_t shiftAt = 700;
  constexpr uint64_t shift = 250;
  constexpr std::size_t wanted = 2000;
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  options.streamRate = 0;
  options.stampRate = 100000;
  options.streamBatch = 64;
  options.streamJumps = {{lostAt, step}, {shiftAt, shift}};
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6);
  session.connect();

  oxData<CoreDemodSample> node(true);
  node.setChunkCount(1);
  node.setFillHoles(true);
  session.subscribe(NodePath("/dev8047/demods/0/sample"));
  auto event = std::make_unique<OXEvent>();
  testing::waitFor(
      [&] {
        if (node.chunks()[0]->data.size() >= wanted) return true;
        session.poll(*event, 100ms);
        if (event->valueType == OX_VALUE_TYPE_DEMOD_SAMPLE) node.appendData(*event);
        return false;
      },
      20s, 0ms);
  session.unsubscribe(NodePath("/dev8047/demods/0/sample"));

  const auto& records = node.chunks()[0]->data;
  ASSERT_GE(records.size(), wanted);
  EXPECT_EQ(node.name(), "/dev8047/demods/0/sample");
  const uint64_t first = 1000;
  std::vector<uint64_t> holes;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (std::isnan(r.x)) {
      holes.push_back(r.timestamp);
      continue;
    }
    // Record i is sample i - 1 once the hole is behind it.
    const uint64_t sample = i <= lostAt ? i : i - 1;
    uint64_t expected = first + sample * step;
    if (sample >= lostAt) expected += step;
    if (sample >= shiftAt) expected += shift;
    ASSERT_EQ(r.timestamp, expected) << "record " << i;
    ASSERT_EQ(r.dio, static_cast<uint32_t>(sample));
  }
  EXPECT_EQ(holes, std::vector<uint64_t>{first + lostAt * step});
  const auto& timing = node.chunks()[0]->timing;
  EXPECT_EQ(timing.minDelta, step);
  EXPECT_TRUE(timing.dataLoss);
  EXPECT_TRUE(timing.invalidDelta);
  EXPECT_EQ(node.lastChunkTimestamp(), records.back().timestamp);
  EXPECT_EQ(node.sampleLossState().value_or(0), records.back().timestamp);
}

}  // namespace
}  // namespace orvex
