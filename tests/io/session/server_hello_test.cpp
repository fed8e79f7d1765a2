/*
 * Tests the server side of the handshake by pairing a real session with a scripted client on a
 * loopback connection. The session sends its banner, reads one reply line and either accepts with
 * a framed message or throws. The script keeps what it received and publishes it when the session
 * closes, so each test ends the session, joins the peer and then looks at the record.
 */
#include "io/session/io_session_raw.hpp"
#include "io/session/server_hello.hpp"
#include "simserver/golden_frames.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_raw_peer.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <mutex>

namespace orvex::binmsg {
namespace {

using namespace std::chrono_literals;

// The client end of a hello, scripted: reads the banner, writes `reply` and
// records everything the server sends after it until the session closes.
struct ScriptedClient {
  // The script holds its own copy of the reply, because it runs on after the constructor's
  // argument is gone.
  explicit ScriptedClient(std::string reply)
      : peer([this, reply](simserver::SimLink& link) {
          std::string banner;
          if (!link.readLine(banner)) return;
          link.writeAll(reply);
          std::vector<uint8_t> after;
          // Reads add to the same vector until the session closes, so it ends up with everything
          // sent after the banner.
          while (link.readSome(after)) {
          }
          std::lock_guard<std::mutex> lock(mutex);
          receivedBanner = banner;
          afterReply = after;
        }) {}

  simserver::RawPeer peer;
  std::mutex mutex;
  std::string receivedBanner;
  std::vector<uint8_t> afterReply;
};

IoSessionOptions shortTimeouts() {
  IoSessionOptions options;
  options.timeouts.line = 2000ms;
  return options;
}

TEST(ServerHello, AcceptsTheLibrarysOwnLines) {
  // The optional v4 word decides the result: the same revision gives false without it and true
  // with it.
  for (const auto& [line, v4] : {std::pair<std::string, bool>{"proto bin r386048378\n", false},
                                 std::pair<std::string, bool>{"proto bin v4 r386048378\n", true}}) {
    SCOPED_TRACE(line);
    ScriptedClient client(line);
    {
      IoSessionRaw session({boost::asio::ip::address_v4::loopback(), client.peer.port()}, shortTimeouts());
      EXPECT_EQ(session.sendHello(), v4);
      EXPECT_EQ(session.helloV4Enabled(), v4);
    }
    // The session is closed by the block above, which ends the script's read loop; joining earlier
    // would wait forever.
    client.peer.join();
    EXPECT_EQ(client.receivedBanner + "\n", serverBanner());
    EXPECT_EQ(client.afterReply, simserver::golden::frames()[0].bytes) << "the framed accept";
  }
}

TEST(ServerHello, RefusesOldUnknownAndMalformedClients) {
  struct Case {
    const char* line;
    const char* text;
  };
  // Revision 41649 is one below the minimum of 41650 and tests the boundary. In the third case the
  // line ends at the newline, so the carriage return stays part of the reply and spoils an
  // otherwise valid line.
  const std::vector<Case> cases = {
      {"proto bin\n", "does not contain revision number. Client is too old, min v0.0.41650 required."},
      {"proto bin r41649\n", "Client version 0.0.41649 is too old, min 0.0.41650 required."},
      {"proto bin v4 r386048378\r\n",
       "Unknown client reply in binary protocol handshake: proto bin v4 r386048378\r"},
      {"GET / HTTP/1.1\n", "Unknown client reply in binary protocol handshake: GET / HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptedClient client(c.line);
    {
      IoSessionRaw session({boost::asio::ip::address_v4::loopback(), client.peer.port()}, shortTimeouts());
      EXPECT_THAT(testing::thrownBy<OXIOException>([&] { session.sendHello(); }),
                  testing::Threw<OXIOException>(::testing::HasSubstr(c.text)));
    }
    client.peer.join();
    EXPECT_TRUE(client.afterReply.empty()) << "nothing sent after a refusal";
  }
}

TEST(ServerHello, ClientThatNeverAnswersIsBounded) {
  // This peer keeps the connection open without replying, so the 200 ms line limit ends the wait
  // and not a disconnect.
  simserver::RawPeer silent([](simserver::SimLink& link) { link.drain(); });
  IoSessionOptions options;
  options.timeouts.line = 200ms;
  IoSessionRaw session({boost::asio::ip::address_v4::loopback(), silent.port()}, options);
  EXPECT_THROW(session.sendHello(), OXTimeoutException);
}

}  // namespace
}  // namespace orvex::binmsg
