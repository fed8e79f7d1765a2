// The poll road against the simulated data server: every kind of streamed
// value polled into a node tree through the session's own poll helpers, TRQ
// demodulator vectors as samples, sample loss reported, and a TRQ waveform
// written as integer pairs.
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_signal_streams.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

namespace sim = simserver;

constexpr const char* kDevice = "dev8047";
// 600 doubles take 4800 bytes, more than the 1024-byte blocks set below, so a vector has to arrive
// in several blocks and be reassembled before its node holds data.
constexpr uint32_t kElements = 600;

// Leaves are given in lower case and without a leading slash, because pollUntil looks the result
// up in a tree keyed by lower-case paths: "demods/0/sample" gives "/dev8047/demods/0/sample".
std::string devicePath(const std::string& leaf) { return std::string("/") + kDevice + "/" + leaf; }

struct PollRoadEndToEnd : ::testing::Test {
  // A test may still change its options, but only before start(), which builds the server from
  // them.
  sim::SimServerOptions options = [] {
    sim::SimServerOptions o;
    o.tree = sim::SimNodeTree::demo(kDevice);
    o.tree.setString(devicePath("features/devtype"), "TRQLI");
    o.tree.setString(devicePath("features/options"), "");
    o.tree.setDouble(devicePath("system/properties/timebase"), 0.25e-9);
    // Together with the timebase this fixes the tick count the demodulator tests expect: one
    // period at 62.5 MHz lasts 16 ns, which is 64 ticks of 0.25 ns.
    o.tree.setDouble(devicePath("system/properties/maxdemodrate"), 62.5e6);
    o.streamRate = 0;
    o.stampRate = 100000;
    o.streamBatch = 100;
    o.recordRate = 0;
    o.signalShape.vectorElements = kElements;
    o.signalShape.blockBytes = 1024;
    return o;
  }();
  // Members are destroyed in reverse order, so the session goes before the factory that made its
  // connection and the server it talks to.
  std::unique_ptr<sim::SimServer> server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;

  void start() {
    server = std::make_unique<sim::SimServer>(options);
    session = std::make_unique<ClientSession>(
        "127.0.0.1", server->port(), factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session->connect();
  }

  // Polls until the tree holds a node of `path` with data, or fails.
  OxNode& pollUntil(CoreNodeTree& tree, const std::string& path, uint32_t flags = 0) {
    // Data arrives asynchronously, so a poll may bring nothing for this path yet; 100 polls are
    // made before giving up. The returned node belongs to the tree, so the reference must not
    // outlive it.
    for (int i = 0; i < 100; ++i) {
      session->pollAndAppend(50, tree, flags, 0.05);
      // A node can exist without records, so presence in the tree is not enough: callers go on to
      // read the first record.
      auto found = tree.find(path);
      if (found != tree.end() && !found->second->isDataEmpty()) return *found->second;
    }
    ADD_FAILURE() << "no data of " << path;
    throw std::runtime_error("no data");
  }

  template <class T>
  static const T& firstRecord(OxNode& node) {
    // The cast checks that the poll road chose the container for T. Both front() calls are
    // unchecked, so the node must hold data, as one returned by pollUntil does.
    auto* typed = dynamic_cast<oxData<T>*>(&node);
    if (typed == nullptr) throw std::runtime_error("node of another kind: " + node.name());
    return typed->chunks().front()->data.front();
  }
};

TEST_F(PollRoadEndToEnd, EveryStreamedKindBecomesItsNode) {
  struct Case {
    const char* leaf;
    sim::SimStream kind;
    std::function<void(OxNode&)> check;
  };
  const Case cases[] = {
      {"demods/0/sample", sim::SimStream::demod,
       [](OxNode& node) {
         auto& demod = dynamic_cast<oxData<CoreDemodSample>&>(node);
         EXPECT_GE(demod.chunks().front()->data.size(), 1u);
         EXPECT_TRUE(node.timestamped());
       }},
      {"scopes/0/stream/vector", sim::SimStream::vector,
       [](OxNode& node) {
         const auto& v = firstRecord<CoreVectorData>(node);
         EXPECT_EQ(v.elementCount(), kElements);
         double first;
         std::memcpy(&first, v.data()->data(), sizeof first);
         EXPECT_EQ(first, sim::vectorElementValue(0, 0));
       }},
      {"qas/0/result/waveform", sim::SimStream::trqWaveform,
       [](OxNode& node) {
         const auto& v = firstRecord<TrqWaveformVectorData>(node);
         EXPECT_EQ(v.elementType(), uint32_t{OX_VECTOR_ELEMENT_COMPLEX_DOUBLE});
       }},
      {"qas/0/result/logger", sim::SimStream::trqResultLogger,
       [](OxNode& node) {
         EXPECT_EQ(firstRecord<TrqResultLoggerVectorData>(node).loggerValue0, sim::kTrqLoggerValue0);
       }},
      {"scopes/0/wave", sim::SimStream::trqScope,
       [](OxNode& node) {
         const auto& v = firstRecord<TrqScopeVectorData>(node);
         double first;
         std::memcpy(&first, v.data()->data(), sizeof first);
         EXPECT_EQ(first, sim::trqScopeSample(0, 0) * sim::kTrqScopeScaling);
       }},
      {"demods/1/sample.vector", sim::SimStream::trqDemodulator,
       [](OxNode& node) {
         // The step arrives in fastest demodulator periods and is kept in ticks.
         EXPECT_EQ(firstRecord<TrqDemodulatorVectorData>(node).timestampDelta, sim::kTrqDemodDelta * 64u);
       }},
  };
  for (const Case& c : cases) options.tree.setStream(devicePath(c.leaf), c.kind);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    session->subscribe(NodePath(devicePath(c.leaf)));
    // A fresh tree for each case keeps nodes of earlier cases out, so the chunk count belongs to
    // this subscription alone.
    CoreNodeTree tree;
    OxNode& node = pollUntil(tree, devicePath(c.leaf));
    EXPECT_EQ(node.name(), devicePath(c.leaf));
    EXPECT_EQ(node.chunkCount(), 1u);
    c.check(node);
    session->unsubscribe(NodePath(devicePath(c.leaf)));
  }
}

TEST_F(PollRoadEndToEnd, TrqDemodulatorVectorsAsSamples) {
  const std::string path = devicePath("demods/0/sample.vector");
  options.tree.setStream(path, sim::SimStream::trqDemodulator);
  start();
  // Set before subscribing, so that the first event on the path already makes a node of
  // CoreDemodSample; without it the same kind of stream gives TrqDemodulatorVectorData, as in the
  // test above.
  ResetPollBuffer asSamples(true);
  session->execute(asSamples);
  session->subscribe(NodePath(path));
  CoreNodeTree tree;
  auto& node = dynamic_cast<oxData<CoreDemodSample>&>(pollUntil(tree, path));
  const auto& samples = node.chunks().front()->data;
  ASSERT_GE(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, sim::signalRecordTimestamp(0));
  EXPECT_EQ(samples[1].timestamp - samples[0].timestamp, sim::kTrqDemodDelta * 64u);
  // Components are interleaved as x, y pairs, so sample 1 uses elements 2 and 3. The factor 0.125
  // is a power of two, so scaling adds no rounding and exact comparison works.
  EXPECT_EQ(samples[1].x, static_cast<double>(sim::trqDemodComponent(0, 2)) * 0.125);
  EXPECT_EQ(samples[1].y, static_cast<double>(sim::trqDemodComponent(0, 3)) * 0.125);
}

TEST_F(PollRoadEndToEnd, LostSamplesThrowWithFlagFour) {
  // Three samples' worth of ticks go missing after sample 250.
  options.streamJumps = {sim::StreamJump{250, 3 * 600}};
  const std::string path = devicePath("demods/0/sample");
  options.tree.setStream(path, sim::SimStream::demod);
  start();
  session->subscribe(NodePath(path));
  CoreNodeTree tree;
  testing::Thrown loss;
  // Several polls may pass before the jump is reached. The loop ends at the first loss; without
  // one, loss stays empty and the final check fails.
  for (int i = 0; i < 100 && !loss; ++i) {
    loss = testing::thrownBy<ApiSampleLossException>(
        [&] { session->pollAndAppend(50, tree, kPollDetectSampleLoss | kPollThrowOnSampleLoss, 0.05); });
  }
  EXPECT_THAT(loss, testing::Threw<ApiSampleLossException>());
}

TEST_F(PollRoadEndToEnd, TrqWaveformsReachTheServerAsIntegerPairs) {
  const std::string path = devicePath("qachannels/0/generator/waveforms/0/wave");
  options.tree.setVector(path, OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, {});
  start();
  const std::complex<double> wave[2] = {{1.0, 0.0}, {0.5, -0.5}};
  session->setVector(NodePath(path), wave, OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, 2);
  const auto stored = server->tree().get(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->elementType, uint8_t{OX_VECTOR_ELEMENT_UINT32});
  // Two complex values give four 32-bit words, 16 bytes. Their type is unsigned but they carry
  // two's-complement values, hence the signed copy.
  std::vector<int32_t> words(stored->bytes.size() / 4);
  std::memcpy(words.data(), stored->bytes.data(), stored->bytes.size());
  // Real and imaginary parts alternate: 1.0 becomes 131071, which is 2^17 - 1, while 0.5 and -0.5
  // become 65536 and -65536.
  EXPECT_EQ(words, (std::vector<int32_t>{131071, 0, 65536, -65536}));
}

}  // namespace
}  // namespace orvex
