#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace orvex::awg {
namespace {

struct Compilation {
  explicit Compilation(uint32_t type, double sampleRate = std::numeric_limits<double>::quiet_NaN()) {
    config.deviceType = type;
    config.sampleRate = sampleRate;
    staticScope =
        std::make_shared<StaticResources>([this](const std::string& text) { warnings.push_back(text); });
    staticScope->definePredefinedConstants(config, getDeviceConstants(type));
    global = std::make_shared<GlobalResources>(staticScope);
  }
  const Resources::Variable* find(const std::string& name) { return global->findVariable(name); }
  double value(const std::string& name) { return global->readConst(name, 1).value.toDouble(); }

  AWGCompilerConfig config;
  std::vector<std::string> warnings;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

TEST(PredefinedConstants, CountsAndDeviceDependentNames) {
  struct Case {
    uint32_t type;
    size_t count;
    double ksyncRaw;  // NaN: not defined
    bool monitorTrigger, qaInt15, chan1;
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {eVRXLI, 118, none, true, false, true},  {ePXAWG, 117, 1024, false, false, true},
      {eVRXQA, 131, 0, true, false, true},     {eTRQQA, 144, 0, false, true, false},
      {eTRQSG, 118, 4096, false, false, true}, {eTRQQC_SG, 120, 4096, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Compilation compilation(c.type);
    EXPECT_EQ(compilation.staticScope->variables().size(), c.count);
    EXPECT_EQ(compilation.find("KSYNC_DATA_RAW") != nullptr, !std::isnan(c.ksyncRaw));
    if (!std::isnan(c.ksyncRaw)) {
      EXPECT_EQ(compilation.value("KSYNC_DATA_RAW"), c.ksyncRaw);
    }
    EXPECT_EQ(compilation.find("AWG_MONITOR_TRIGGER") != nullptr, c.monitorTrigger);
    EXPECT_EQ(compilation.find("QA_INT_15") != nullptr, c.qaInt15);
    EXPECT_EQ(compilation.find("QA_GEN_0") != nullptr, c.qaInt15);
    EXPECT_EQ(compilation.find("AWG_CHAN1") != nullptr, c.chan1);
    EXPECT_EQ(compilation.find("AWG_USERREG_SWEEP_COUNT0") != nullptr, c.chan1);
    EXPECT_NE(compilation.find("AWG_ENABLE_CHAN1_SIGOUT1"), nullptr);
    EXPECT_EQ(compilation.find("AWG_KSYNC_TRIGGER"), nullptr);
    EXPECT_EQ(compilation.value("AWG_KSYNC_TRIGGER_INDEX"), 25.0);
  }
  EXPECT_EQ(Compilation(ePXAWG, 1.0e9).staticScope->variables().size(), 118U);
  EXPECT_EQ(Compilation(eTRQQC_SG).value("QA_DATA_PROCESSED"), 4100.0);
  EXPECT_EQ(Compilation(eTRQQA).value("QA_GEN_ALL"), 65535.0);
  EXPECT_EQ(Compilation(eVRXQA).value("QA_INT_ALL"), 1023.0);
  EXPECT_EQ(Compilation(eVRXLI).value("AWG_RATE_3P5MHZ"), 9.0);
}

TEST(PredefinedConstants, DeviceSampleRate) {
  struct Case {
    uint32_t type;
    double configured, expected;  // expected NaN: not defined
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{eVRXLI, nan, 1.8e9},   {ePXAWG, nan, nan},     {eTRQSG, nan, 2.0e9},
                        {ePXAWG, 1.2e9, 1.2e9}, {eTRQQA, 1.2e9, 1.2e9}, {eVRXQA, 1.2e9, 1.2e9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Compilation compilation(c.type, c.configured);
    EXPECT_FALSE(compilation.staticScope->usesDeviceSampleRate);
    // Declaring passes the static scope's watch by.
    EXPECT_EQ(compilation.global->isDefinedHere("DEVICE_SAMPLE_RATE"), !std::isnan(c.expected));
    EXPECT_FALSE(compilation.staticScope->usesDeviceSampleRate);
    if (std::isnan(c.expected)) {
      EXPECT_EQ(compilation.find("DEVICE_SAMPLE_RATE"), nullptr);
    } else {
      EXPECT_EQ(compilation.value("DEVICE_SAMPLE_RATE"), c.expected);
    }
    EXPECT_TRUE(compilation.staticScope->usesDeviceSampleRate);
  }
}

TEST(PredefinedConstants, TriggerMasksAndTruthValues) {
  Compilation compilation(eTRQSG);
  const EvalResultValue time = compilation.global->readConst("AWG_TIME_TRIGGER", 1);
  EXPECT_EQ(time.value.type(), eVALUE_DOUBLE);
  EXPECT_EQ(time.value.toDouble(), -2147483648.0);
  EXPECT_EQ(static_cast<uint32_t>(time.value.toInt()), 0x80000000U);
  EXPECT_EQ(compilation.value("AWG_TS_TRIGGER"), 1073741824.0);
  EXPECT_EQ(compilation.value("AWG_MAP_TRIGGER"), 268435456.0);
  EXPECT_EQ(compilation.value("AWG_TRIGGER8"), 128.0);
  for (const auto& [name, number] : {std::pair<const char*, double>{"true", 1.0}, {"false", 0.0}}) {
    const EvalResultValue truth = compilation.global->readConst(name, 1);
    EXPECT_EQ(truth.tag, eTAG_BOOL);
    EXPECT_EQ(truth.value.type(), eVALUE_DOUBLE);
    EXPECT_EQ(truth.value.toDouble(), number);
  }
  EXPECT_EQ(compilation.global->readConst("AWG_CHAN2", 1).tag, eTAG_NONE);
}

TEST(PredefinedConstants, MathsConstantsAgreeWithPython) {
  std::ifstream golden(std::string(OX_TEST_DATA_DIR) + "/oxAWG/oxAWGCompilerLib/math_constants.txt");
  ASSERT_TRUE(golden.good());
  Compilation compilation(eVRXLI);
  std::string name, hex;
  size_t rows = 0;
  while (golden >> name >> hex) {
    ++rows;
    EXPECT_EQ(compilation.value(name), std::strtod(hex.c_str(), nullptr)) << name;
  }
  EXPECT_EQ(rows, 13U);
  EXPECT_EQ(compilation.value("M_LOG10E"), 0.4342944819032518);
}

TEST(PredefinedConstants, DeprecatedTriggersWarnOnEveryLookup) {
  Compilation compilation(eVRXQA);
  auto child = compilation.global->createChild("body");
  child->findVariable("AWG_MONITOR_TRIGGER");
  child->findVariable("AWG_INTEGRATION_ARM");
  compilation.global->findVariable("AWG_CHAN1");
  ASSERT_EQ(compilation.warnings.size(), 2U);
  EXPECT_EQ(compilation.warnings[0],
            "constant 'AWG_MONITOR_TRIGGER' is deprecated, please use 'startQA' function");
  EXPECT_EQ(compilation.warnings[1],
            "constant 'AWG_INTEGRATION_ARM' is deprecated, please use 'startQA' function");
  Compilation px(ePXAWG);
  EXPECT_EQ(px.find("AWG_MONITOR_TRIGGER"), nullptr);
  EXPECT_TRUE(px.warnings.empty());
  auto silent = std::make_shared<StaticResources>(nullptr);
  silent->declareConst("AWG_INTEGRATION_TRIGGER", 16.0, eTAG_NONE);
  EXPECT_THROW(silent->findVariable("AWG_INTEGRATION_TRIGGER"), std::bad_function_call);
}

}  // namespace
}  // namespace orvex::awg
