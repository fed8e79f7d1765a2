#pragma once
// The JSON texts of local-network discovery: the request this library sends
// and the records read from the answers of data servers.
//
// Answers come from any host on the network, so every reader is total: a
// wrong JSON type or a missing key gives the field's default, never an
// exception. Only a text that is no JSON object, or a header whose version is
// not a number, rejects a whole answer.

#include "device/common/device_interface.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// The version of the discovery protocol this library speaks.
inline constexpr std::uint32_t kDiscoveryProtocolVersion = 3;

// Bits of DiscoveryRequest::lists.
inline constexpr std::uint32_t kDiscoveryListDevices = 1;
inline constexpr std::uint32_t kDiscoveryListServers = 2;

enum class DiscoveryMessageType : std::uint32_t { none = 0, request = 1, answer = 2, identify = 3 };

// The wire text of a type; empty for none.
std::string_view discoveryMessageTypeText(DiscoveryMessageType type);

struct DiscoveryHeader {
  DiscoveryMessageType type = DiscoveryMessageType::none;
  std::uint32_t version = 0;
  // A request's id names one discovery run; an answer repeats it.
  std::string id;
  // 0 when not given.
  std::uint32_t minDiscoveryVersion = 0;
  // Where the sender of an answer wants to be reached; empty when not given.
  std::string origin;
};

struct DiscoveryRequest {
  DiscoveryHeader header;
  // kDiscoveryListDevices | kDiscoveryListServers: the lists the request
  // carries and asks for.
  std::uint32_t lists = 0;
  std::vector<std::string> devices;
  std::vector<std::string> servers;
};

// One instrument as a data server reports it.
struct DiscoveredDevice {
  std::string serial;
  std::string type;
  // Replaced by the answer's source when the answer is collected.
  std::string address;
  // Never holds 0.
  std::set<DeviceInterface> interfaces;
  // The interface of the current connection; 0 when not connected.
  DeviceInterface connected = 0;
  std::string connectedServerUid;
  bool available = false;
  // Empty when the server reports "none".
  std::string owner;
  std::string status;
  std::uint32_t statusFlags = 0;
  // Option names separated by line breaks.
  std::string options;
  std::uint32_t firmwareRev = 0;
  // -1 when the server gives none (or 0).
  std::int32_t minServRev = -1;
  std::uint32_t oxComVersion = 0;
  std::int64_t lastRefresh = 0;

  bool isConnected() const noexcept { return connected != 0; }
};

// One answering server with the devices it reports.
struct DiscoveredServer {
  std::string uid;
  std::string type;
  // Replaced by the answer's source when the answer is collected.
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::uint32_t apiVersion = 0;
  std::string serverVersion;
  std::uint32_t minClientRev = 0;
  std::vector<DiscoveredDevice> devices;
};

struct DiscoveryAnswer {
  DiscoveryHeader header;
  std::vector<DiscoveredDevice> devices;
  std::vector<DiscoveredServer> servers;
};

// A request of this library: protocol version 3, no minimum version, no
// origin.
DiscoveryRequest makeDiscoveryRequest(std::uint32_t lists, std::vector<std::string> devices,
                                      std::vector<std::string> servers, std::string id);

// The compact JSON text of a request. "version" is written as a JSON string;
// a list is written only when its bit is set, without its empty entries.
std::string writeDiscoveryRequest(const DiscoveryRequest& request);

// A request id: the host name, "-" and a fresh random version-4 UUID in its
// 36-character lower-case form.
std::string makeDiscoveryRequestId(const std::string& hostName);

// Throws OXException when "version" or "minDiscoveryVersion" holds no
// number; every other field falls back to its default.
DiscoveryHeader readDiscoveryHeader(const boost::json::object& object);
DiscoveryAnswer readDiscoveryAnswer(const boost::json::object& object);
DiscoveredDevice readDiscoveredDevice(const boost::json::object& object);
DiscoveredServer readDiscoveredServer(const boost::json::object& object);

// Servers put raw line feeds into quoted values; this turns every line feed
// between a pair of double quotes into the two characters "\n" so that the
// text parses as JSON.
std::string escapeNewlinesInQuotes(std::string_view text);

// Whether a server is a data server ("dataserver" in any letter case).
bool isDataServer(const DiscoveredServer& server);

// The names of interface flags; empty for 0.
std::string interfacesText(DeviceInterface interfaces);

}  // namespace orvex
