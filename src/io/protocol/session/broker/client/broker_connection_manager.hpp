#pragma once
// Which kernel connections serve a node path, a list of paths, a device or
// everything, for a broker. Answers from the routes the index holds; on a
// miss for a device it asks the orchestrator once, opens or reuses that
// kernel's connection and routes the device there. The "ox" tree goes to the
// orchestrator's own kernel from the start.
//
// Failures travel inside the results. Runs on the loop of the broker's
// connection and must outlive every promise it has returned.

#include "api/common/node_path.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/session/broker/client/broker_router.hpp"
#include "io/protocol/session/client-async/fair_queue.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "utils/kj/hopefully.hpp"

#include <kj/async-io.h>
#include <kj/timer.h>

#include <memory>
#include <vector>

namespace orvex::broker {

using ConnectionRefs = std::vector<ConnectionRef>;

class BrokerConnectionManager {
 public:
  virtual ~BrokerConnectionManager() = default;

  // In kernel uid order; empty when no kernel serves the path.
  virtual kj_asio::Hopefully<ConnectionRefs> getServersForPath(const NodePath& path) = 0;
  // Each kernel once, in uid order; the first failing path's error.
  virtual kj_asio::Hopefully<ConnectionRefs> getServersForPaths(const NodePaths& paths) = 0;
  virtual kj_asio::Hopefully<ConnectionRef> getServerFor(const DeviceSerial& serial,
                                                         DeviceInterface interface) = 0;
  // A view of the connections now open, to be walked at once.
  virtual ConnectionRange getAllServers() = 0;
  // How many kernel connections have ended while held: their subscriptions
  // went with them.
  virtual uint64_t endedConnections() const noexcept { return 0; }

  // Routes "ox" to the orchestrator's own kernel and then yields the
  // manager; a failure on the way yields the failure and no manager.
  static kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> launch(
      orvex_capnp::Orchestrator::Client orchestrator, std::unique_ptr<AsyncClientConnectionFactory> factory,
      OXAPIVersion_enum level);
};

// Over the RPC link to an orchestrator: its bootstrap is the orchestrator,
// and kernel connections deliver their streamed values into `sink`. The
// client, network, timer and sink must outlive the manager.
kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> makeBrokerConnectionManager(
    kj_asio::RpcClient& client, kj::Network& network, kj::Timer& timer, FairQueue& sink,
    OXAPIVersion_enum level);

}  // namespace orvex::broker
