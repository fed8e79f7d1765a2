#include "device/types/device_type.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Names = std::vector<std::string>;

TEST(DeviceTypeCode, NameTable) {
  for (DeviceTypeCode code = deviceTypeKt2; code <= deviceTypeUnknown; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(deviceTypeCodeFromName(deviceTypeCodeToName(code)), code);
  }
  EXPECT_EQ(deviceTypeCodeToName(deviceTypeNone), "");
  EXPECT_EQ(deviceTypeCodeToName(deviceTypeTrqQa4), "TRQQA4");
  EXPECT_EQ(deviceTypeCodeToName(deviceTypeHwmock), "HWMOCK");
  EXPECT_EQ(deviceTypeCodeToName(29), "unknown");
  EXPECT_EQ(deviceTypeCodeToName(30), "unknown");
  EXPECT_EQ(deviceTypeCodeToName(0xFFFFFFFF), "unknown");

  EXPECT_EQ(deviceTypeCodeFromName(""), deviceTypeNone);
  EXPECT_EQ(deviceTypeCodeFromName("none"), deviceTypeNone);
  for (const char* other : {"trqqa4", "TRQQA4 ", "None", "DEFAULT", "TRQNEW", "KT"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(deviceTypeCodeFromName(other), deviceTypeUnknown);
  }
}

TEST(DeviceType, FromServerTexts) {
  const struct {
    const char* name;
    const char* options;
    DeviceTypeCode code;
    DeviceFamily family;
    std::vector<DeviceOption> present;
    const char* joined;  // canonical option names for the type's family
  } cases[] = {
      {"TRQQA4", "AWG\nRT\n", deviceTypeTrqQa4, familyTrq, {optionAwg, optionRt}, "AWG\nRT"},
      {"TRQQA4", "", deviceTypeTrqQa4, familyTrq, {}, ""},
      {"NPLI", "MD\nFOO\nBAR", deviceTypeNpLi, familyNp, {optionMd}, "MD"},
      {"KT2LI", "RT\nNP\r\nPID", deviceTypeKt2Li, familyKt2, {optionRt, optionPid}, "PID\nRTK"},
      {"DEFAULT", "NP\nRT", deviceTypeUnknown, familyKt2, {optionNp, optionRt}, "NPK\nRTK"},
      {"TRQNEW", "QA", deviceTypeUnknown, familyTrq, {optionQa}, "QA"},
      {"trqqa4", "QA", deviceTypeUnknown, familyUnknown, {optionQa}, "QA"},
      {"unknown", "", deviceTypeUnknown, familyUnknown, {}, ""},
      {"ROZIDE", "", deviceTypeRozide, familyRozide, {}, ""},
      {"TRQPPC2", "", deviceTypeTrqPpc2, familyRozide, {}, ""},
      {"TRQPPC4", "", deviceTypeTrqPpc4, familyRozide, {}, ""},
      {"none", "AWG\nRT", deviceTypeNone, familyNone, {}, ""},
      {"", "AWG", deviceTypeNone, familyNone, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceType type(c.name, c.options);
    EXPECT_EQ(type.typeCode(), c.code);
    EXPECT_EQ(type.family(), c.family);
    EXPECT_EQ(type.options().family(), c.family);
    EXPECT_EQ(type.options().size(), c.present.size());
    for (const DeviceOption option : c.present) {
      EXPECT_TRUE(type.hasOption(option)) << option;
    }
    EXPECT_EQ(deviceOptionsToString(type.options(), type.family(), "\n"), c.joined);
    EXPECT_EQ(type.toString(), deviceTypeCodeToName(c.code));
  }
  const DeviceType qa4("TRQQA4", "AWG\nRT");
  EXPECT_FALSE(qa4.hasOption(optionNp));
  EXPECT_EQ(qa4.toString(), "TRQQA4");
}

TEST(DeviceType, FromOptionList) {
  const DeviceType type("TRQSG8", Names{"AWG", "RTK", "nope"});
  EXPECT_EQ(type.typeCode(), deviceTypeTrqSg8);
  EXPECT_EQ(type.options().size(), 2U);
  EXPECT_TRUE(type.hasOption(optionRt));
  EXPECT_EQ(deviceOptionsToString(type.options(), type.family(), ","), "AWG,RT");
  EXPECT_EQ(DeviceType("none", Names{"AWG"}).options().size(), 0U);
}

TEST(DeviceType, FamilyMasks) {
  const DeviceType none;
  const DeviceType fromNone("none", "");
  const DeviceType trq("TRQLI", "");
  const DeviceType unknown("XYZ", "");
  const struct {
    const DeviceType* type;
    std::uint32_t mask;
    bool expected;
  } cases[] = {
      {&none, 0, true},
      {&none, familyKt2, false},
      {&none, 0xFFFFFFFF, false},
      {&fromNone, 0, true},
      {&fromNone, familyTrq, false},
      {&trq, 0, false},
      {&trq, familyTrq, true},
      {&trq, familyKt2 | familyTrq, true},
      {&trq, familyKt2 | familyVrx, false},
      {&unknown, familyUnknown, true},
      {&unknown, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->toString() + " mask " + std::to_string(c.mask));
    EXPECT_EQ(c.type->isOfFamily(c.mask), c.expected);
  }
  EXPECT_TRUE(trq.isTrqLi());
  EXPECT_FALSE(DeviceType("TRQQA4", "").isTrqLi());
  EXPECT_FALSE(none.isTrqLi());
}

TEST(DeviceType, DefaultHasNoType) {
  const DeviceType none;
  EXPECT_EQ(none.typeCode(), deviceTypeNone);
  EXPECT_EQ(none.family(), familyNone);
  EXPECT_EQ(none.options().size(), 0U);
  EXPECT_EQ(none.toString(), "");
  EXPECT_EQ(none, DeviceType("none", "AWG"));
  EXPECT_EQ(none, DeviceType("", ""));
}

TEST(DeviceType, EqualityIsByModel) {
  EXPECT_EQ(DeviceType("TRQQA4", "AWG"), DeviceType("TRQQA4", "RT\nQA"));
  EXPECT_NE(DeviceType("TRQQA4", ""), DeviceType("TRQQA2", ""));
  // Two different unknown models are both just "unknown".
  EXPECT_EQ(DeviceType("TRQNEW", ""), DeviceType("XYZ", ""));
}

TEST(DeviceType, CopiesAreIndependentOfTheirSource) {
  auto source = std::make_unique<DeviceType>("NPIA", "MD\nPID");
  const DeviceType copy(*source);
  DeviceType assigned;
  assigned = *source;
  source.reset();
  for (const DeviceType* type : {&copy, static_cast<const DeviceType*>(&assigned)}) {
    EXPECT_EQ(type->typeCode(), deviceTypeNpIa);
    EXPECT_EQ(type->family(), familyNp);
    EXPECT_EQ(deviceOptionsToString(type->options(), familyNp, ","), "MD,PID");
  }
  DeviceType self("WNBLI", "");
  const DeviceType& alias = self;
  self = alias;
  EXPECT_EQ(self.typeCode(), deviceTypeWnbLi);
}

TEST(DeviceType, MovesTransferTheType) {
  DeviceType source("PXAWG8", "AWG");
  DeviceType moved(std::move(source));
  EXPECT_EQ(moved.typeCode(), deviceTypePxawg8);
  EXPECT_TRUE(moved.hasOption(optionAwg));

  DeviceType target("KT2", "");
  target = std::move(moved);
  EXPECT_EQ(target.typeCode(), deviceTypePxawg8);
  EXPECT_EQ(target.family(), familyPxawg);
  // Assigning to a moved-from value revives it.
  moved = DeviceType("CTRX", "");
  EXPECT_EQ(moved.family(), familyCtrx);
}

TEST(DeviceType, StreamsItsName) {
  std::ostringstream out;
  out << DeviceType("TRQQA4", "") << '|' << DeviceType() << '|' << DeviceType("NEW", "");
  EXPECT_EQ(out.str(), "TRQQA4||unknown");
}

}  // namespace
}  // namespace orvex
