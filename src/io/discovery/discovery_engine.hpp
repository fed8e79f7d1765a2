#pragma once
// Local-network discovery of data servers and their instruments. A run sends
// the discovery request from every local IPv4 address to every discovery
// port, listens for a fixed time on the caller's thread and keeps what the
// servers answered. No thread is started.

#include "io/discovery/discovery_messages.hpp"
#include "io/discovery/local_addresses.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

// The discovery ports, in the order requests are sent: 8019, 8017, 8018.
const std::vector<std::uint16_t>& discoveryPorts();

// The group that requests from non-loopback addresses go to: 239.253.1.1.
boost::asio::ip::address_v4 discoveryGroupAddress();

using LocalAddressSource = std::function<std::vector<LocalAddress>(std::uint32_t kindMask)>;

struct DiscoveryEngineSettings {
  // kLocalAddressLoopback | kLocalAddressOther selects the local addresses
  // to send from; other bits select nothing.
  std::uint32_t addressKindMask = 15;
  std::vector<std::uint16_t> ports = discoveryPorts();
  // Set on the sockets only when above 1; 1 keeps the system default.
  std::uint64_t multicastHops = 1;
  boost::asio::ip::address_v4 groupAddress = discoveryGroupAddress();
  // Where the local addresses come from; the machine's interfaces by default.
  LocalAddressSource localAddressSource = localAddresses;
};

// One run at a time; a run and the reading of its results must not overlap
// with another on the same engine.
class DiscoveryEngine {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{2000};

  // Reads the host name; a failure to do so is raised as system_error.
  DiscoveryEngine(std::uint32_t addressKindMask, std::vector<std::uint16_t> ports,
                  std::uint64_t multicastHops);
  explicit DiscoveryEngine(DiscoveryEngineSettings settings);
  DiscoveryEngine(const DiscoveryEngine&) = delete;
  DiscoveryEngine& operator=(const DiscoveryEngine&) = delete;

  // Asks for all servers for kDefaultTimeout.
  void discoverAll();
  // Asks for servers for `timeout`. The serial only rides along: a server
  // request does not carry it, so the same servers answer as for all.
  void discoverDevice(const std::string& serial, std::chrono::milliseconds timeout);
  // One run, lasting the whole time-out. Replaces both result lists, with
  // empty ones when the machine has no usable local address.
  void discover(std::uint32_t lists, std::vector<std::string> devices, std::vector<std::string> servers,
                std::chrono::milliseconds timeout);
  void discover(std::uint32_t lists, std::chrono::milliseconds timeout);

  // The results of the last run. The device list is filled only by runs that
  // ask for devices.
  const std::vector<DiscoveredServer>& servers() const { return servers_; }
  const std::vector<DiscoveredDevice>& devices() const { return devices_; }

 private:
  boost::asio::io_context eventLoop_;
  DiscoveryEngineSettings settings_;
  std::vector<DiscoveredDevice> devices_;
  std::vector<DiscoveredServer> servers_;
  std::string hostName_;
};

}  // namespace orvex
