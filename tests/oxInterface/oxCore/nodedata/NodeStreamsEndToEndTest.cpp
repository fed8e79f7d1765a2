// Values streamed by the simulated data server through a client session into
// the node containers: doubles, integers and complex values as their nodes
// change, demodulator samples and scope shots as they stream.
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

// The node for an event's value type, as the session's factory makes it.
std::shared_ptr<OxNode> nodeFor(uint32_t valueType) {
  std::shared_ptr<OxNode> node;
  switch (valueType) {
    case OX_VALUE_TYPE_DOUBLE:
      node = std::make_shared<oxData<CoreDouble>>(true);
      break;
    case OX_VALUE_TYPE_INTEGER:
      node = std::make_shared<oxData<CoreInteger>>(true);
      break;
    case OX_VALUE_TYPE_COMPLEX:
      node = std::make_shared<oxData<CoreComplex>>(true);
      break;
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
      node = std::make_shared<oxData<CoreDemodSample>>(true);
      break;
    case OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4:
    // Both scope formats go into the same node type, so the two labels share a case.
    case OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5:
      node = std::make_shared<oxData<CoreScopeWave>>(true);
      break;
    default:
      // Tells the caller that the type has no node here; pollUntil turns it into a test failure.
      return nullptr;
  }
  // recordsOf and the tests read chunk 0 without checking that it exists, so each node gets it
  // before it is handed out.
  node->setChunkCount(1);
  return node;
}

// The order of the members matters, since they are built from top to bottom: the server needs the
// options, and the session needs the server's port and the factory. Destruction runs the other
// way, so the session goes before the server it is connected to.
struct NodeStreams : ::testing::Test {
  simserver::SimServerOptions options = [] {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree::demo("dev8047");
    o.streamRate = 0;
    o.stampRate = 100000;
    o.streamBatch = 100;
    o.scopeShotRate = 0;
    return o;
  }();
  simserver::SimServer server{options};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6};
  std::unique_ptr<OXEvent> event = std::make_unique<OXEvent>();
  // Keyed by the event's path in lower case, so the tests must look nodes up with lower-case
  // paths.
  std::map<std::string, std::shared_ptr<OxNode>> nodes;

  void SetUp() override { session.connect(); }

  // Polls into the nodes until `done` or the deadline; an event of a value
  // type without a node ends the wait.
  void pollUntil(const std::function<bool()>& done) {
    // Separates the two ways the wait can end early. An unknown type returns true just to stop
    // waiting, and its failure is already recorded, so the delivery check is skipped.
    bool unknown = false;
    const bool delivered = testing::waitFor(
        [&] {
          // Asked before each poll, so it first runs while there are no nodes yet, and conditions
          // must cope with that, as recordsOf does by returning 0.
          if (done()) return true;
          session.poll(*event, 50ms);
          // A poll may end without delivering values; such an event must not create a node.
          if (event->valueType == OX_VALUE_TYPE_NONE || event->count == 0) return false;
          const std::string path = eventPathLower(*event);
          // The lookup inserts a null entry for a new path, which the next line fills; later
          // events for the path go to the same node.
          auto& node = nodes[path];
          if (!node) node = nodeFor(event->valueType);
          if (!node) {
            ADD_FAILURE() << "value type " << event->valueType << " of " << path;
            unknown = true;
            return true;
          }
          node->appendData(*event);
          return false;
        },
        20s, 0ms);
    if (!unknown) {
      EXPECT_TRUE(delivered) << "the streams did not deliver within 20 s";
    }
  }

  template <class T>
  std::shared_ptr<oxData<T>> node(const std::string& path) {
    // Null if nothing has arrived for the path or if its node holds another type, so callers check
    // the result before using it.
    return std::dynamic_pointer_cast<oxData<T>>(nodes[path]);
  }
  template <class T>
  std::size_t recordsOf(const std::string& path) {
    const auto n = node<T>(path);
    return n ? n->chunks()[0]->data.size() : 0;
  }
};

TEST_F(NodeStreams, ScalarNodesFollowTheirWrites) {
  const std::string d = "/dev8047/oscs/0/freq";
  const std::string i = "/dev8047/sigouts/0/on";
  const std::string c = "/dev8047/qas/0/rotations/0";
  // Subscribed before the writes, so that each of them is reported as a change.
  for (const auto& path : {d, i, c}) session.subscribe(NodePath(path));
  for (int k = 1; k <= 3; ++k) {
    // Each round writes different values, so a lost, repeated or reordered change shows up in the
    // comparison below.
    session.setDouble(NodePath(d), 1.0e6 + k);
    session.setInt(NodePath(i), -k);
    session.setComplex(NodePath(c), {0.5 * k, -0.25 * k});
  }
  pollUntil([&] {
    return recordsOf<CoreDouble>(d) >= 3 && recordsOf<CoreInteger>(i) >= 3 && recordsOf<CoreComplex>(c) >= 3;
  });
  for (const auto& path : {d, i, c}) session.unsubscribe(NodePath(path));

  const auto doubles = node<CoreDouble>(d);
  const auto integers = node<CoreInteger>(i);
  const auto complexes = node<CoreComplex>(c);
  ASSERT_TRUE(doubles && integers && complexes);
  // Exactly three: each write gives one record and nothing else is stored. For the doubles only
  // the first three records are compared.
  ASSERT_EQ(integers->chunks()[0]->data.size(), 3u);
  ASSERT_EQ(complexes->chunks()[0]->data.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(doubles->chunks()[0]->data[k - 1].value, 1.0e6 + k);
    EXPECT_EQ(integers->chunks()[0]->data[k - 1].value, -k);
    EXPECT_EQ(complexes->chunks()[0]->data[k - 1].real, 0.5 * k);
    EXPECT_EQ(complexes->chunks()[0]->data[k - 1].imag, -0.25 * k);
  }
  // The integer node gives its last value as a double, here the -3 of the third write.
  EXPECT_EQ(integers->lastDoubleValue(), -3.0);
  EXPECT_EQ(integers->name(), i);
  EXPECT_GT(complexes->lastChunkTimestamp(), 0u);
  EXPECT_EQ(complexes->lastChunkTimestamp(), complexes->lastValue().timestamp);
  EXPECT_LT(integers->chunks()[0]->data[0].timestamp, integers->chunks()[0]->data[2].timestamp);
}

TEST_F(NodeStreams, DemodulatorSamplesStreamWithoutHoles) {
  const std::string path = "/dev8047/demods/0/sample";
  session.subscribe(NodePath(path));
  pollUntil([&] {
    if (const auto n = node<CoreDemodSample>(path); n && n->chunks()[0]->data.empty()) n->setFillHoles(true);
    return recordsOf<CoreDemodSample>(path) >= 1000;
  });
  session.unsubscribe(NodePath(path));
  const auto demod = node<CoreDemodSample>(path);
  ASSERT_TRUE(demod);
  const auto& samples = demod->chunks()[0]->data;
  ASSERT_GE(samples.size(), 1000u);
  // At 100000 samples per second the samples are 600 ticks apart, and dio counts them. A lost
  // sample would break both steps, so the two checks together show an unbroken stream.
  for (std::size_t k = 1; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k].timestamp - samples[k - 1].timestamp, 600u) << k;
    ASSERT_EQ(samples[k].dio, samples[k - 1].dio + 1) << k;
  }
  EXPECT_DOUBLE_EQ(samples[0].auxIn0, 0.25);
  EXPECT_FALSE(demod->chunks()[0]->timing.dataLoss);
  EXPECT_EQ(demod->lastValue().timestamp, samples.back().timestamp);
}

TEST_F(NodeStreams, ScopeShotsKeepTheirSamplesAligned) {
  const std::string path = "/dev8047/scopes/0/wave";
  session.subscribe(NodePath(path));
  pollUntil([&] { return recordsOf<CoreScopeWave>(path) >= 3; });
  session.unsubscribe(NodePath(path));
  const auto scope = node<CoreScopeWave>(path);
  ASSERT_TRUE(scope);
  const auto& shots = scope->chunks()[0]->data;
  ASSERT_GE(shots.size(), 3u);
  for (std::size_t s = 0; s < shots.size(); ++s) {
    const CoreScopeWave& shot = shots[s];
    ASSERT_EQ(shot.samplesInt16.size(), 1024u) << s;
    // The buffer's address must be a multiple of 16, which a plain vector of 16-bit values does
    // not promise.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shot.samplesInt16.data()) % 16, 0u) << s;
    // The expected value depends only on the position in the shot, so every shot must hold the
    // same 1024 values; a shift by one sample would be seen.
    for (std::size_t k = 0; k < shot.samplesInt16.size(); ++k) {
      ASSERT_EQ(shot.samplesInt16[k], simserver::scopeSampleValue(k)) << s << " " << k;
    }
    if (s > 0) {
      EXPECT_GT(shot.timestamp, shots[s - 1].timestamp);
    }
  }
  EXPECT_EQ(scope->lastChunkTimestamp(), shots.back().timestamp);

  // A copy of the node owns aligned copies of every shot.
  const auto copy = std::dynamic_pointer_cast<oxData<CoreScopeWave>>(scope->cloneWithLastChunk());
  const auto& copied = copy->chunks()[0]->data.back();
  // A different address shows that the clone has its own buffer, and the next check that the copy
  // kept the alignment as well.
  EXPECT_NE(copied.samplesInt16.data(), shots.back().samplesInt16.data());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copied.samplesInt16.data()) % 16, 0u);
}

}  // namespace
}  // namespace orvex
