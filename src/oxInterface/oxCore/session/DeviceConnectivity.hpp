#pragma once
// The device look-ups behind the interface's discovery functions: a device
// address becomes a device id with one record of discovery properties, found
// through network discovery or, failing that, derived from the address.

#include "io/discovery/discovery_engine.hpp"
#include "oxInterface/oxCore/session/DeviceAddress.hpp"

#include "oxAPI.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvex {

// The properties of one device id, as the interface reads them by name.
struct DiscoveryProps {
  // Reserved; always 0.
  std::uint64_t timestamp = 0;
  std::string deviceid;
  std::string devicetype;
  // Host name or address of the data server that serves the device.
  std::string serveraddress;
  std::uint16_t serverport = 0;
  // 1 or 6.
  OXAPIVersion_enum apilevel = 0;
  std::string serverversion;
  std::uint32_t minclientrev = 0;
  // Whether the record was built from a discovery answer.
  bool discoverable = false;
  std::vector<std::string> interfaces;
  // The interface of the device's current connection; empty when none.
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusflags = 0;
  std::vector<std::string> options;
  std::uint32_t firmwarerev = 0;
  std::uint32_t minserverrev = 0;
};

// Owned by a connection handle and used by one thread at a time. Each find
// blocks its caller for one discovery run (2000 ms).
class CoreDefaultDeviceConnectivity {
 public:
  CoreDefaultDeviceConnectivity();
  // Discovery with other ports, addresses or target group (tests).
  explicit CoreDefaultDeviceConnectivity(DiscoveryEngineSettings settings);
  CoreDefaultDeviceConnectivity(const CoreDefaultDeviceConnectivity&) = delete;
  CoreDefaultDeviceConnectivity& operator=(const CoreDefaultDeviceConnectivity&) = delete;

  // Discovers all devices of the answering data servers, records each and
  // returns their serials as the servers report them, in natural order.
  // A failing discovery run is passed through.
  std::vector<std::string> findAll();
  // Resolves one device address (see parseDeviceAddress), records it and
  // returns its device id ("DEV" + number for a serial, else the host in
  // upper case). Only a plain serial asks the network; when discovery fails
  // or does not see the device the record is derived from the address.
  std::string find(const std::string& address);

  // The id's record; the id is looked up in upper case. Unknown ids throw
  // OXAPIException 0x801B "Device not found.".
  DiscoveryProps get(const std::string& id) const;
  // The record as pretty-printed JSON in which every value is a string.
  std::string getJson(const std::string& id) const;
  // One property by its exact name. A name of the other kind, or no
  // property, throws OXAPIException 0x800E.
  std::int64_t getPropInteger(const std::string& id, const std::string& name) const;
  // Lists are joined with "\n".
  std::string getPropString(const std::string& id, const std::string& name) const;

 private:
  void store(const std::string& id, const DeviceAddressInfo& info);

  std::map<std::string, DiscoveryProps> deviceTable_;
  DiscoveryEngine discovery_;
};

}  // namespace orvex
