// The client session over a real binary-message connection to the simulated
// data server: the first end-to-end road from a session command to the wire.
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConnectAdvice =
    "Make sure that the server is running, host / port names are correct, API / DataServer versions match.";

TEST(BinmsgSession, CommandsOfTheSessionReachTheServer) {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  options.streamRate = 5000;
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6);
  session.connect();

  EXPECT_EQ(session.getInt(NodePath("/ox/about/revision")), 230241338);
  session.setDouble(NodePath("/dev8047/oscs/0/freq"), 4.5e6);
  EXPECT_DOUBLE_EQ(session.getDouble(NodePath("/dev8047/oscs/0/freq")), 4.5e6);
  EXPECT_EQ(session.syncSetInt(NodePath("/dev8047/sigouts/0/on"), 1), 1);
  session.setString(NodePath("/dev8047/features/serial"), "renamed");
  EXPECT_EQ(session.getString(NodePath("/dev8047/features/serial")), "renamed");
  // The sample of the device's now: number k of its 5000 a second, 12000
  // ticks apart, on the unit tone of 1000 samples a period.
  const CoreDemodSample sample = session.getSample(NodePath("/dev8047/demods/0/sample"));
  const uint64_t k = (sample.timestamp - simserver::kSimClockStart) / 12000;
  EXPECT_EQ(sample.timestamp, simserver::kSimClockStart + k * 12000);
  EXPECT_NEAR(sample.x, std::cos(2 * 3.14159265358979323846 * static_cast<double>(k % 1000) / 1000.0), 1e-12);

  const uint16_t wave[] = {1, 2, 3};
  session.setVector(NodePath("/dev8047/awgs/0/waveform/waves/0"), wave, OX_VECTOR_ELEMENT_UINT16, 3);
  EXPECT_EQ(server.tree().get("/dev8047/awgs/0/waveform/waves/0")->bytes.size(), sizeof wave);

  session.beginTransaction();
  session.transactionalSetDouble(NodePath("/dev8047/demods/0/rate"), 3348.0);
  session.endTransaction();
  EXPECT_DOUBLE_EQ(session.getDouble(NodePath("/dev8047/demods/0/rate")), 3348.0);

  session.subscribe(NodePath("/dev8047/demods/0/sample"));
  auto event = std::make_unique<OXEvent>();
  session.poll(*event, 1000ms);
  EXPECT_EQ(event->valueType, 3u);
  EXPECT_GT(event->count, 0u);
  session.unsubscribe(NodePath("/dev8047/demods/0/sample"));
  session.sync();
  session.poll(*event, 20ms);
  EXPECT_EQ(event->valueType, 0u);

  session.disconnect();
  EXPECT_THROW(session.getDouble(NodePath("/dev8047/oscs/0/freq")), ApiConnectionException);
}

TEST(BinmsgSession, AutomaticConnectionTriesTheBrokerAndReportsTheBinaryMessageError) {
  uint16_t closedPort = 0;
  {
    simserver::SimServer probe;
    closedPort = probe.port();
  }
  testing::CapturedLog log;
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", closedPort, factory.makeClientConnection(ServerKind::automatic), 6);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { session.connect(); }),
              testing::Threw<OXAPIException>(
                  "Could not connect to a Vantorix data server on host '127.0.0.1' and port " +
                  std::to_string(closedPort) + ". " + kConnectAdvice));
  EXPECT_TRUE(log.contains("Connection to 127.0.0.1:" + std::to_string(closedPort) +
                           " failed with both the capnp and binmsg protocol. Reason: "));
  // The step that failed is in the log, not in the text.
  EXPECT_TRUE(log.contains("The TCP connection to 127.0.0.1:" + std::to_string(closedPort) +
                           " failed: Connection refused."));
}

TEST(BinmsgSession, RefusalFromAServerThatClosesAtOnceKeepsItsCode) {
  simserver::SimServerOptions options;
  options.misbehaviour = simserver::Misbehaviour::refuseHelloAndClose;
  options.refuseCode = 0x8009;
  options.relayLaterConnectionsTo = simserver::closedLoopbackPort();  // no orchestrator either
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { session.connect(); }),
              testing::Threw<OXAPIException>(::testing::EndsWith(std::string(kConnectAdvice) + " " +
                                                                 ApiServerException(0x8009).what())));
}

// A vector message whose count declares more blocks than the one it brings,
// as a faulty sender might: the poll hands out that block, whole, as an
// event of one block, and the node it feeds holds that one vector. Nothing
// behind the block in the value area is taken for another. Each such
// message is noted once in the log, with the count it came with.
TEST(BinmsgSession, AVectorMessageDeclaringSeveralBlocksIsPolledAsTheOneItBrings) {
  constexpr const char* kPath = "/dev8000/awgs/0/waveform/waves/0";
  struct Case {
    uint32_t count;
    uint32_t elements;
  };
  const Case cases[] = {{2, 4}, {2, 40}, {0xFFFFFFFF, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " blocks declared, " << c.elements << " elements");
    std::vector<double> values(c.elements);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.25 + static_cast<double>(i);
    const std::size_t bytes = values.size() * sizeof(double);
    // One block, the whole vector: time stamp, frame length, the eight
    // header words (blocks, index, element type, total bytes, error,
    // offset, reserved, extra header), the elements.
    const auto frame = [&](uint64_t timestamp) {
      simserver::Encoder e;
      e.u16(67).u32(c.count).str(kPath).u64(timestamp).u16(static_cast<uint16_t>(32 + bytes));
      for (const uint32_t word :
           {1u, 0u, uint32_t{OX_VECTOR_ELEMENT_DOUBLE}, static_cast<uint32_t>(bytes), 0u, 0u, 0u, 0u})
        e.u32(word);
      e.raw(values.data(), bytes);
      return simserver::encodeFrame(15, 0, e.bytes());
    };
    simserver::SimServerOptions options;
    options.misbehaviour = simserver::Misbehaviour::injectBytes;
    options.injectedBytes = frame(5000);
    const auto second = frame(6000);
    options.injectedBytes.insert(options.injectedBytes.end(), second.begin(), second.end());
    simserver::SimServer server(options);
    MainClientConnectionFactory factory;
    ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6);
    session.connect();
    testing::CapturedLog log;
    // The first request, which the server answers with the two messages.
    EXPECT_TRUE(session.asyncGetValueAsPollData(NodePath("/dev8000/oscs/0/freq"), 1));

    auto event = std::make_unique<OXEvent>();
    session.poll(*event, 5000ms);
    ASSERT_EQ(event->valueType, 67u);
    EXPECT_EQ(event->count, 1u);
    const VectorBlockHeader block = readVectorBlockHeader(event->data);
    EXPECT_EQ(block.timestamp, 5000u);
    EXPECT_EQ(block.blockElements, c.elements);
    EXPECT_EQ(block.totalElements, c.elements);
    EXPECT_EQ(block.flags, kVectorBlockLast);
    EXPECT_EQ(std::memcmp(vectorBlockElements(event->data), values.data(), bytes), 0);

    CoreNodeTree tree;
    session.pollAndAppend(5000, tree, 0, 0);
    const auto found = tree.find(kPath);
    ASSERT_NE(found, tree.end());
    auto* node = dynamic_cast<oxData<CoreVectorData>*>(found->second.get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->chunkCount(), 1u);
    const auto& vectors = node->chunks().front()->data;
    ASSERT_EQ(vectors.size(), 1u);
    EXPECT_EQ(vectors.front().timestamp(), 6000u);
    ASSERT_EQ(vectors.front().elementCount(), c.elements);
    EXPECT_EQ(std::memcmp(vectors.front().data()->data(), values.data(), bytes), 0);

    // One line a message, naming the path as the poll hands it out.
    EXPECT_EQ(
        log.count("Vector value of /DEV8000/AWGS/0/WAVEFORM/WAVES/0 declares " + std::to_string(c.count) +
                  " blocks; a message brings one, and the event holds that one."),
        2u)
        << log.digest();
  }
}

}  // namespace
}  // namespace orvex
