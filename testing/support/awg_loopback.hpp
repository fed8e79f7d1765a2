/*
 * Gives each AWG test its own simulated server and a client session connected to it over loopback.
 * The server starts with an almost empty tree; tests put instruments into it through add, then
 * read descriptors through the session and compare them with expectDescriptor.
 */
#pragma once
// A client session on loopback to a simulated data server that serves AWG
// instruments, for the tests of the AWG descriptors and device objects, and a
// field-by-field check of a descriptor.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/seqc/awg_device_descriptor.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_server.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvex::testing {

struct AwgLoopback : ::testing::Test {
  // The order of these members matters: the server is built from the options, and the session
  // needs the server's port and the factory. Destruction runs backwards, so the session goes
  // before the server it talks to.
  simserver::SimServerOptions options = [] {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree();
    o.tree.setInteger("/ox/about/revision", 230241338);
    return o;
  }();
  simserver::SimServer server{options};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6, recordingServices()};

  void SetUp() override { session.connect(); }

  // Works on the server's own tree, not on options, which was only the starting point. In a test
  // body the session is already connected by then.
  void add(const std::string& device, const std::string& typeName) {
    addAwgInstrument(server.tree(), device, simserver::awgInstrumentPreset(typeName));
  }
  void add(const std::string& device, const simserver::SimAwgInstrument& instrument) {
    addAwgInstrument(server.tree(), device, instrument);
  }
};

// Takes the actual descriptor first and the expected one second. EXPECT rather than ASSERT lets
// one run report every differing field; a field added to the descriptor needs its line here.
inline void expectDescriptor(const AwgDeviceDescriptor& d, const AwgDeviceDescriptor& e) {
  EXPECT_EQ(d.awgDeviceType, e.awgDeviceType);
  EXPECT_EQ(d.elfDataPath, e.elfDataPath);
  EXPECT_EQ(d.elfProgressPath, e.elfProgressPath);
  EXPECT_EQ(d.enablePath, e.enablePath);
  EXPECT_EQ(d.maxElfSize, e.maxElfSize);
  EXPECT_EQ(d.baseAddress, e.baseAddress);
  EXPECT_EQ(d.sampleFormat, e.sampleFormat);
  EXPECT_EQ(d.singleSlot, e.singleSlot);
  EXPECT_EQ(d.revisionPath, e.revisionPath);
}

}  // namespace orvex::testing
