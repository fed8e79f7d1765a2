#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"

#include "simserver/sim_server.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using simserver::SimServer;
using simserver::SimServerOptions;

BinmsgConnectionOptions shortTimeouts() {
  BinmsgConnectionOptions options;
  options.session.timeouts.connect = 2000ms;
  options.session.timeouts.line = 1000ms;
  options.session.timeouts.transferWarning = 500ms;
  options.session.timeouts.transferLimit = 1000ms;
  return options;
}

struct Connected {
  explicit Connected(SimServerOptions options = SimServerOptions{}, OXAPIVersion_enum level = 6)
      : server(std::move(options)), connection(shortTimeouts()) {
    connection.connect("127.0.0.1", server.port(), level);
  }
  SimServer server;
  BinmsgConnection connection;
};

TEST(BinmsgConnection, GetsAndSetsTheSimulatedNodes) {
  Connected c;
  EXPECT_TRUE(c.connection.isConnected());
  EXPECT_EQ(c.connection.connectionApiLevel(), 6);
  EXPECT_DOUBLE_EQ(c.connection.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
  EXPECT_EQ(c.connection.setDoubleData(NodePath("/dev8000/oscs/0/freq"), 2.5e6, SetValueMode::Sync), 2.5e6);
  EXPECT_DOUBLE_EQ(c.connection.getDoubleData(NodePath("/dev8000/oscs/0/freq")), 2.5e6);
  EXPECT_EQ(c.connection.getIntegerData(NodePath("/ox/about/revision")), 230241338);
  c.connection.setStringData(NodePath("/dev8000/features/serial"), "dev9", SetValueMode::Plain);
  const auto bytes = c.connection.getBinaryData(NodePath("/dev8000/features/serial"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "dev9");
  c.connection.disconnect();
  EXPECT_FALSE(c.connection.isConnected());
  EXPECT_EQ(c.connection.connectionApiLevel(), 1);
  EXPECT_THROW(c.connection.getDoubleData(NodePath("/dev8000/oscs/0/freq")), ApiConnectionException);
}

}  // namespace
}  // namespace orvex
