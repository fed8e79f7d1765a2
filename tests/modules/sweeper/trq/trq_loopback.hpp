#pragma once
// A session on the simulated server with one lock-in of each family that the
// TRQ sweep serves (dev1234 a TRQLI, dev2345 a WNBLI), and the parts of the
// sweep's shared state the tests build their objects on. The server puts
// reads ("get <path>") and writes into one record, in order.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_trq_lockin.hpp"
#include "simserver/sim_trq_sweep.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace orvex::testing {

using namespace detail;

inline simserver::SimServerOptions trqServerOptions() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree{};
  options.tree.setInteger("/ox/about/revision", 230241338);
  simserver::SimTrqLockIn trq;
  trq.demodulators = 16;
  simserver::addTrqLockIn(options.tree, "dev1234", trq);
  simserver::SimTrqLockIn wnb;
  wnb.typeName = "WNBLI";
  simserver::addTrqLockIn(options.tree, "dev2345", wnb);
  // The device clock's "now" of the sweep's sync read.
  options.tree.setInteger("/dev1234/raw/stats/sync", 0);
  simserver::SimTrqSweepDevice clock;
  clock.device = "dev1234";
  options.trqSweepDevices.push_back(clock);
  options.recordReads = true;
  return options;
}

struct TrqLoopback {
  TrqLoopback() : server(trqServerOptions()) {
    session = std::make_unique<ClientSession>(
        "127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session->connect();
    server.clearWriteRecord();
    constParameters.device = "dev1234";
    constParameters.deviceType = DeviceType("TRQLI", std::vector<std::string>{});
  }

  // The record since the last call, and empty afterwards.
  std::vector<std::string> takeRecord() {
    std::vector<std::string> record = server.writeRecord();
    server.clearWriteRecord();
    return record;
  }
  // Only the writes of takeRecord().
  std::vector<std::string> takeWrites() {
    std::vector<std::string> record = takeRecord();
    record.erase(std::remove_if(record.begin(), record.end(),
                                [](const std::string& entry) { return entry.rfind("get ", 0) == 0; }),
                 record.end());
    return record;
  }

  simserver::SimServer server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;
  ConstTrqSweeperParameters constParameters;
  TrqSweeperParameters parameters;
};

}  // namespace orvex::testing
