// The poll road over a scripted connection: events become NodeData, pass the
// sample-loss rules and are converted into the nodes of a tree; replies are
// matched and nodes without device time stamped.
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "oxInterface/oxCore/nodedata/NodeDataPathDispatcher.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/EventProcessors.hpp"
#include "oxInterface/oxCore/session/EventToNodeConverter.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "oxInterface/oxCore/session/PollCommands.hpp"

#include "../NodeTestEvents.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::Script;
using testing::ScriptedConnection;

// Samples on a regular grid of `step` ticks.
std::vector<CoreDemodSample> demodSamples(std::initializer_list<uint64_t> timestamps) {
  std::vector<CoreDemodSample> samples;
  for (uint64_t t : timestamps) {
    CoreDemodSample s;
    s.timestamp = t;
    s.x = static_cast<double>(t);
    samples.push_back(s);
  }
  return samples;
}

struct PollRoad : ::testing::Test {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<ClientSession> session;
  OxNode* node(CoreNodeTree& tree, const std::string& path) {
    auto found = tree.find(path);
    return found == tree.end() ? nullptr : found->second.get();
  }
  PollRoad() {
    script->doubles["/dev1/system/properties/timebase"] = 1e-6;
    script->doubles["/dev1234/system/properties/timebase"] = 1e-6;
    script->doubles["/ox/clockbase"] = 1e3;
    auto services = defaultClientSessionServices();
    services.polledGetTimeouts = testing::recordingServices().polledGetTimeouts;
    session = std::make_unique<ClientSession>("localhost", 8004, std::make_unique<ScriptedConnection>(script),
                                              OX_API_LEVEL_6, services);
    session->connect();
  }
};

// --- NodeData and event processors ---

struct DemodOnly final : NodeDataVisitor {
  void visit(std::vector<CoreDemodSample>& values) override { taken = std::move(values); }
  std::vector<CoreDemodSample> taken;
};

TEST_F(PollRoad, EventsPassAsRawEventsUnderTheirLowerCasedPath) {
  for (uint32_t type : {uint32_t{OX_VALUE_TYPE_DOUBLE_UNTIMED}, uint32_t{OX_VALUE_TYPE_IMPEDANCE_SAMPLE}}) {
    const auto event = testing::makeEvent(type, 1, std::vector<uint8_t>(64, 0), "/DEV1/Imps/0/SAMPLE");
    auto processor = makeEventProcessor("/dev1/imps/0/sample", type, false, *session);
    const auto data = processor->process(*event);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->path(), "/dev1/imps/0/sample");
    DemodOnly visitor;  // the kinds it does not override are ignored
    data->accept(visitor);
    EXPECT_TRUE(visitor.taken.empty());
    EXPECT_EQ(&dynamic_cast<detail::OxEventHolder&>(*data).event(), event.get());
  }
}

// One block of a byte-vector transfer of `total` elements.
std::unique_ptr<OXEvent> block(uint32_t number, uint64_t offset, uint32_t elements, uint64_t total) {
  std::vector<uint8_t> bytes(kVectorBlockHeaderSize + elements, 0xAB);
  VectorBlockHeader header;
  header.timestamp = 1;
  header.blockNumber = number;
  header.blockOffset = offset;
  header.blockElements = elements;
  header.totalElements = total;
  header.flags = offset + elements == total ? kVectorBlockLast : 0;
  header.elementType = OX_VECTOR_ELEMENT_UINT8;
  writeVectorBlockHeader(bytes.data(), header);
  return testing::makeEvent(OX_VALUE_TYPE_VECTOR_DATA, 1, bytes, "/DEV1/V");
}

TEST_F(PollRoad, VectorTransfersCompleteAfterTheirLastBlockAndThenStartAfresh) {
  auto processor = makeEventProcessor("/dev1/v", OX_VALUE_TYPE_VECTOR_DATA, false, *session);
  EXPECT_FALSE(processor->process(*block(0, 0, 10, 25)));
  EXPECT_FALSE(processor->process(*block(1, 10, 10, 25)));
  auto done = processor->process(*block(2, 20, 5, 25));
  ASSERT_TRUE(done);
  auto& holder = dynamic_cast<detail::NodeDataHolder<CoreVectorData>&>(*done);
  ASSERT_EQ(holder.values.size(), 1u);
  EXPECT_EQ(holder.values[0].elementCount(), 25u);
  // The next transfer starts with a new first block.
  EXPECT_FALSE(processor->process(*block(0, 0, 3, 6)));
  EXPECT_TRUE(processor->process(*block(1, 3, 3, 6)));
}

// A path's deserializer is made for the value type of its first event. An
// event of another type on the path is no block: what its value area still
// holds of an earlier block must not complete a vector.
TEST_F(PollRoad, AnEventOfAnotherValueTypeOnAVectorPathIsNoBlock) {
  for (const uint32_t kind :
       {OX_VALUE_TYPE_VECTOR_DATA, OX_VALUE_TYPE_TRQ_WAVEFORM_VECTOR, OX_VALUE_TYPE_TRQ_RESULT_LOGGER_VECTOR,
        OX_VALUE_TYPE_TRQ_SCOPE_VECTOR, OX_VALUE_TYPE_TRQ_DEMOD_VECTOR}) {
    auto processor = makeEventProcessor("/dev1/v", kind, false, *session);
    // A whole transfer in one block, as an earlier event left it.
    auto stale = block(0, 0, 4, 4);
    for (const uint32_t other :
         std::vector<uint32_t>{OX_VALUE_TYPE_DOUBLE, OX_VALUE_TYPE_BYTE_ARRAY, 0x2E43}) {
      stale->valueType = other;
      EXPECT_FALSE(processor->process(*stale)) << kind << " " << other;
    }
  }
  auto processor = makeEventProcessor("/dev1/v", OX_VALUE_TYPE_VECTOR_DATA, false, *session);
  EXPECT_FALSE(
      processor->process(*testing::makeEvent(OX_VALUE_TYPE_DOUBLE, 1, std::vector<uint8_t>(16), "/DEV1/V")));
  EXPECT_TRUE(processor->process(*block(0, 0, 4, 4))) << "blocks are read again";
}

TEST(DemodVectorsToSamples, SamplesFollowTheFirstTimestampAndStepScaled) {
  TrqDemodulatorVectorData vector;
  static_cast<CoreVectorData&>(vector) = CoreVectorData(std::vector<uint64_t>{2, uint64_t(-4), 6, 0});
  vector.firstTimestamp = 1000;
  vector.timestampDelta = 8;
  vector.scaling = 0.5;
  const auto samples = detail::demodVectorsToSamples({vector, TrqDemodulatorVectorData()});
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, 1000u);
  EXPECT_EQ(samples[1].timestamp, 1008u);
  EXPECT_EQ(samples[0].x, 1.0);
  EXPECT_EQ(samples[0].y, -2.0);
  EXPECT_EQ(samples[1].x, 3.0);
  EXPECT_EQ(samples[1].y, 0.0);
  EXPECT_TRUE(std::isnan(samples[0].frequency));
  EXPECT_EQ(samples[0].dio, 0u);
}

TEST(NodeDataHolder, AVisitorMayMoveTheValuesOut) {
  auto data = std::make_unique<detail::NodeDataHolder<CoreDemodSample>>("/dev1/demods/0/sample",
                                                                        demodSamples({1, 2, 3}));
  DemodOnly visitor;
  data->accept(visitor);
  EXPECT_EQ(visitor.taken.size(), 3u);
  EXPECT_TRUE(data->values.empty());
}

// --- Missing-sample handling ---

TEST(MissingSampleHandler, LearnsReportsLossWhenAskedAndForgets) {
  MissingSampleHandler handler;
  const std::string path = "/DEV1/Demods/0/sample";  // reported as delivered
  auto batch = [&path](std::initializer_list<uint64_t> ts) {
    return detail::NodeDataHolder<CoreDemodSample>(path, demodSamples(ts));
  };
  auto first = batch({100, 200, 300});
  const SampleLossState& learnt = handler.process(first, kPollDetectSampleLoss);
  EXPECT_EQ(learnt.minDelta, 100u);
  EXPECT_FALSE(learnt.dataLoss);
  auto gap = batch({600, 700});
  EXPECT_THAT(testing::thrownBy<ApiSampleLossException>(
                  [&] { handler.process(gap, kPollDetectSampleLoss | kPollThrowOnSampleLoss); }),
              testing::Threw<ApiSampleLossException>(
                  ::testing::HasSubstr("Sample loss in '" + path + "' detected.")));
  // The loss stays known while the path is remembered ...
  auto more = batch({800});
  EXPECT_THROW(handler.process(more, kPollDetectSampleLoss | kPollThrowOnSampleLoss), ApiSampleLossException);
  // ... and a forgotten path starts afresh: the gap across the forget is none.
  handler.forget({path});
  auto again = batch({5000, 5100});
  EXPECT_FALSE(handler.process(again, kPollDetectSampleLoss | kPollThrowOnSampleLoss).dataLoss);
}

TEST(MissingSampleHandler, FillIsRefusedForDecodedSamplesAndVectorsOnlyKeepTheirTime) {
  testing::CapturedLog logs;
  MissingSampleHandler handler;
  detail::NodeDataHolder<CoreDemodSample> samples("/dev1/demods/0/sample", demodSamples({10, 20}));
  const SampleLossState& state = handler.process(samples, kPollFillHoles | kPollDetectSampleLoss);
  EXPECT_FALSE(state.fillHoles);
  EXPECT_TRUE(logs.contains("'fill' poll flag for potentially missing sample data ignored"));
  // Scope vectors never report loss, whatever the gap; flags 0 still record time.
  TrqScopeVectorData a, b;
  a.setTimestamp(1000);
  b.setTimestamp(999999);
  detail::NodeDataHolder<TrqScopeVectorData> scopes("/dev1/scopes/0/wave", {a, b});
  const SampleLossState& scope = handler.process(scopes, kPollDetectSampleLoss | kPollThrowOnSampleLoss);
  EXPECT_EQ(scope.lastTimestamp, 999999u);
  EXPECT_FALSE(scope.dataLoss);
  detail::NodeDataHolder<CoreDemodSample> quiet("/dev1/demods/1/sample", demodSamples({5, 7}));
  EXPECT_EQ(handler.process(quiet, 0).lastTimestamp, 7u);
}

// --- Event-to-node conversion ---

TEST(EquisampledPaths, PidStreamsAndBoxcarsOnly) {
  struct Case {
    const char* path;
    bool equisampled;
  };
  for (const Case& c :
       {Case{"/dev1234/pids/0/stream/value", true}, Case{"/DEV1234/PIDS/0/STREAM/ERROR", true},
        Case{"/dev1234/pids/0/stream/setpoint", false}, Case{"/dev1234/boxcars/1/sample", true},
        Case{"/dev1234/demods/0/sample", false}}) {
    EXPECT_EQ(isEquisampledPath(c.path), c.equisampled) << c.path;
  }
}

TEST_F(PollRoad, ConvertedNodesCarryNameTimeBaseFlagsAndTheHandlersTiming) {
  SampleLossState timing;
  timing.minDelta = 10;
  timing.lastTimestamp = 12345;
  EventToNodeConverter converter(*session, kPollFillHoles | kPollDetectSampleLoss, OX_API_LEVEL_6, timing);
  detail::NodeDataHolder<CoreDemodSample> first("/dev1234/boxcars/1/sample", demodSamples({10, 20}));
  auto node = converter.makeNode(first);
  auto& demod = dynamic_cast<oxData<CoreDemodSample>&>(*node);
  EXPECT_EQ(node->name(), "/dev1234/boxcars/1/sample");
  EXPECT_TRUE(node->equisampled());
  EXPECT_TRUE(node->timestamped());
  EXPECT_EQ(node->timebase(), 1e-6);
  ASSERT_EQ(demod.chunks().size(), 1u);
  EXPECT_EQ(demod.chunks()[0]->data.size(), 2u);
  EXPECT_EQ(demod.chunks()[0]->timing.lastTimestamp, 12345u);
  EXPECT_TRUE(demod.chunks()[0]->timing.fillHoles == false);  // the copied record wins
  EXPECT_TRUE(first.values.empty());                          // the samples moved into the node

  timing.lastTimestamp = 777;
  detail::NodeDataHolder<CoreDemodSample> second("/dev1234/boxcars/1/sample", demodSamples({30}));
  converter.appendToNode(second, *node);
  EXPECT_EQ(demod.chunks()[0]->data.size(), 3u);
  EXPECT_EQ(demod.chunks()[0]->timing.lastTimestamp, 777u);
  EXPECT_EQ(demod.chunks().size(), 1u);

  testing::CapturedLog logs;
  detail::NodeDataHolder<CoreDemodSample> empty("/dev1/demods/0/sample", {});
  auto made = converter.makeNode(empty);
  EXPECT_EQ(made->chunkCount(), 1u);
  EXPECT_TRUE(made->isDataEmpty());
  EXPECT_TRUE(logs.contains("Received empty data for path /dev1/demods/0/sample"));
}

// --- Poll commands ---

// A path's node is made for the value type of its first event. A later
// event of another type on the path (an asynchronous reply, or a type
// without a node container) holds values the node cannot read: read as the
// node's records they would reach past what arrived, so nothing is appended.
TEST_F(PollRoad, EventsOfAnotherValueTypeAreNotAppendedToThePathsNode) {
  SampleLossState timing;
  EventToNodeConverter converter(*session, 0, OX_API_LEVEL_6, timing);
  // One sample's values, then bytes that earlier polls left.
  std::vector<uint8_t> bytes(4 * 64, 0x5A);
  std::fill(bytes.begin(), bytes.begin() + 64, 0);
  const auto own = testing::makeEvent(OX_VALUE_TYPE_DEMOD_SAMPLE, 1, bytes, "/DEV1/DEMODS/0/SAMPLE");
  detail::OxEventHolder first(*own);
  auto node = converter.makeNode(first);
  auto& demod = dynamic_cast<oxData<CoreDemodSample>&>(*node);
  ASSERT_EQ(demod.chunks()[0]->data.size(), 1u);
  for (const uint32_t other :
       std::vector<uint32_t>{OX_VALUE_TYPE_ASYNC_REPLY, OX_VALUE_TYPE_DOUBLE, 0x4003}) {
    const auto event = testing::makeEvent(other, 2, bytes, "/DEV1/DEMODS/0/SAMPLE");
    detail::OxEventHolder data(*event);
    converter.appendToNode(data, *node);
    EXPECT_EQ(demod.chunks()[0]->data.size(), 1u) << other;
  }
  converter.appendToNode(first, *node);
  EXPECT_EQ(demod.chunks()[0]->data.size(), 2u) << "events of its own type are appended";
}

TEST_F(PollRoad, PollToNodeTreeMakesThenAppendsAndStampsUntimedNodes) {
  CoreNodeTree tree;
  script->events.push_back(testing::doubleEvent("/dev1/a", {1.0, 2.0}, 100));
  script->events.push_back(testing::doubleEvent("/dev1/a", {3.0}, 102));
  PollToNodeTree poll(0, tree, 0, nullptr);
  session->execute(poll);
  ASSERT_TRUE(poll.result());
  EXPECT_TRUE(poll.result()->second);
  EXPECT_EQ(poll.result()->first->first, "/dev1/a");
  session->execute(poll);
  ASSERT_TRUE(poll.result());
  EXPECT_FALSE(poll.result()->second);
  EXPECT_EQ(tree.size(), 1u);
  session->execute(poll);  // nothing left to poll
  EXPECT_FALSE(poll.result());

  // Untimed values: a device node takes its device's newest time, moved on
  // by one when it would repeat it; "/ox/" nodes the host clock.
  testing::ScriptedEvent untimed{OX_VALUE_TYPE_DOUBLE_UNTIMED, 1, "/dev1/b", std::vector<uint8_t>(8, 0)};
  session->deviceTimestamps().set(NodePath("/dev1"), 0);  // as a new node's chunk holds
  script->events.push_back(untimed);
  session->execute(poll);
  OxNode* b = node(tree, "/dev1/b");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->timestamped());
  EXPECT_EQ(session->deviceTimestamps().timestampFor(NodePath("/dev1")), 1u);
  EXPECT_EQ(b->lastChunkTimestamp(), 1u);
  // A node ahead of its device is an inversion and is stamped back.
  testing::CapturedLog logs;
  session->deviceTimestamps().set(NodePath("/dev1"), 0);
  script->events.push_back(untimed);
  session->execute(poll);
  EXPECT_EQ(b->lastChunkTimestamp(), 0u);
  EXPECT_TRUE(logs.contains("Timestamp inversion on path /dev1/b"));

  untimed.path = "/OX/about/x";
  const uint64_t before = DeviceTimestamps::hostMicros();
  script->events.push_back(untimed);
  session->execute(poll);
  OxNode* server = node(tree, "/ox/about/x");
  ASSERT_NE(server, nullptr);
  EXPECT_GE(server->lastChunkTimestamp(), before);
  EXPECT_LE(server->lastChunkTimestamp(), DeviceTimestamps::hostMicros());
}

TEST_F(PollRoad, PollAndAppendThrowsOnLossWithFlagFourAndMatchesReplies) {
  CoreNodeTree tree;
  // Replies: one unknown tag is only logged; a tracked one ends its tracking.
  session->requestTracker().track(session->timeTracker(), 6, "/dev1/x", 7);
  testing::CapturedLog logs;
  script->events.push_back(testing::replyEvent("/dev1/x", {testing::AsyncReply{6, 0, 7}}));
  script->events.push_back(testing::replyEvent("/dev1/y", {testing::AsyncReply{6, 0, 99}}));
  session->pollAndAppend(1, tree, 0, 0.0);  // duration 0 still polls once
  EXPECT_EQ(session->requestTracker().size(), 0u);
  session->pollAndAppend(1, tree, 0, 0.0);
  EXPECT_TRUE(logs.contains("ASYNC: no request tracking with tag=99, cmd=6 on path '/DEV1/Y'."));

  // Demodulator-like samples with a gap: loss throws with flags 4 and 8.
  auto samples = [](std::initializer_list<uint64_t> ts) {
    testing::ScriptedEvent e{
        OX_VALUE_TYPE_DEMOD_SAMPLE, static_cast<uint32_t>(ts.size()), "/dev1/demods/0/sample", {}};
    for (uint64_t t : ts) {
      OXDemodSample s{};
      s.timeStamp = t;
      const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
      e.data.insert(e.data.end(), bytes, bytes + sizeof s);
    }
    return e;
  };
  script->events.push_back(samples({100, 200, 300}));
  script->events.push_back(samples({600, 700, 800}));
  const uint32_t flags = kPollDetectSampleLoss | kPollThrowOnSampleLoss;
  EXPECT_THROW(session->pollAndAppend(1, tree, flags, 0.05), ApiSampleLossException);
}

// --- Routing by path ---

struct RecordingConnection final : data_stream::detail::TypedConnection<NodeDataPtr> {
  void push(NodeDataPtr value) override { paths.push_back(value->path()); }
  void disconnect() override {}
  std::vector<std::string> paths;
};

TEST(NodeDataPathDispatcher, RoutesByExactPathAndDropsWhereNoSinkIsConnected) {
  NodeDataPathDispatcher dispatcher;
  auto demods = std::make_shared<RecordingConnection>();
  auto rest = std::make_shared<RecordingConnection>();
  dispatcher.addSource(NodePath("/dev1/demods/0/sample")).connection = demods;
  dispatcher.addSource(NodePath("/dev1/demods/1/sample"));  // registered, nothing connected
  dispatcher.fallback().connection = rest;
  for (const char* path : {"/dev1/demods/0/sample", "/dev1/demods/1/sample", "/dev1/demods/*/sample",
                           "/dev1/demods", "/dev2/demods/0/sample"}) {
    dispatcher.dispatch(std::make_unique<detail::NodeDataHolder<CoreDemodSample>>(path, demodSamples({1})));
  }
  EXPECT_THAT(demods->paths, ::testing::ElementsAre("/dev1/demods/0/sample"));
  // A wildcard is no pattern here; a registered inner level is a node of its own.
  EXPECT_THAT(rest->paths, ::testing::ElementsAre("/dev1/demods/*/sample", "/dev2/demods/0/sample"));
}

}  // namespace
}  // namespace orvex
