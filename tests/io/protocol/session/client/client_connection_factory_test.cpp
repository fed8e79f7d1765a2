/*
 * Drives the connection factory with server kinds and wire protocols and judges each product by
 * its behaviour. Refusals are read from the exception text, the sharing of a connection thread
 * from exit lines in a captured log, and working connections by fetching a value from a simulated
 * server. What a clone shares depends on when it is taken, so the order of clone and request
 * matters here. The last test leaves the factory and checks how two JSON listings are merged into
 * one.
 */
#include "io/protocol/session/client/client_connection_factory.hpp"

#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex {
namespace {

using ::testing::HasSubstr;

TEST(ClientConnectionFactory, RefusesUnknownAndUnavailableKinds) {
  MainClientConnectionFactory factory;
  for (const int kind : {3, -1}) {
    EXPECT_THAT(
        testing::thrownBy<OXException>([&] { factory.makeClientConnection(static_cast<ServerKind>(kind)); }),
        testing::Threw<OXException>("Cannot create connection. Unknown server kind."))
        << kind;
  }
  EXPECT_THAT(
      testing::thrownBy<OXException>([&] { factory.makeClientConnection(static_cast<WireProtocol>(2)); }),
      testing::Threw<OXException>("Cannot create connection. Unknown wire protocol."));
}

// The broker kind and the Cap'n Proto protocol make unconnected broker
// connections; all of them, and every clone made after the first, share
// one connection thread.
TEST(ClientConnectionFactory, BrokerKindsAreUnconnectedBrokerConnections) {
  MainClientConnectionFactory factory;
  auto broker = factory.makeClientConnection(ServerKind::broker);
  // The temporary clone dies at the end of this statement while its connection lives on, so a
  // connection must not depend on the factory that made it.
  auto capnp = factory.clone()->makeClientConnection(WireProtocol::capnp);
  for (auto* connection : {broker.get(), capnp.get()}) {
    EXPECT_FALSE(connection->isConnected());
    EXPECT_FALSE(connection->isServerRevisionAvailable());
    EXPECT_TRUE(connection->hasNewGetSupport());
    EXPECT_THROW(connection->getDoubleData(NodePath("/dev8000/oscs/0/freq")), OXAPIException);
  }
}

// A factory and the clones made after its first broker request share one
// connection thread; a clone made before shares nothing and makes its own.
TEST(ClientConnectionFactory, ClonesShareTheConnectionThreadThatExistsWhenTheyAreMade) {
  testing::CapturedLog log;
  const auto threadsEnded = [&log] {
    std::size_t n = 0;
    for (const auto& m : log.messages()) n += m.find("capnp_conn exiting.") != std::string::npos ? 1 : 0;
    return n;
  };
  struct Case {
    bool cloneFirst;
    std::size_t threads;
  };
  // With false, the broker request starts a thread before the clone is taken, so the clone joins
  // it and one exit line appears. With true, the clone is taken while no thread exists, so the
  // factory and the clone start one each and two exit lines appear.
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    log.clear();
    {
      // Factories and connections end with this block. The count after it relies on that, since a
      // thread logs its line when it exits.
      MainClientConnectionFactory factory;
      std::unique_ptr<ClientConnectionFactory> early = c.cloneFirst ? factory.clone() : nullptr;
      std::vector<std::unique_ptr<ClientConnection>> made;
      made.push_back(factory.makeClientConnection(ServerKind::broker));
      made.push_back(factory.makeClientConnection(WireProtocol::capnp));
      auto late = c.cloneFirst ? std::move(early) : factory.clone();
      made.push_back(late->makeClientConnection(ServerKind::broker));
    }
    EXPECT_EQ(threadsEnded(), c.threads) << c.cloneFirst;
  }
}

// Both protocols fail: the binary-message error, as a ClientException.
TEST(ClientConnectionFactory, AnAutomaticConnectionToNothingReportsTheBinaryMessageError) {
  // A server is started and destroyed just to learn a port on which nothing listens any more.
  uint16_t closed = 0;
  {
    simserver::SimServer probe;
    closed = probe.port();
  }
  // A plain binary connection to the same port supplies the expected text, so the test does not
  // depend on the wording of the system's error.
  BinmsgConnection direct;
  const std::string binmsgText =
      testing::thrownBy<ClientException>([&] { direct.connect("127.0.0.1", closed, 6); }).what;
  ASSERT_FALSE(binmsgText.empty());
  MainClientConnectionFactory factory;
  auto automatic = factory.makeClientConnection(ServerKind::automatic);
  EXPECT_THAT(testing::thrownBy<ClientException>([&] { automatic->connect("127.0.0.1", closed, 6); }),
              testing::Threw<ClientException>(binmsgText));
  EXPECT_FALSE(automatic->isConnected());
}

TEST(ClientConnectionFactory, AutomaticAndBinaryKindsConnectOverTheBinaryProtocol) {
  testing::CapturedLog log;
  simserver::SimServer server;
  MainClientConnectionFactory factory;
  auto clone = factory.clone();
  std::vector<std::unique_ptr<ClientConnection>> connections;
  connections.push_back(factory.makeClientConnection(ServerKind::automatic));
  connections.push_back(clone->makeClientConnection(ServerKind::binmsg));
  connections.push_back(factory.makeClientConnection(WireProtocol::binmsg));
  for (auto& connection : connections) {
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->isConnected());
    connection->connect("127.0.0.1", server.port(), 6);
    EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
    // A clone of a connected connection starts out unconnected; it does not take over the open
    // session.
    auto copy = connection->clone();
    EXPECT_FALSE(copy->isConnected());
  }
  EXPECT_FALSE(log.contains("using the binmsg protocol failed")) << "no fallback";
}

TEST(JsonListing, MergesMembersOfTwoListings) {
  struct Case {
    const char* first;
    const char* second;
    const char* merged;
  };
  // An empty listing leaves the other text exactly as it was, including whether it ends in a
  // newline. When both have members, the inner braces give way to a comma and the final newline
  // appears once.
  const Case cases[] = {
      {"{\n}\n", "{\"a\":{\"x\":1}}", "{\"a\":{\"x\":1}}"},
      {"{\"a\":{\"x\":1}}", "{\n}\n", "{\"a\":{\"x\":1}}"},
      {"{\n}\n", "{\n}\n", "{\n}\n"},
      {"{\"a\":{\"x\":1}}\n", "{\"b\":{\"y\":2}}\n", "{\"a\":{\"x\":1},\"b\":{\"y\":2}}\n"},
  };
  for (const Case& c : cases) {
    std::string first = c.first;
    mergeJsonListing(first, c.second);
    EXPECT_EQ(first, c.merged) << c.first << " + " << c.second;
  }
  EXPECT_EQ(emptyJsonListing(), "{\n}\n");
}

}  // namespace
}  // namespace orvex
