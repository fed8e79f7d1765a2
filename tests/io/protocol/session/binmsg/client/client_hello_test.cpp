/*
 * Runs the client side of the hello against simulated peers on loopback and checks the line it
 * sends, the outcome it derives from the server's greeting, and the exception it ends with.
 * SimServer plays a data server whose banner, refusal or stall is set by its options; RawPeer runs
 * a bare script for peers that hang up early. The peer has to exist before the session, which is
 * built from its port. Most cases start a fresh peer and a fresh session, so neither the last
 * client line nor the receive queue carries over.
 */
#include "io/protocol/session/binmsg/client/client_hello.hpp"
#include "io/session/io_session_raw.hpp"
#include "simserver/sim_raw_peer.hpp"
#include "simserver/sim_server.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

namespace orvex::binmsg {
namespace {

using namespace std::chrono_literals;
using simserver::Misbehaviour;
using simserver::SimServer;
using simserver::SimServerOptions;

// The cases with a stalling peer wait these limits out, so larger values lengthen the test run
// directly.
IoSessionOptions shortTimeouts() {
  IoSessionOptions options;
  options.timeouts.connect = 2000ms;
  options.timeouts.line = 300ms;
  options.timeouts.transferWarning = 200ms;
  options.timeouts.transferLimit = 300ms;
  return options;
}

// Keeps the receive queue next to the session, so a test can still inspect what the hello left in
// it after hello() has returned or thrown.
struct Client {
  explicit Client(const SimServer& server)
      : session({boost::asio::ip::address_v4::loopback(), server.port()}, shortTimeouts()) {}
  // The reply argument bounds the wait for the server's answer separately from the session's own
  // limits; the cases with a silent peer pass 300 ms instead of the default.
  HelloOutcome hello(OXAPIVersion_enum level, std::chrono::milliseconds reply = 2000ms) {
    return runClientHello(session, queue, level, reply);
  }
  IoSessionRaw session;
  session_protocol::ReceiveQueue queue;
};

// The banner is given with its own line ending, which lets a case end its greeting with "\n" as
// well as "\r\n".
SimServerOptions withBanner(std::string banner) {
  SimServerOptions options;
  options.banner = std::move(banner);
  return options;
}

TEST(ClientHello, AnswersTheCurrentServerWithTheLineOfTheLevel) {
  struct Case {
    OXAPIVersion_enum level;
    const char* line;
  };
  // Levels 0 and 1 share the line without a version, while 4, 5 and 6 all send "v4": the line
  // names a protocol form, not the level asked for. The number after "r" is the client's and
  // differs from the server revision checked below.
  for (const Case c :
       {Case{0, "proto bin r386048378"}, Case{1, "proto bin r386048378"}, Case{4, "proto bin v4 r386048378"},
        Case{5, "proto bin v4 r386048378"}, Case{6, "proto bin v4 r386048378"}}) {
    SCOPED_TRACE(c.level);
    SimServer server;
    Client client(server);
    const HelloOutcome outcome = client.hello(c.level);
    EXPECT_EQ(server.lastClientLine(), c.line);
    EXPECT_FALSE(outcome.kt2Server);
    EXPECT_EQ(outcome.serverRevision, 230241338u);
    EXPECT_TRUE(outcome.acknowledgedSetValues && outcome.transactions && outcome.newGet &&
                outcome.newTransactionMessages);
    // Has to be an ASSERT, as front() on an empty queue is undefined. The accept stays in the
    // queue as one entry, but consumed and unlocked.
    ASSERT_EQ(client.queue.size(), 1u);
    EXPECT_TRUE(client.queue.front().isConsumed()) << "the accept is released";
    EXPECT_FALSE(client.queue.front().isLocked());
  }
}

TEST(ClientHello, OldGenerationServer) {
  // This server name selects the older dialect. Levels 0 and 1 get different lines here, unlike
  // with the current server, and level 4 is refused on the banner alone, before a line is sent.
  // Acknowledged sets are on at revision 50000, while the next test expects them off at 63299 with
  // the default banner, so that flag does not follow from the revision alone.
  const std::string banner = "zeDodiza V17.12 revision 50000\r\n";
  {
    SimServer server(withBanner(banner));
    Client client(server);
    const HelloOutcome outcome = client.hello(1);
    EXPECT_EQ(server.lastClientLine(), "proto bin");
    EXPECT_TRUE(outcome.kt2Server);
    EXPECT_TRUE(outcome.acknowledgedSetValues);
    EXPECT_FALSE(outcome.transactions || outcome.newGet || outcome.newTransactionMessages);
  }
  {
    SimServer server(withBanner(banner));
    Client client(server);
    client.hello(0);
    EXPECT_EQ(server.lastClientLine(), "proto bin 0");
  }
  {
    SimServer server(withBanner(banner));
    Client client(server);
    EXPECT_THROW(client.hello(4), ApiLevelException);
    EXPECT_EQ(server.lastClientLine(), "") << "nothing answered";
  }
}

TEST(ClientHello, MinimumRevisionAndFeatureThresholds) {
  struct Case {
    uint64_t revision;
    bool accepted, acknowledged, transactions, newTransactionMessages;
  };
  // The first two limits are pinned from both sides: 26999 is refused and 27000 accepted, 63299
  // has no transactions and 63300 has them. The later two are only bracketed. Newer revisions pack
  // the version into digits: 22.1.12345 gives 22 * 10000000 + 1 * 100000 + 12345 = 220112345.
  const std::vector<Case> cases = {
      {26999, false, false, false, false},   {27000, true, false, false, false},
      {63299, true, false, false, false},    {63300, true, false, true, false},
      {220112345, true, false, true, false},  // 22.1.12345
      {220200000, true, true, true, false},   // 22.2.0
      {220400000, true, true, true, true},    // 22.4.0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    SimServer server(withBanner(simserver::defaultBanner(c.revision)));
    Client client(server);
    if (!c.accepted) {
      EXPECT_THROW(client.hello(6), ApiConnectionException);
      continue;
    }
    const HelloOutcome outcome = client.hello(6);
    EXPECT_EQ(outcome.acknowledgedSetValues, c.acknowledged);
    EXPECT_EQ(outcome.transactions, c.transactions);
    // The new get has no column of its own, because it switches on together with transactions in
    // each of these cases.
    EXPECT_EQ(outcome.newGet, c.transactions);
    EXPECT_EQ(outcome.newTransactionMessages, c.newTransactionMessages);
  }
}

TEST(ClientHello, RefusalCarriesTheServersCodeAndText) {
  SimServerOptions bare;
  bare.misbehaviour = Misbehaviour::refuseHello;
  bare.refuseCode = 0x8009;
  // A server that closes right after its refusal: the refusal still counts.
  for (const Misbehaviour refusal : {Misbehaviour::refuseHello, Misbehaviour::refuseHelloAndClose}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    bare.misbehaviour = refusal;
    SimServer server(bare);
    Client client(server);
    // Without a text from the server the message must not announce extended information, while the
    // code still comes through unchanged.
    EXPECT_THAT(testing::thrownBy<ApiServerException>([&] { client.hello(6); }),
                testing::Threw<ApiServerException>(
                    0x8009, ::testing::Not(::testing::HasSubstr("Extended information"))));
  }
  // The loop leaves the closing variant set in these options, so it is reset before they are
  // copied for the case with a text.
  bare.misbehaviour = Misbehaviour::refuseHello;
  SimServerOptions withText = bare;
  withText.refuseText = "Too many sessions";
  SimServer server(withText);
  Client client(server);
  EXPECT_THAT(testing::thrownBy<ApiServerException>([&] { client.hello(6); }),
              testing::Threw<ApiServerException>(0x8009, ::testing::HasSubstr("Too many sessions")));
}

// A peer that is no data server, or one that never answers, ends the hello
// within its bounds: a connection error that names the step, or the time-out
// of the answer's wait.
TEST(ClientHello, UnknownOrMissingPeerFailsWithinItsBounds) {
  struct Case {
    const char* name;
    SimServerOptions options;
    const char* says;  // nullptr: the wait for the answer times out
  };
  std::vector<Case> cases;
  // Only this case spells out the full sentence, which quotes the greeting without its line
  // ending.
  cases.push_back({"another service's banner", withBanner("SSH-2.0-Server\r\n"),
                   "The server's greeting 'SSH-2.0-Server' is not that of a data server."});
  // The server name is compared with its case, so a greeting that is otherwise well formed is
  // refused.
  cases.push_back({"lower-case server name", withBanner("oxdataserver V23.02 revision 230241338\r\n"),
                   "is not that of a data server."});
  // The bare "\n" still ends the greeting: the line is read and rejected as foreign rather than
  // reported as missing.
  cases.push_back({"a connection header",
                   withBanner("{\"kind\": \"orchestrator\", \"protocol\": \"capnp\"}\n"),
                   "is not that of a data server."});
  SimServerOptions silent;
  silent.misbehaviour = Misbehaviour::stallBeforeBanner;
  cases.push_back(
      {"no banner at all", silent, "The server accepted the TCP connection but sent no greeting: "});
  // The banner passes here, so the failure falls to the wait for the answer and is a time-out, not
  // a connection error as for the silent server above.
  SimServerOptions noAccept;
  noAccept.misbehaviour = Misbehaviour::stallAfterBanner;
  cases.push_back({"banner but no answer", noAccept, nullptr});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServer server(c.options);
    Client client(server);
    if (c.says == nullptr) {
      EXPECT_THAT(testing::thrownBy<ApiTimeoutException>([&] { client.hello(6, 300ms); }),
                  testing::Threw<ApiTimeoutException>(
                      0x800D, "OXAPITimeoutException with status code: 32781. Command timed out."));
    } else {
      EXPECT_THAT(testing::thrownBy<ApiConnectionException>([&] { client.hello(6, 300ms); }),
                  testing::Threw<ApiConnectionException>(0x800C, ::testing::HasSubstr(c.says)));
    }
  }
}

TEST(ClientHello, PeerThatClosesDuringTheHello) {
  struct Case {
    const char* name;
    simserver::RawPeer::Script script;
  };
  const std::vector<Case> cases = {
      {"before the banner", [](simserver::SimLink& link) { link.close(); }},
      {"in the middle of the banner", [](simserver::SimLink& link) { link.writeAll(std::string("oxData")); }},
      {"after reading the protocol line",
       [](simserver::SimLink& link) {
         // Reading the line first places the end of the connection in the client's wait for the
         // answer, after both the greeting and the client's own line have gone through.
         std::string line;
         link.writeAll(simserver::defaultBanner());
         link.readLine(line);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simserver::RawPeer peer(c.script);
    // Built by hand because Client takes a SimServer, while this peer is a RawPeer.
    IoSessionRaw session({boost::asio::ip::address_v4::loopback(), peer.port()}, shortTimeouts());
    session_protocol::ReceiveQueue queue;
    EXPECT_THROW(runClientHello(session, queue, 6, 2000ms), ApiConnectionException);
  }
}

}  // namespace
}  // namespace orvex::binmsg
