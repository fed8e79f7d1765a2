#pragma once
// A registry on a chosen device type with its own wavetable, generator and
// instruction builders, collecting its warnings.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {

class CustomFunctionsFixture : public ::testing::Test {
 protected:
  using Args = CustomFunctions::Arguments;

  void SetUp() override { setDevice(ePXAWG); }

  // Rebuilds everything for another device type or configuration.
  void setDevice(uint32_t type) {
    config.deviceType = type;
    device = getDeviceConstants(type);
    rebuild();
  }
  void rebuild() {
    resetCompileNumbering();
    warnings.clear();
    auto warn = [this](const std::string& text) { warnings.push_back(text); };
    table = std::make_shared<Wavetable>(device, 0x80000000u, 0, "");
    generator = std::make_shared<WaveformGenerator>(table, warn);
    asmCommands = std::make_shared<AsmCommands>(config.deviceType, warn);
    registry = std::make_shared<CustomFunctions>(config, device, table, generator, asmCommands, warn);
    staticScope = std::make_shared<StaticResources>(warn);
    staticScope->definePredefinedConstants(config, device);
    scope = std::make_shared<GlobalResources>(staticScope);
    // Named waveforms as a program's declarations make them: one channel of
    // 32 samples and a two-channel one of 48 frames.
    table->makeGeneratedWaveform("w32", Signal(std::vector<double>(32, 0.5), 1), "", {});
    table->makeGeneratedWaveform("w48x2", Signal(std::vector<double>(96, -0.5), 2), "", {});
  }

  static EvalResultValue constant(Value value) { return {eCONST, eTAG_NONE, std::move(value), -1}; }
  static EvalResultValue text(const std::string& value) { return {eSTRING, eTAG_NONE, Value(value), -1}; }
  static EvalResultValue var(int32_t reg) { return {eVAR, eTAG_NONE, Value(), reg}; }

  // The entries of a result, one text per entry, after restarting the
  // thread's numbering so that listings compare across runs.
  static std::vector<std::string> listing(const EvalResults& results) {
    std::vector<std::string> lines;
    for (const AsmEntry& entry : results.asmList) {
      lines.push_back(entry.instruction.toString());
    }
    return lines;
  }

  std::string failure(const std::string& name, const Args& args) {
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<CustomFunctionsValueException, CustomFunctionsException>(
            [&] { registry->call(name, args, scope); });
    if (!thrown) return "no exception";
    return thrown.is<CustomFunctionsValueException>() ? "value: " + thrown.what : thrown.what;
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  std::shared_ptr<Wavetable> table;
  std::shared_ptr<WaveformGenerator> generator;
  std::shared_ptr<AsmCommands> asmCommands;
  std::shared_ptr<CustomFunctions> registry;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<Resources> scope;
  std::vector<std::string> warnings;
};

}  // namespace orvex::awg::testing
