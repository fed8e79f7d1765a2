#pragma once
// What an instrument is: its model (type code), family and installed options,
// built from the two texts a data server reports for a device, its type name
// (for example "TRQQA4") and its options.

#include "device/common/device_family.hpp"
#include "device/common/device_option.hpp"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

using DeviceTypeCode = std::uint32_t;

constexpr DeviceTypeCode deviceTypeNone = 0;
constexpr DeviceTypeCode deviceTypeKt2 = 1;
constexpr DeviceTypeCode deviceTypeKt2Li = 2;
constexpr DeviceTypeCode deviceTypeKt2Is = 3;
constexpr DeviceTypeCode deviceTypeVrx = 4;
constexpr DeviceTypeCode deviceTypeVrxLi = 5;
constexpr DeviceTypeCode deviceTypeVrxAwg = 6;
constexpr DeviceTypeCode deviceTypeVrxQa = 7;
constexpr DeviceTypeCode deviceTypeVrxIa = 8;
constexpr DeviceTypeCode deviceTypeNp = 9;
constexpr DeviceTypeCode deviceTypeNpLi = 10;
constexpr DeviceTypeCode deviceTypeNpIa = 11;
constexpr DeviceTypeCode deviceTypePxawg = 12;
constexpr DeviceTypeCode deviceTypePxawg4 = 13;
constexpr DeviceTypeCode deviceTypePxawg8 = 14;
constexpr DeviceTypeCode deviceTypeTrq = 15;
constexpr DeviceTypeCode deviceTypeTrqQa2 = 16;
constexpr DeviceTypeCode deviceTypeTrqQa4 = 17;
constexpr DeviceTypeCode deviceTypeTrqSg4 = 18;
constexpr DeviceTypeCode deviceTypeTrqSg8 = 19;
constexpr DeviceTypeCode deviceTypeTrqQc = 20;
constexpr DeviceTypeCode deviceTypeTrqLi = 21;
constexpr DeviceTypeCode deviceTypeCtrx = 22;
constexpr DeviceTypeCode deviceTypeRozide = 23;
constexpr DeviceTypeCode deviceTypeTrqPpc2 = 24;
constexpr DeviceTypeCode deviceTypeTrqPpc4 = 25;
constexpr DeviceTypeCode deviceTypeWnb = 26;
constexpr DeviceTypeCode deviceTypeWnbLi = 27;
constexpr DeviceTypeCode deviceTypeHwmock = 28;
// A type name that the table does not know (a model newer than the library).
constexpr DeviceTypeCode deviceTypeUnknown = 29;

// The code of a type name, matched exactly (case-sensitive): "" and "none"
// give deviceTypeNone, every text outside the table deviceTypeUnknown.
DeviceTypeCode deviceTypeCodeFromName(std::string_view name);
// The table's name of a code: "" for deviceTypeNone, "unknown" for
// deviceTypeUnknown and for every larger code.
std::string deviceTypeCodeToName(DeviceTypeCode code);

namespace detail {

// The state of a DeviceType, cloned when the type is copied.
class DeviceTypeImpl {
 public:
  DeviceTypeImpl() = default;
  DeviceTypeImpl(DeviceTypeCode typeCode, DeviceFamily family, DeviceOptions options)
      : typeCode_(typeCode), family_(family), options_(std::move(options)) {}
  virtual std::unique_ptr<DeviceTypeImpl> clone() const;
  virtual ~DeviceTypeImpl() = default;

  DeviceTypeCode typeCode() const noexcept { return typeCode_; }
  DeviceFamily family() const noexcept { return family_; }
  const DeviceOptions& options() const noexcept { return options_; }

 protected:
  DeviceTypeImpl(const DeviceTypeImpl&) = default;
  DeviceTypeImpl& operator=(const DeviceTypeImpl&) = delete;

 private:
  DeviceTypeCode typeCode_ = deviceTypeNone;
  DeviceFamily family_ = familyNone;
  DeviceOptions options_{familyNone};
};

// The implementation built from a type name and option names.
class GenericDeviceType : public DeviceTypeImpl {
 public:
  GenericDeviceType(std::string_view typeName, const std::vector<std::string>& optionNames);
};

}  // namespace detail

// A device type as a value. Unrecognised type names and options are
// represented, never refused: a name outside the table gives
// deviceTypeUnknown with the family its prefix names, and unknown option
// names are left out.
class DeviceType {
 public:
  // No type: code 0, family 0, no options.
  DeviceType();
  // From the type name and the options text (one option name per line) as
  // read from the device's "features/devtype" and "features/options" nodes.
  DeviceType(std::string_view typeName, std::string_view optionsText);
  // From the type name and a list of option names. For the type names ""
  // and "none" the option names are ignored.
  DeviceType(std::string_view typeName, const std::vector<std::string>& optionNames);

  DeviceType(const DeviceType& other);
  DeviceType(DeviceType&& other) noexcept = default;
  DeviceType& operator=(const DeviceType& other);
  DeviceType& operator=(DeviceType&& other) noexcept = default;
  ~DeviceType();

  DeviceTypeCode typeCode() const noexcept { return impl().typeCode(); }
  DeviceFamily family() const noexcept { return impl().family(); }
  const DeviceOptions& options() const noexcept { return impl().options(); }
  bool hasOption(DeviceOption option) const { return options().contains(option); }
  // Whether the family is one of the bits of `familyMask`. A device without
  // a type belongs only to the empty mask.
  bool isOfFamily(std::uint32_t familyMask) const noexcept;
  bool isTrqLi() const noexcept { return typeCode() == deviceTypeTrqLi; }
  // The type's table name; the empty text for no type.
  std::string toString() const { return deviceTypeCodeToName(typeCode()); }

  // Devices of one model are the same type whatever their options.
  friend bool operator==(const DeviceType& a, const DeviceType& b) noexcept {
    return a.typeCode() == b.typeCode();
  }
  friend bool operator!=(const DeviceType& a, const DeviceType& b) noexcept { return !(a == b); }

 private:
  // A moved-from type reads as no type.
  const detail::DeviceTypeImpl& impl() const noexcept;

  std::unique_ptr<detail::DeviceTypeImpl> impl_;
};

// Writes DeviceType::toString().
std::ostream& operator<<(std::ostream& os, const DeviceType& type);

}  // namespace orvex
