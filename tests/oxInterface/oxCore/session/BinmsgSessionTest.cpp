// The client session over a real binary-message connection to the simulated
// data server: the first end-to-end road from a session command to the wire.
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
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

}  // namespace
}  // namespace orvex
