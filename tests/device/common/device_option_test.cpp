#include "device/common/device_option.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Names = std::vector<std::string>;

std::vector<DeviceOption> codesInOrder(const DeviceOptions& options) {
  return std::vector<DeviceOption>(options.begin(), options.end());
}

TEST(DeviceOption, EveryCodeRoundTripsThroughItsNames) {
  for (DeviceOption code = 0; code <= optionQc6ch; ++code) {
    SCOPED_TRACE(code);
    const std::string name = deviceOptionToString(code, familyTrq);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(toDeviceOption(name), code);
    EXPECT_EQ(toDeviceOption(deviceOptionToString(code, familyKt2)), code);
  }
}

TEST(DeviceOption, NamesPerFamily) {
  const struct {
    DeviceOption code;
    DeviceFamily family;
    const char* name;
  } cases[] = {
      {optionNp, familyKt2, "NPK"},
      {optionNp, familyNp, "NP"},
      {optionNp, familyNone, "NP"},
      {optionNp, familyKt2 | familyVrx, "NP"},  // only the KT2 family exactly
      {optionRt, familyKt2, "RTK"},
      {optionRt, familyTrq, "RT"},
      {option10G, familyKt2, "10G"},
      {option16W, familyTrq, "16W"},
      {optionQc6ch, familyTrq, "QC6CH"},
      {27, familyTrq, ""},
      {0xFFFFFFFF, familyKt2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deviceOptionToString(c.code, c.family), c.name);
  }
}

TEST(DeviceOption, ParsingIsExact) {
  EXPECT_EQ(toDeviceOption("NPK"), optionNp);
  EXPECT_EQ(toDeviceOption("RTK"), optionRt);
  EXPECT_EQ(toDeviceOption("AWG"), optionAwg);
  const std::map<std::string, std::string> failures = {
      {"", "Empty device option string."},       {"np", "Unknown device option 'np'."},
      {" AWG", "Unknown device option ' AWG'."}, {"AWG\r", "Unknown device option 'AWG\r'."},
      {"FOO", "Unknown device option 'FOO'."},   {"unknown", "Unknown device option 'unknown'."},
  };
  for (const auto& [name, message] : failures) {
    SCOPED_TRACE(name);
    EXPECT_THAT(testing::thrownBy<OXException>([&, name = name] { toDeviceOption(name); }),
                testing::Threw<OXException>(message));
  }
}

TEST(DeviceOption, SplitOptionLines) {
  const std::map<std::string, Names> cases = {
      {"", {}},
      {"   ", {}},
      {"\n\n", {}},
      {"AWG", {"AWG"}},
      {"  AWG\nNP\n", {"AWG", "NP"}},
      {"AWG\n\nNP", {"AWG", "", "NP"}},
      {"AWG\r\nNP\r\n", {"AWG\r", "NP"}},
      {"AWG\n RT", {"AWG", " RT"}},
  };
  for (const auto& [text, names] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitOptionLines(text), names);
  }
}

TEST(DeviceOptions, FromNamesSkipsUnknownAndMergesAliases) {
  const DeviceOptions kt2({"NP", "NPK", "AWG", "FOO", "", "AWG"}, familyKt2);
  EXPECT_EQ(kt2.size(), 2U);
  EXPECT_EQ(kt2.family(), familyKt2);
  EXPECT_TRUE(kt2.contains(optionNp));
  EXPECT_TRUE(kt2.contains(optionAwg));
  EXPECT_FALSE(kt2.contains(optionRt));
  EXPECT_EQ(deviceOptionsToString(kt2, familyKt2, "\n"), "AWG\nNPK");
  EXPECT_EQ(deviceOptionsToString(kt2, familyNp, "\n"), "AWG\nNP");

  const DeviceOptions np({"NP", "NPK", "AWG", "FOO"}, familyNp);
  EXPECT_EQ(np.size(), 2U);
  EXPECT_EQ(deviceOptionsToString(np, familyNp, "\n"), "AWG\nNP");
}

TEST(DeviceOptions, IteratesInNameOrderNotCodeOrder) {
  DeviceOptions options(familyTrq);
  for (const DeviceOption code : {optionRt, option16W, optionAwg, option10G, optionQa, optionRt}) {
    options.add(code);
  }
  EXPECT_EQ(options.size(), 5U);
  // Byte-wise: digits before letters.
  EXPECT_EQ(codesInOrder(options),
            (std::vector<DeviceOption>{option10G, option16W, optionAwg, optionQa, optionRt}));
  EXPECT_EQ(deviceOptionsToString(options, familyTrq, ", "), "10G, 16W, AWG, QA, RT");
}

TEST(DeviceOptions, EmptySetsAndCopies) {
  const DeviceOptions empty(familyKt2);
  EXPECT_EQ(empty.size(), 0U);
  EXPECT_EQ(empty.begin(), empty.end());
  for (const char* separator : {"", "\n", ", "}) {
    EXPECT_EQ(deviceOptionsToString(empty, familyKt2, separator), "");
  }
  EXPECT_EQ(DeviceOptions(Names{}, familyTrq).size(), 0U);

  DeviceOptions original({"MD"}, familyNp);
  const DeviceOptions copy = original;
  original.add(optionPid);
  EXPECT_EQ(copy.size(), 1U);
  EXPECT_FALSE(copy.contains(optionPid));
  EXPECT_EQ(original.size(), 2U);
}

}  // namespace
}  // namespace orvex
