#pragma once
// A built-in registry on a PXAWG with its own wavetable, generator and
// instruction builders, warnings dropped, as the registry benchmarks use it.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <memory>
#include <string>

namespace orvex::awg::bench {

struct RegistryRig {
  // `explicitPrefetch`: the device loads waveforms only when told to.
  explicit RegistryRig(bool explicitPrefetch = false) {
    config.deviceType = ePXAWG;
    config.waveformAllocationFlag = explicitPrefetch ? 1 : 0;
    device = getDeviceConstants(ePXAWG);
    auto ignore = [](const std::string&) {};
    table = std::make_shared<Wavetable>(device, 0x80000000u, 0, "");
    generator = std::make_shared<WaveformGenerator>(table, ignore);
    asmCommands = std::make_shared<AsmCommands>(config.deviceType, ignore);
    registry = std::make_unique<CustomFunctions>(config, device, table, generator, asmCommands, ignore);
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  std::shared_ptr<Wavetable> table;
  std::shared_ptr<WaveformGenerator> generator;
  std::shared_ptr<AsmCommands> asmCommands;
  std::unique_ptr<CustomFunctions> registry;
};

}  // namespace orvex::awg::bench
