#include "device/types/device_type.hpp"

#include <array>
#include <unordered_map>

namespace orvex {

namespace {

// Indexed by code.
constexpr std::array<std::string_view, deviceTypeUnknown + 1> typeNames{
    "",      "KT2",   "KT2LI", "KT2IS",  "VRX",     "VRXLI",   "VRXAWG", "VRXQA",  "VRXIA",  "NP",
    "NPLI",  "NPIA",  "PXAWG", "PXAWG4", "PXAWG8",  "TRQ",     "TRQQA2", "TRQQA4", "TRQSG4", "TRQSG8",
    "TRQQC", "TRQLI", "CTRX",  "ROZIDE", "TRQPPC2", "TRQPPC4", "WNB",    "WNBLI",  "HWMOCK", "unknown"};

// Never destroyed: a compile may read it on another thread while the
// process exits.
const std::unordered_map<std::string_view, DeviceTypeCode>& typeCodesByName() {
  static const auto* table = new const std::unordered_map<std::string_view, DeviceTypeCode>([] {
    std::unordered_map<std::string_view, DeviceTypeCode> byName;
    for (DeviceTypeCode code = deviceTypeKt2; code <= deviceTypeUnknown; ++code) {
      byName.emplace(typeNames[code], code);
    }
    byName.emplace("none", deviceTypeNone);
    return byName;
  }());
  return *table;
}

}  // namespace

DeviceTypeCode deviceTypeCodeFromName(std::string_view name) {
  if (name.empty()) {
    return deviceTypeNone;
  }
  const auto& table = typeCodesByName();
  const auto found = table.find(name);
  return found == table.end() ? deviceTypeUnknown : found->second;
}

std::string deviceTypeCodeToName(DeviceTypeCode code) {
  return std::string(code < typeNames.size() ? typeNames[code] : typeNames[deviceTypeUnknown]);
}

namespace detail {

std::unique_ptr<DeviceTypeImpl> DeviceTypeImpl::clone() const {
  return std::unique_ptr<DeviceTypeImpl>(new DeviceTypeImpl(*this));
}

namespace {

DeviceTypeImpl makeTypeState(std::string_view typeName, const std::vector<std::string>& optionNames) {
  const DeviceTypeCode code = deviceTypeCodeFromName(typeName);
  const DeviceFamily family = deviceFamilyFromTypeName(typeName);
  if (code == deviceTypeNone) {
    return DeviceTypeImpl(code, family, DeviceOptions(family));
  }
  return DeviceTypeImpl(code, family, DeviceOptions(optionNames, family));
}

}  // namespace

GenericDeviceType::GenericDeviceType(std::string_view typeName, const std::vector<std::string>& optionNames)
    : DeviceTypeImpl(makeTypeState(typeName, optionNames)) {}

}  // namespace detail

DeviceType::DeviceType() : impl_(std::make_unique<detail::DeviceTypeImpl>()) {}

DeviceType::DeviceType(std::string_view typeName, std::string_view optionsText)
    : DeviceType(typeName, splitOptionLines(optionsText)) {}

DeviceType::DeviceType(std::string_view typeName, const std::vector<std::string>& optionNames)
    : impl_(std::make_unique<detail::GenericDeviceType>(typeName, optionNames)) {}

DeviceType::DeviceType(const DeviceType& other) : impl_(other.impl().clone()) {}

DeviceType& DeviceType::operator=(const DeviceType& other) {
  if (this != &other) {
    impl_ = other.impl().clone();
  }
  return *this;
}

DeviceType::~DeviceType() = default;

const detail::DeviceTypeImpl& DeviceType::impl() const noexcept {
  // Never destroyed, as the tables above.
  static const detail::DeviceTypeImpl* noType = new const detail::DeviceTypeImpl;
  return impl_ ? *impl_ : *noType;
}

bool DeviceType::isOfFamily(std::uint32_t familyMask) const noexcept {
  if (typeCode() == deviceTypeNone) {
    return familyMask == 0;
  }
  return (family() & familyMask) != 0;
}

std::ostream& operator<<(std::ostream& os, const DeviceType& type) { return os << type.toString(); }

}  // namespace orvex
