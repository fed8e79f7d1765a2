/*
 * Converts interface bit masks to text and single interface names back to bits, both through one
 * table whose order is also the order of the printed names.
 */
#include "device/common/device_interface.hpp"

#include <boost/algorithm/string/trim.hpp>

#include <array>
#include <utility>

namespace orvex {

namespace {

constexpr std::array<std::pair<DeviceInterface, std::string_view>, 3> interfaceNames{{
    {interfaceUsb, "USB"},
    {interface1GbE, "1GbE"},
    {interfacePcie, "PCIe"},
}};

// Leaves bytes outside A to Z alone and does not depend on the locale.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string deviceInterfaceToString(DeviceInterface interface) {
  if (interface == interfaceNone) {
    return "none";
  }
  std::string text;
  const auto append = [&text](std::string_view name) {
    if (!text.empty()) {
      text += ',';
    }
    text += name;
  };
  for (const auto& [bit, name] : interfaceNames) {
    if ((interface & bit) != 0) {
      append(name);
    }
  }
  // The three known bits add up to 11, so a value from 12 up must contain another bit: 12 gives
  // 'PCIe,unknown'.
  if (interface >= 12) {
    append("unknown");
  }
  return text;
}

DeviceInterface toDeviceInterface(std::string_view text) {
  // Tested before trimming, so only a truly empty text means none; blanks trim to an empty name
  // that matches nothing below.
  if (text.empty()) {
    return interfaceNone;
  }
  const std::string name = boost::algorithm::trim_copy(std::string(text));
  if (asciiEqualsIgnoringCase(name, "none")) {
    return interfaceNone;
  }
  for (const auto& [bit, known] : interfaceNames) {
    if (asciiEqualsIgnoringCase(name, known)) {
      return bit;
    }
  }
  return interfaceUnknown;
}

}  // namespace orvex
