#include "io/discovery/discovery_engine.hpp"

#include "io/discovery/multicast_discovery_interface.hpp"
#include "logging/logging.hpp"

#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <memory>
#include <thread>

namespace orvex {
namespace {

using logging::Severity;
using Clock = std::chrono::steady_clock;
using SocketList = std::vector<std::shared_ptr<MulticastDiscoveryInterface>>;

constexpr std::chrono::milliseconds kIdleSleep{100};

// Runs whatever is ready; sleeps a little when nothing was. The loop is
// polled, never blocked on, so the caller's thread stays in control.
void pollOnce(boost::asio::io_context& eventLoop, Clock::duration maxSleep) {
  eventLoop.restart();
  if (eventLoop.poll() == 0) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kIdleSleep, maxSleep));
  }
}

bool referencedByRunOnly(const SocketList& sockets) {
  return std::all_of(sockets.begin(), sockets.end(),
                     [](const auto& socket) { return socket.use_count() == 1; });
}

}  // namespace

const std::vector<std::uint16_t>& discoveryPorts() {
  // Never destroyed: the library's threads may still read it as the process
  // exits.
  static const auto* ports = new const std::vector<std::uint16_t>{8019, 8017, 8018};
  return *ports;
}

boost::asio::ip::address_v4 discoveryGroupAddress() { return boost::asio::ip::address_v4({239, 253, 1, 1}); }

DiscoveryEngine::DiscoveryEngine(std::uint32_t addressKindMask, std::vector<std::uint16_t> ports,
                                 std::uint64_t multicastHops)
    : DiscoveryEngine([&] {
        DiscoveryEngineSettings settings;
        settings.addressKindMask = addressKindMask;
        settings.ports = std::move(ports);
        settings.multicastHops = multicastHops;
        return settings;
      }()) {}

DiscoveryEngine::DiscoveryEngine(DiscoveryEngineSettings settings)
    : settings_(std::move(settings)), hostName_(boost::asio::ip::host_name()) {}

void DiscoveryEngine::discoverAll() { discover(kDiscoveryListServers, kDefaultTimeout); }

void DiscoveryEngine::discoverDevice(const std::string& serial, std::chrono::milliseconds timeout) {
  discover(kDiscoveryListServers, {serial}, {}, timeout);
}

void DiscoveryEngine::discover(std::uint32_t lists, std::chrono::milliseconds timeout) {
  discover(lists, {}, {}, timeout);
}

void DiscoveryEngine::discover(std::uint32_t lists, std::vector<std::string> devices,
                               std::vector<std::string> servers, std::chrono::milliseconds timeout) {
  const std::vector<LocalAddress> addresses = settings_.localAddressSource
                                                  ? settings_.localAddressSource(settings_.addressKindMask)
                                                  : std::vector<LocalAddress>{};
  if (addresses.empty()) {
    OX_LOG(Severity::debug) << "No local adresses to discover on";
    // Nothing can answer a run that sent nothing; keeping the previous run's
    // servers would report devices that may be long gone.
    devices_.clear();
    servers_.clear();
    return;
  }

  const DiscoveryRequest request =
      makeDiscoveryRequest(lists, std::move(devices), std::move(servers), makeDiscoveryRequestId(hostName_));

  SocketList sockets;
  for (const LocalAddress& address : addresses) {
    boost::system::error_code error;
    const auto local = boost::asio::ip::make_address_v4(address.text, error);
    if (error) {
      OX_LOG(Severity::debug) << "Discovery interface " << address.text << " not connected";
      continue;
    }
    for (std::uint16_t port : settings_.ports) {
      auto socket = MulticastDiscoveryInterface::create(eventLoop_, local, settings_.multicastHops, request,
                                                        settings_.groupAddress);
      socket->open();
      if (!socket->isOpen()) {
        OX_LOG(Severity::debug) << "Discovery interface " << address.text << " not connected";
        continue;
      }
      socket->send(port);
      sockets.push_back(std::move(socket));
    }
  }

  const Clock::time_point deadline = Clock::now() + timeout;
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    pollOnce(eventLoop_, deadline - now);
  }

  for (const auto& socket : sockets) {
    socket->close();
  }
  while (!referencedByRunOnly(sockets)) {
    pollOnce(eventLoop_, kIdleSleep);
  }

  DiscoveryCollection run;
  for (const auto& socket : sockets) {
    socket->collect();
    mergeDiscoveryCollection(run, socket->takeCollection(), socket->isLoopback());
  }
  devices_ = std::move(run.devices);
  servers_ = std::move(run.servers);
}

}  // namespace orvex
