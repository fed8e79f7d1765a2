/*
 * Feeds device type texts to `PidDeviceRecord::setDeviceType` and compares the delays, bandwidths,
 * rates and selector maps it fills in with fixed tables. `getInputSignalType` and
 * `getOutputSignalType` then look selectors up in those maps, so their answers depend on the last
 * type that was set. Refused types and unlisted selectors are covered too, including what a record
 * holds after a failed call.
 */
#include "modules/pid-advisor/pid_device_record.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvex::pidadvisor {
namespace {

// Rows are filled by position, and the eleven doubles are interchangeable to the compiler.
// Reordering fields without reordering the rows would still build and compare the wrong numbers.
struct FamilyCase {
  const char* type;
  double auxInputDelay, auxInputBandwidth, auxOutputDelay, auxOutputBandwidth, inputDelay, demodulatorDelay,
      outputDelay, harmonicOutputDelay, maxDerivativeBandwidth, maxPidRate, maxSignalFrequency;
  bool invertPhase;
  std::map<int64_t, int32_t> inputs;
  std::map<int64_t, int32_t> outputs;
};

// Several selectors may share one kind: 0 to 3 all map to kind 0 here, while 4 maps to kind 1.
// VRXLI and NPIA share this input table but differ in their outputs.
const std::map<int64_t, int32_t> kVrxInputs{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}};
const std::map<int64_t, int32_t> kKt2Inputs{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2},
                                            {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}};
const std::map<int64_t, int32_t> kKt2Outputs{{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 5}};

TEST(PidDeviceRecord, FamiliesByTypeText) {
  const FamilyCase cases[] = {
      {"VRXLI",
       1e-06,
       100000,
       1.1e-06,
       7000000,
       2e-07,
       1.2e-06,
       2e-07,
       1.6e-07,
       14000000,
       14062500,
       600000000,
       true,
       kVrxInputs,
       {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}, {11, 0}}},
      {"NPIA",
       8e-07,
       5000000,
       4e-06,
       120000,
       2.5e-07,
       8.5e-07,
       5e-07,
       3.1e-07,
       4280000,
       2142857.1428571427,
       5000000,
       true,
       kVrxInputs,
       {{0, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}}},
      {"kt2pll",
       4.89e-06,
       100000,
       1.1e-06,
       200000,
       1.01e-07,
       1.533e-06,
       2e-06,
       2e-07,
       1000000,
       1842105.2631578948,
       50000000,
       false,
       {{3, 0}},
       {{0, 1}}},
      {"KT2LI", 1e-06, 100000, 1.1e-06, 200000, 2e-07, 4.8e-06, 2e-06, 3e-07, 1000000, 426000, 50000000, true,
       kKt2Inputs, kKt2Outputs},
      {"kt2", 1e-06, 100000, 1.1e-06, 200000, 2e-07, 4.8e-06, 2e-06, 3e-07, 1000000, 426000, 50000000, true,
       kKt2Inputs, kKt2Outputs},
      {"Default", 1e-06, 100000, 1.1e-06, 200000, 2e-07, 4.8e-06, 2e-06, 3e-07, 1000000, 426000, 50000000,
       true, kKt2Inputs, kKt2Outputs},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.type);
    PidDeviceRecord r;
    r.setDeviceType(c.type);
    // The text is stored as given, so "kt2pll" selects the PLL figures yet keeps its lower-case
    // spelling.
    EXPECT_EQ(r.typeName, c.type);
    EXPECT_DOUBLE_EQ(r.auxInputDelay, c.auxInputDelay);
    EXPECT_DOUBLE_EQ(r.auxInputBandwidth, c.auxInputBandwidth);
    EXPECT_DOUBLE_EQ(r.auxOutputDelay, c.auxOutputDelay);
    EXPECT_DOUBLE_EQ(r.auxOutputBandwidth, c.auxOutputBandwidth);
    EXPECT_DOUBLE_EQ(r.inputDelay, c.inputDelay);
    EXPECT_DOUBLE_EQ(r.demodulatorDelay, c.demodulatorDelay);
    EXPECT_DOUBLE_EQ(r.outputDelay, c.outputDelay);
    EXPECT_DOUBLE_EQ(r.harmonicOutputDelay, c.harmonicOutputDelay);
    EXPECT_DOUBLE_EQ(r.maxDerivativeBandwidth, c.maxDerivativeBandwidth);
    EXPECT_DOUBLE_EQ(r.maxPidRate, c.maxPidRate);
    EXPECT_DOUBLE_EQ(r.maxSignalFrequency, c.maxSignalFrequency);
    EXPECT_EQ(r.invertPhase, c.invertPhase);
    // Comparing whole maps also catches a surplus selector, which the lookups below would miss.
    EXPECT_EQ(r.inputKinds, c.inputs);
    EXPECT_EQ(r.outputKinds, c.outputs);
    for (const auto& [selector, kind] : c.inputs) EXPECT_EQ(r.getInputSignalType(selector), kind);
    for (const auto& [selector, kind] : c.outputs) EXPECT_EQ(r.getOutputSignalType(selector), kind);
  }
}

TEST(PidDeviceRecord, UnknownTypeLogsThrowsAndKeepsThePreviousFamily) {
  // "vrxli" shows that this family matches in exact case, unlike "kt2", and "XKT2" that KT2 inside
  // a longer text is not enough.
  for (const std::string& type : {std::string("vrxli"), std::string(""), std::string("XKT2")}) {
    SCOPED_TRACE(type);
    PidDeviceRecord r;
    r.setDeviceType("NPIA");
    testing::CapturedLog log;
    EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { r.setDeviceType(type); }),
                testing::Threw<OXAPIException>("Unknown device type."));
    EXPECT_TRUE(log.contains("Device has unknown device type '" + type + "'."));
    // A refused type leaves a mixed record: the new name is in place and both maps are empty, but
    // numbers such as the 5 MHz limit still come from NPIA.
    EXPECT_EQ(r.typeName, type);
    EXPECT_TRUE(r.inputKinds.empty());
    EXPECT_TRUE(r.outputKinds.empty());
    EXPECT_DOUBLE_EQ(r.maxSignalFrequency, 5000000.0);
  }
}

TEST(PidDeviceRecord, UnsupportedSelectorsNameSelectorAndType) {
  PidDeviceRecord r;
  r.setDeviceType("NPIA");
  // NPIA lists outputs 0, 2, 3, 5 and 7, so 1 falls in a gap although VRXLI accepts it.
  EXPECT_THAT(testing::thrownBy<OXException>([&] { r.getOutputSignalType(1); }),
              testing::Threw<OXException>(
                  "Invalid or not yet supported pid output signal index 1 for device type NPIA."));
  // Reusing the record shows that a new type replaces the old maps: input 0 was valid for NPIA,
  // but KT2PLL knows input 3 alone.
  r.setDeviceType("KT2PLL");
  EXPECT_THAT(testing::thrownBy<OXException>([&] { r.getInputSignalType(0); }),
              testing::Threw<OXException>(
                  "Invalid or not yet supported pid input signal index 0 for device type KT2PLL."));
  // Before a type is set there are no selectors to find, so even 0 throws.
  PidDeviceRecord fresh;
  EXPECT_THROW(fresh.getInputSignalType(0), OXException);
}

}  // namespace
}  // namespace orvex::pidadvisor
