#include "oxInterface/oxCore/session/DeviceConnectivity.hpp"

#include "api/common/node_path.hpp"

#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <locale>
#include <set>
#include <sstream>

namespace orvex {
namespace {

using Flag = DeviceAddressInfo;

using logging::Severity;

constexpr OXResult_enum kDeviceNotFound = 0x801B;
constexpr OXResult_enum kCommandError = 0x800E;
constexpr std::chrono::milliseconds kFindTimeout{2000};

std::string upperId(const std::string& id) { return boost::algorithm::to_upper_copy(id, std::locale()); }

// The key under which a device is recorded. A serial that reads as a device
// serial gets the form find() gives it ("dev0042" -> "DEV42"), so that every
// look-up of the same device meets the same record; other ids are upper-cased.
std::string normalisedDeviceId(const std::string& serial) {
  if (boost::algorithm::istarts_with(serial, "dev")) {
    try {
      return DeviceSerial(serial).toString();
    } catch (const OXException&) {
    } catch (const boost::bad_lexical_cast&) {
    }
  }
  return upperId(serial);
}

// Preference among interfaces: PCIe, USB, 1GbE, none, anything else.
int interfaceRank(DeviceInterface code) {
  static constexpr int ranks[] = {3, 1, 2, 4, 4, 4, 4, 4, 0};
  return code < std::size(ranks) ? ranks[code] : 4;
}

std::set<int> interfaceRanks(const DiscoveredDevice& entry) {
  std::set<int> ranks{3};
  for (DeviceInterface code : entry.interfaces) {
    ranks.insert(interfaceRank(code));
  }
  return ranks;
}

int addressRank(const std::string& address) {
  if (address == "127.0.0.1") return 1;
  if (address.empty()) return 200;
  return 255;
}

// Whether `a` is the better entry to reach a device through.
bool preferDeviceEntry(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  const bool aHasServer = !a.connectedServerUid.empty();
  if (aHasServer != !b.connectedServerUid.empty()) {
    return aHasServer;
  }
  if (a.isConnected() != b.isConnected()) {
    return !a.isConnected();
  }
  if (!a.isConnected()) {
    return addressRank(a.address) < addressRank(b.address);
  }
  return *interfaceRanks(a).begin() < *interfaceRanks(b).begin();
}

std::vector<std::string> interfacesToNames(const std::vector<DeviceInterface>& codes) {
  std::vector<std::string> names;
  for (DeviceInterface code : codes) {
    names.push_back(interfacesText(code));
  }
  return names;
}

std::vector<std::string> splitOptions(const std::string& text) {
  const auto lineBreak = boost::algorithm::is_any_of("\r\n");
  const std::string trimmed = boost::algorithm::trim_copy_if(text, lineBreak);
  std::vector<std::string> options;
  boost::algorithm::split(options, trimmed, lineBreak, boost::algorithm::token_compress_on);
  return options;
}

const DiscoveredServer* serverWithUid(const std::vector<DiscoveredServer>& servers, const std::string& uid) {
  const auto it =
      std::find_if(servers.begin(), servers.end(), [&](const DiscoveredServer& s) { return s.uid == uid; });
  return it == servers.end() ? nullptr : &*it;
}

// The record of a discovered device entry, written over `base`.
DeviceAddressInfo fromDiscovery(const DiscoveredDevice& entry, const std::vector<DiscoveredServer>& servers,
                                DeviceAddressInfo base) {
  DeviceAddressInfo info = std::move(base);
  info.flags = Flag::familyKnown | Flag::hostGiven | Flag::discovered;
  info.host = entry.address;
  info.deviceType = entry.type;
  info.family = familyOfDeviceType(entry.type);
  if (info.family == familyNp) {
    // Such a device is reported once per interface it is reachable through.
    std::set<DeviceInterface> all;
    for (const DiscoveredServer& server : servers) {
      for (const DiscoveredDevice& device : server.devices) {
        if (device.serial == entry.serial) {
          all.insert(device.interfaces.begin(), device.interfaces.end());
        }
      }
    }
    std::vector<DeviceInterface> ordered(all.begin(), all.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](DeviceInterface a, DeviceInterface b) {
      return interfaceRank(a) < interfaceRank(b);
    });
    info.interfaces = interfacesToNames(ordered);
  } else {
    info.interfaces =
        interfacesToNames(std::vector<DeviceInterface>(entry.interfaces.begin(), entry.interfaces.end()));
  }
  info.connected = interfacesText(entry.connected);
  info.available = entry.available;
  info.owner = entry.owner;
  info.status = entry.status;
  info.statusFlags = entry.statusFlags;
  info.options = splitOptions(entry.options);
  for (const DiscoveredServer& server : servers) {
    if (!server.uid.empty() && server.uid == entry.connectedServerUid) {
      info.serverVersion = server.serverVersion;
      info.minClientRev = server.minClientRev;
    }
  }
  info.firmwareRev = entry.firmwareRev;
  info.minServerRev = static_cast<std::uint32_t>(entry.minServRev);
  return info;
}

std::string serverAddressOf(const DeviceAddressInfo& info) {
  if (info.has(Flag::hostGiven)) {
    return info.host;
  }
  if (info.has(Flag::familyKnown) && info.family == familyNp) {
    return "np-dev" + std::to_string(info.serial);
  }
  return "127.0.0.1";
}

std::vector<std::string> defaultInterfaces(const DeviceAddressInfo& info) {
  if (info.has(Flag::discovered)) {
    return info.interfaces;
  }
  if (!info.has(Flag::familyKnown)) {
    return {};
  }
  switch (info.family) {
    case familyKt2:
      return {"USB"};
    case familyNp:
      return {"PCIe"};
    case familyRozide:
      return {"1GbE"};
    case familyVrx:
    case familyPxawg:
    case familyTrq:
    case familyCtrx:
    case familyWnb:
      return {"USB", "1GbE"};
    default:
      return {};
  }
}

// The candidates of a device that discovery reported, best first.
std::vector<DiscoveredDevice> candidateEntries(const std::string& id,
                                               const std::vector<DiscoveredServer>& servers) {
  std::vector<DiscoveredDevice> candidates;
  bool found = false;
  auto addPerAddress = [&](const DiscoveredDevice& device, const DiscoveredServer& via) {
    for (const std::string& address : via.addresses) {
      candidates.push_back(device);
      candidates.back().address = address;
    }
  };
  for (const DiscoveredServer& server : servers) {
    if (!isDataServer(server)) {
      continue;
    }
    for (const DiscoveredDevice& device : server.devices) {
      if (!boost::algorithm::iequals(device.serial, id)) {
        continue;
      }
      const DiscoveredServer* connectedTo =
          device.connectedServerUid.empty() ? nullptr : serverWithUid(servers, device.connectedServerUid);
      if (connectedTo != nullptr) {
        // The server the device is connected to is the one to use.
        candidates.clear();
        addPerAddress(device, *connectedTo);
        found = true;
      } else if (!found) {
        addPerAddress(device, server);
      }
    }
    if (found) {
      break;
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), preferDeviceEntry);
  return candidates;
}

[[noreturn]] void failCommand(const std::string& message, const boost::source_location& where) {
  throwOXAPIExceptionAt(OXAPIException(message, kCommandError), where);
}

boost::property_tree::ptree nameArray(const std::vector<std::string>& names) {
  boost::property_tree::ptree array;
  for (const std::string& name : names) {
    if (!name.empty()) {
      array.push_back({"", boost::property_tree::ptree(name)});
    }
  }
  return array;
}

void putNames(boost::property_tree::ptree& tree, const char* key, const std::vector<std::string>& names) {
  boost::property_tree::ptree array = nameArray(names);
  if (array.empty()) {
    tree.put(key, "");
  } else {
    tree.add_child(key, array);
  }
}

}  // namespace

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity()
    : CoreDefaultDeviceConnectivity(DiscoveryEngineSettings{}) {}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity(DiscoveryEngineSettings settings)
    : discovery_(std::move(settings)) {}

std::vector<std::string> CoreDefaultDeviceConnectivity::findAll() {
  discovery_.discoverAll();
  const std::vector<DiscoveredServer> servers = discovery_.servers();

  std::vector<DiscoveredDevice> unique;
  auto collected = [&](const std::string& serial) {
    return std::find_if(unique.begin(), unique.end(),
                        [&](const DiscoveredDevice& d) { return d.serial == serial; });
  };
  for (const DiscoveredServer& server : servers) {
    if (!isDataServer(server)) {
      continue;
    }
    for (const DiscoveredDevice& device : server.devices) {
      auto it = collected(device.serial);
      if (it == unique.end()) {
        unique.push_back(device);
        it = std::prev(unique.end());
      }
      if (device.connectedServerUid.empty()) {
        continue;
      }
      const DiscoveredServer* connectedTo = serverWithUid(servers, device.connectedServerUid);
      if (connectedTo != nullptr && !connectedTo->addresses.empty()) {
        it->address = connectedTo->addresses.front();
      }
    }
  }

  std::vector<std::string> ids;
  for (const DiscoveredDevice& device : unique) {
    store(normalisedDeviceId(device.serial), fromDiscovery(device, servers, DeviceAddressInfo{}));
    ids.push_back(device.serial);
  }
  std::stable_sort(ids.begin(), ids.end(),
                   [](const std::string& a, const std::string& b) { return naturalCompare(a, b) < 0; });
  return ids;
}

std::string CoreDefaultDeviceConnectivity::find(const std::string& address) {
  DeviceAddressInfo info = parseDeviceAddress(address);
  std::string id;
  if (info.has(Flag::serialGiven)) {
    id = "DEV" + std::to_string(info.serial);
  } else if (info.has(Flag::hostGiven)) {
    id = upperId(info.host);
  } else {
    throwOXAPIExceptionAt(
        OXAPIException("Device id couldn't be determined (neither serial nor hostname detected).",
                       kDeviceNotFound),
        BOOST_CURRENT_LOCATION);
  }

  if (!info.has(Flag::hostGiven)) {
    try {
      discovery_.discoverDevice(id, kFindTimeout);
      const std::vector<DiscoveredServer> servers = discovery_.servers();
      const std::vector<DiscoveredDevice> candidates = candidateEntries(id, servers);
      if (!candidates.empty()) {
        info = fromDiscovery(candidates.front(), servers, info);
      }
    } catch (const std::exception& e) {
      OX_LOG(Severity::warning) << "Discovery failed. Will fall back to access device by name resolution. "
                                << e.what();
    }
  }

  store(id, info);
  return id;
}

void CoreDefaultDeviceConnectivity::store(const std::string& id, const DeviceAddressInfo& info) {
  const bool kt2 = info.has(Flag::familyKnown) && info.family == familyKt2;
  DiscoveryProps props;
  props.deviceid = id;
  props.serveraddress = serverAddressOf(info);
  props.serverport = info.has(Flag::portForced) ? info.port : (kt2 ? 8005 : 8004);
  props.apilevel = kt2 ? OX_API_LEVEL_1 : OX_API_LEVEL_6;
  props.interfaces = defaultInterfaces(info);
  if (info.has(Flag::discovered)) {
    props.serverversion = info.serverVersion;
    props.minclientrev = info.minClientRev;
    props.devicetype = info.deviceType;
    props.connected = info.connected;
    props.available = info.available;
    props.owner = info.owner;
    props.status = info.status;
    props.statusflags = info.statusFlags;
    props.options = info.options;
    props.firmwarerev = info.firmwareRev;
    props.minserverrev = info.minServerRev;
    props.discoverable = true;
  }
  deviceTable_[id] = std::move(props);
}

DiscoveryProps CoreDefaultDeviceConnectivity::get(const std::string& id) const {
  // The key that find() and findAll() record under, so that an id listed by
  // findAll() ("DEV0042") finds its record.
  const auto it = deviceTable_.find(normalisedDeviceId(id));
  if (it == deviceTable_.end()) {
    throwOXAPIExceptionAt(OXAPIException("Device not found.", kDeviceNotFound), BOOST_CURRENT_LOCATION);
  }
  return it->second;
}

std::string CoreDefaultDeviceConnectivity::getJson(const std::string& id) const {
  const DiscoveryProps props = get(id);
  boost::property_tree::ptree tree;
  tree.put("timestamp", props.timestamp);
  tree.put("deviceid", props.deviceid);
  tree.put("devicetype", props.devicetype);
  tree.put("serveraddress", props.serveraddress);
  tree.put("serverport", props.serverport);
  tree.put("apilevel", props.apilevel);
  tree.put("serverversion", props.serverversion);
  tree.put("minclientrev", props.minclientrev);
  tree.put("discoverable", props.discoverable ? "true" : "false");
  putNames(tree, "interfaces", props.interfaces);
  tree.put("connected", props.connected);
  tree.put("available", props.available ? "true" : "false");
  tree.put("owner", props.owner);
  tree.put("status", props.status);
  tree.put("statusflags", props.statusflags);
  putNames(tree, "options", props.options);
  tree.put("firmwarerev", props.firmwarerev);
  tree.put("minserverrev", props.minserverrev);
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, true);
  return text.str();
}

std::int64_t CoreDefaultDeviceConnectivity::getPropInteger(const std::string& id,
                                                           const std::string& name) const {
  const DiscoveryProps props = get(id);
  const std::pair<const char*, std::uint64_t> properties[] = {
      {"timestamp", props.timestamp},
      {"serverport", props.serverport},
      {"apilevel", static_cast<std::uint32_t>(props.apilevel)},
      {"discoverable", props.discoverable ? 1u : 0u},
      {"available", props.available ? 1u : 0u},
      {"statusflags", props.statusflags},
      {"minclientrev", props.minclientrev},
      {"firmwarerev", props.firmwarerev},
      {"minserverrev", props.minserverrev},
  };
  for (const auto& [key, value] : properties) {
    if (name == key) {
      return static_cast<std::int64_t>(value);
    }
  }
  failCommand("Property '" + name + "' of type Integer not found.", BOOST_CURRENT_LOCATION);
}

std::string CoreDefaultDeviceConnectivity::getPropString(const std::string& id,
                                                         const std::string& name) const {
  const DiscoveryProps props = get(id);
  const std::pair<const char*, std::string> properties[] = {
      {"deviceid", props.deviceid},
      {"devicetype", props.devicetype},
      {"serveraddress", props.serveraddress},
      {"interfaces", boost::algorithm::join(props.interfaces, "\n")},
      {"connected", props.connected},
      {"owner", props.owner},
      {"status", props.status},
      {"options", boost::algorithm::join(props.options, "\n")},
      {"serverversion", props.serverversion},
  };
  for (const auto& [key, value] : properties) {
    if (name == key) {
      return value;
    }
  }
  failCommand("Property '" + name + "' of type String not found.", BOOST_CURRENT_LOCATION);
}

}  // namespace orvex
