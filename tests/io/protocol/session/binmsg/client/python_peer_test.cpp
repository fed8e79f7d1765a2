// The client against a second, independent peer written in Python, so that
// a byte-order or layout mistake shared by the client and the simulated
// server cannot pass unnoticed.
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include "support/peer_process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

std::string pythonPeerScript() { return std::string(OX_TEST_SOURCE_DIR) + "/testing/simserver/pypeer.py"; }

TEST(PythonPeer, AgreesOnTheHelloAndTheValueLayouts) {
  testing::PeerProcess peer({"python3", pythonPeerScript()});
  const uint16_t port = peer.readPort();
  ASSERT_NE(port, 0) << "python3 peer did not start";
  BinmsgConnection connection;
  connection.connect("127.0.0.1", port, 6);
  EXPECT_DOUBLE_EQ(connection.getDoubleData(NodePath("/dev1/x")), 1.25);
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev1/n")), -7);
  EXPECT_EQ(connection.setDoubleData(NodePath("/dev1/x"), -3.5e-9, SetValueMode::Sync), -3.5e-9);
  EXPECT_EQ(connection.setIntegerData(NodePath("/dev1/n"), 1LL << 40, SetValueMode::Sync), 1LL << 40);
  EXPECT_DOUBLE_EQ(connection.getDoubleData(NodePath("/dev1/x")), -3.5e-9);
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev1/none")), ApiNotFoundException);
  EXPECT_THROW(connection.listNodes(NodePaths("/dev1"), 0), ApiServerException);
  connection.disconnect();
}

}  // namespace
}  // namespace orvex
