/*
 * Configures a RangeConfiguration for a device family and board revision and compares the
 * resulting range tables, constants and open reference with JSON fixtures. The fixture helpers
 * load a tree, and the expect helpers walk it next to the built tables, setting by setting.
 * Further tests configure one object several times, because a call must replace the earlier
 * tables, while a refused family must keep them. The order of calls within those tests is
 * therefore part of what they check.
 */
#include "modules/impedance/range_settings.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvex::impedance {
namespace {

using boost::property_tree::ptree;

// A missing or malformed file makes read_json throw, which GoogleTest reports as a failure of the
// calling test.
ptree fixture(const std::string& name) {
  ptree tree;
  boost::property_tree::read_json(std::string(OX_TEST_DATA_DIR) + "/modules/impedance/" + name, tree);
  return tree;
}

// A JSON array becomes children with empty keys, so only the second part of each item counts. An
// empty array gives an empty vector, which stands for an empty rule.
std::vector<uint64_t> indices(const ptree& list) {
  std::vector<uint64_t> out;
  for (const auto& item : list) out.push_back(item.second.get_value<uint64_t>());
  return out;
}

void expectSettings(const RangeSettings& actual, const ptree& expected) {
  // A fatal failure leaves only this helper, not the calling test. It has to come before the loop,
  // which indexes actual by the length of expected.
  ASSERT_EQ(actual.size(), expected.size());
  size_t i = 0;
  for (const auto& item : expected) {
    SCOPED_TRACE("setting " + std::to_string(i));
    const ptree& e = item.second;
    const RangeSetting& a = actual[i++];
    // The fixture is read as double and narrowed to float like the stored value; comparing with
    // the unrounded double would fail for numbers such as 0.1.
    EXPECT_EQ(a.voltageRange, static_cast<float>(e.get<double>("voltageRange")));
    EXPECT_EQ(a.currentRange, static_cast<float>(e.get<double>("currentRange")));
    EXPECT_EQ(a.currentSignalRange, static_cast<float>(e.get<double>("currentSignalRange")));
    EXPECT_EQ(a.currentGain, e.get<int64_t>("currentGain"));
    EXPECT_EQ(a.voltageGain, e.get<int64_t>("voltageGain"));
    EXPECT_EQ(a.currentOffset, 0.0);
    EXPECT_EQ(a.short4TRule, indices(e.get_child("short4T")));
    EXPECT_EQ(a.open4TRule, indices(e.get_child("open4T")));
    EXPECT_EQ(a.load4TRule, indices(e.get_child("load4T")));
    EXPECT_EQ(a.short2TRule, indices(e.get_child("short2T")));
    EXPECT_EQ(a.open2TRule, indices(e.get_child("open2T")));
    EXPECT_EQ(a.load2TRule, indices(e.get_child("load2T")));
    EXPECT_EQ(a.loadStep4T, e.get<uint64_t>("loadStep4T"));
    EXPECT_EQ(a.loadStep2T, e.get<uint64_t>("loadStep2T"));
  }
}

void expectFamily(const RangeConfiguration& c, const ptree& family) {
  {
    SCOPED_TRACE("internal");
    expectSettings(c.internalRangeSettings, family.get_child("internal"));
  }
  {
    SCOPED_TRACE("user");
    expectSettings(c.userRangeSettings, family.get_child("user"));
  }
  {
    SCOPED_TRACE("high impedance");
    expectSettings(c.highImpedanceRangeSettings, family.get_child("highImpedance"));
  }
}

void expectReference(const std::vector<std::complex<double>>& actual, const ptree& expected) {
  ASSERT_EQ(actual.size(), 201u);
  size_t i = 0;
  for (const auto& item : expected) {
    const double re = item.second.front().second.get_value<double>();
    const double im = item.second.back().second.get_value<double>();
    // The tolerance is relative, so tiny and large values are held to the same precision. An
    // expected 0 leaves no tolerance and must match exactly.
    EXPECT_NEAR(actual[i].real(), re, 1e-9 * std::abs(re)) << i;
    EXPECT_NEAR(actual[i].imag(), im, 1e-9 * std::abs(im)) << i;
    ++i;
  }
  // The known rows stand exactly.
  for (size_t k : {0u, 1u, 100u, 199u, 200u}) {
    auto it = expected.begin();
    std::advance(it, static_cast<long>(k));
    EXPECT_EQ(actual[k].real(), it->second.front().second.get_value<double>()) << k;
    EXPECT_EQ(actual[k].imag(), it->second.back().second.get_value<double>()) << k;
  }
}

TEST(RangeSettings, Kt2TablesAndConstants) {
  RangeConfiguration c;
  c.configureForDeviceFamily(familyKt2, "");
  expectFamily(c, fixture("range_settings.json").get_child("KT2"));
  EXPECT_EQ(c.freqStart, 1000.0);
  EXPECT_EQ(c.freqStop, 1.0e8);
  EXPECT_EQ(c.sampleCount, 201);
  EXPECT_EQ(c.internalOpenC1, 2e-14);
  EXPECT_EQ(c.internalOpenC2, 6.57e-15);
  EXPECT_EQ(c.internalOpenR, 5.0e10);
  EXPECT_EQ(c.voltageInputSelect, 1);
  EXPECT_TRUE(c.openReference.empty());
  // Gains 1000 and 10 on 10 uA: the amplifier gives 0.1 V.
  EXPECT_NEAR(c.internalRangeSettings[15].currentSignalRange, 0.1f, 1e-7f);
}

TEST(RangeSettings, NpTablesPerBoardRevision) {
  const ptree expected = fixture("range_settings.json").get_child("NP");
  const ptree references = fixture("open_reference.json");
  struct Case {
    const char* revision;
    double c1;
    const char* table;
  };
  // Longer revisions are judged by their beginning: 1.3.2 counts as 1.3 and takes table A, and
  // 1.41 counts as 1.4 and takes table B. An empty revision also ends up with B.
  const Case cases[] = {{"1.3.2", 3.09e-13, "A"},
                        {"1.3", 3.09e-13, "A"},
                        {"1.41", 3.33e-13, "B"},
                        {"2.0", 3.33e-13, "B"},
                        {"", 3.33e-13, "B"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.revision);
    RangeConfiguration c;
    c.configureForDeviceFamily(familyNp, k.revision);
    // A second configuration of the same device rebuilds, not appends.
    c.configureForDeviceFamily(familyNp, k.revision);
    expectFamily(c, expected);
    EXPECT_EQ(c.internalOpenC1, k.c1);
    EXPECT_EQ(c.internalOpenR, 1.0e14);
    EXPECT_EQ(c.freqStart, 80.0);
    EXPECT_EQ(c.freqStop, 1.0e7);
    EXPECT_EQ(c.sampleCount, 201);
    EXPECT_EQ(c.voltageInputSelect, 0);
    expectReference(c.openReference, references.get_child(k.table));
  }
}

TEST(RangeSettings, RefusedFamiliesAndRevisionLeaveStateAlone) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::startLoggingForCapture(dir.str()));
  testing::LogCapture log;

  RangeConfiguration c;
  // A valid set-up comes first, so that the refusals below have tables and constants to keep.
  c.configureForDeviceFamily(familyNp, "1.3");
  c.configureForDeviceFamily(familyNp, "1.5b");
  EXPECT_TRUE(log.contains("Found hardware version 1.5. This should not happen. Please report."));
  EXPECT_EQ(c.internalOpenC1, 3.09e-13);
  // The unknown revision 1.5 keeps the open capacitance of 1.3 and all 36 internal settings, but
  // the reference does not survive: it is empty afterwards.
  EXPECT_TRUE(c.openReference.empty());
  EXPECT_EQ(c.internalRangeSettings.size(), 36u);

  c.configureForDeviceFamily(familyVrx, "");
  EXPECT_TRUE(log.contains("Impedance Analyzer not implemented for VRX device family"));
  c.configureForDeviceFamily(familyPxawg, "");
  EXPECT_TRUE(log.contains("Illegal device type"));
  EXPECT_EQ(c.internalRangeSettings.size(), 36u);
  EXPECT_EQ(c.highImpedanceRangeSettings.size(), 6u);

  c.configureForDeviceFamily(familyNp, "1.4");
  // Changing from NP to KT2 must leave nothing behind: 36 internal settings become 16, and the six
  // high-impedance settings and the reference vanish, since KT2 has neither.
  c.configureForDeviceFamily(familyKt2, "1.4");
  EXPECT_EQ(c.internalRangeSettings.size(), 16u);
  EXPECT_EQ(c.userRangeSettings.size(), 1u);
  EXPECT_TRUE(c.highImpedanceRangeSettings.empty());
  EXPECT_TRUE(c.openReference.empty());
}

}  // namespace
}  // namespace orvex::impedance
