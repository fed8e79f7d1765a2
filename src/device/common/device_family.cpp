#include "device/common/device_family.hpp"

#include <utility>

namespace orvex {

namespace {

// Family names in the order of their bits; none is a prefix of another, so
// at most one of them can start a type name.
constexpr std::array<std::pair<DeviceFamily, std::string_view>, 9> familyNames{{
    {familyKt2, "KT2"},
    {familyVrx, "VRX"},
    {familyNp, "NP"},
    {familyPxawg, "PXAWG"},
    {familyTrq, "TRQ"},
    {familyCtrx, "CTRX"},
    {familyHwmock, "HWMOCK"},
    {familyRozide, "ROZIDE"},
    {familyWnb, "WNB"},
}};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string deviceFamilyToString(DeviceFamily family) {
  if (family == familyNone) {
    return std::string();
  }
  for (const auto& [bit, name] : familyNames) {
    if (bit == family) {
      return std::string(name);
    }
  }
  return "unknown";
}

std::vector<std::string> deviceFamiliesToStrings(const std::vector<DeviceFamily>& families) {
  std::vector<std::string> names;
  names.reserve(families.size());
  for (const DeviceFamily family : families) {
    names.push_back(deviceFamilyToString(family));
  }
  return names;
}

DeviceFamily deviceFamilyFromTypeName(std::string_view typeName) {
  if (typeName.empty() || typeName == "none") {
    return familyNone;
  }
  if (typeName == "DEFAULT") {
    return familyKt2;
  }
  if (typeName == "ROZIDE" || typeName == "TRQPPC2" || typeName == "TRQPPC4") {
    return familyRozide;
  }
  for (const auto& [bit, name] : familyNames) {
    // ROZIDE is recognised by the exact names above only.
    if (bit != familyRozide && startsWith(typeName, name)) {
      return bit;
    }
  }
  return familyUnknown;
}

}  // namespace orvex
