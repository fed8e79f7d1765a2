#include "device/common/device_family.hpp"
#include "device/common/device_interface.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

TEST(DeviceFamily, FromTypeName) {
  const std::map<std::string, DeviceFamily> cases = {
      {"", familyNone},           {"none", familyNone},       {"DEFAULT", familyKt2},
      {"ROZIDE", familyRozide},   {"TRQPPC2", familyRozide},  {"TRQPPC4", familyRozide},
      {"TRQ", familyTrq},         {"TRQQA2", familyTrq},      {"TRQLI", familyTrq},
      {"TRQNEW9", familyTrq},     {"TRQPPC8", familyTrq},     {"KT2LI", familyKt2},
      {"NPIA", familyNp},         {"WNBLI", familyWnb},       {"HWMOCK", familyHwmock},
      {"PXAWG8", familyPxawg},    {"CTRX", familyCtrx},       {"VRXQA", familyVrx},
      {"trqli", familyUnknown},   {"unknown", familyUnknown}, {"XKT2", familyUnknown},
      {"ROZIDE2", familyUnknown}, {"None", familyUnknown},    {"default", familyUnknown},
      {"N", familyUnknown},
  };
  for (const auto& [name, family] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(deviceFamilyFromTypeName(name), family);
    EXPECT_EQ(familyOfDeviceType(name), family);
  }
}

TEST(DeviceFamily, Names) {
  const std::map<DeviceFamily, std::string> cases = {
      {familyNone, ""},         {familyKt2, "KT2"},      {familyVrx, "VRX"},         {familyNp, "NP"},
      {familyPxawg, "PXAWG"},   {familyTrq, "TRQ"},      {familyCtrx, "CTRX"},       {familyHwmock, "HWMOCK"},
      {familyRozide, "ROZIDE"}, {familyWnb, "WNB"},      {familyUnknown, "unknown"}, {3, "unknown"},
      {1024, "unknown"},        {0xFFFFFFFF, "unknown"},
  };
  for (const auto& [family, name] : cases) {
    SCOPED_TRACE(family);
    EXPECT_EQ(deviceFamilyToString(family), name);
  }
  EXPECT_EQ(deviceFamiliesToStrings({familyTrq, familyNone, 3, familyKt2}),
            (std::vector<std::string>{"TRQ", "", "unknown", "KT2"}));
  EXPECT_TRUE(deviceFamiliesToStrings({}).empty());
}

// The family that the first matching range test assigns, or familyNone.
DeviceFamily familyOfSerial(std::int64_t serial) {
  for (const auto& test : serialRangeTests) {
    if (test.matches(serial)) {
      return test.family;
    }
  }
  return familyNone;
}

TEST(DeviceFamily, SerialRangesAndTheirBounds) {
  const std::map<std::int64_t, DeviceFamily> cases = {
      {-1, familyNone},      {0, familyKt2},           {1999, familyKt2},   {2000, familyVrx},
      {2999, familyVrx},     {3000, familyNp},         {7999, familyNp},    {8000, familyPxawg},
      {9999, familyPxawg},   {10000, familyCtrx},      {11999, familyCtrx}, {12000, familyTrq},
      {13999, familyTrq},    {14000, familyNone},      {15000, familyNone}, {15999, familyNone},
      {16000, familyRozide}, {17999, familyRozide},    {18000, familyKt2},  {19999, familyKt2},
      {20000, familyVrx},    {21999, familyVrx},       {22000, familyWnb},  {23999, familyWnb},
      {24000, familyNone},   {4294967295, familyNone},
  };
  for (const auto& [serial, family] : cases) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(familyOfSerial(serial), family);
    int matching = 0;
    for (const auto& test : serialRangeTests) {
      matching += test.matches(serial) ? 1 : 0;
    }
    EXPECT_EQ(matching, family == familyNone ? 0 : 1) << "ranges must not overlap";
  }
  EXPECT_TRUE(isKt2Serial(1999));
  EXPECT_TRUE(isKt2Serial(18000));
  EXPECT_FALSE(isKt2Serial(2000));
  // An unsigned serial above the signed range must not wrap into a range.
  EXPECT_FALSE(isKt2Serial(std::uint32_t{4294967295U}));
}

TEST(DeviceInterface, ToString) {
  const std::map<DeviceInterface, std::string> cases = {
      {0, "none"},          {1, "USB"},
      {2, "1GbE"},          {8, "PCIe"},
      {3, "USB,1GbE"},      {11, "USB,1GbE,PCIe"},
      {12, "PCIe,unknown"}, {16, "unknown"},
      {17, "USB,unknown"},  {4, ""},
      {5, "USB"},           {27, "USB,1GbE,PCIe,unknown"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(deviceInterfaceToString(value), text);
  }
}

TEST(DeviceInterface, FromText) {
  const std::map<std::string, DeviceInterface> cases = {
      {"", interfaceNone},           {"none", interfaceNone},        {"NONE", interfaceNone},
      {"USB", interfaceUsb},         {"usb", interfaceUsb},          {"1gbe", interface1GbE},
      {"1GbE", interface1GbE},       {" PCIe ", interfacePcie},      {"\tpcie\n", interfacePcie},
      {"  ", interfaceUnknown},      {"Ethernet", interfaceUnknown}, {"USB,1GbE", interfaceUnknown},
      {"unknown", interfaceUnknown}, {"US B", interfaceUnknown},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toDeviceInterface(text), value);
  }
  for (const DeviceInterface single : {interfaceNone, interfaceUsb, interface1GbE, interfacePcie}) {
    EXPECT_EQ(toDeviceInterface(deviceInterfaceToString(single)), single);
  }
}

}  // namespace
}  // namespace orvex
