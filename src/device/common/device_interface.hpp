#pragma once
// Physical interfaces through which a device is attached, as bits.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

using DeviceInterface = std::uint32_t;

constexpr DeviceInterface interfaceNone = 0;
constexpr DeviceInterface interfaceUsb = 1;
constexpr DeviceInterface interface1GbE = 2;
constexpr DeviceInterface interfacePcie = 8;
// What an interface text that names no known interface becomes.
constexpr DeviceInterface interfaceUnknown = 16;

// "none" for 0; otherwise the names of the set bits 1 ("USB"), 2 ("1GbE") and
// 8 ("PCIe") joined by ",", followed by "unknown" for any value of 12 or more:
// 3 gives 'USB,1GbE', 16 'unknown', 17 'USB,unknown', 4 the empty text.
std::string deviceInterfaceToString(DeviceInterface interface);

// One interface name, surrounding white space ignored, ASCII letter case
// ignored: "usb" gives interfaceUsb. The empty text gives interfaceNone; any
// text that names no interface (a list, blanks only) gives interfaceUnknown.
DeviceInterface toDeviceInterface(std::string_view text);

}  // namespace orvex
