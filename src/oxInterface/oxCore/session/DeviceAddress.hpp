#pragma once
// The device address a client names an instrument by, and its parser.
//
// Three forms are accepted, tried in this order:
//   an IPv4 address with a port:  10.0.0.5:8004
//   a device serial:              [family-]devNNN[.domain][:port]  (any case)
//   a host name:                  name[:port]

#include "device/common/device_family.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// What an address says about a device; a new record is all zero. The parser
// fills flags, family, serial, host and port; the rest comes from discovery.
struct DeviceAddressInfo {
  // Bits of `flags`.
  // `family` holds the device's family.
  static constexpr std::uint64_t familyKnown = 1;
  // The address named a serial; `serial` holds its number.
  static constexpr std::uint64_t serialGiven = 2;
  // `host` names the data server through which the device is reached.
  static constexpr std::uint64_t hostGiven = 4;
  // The address carried a port, which replaces the default port.
  static constexpr std::uint64_t portForced = 8;
  // The fields after `port` come from a discovery answer.
  static constexpr std::uint64_t discovered = 16;

  std::uint64_t flags = 0;
  DeviceFamily family = familyNone;
  std::string deviceType;
  std::uint32_t serial = 0;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> interfaces;
  // The interface of the device's current connection; empty when none.
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusFlags = 0;
  std::vector<std::string> options;
  std::string serverVersion;
  std::uint32_t minClientRev = 0;
  std::uint32_t firmwareRev = 0;
  std::uint32_t minServerRev = 0;

  bool has(std::uint64_t flag) const noexcept { return (flags & flag) != 0; }
};

// Parses a device address. A text that fits no form, or breaks a rule of its
// form, throws OXAPIException with code 0x801B ("Device not found"); a port
// above 65535 or a serial above 4294967295 throws boost::bad_lexical_cast.
// Thread-safe.
DeviceAddressInfo parseDeviceAddress(const std::string& address);

}  // namespace orvex
