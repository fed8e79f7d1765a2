#pragma once
// A client session on loopback to a simulated data server that serves AWG
// instruments, for the tests of the AWG device objects.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_server.hpp"
#include "support/scripted_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvex::testing {

struct AwgLoopback : ::testing::Test {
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

  void add(const std::string& device, const std::string& typeName) {
    addAwgInstrument(server.tree(), device, simserver::awgInstrumentPreset(typeName));
  }
  void add(const std::string& device, const simserver::SimAwgInstrument& instrument) {
    addAwgInstrument(server.tree(), device, instrument);
  }
};

// What a call threw: its message and whether it was an OXAPIException;
// an empty message when it threw nothing.
struct Thrown {
  std::string message;
  bool api = false;
  OXResult_enum code = 0;
};

inline Thrown thrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const OXException& e) {
    return {e.what(), dynamic_cast<const OXAPIException*>(&e) != nullptr, e.getErrorCode()};
  }
  return {};
}

}  // namespace orvex::testing
