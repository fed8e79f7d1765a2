#include "modules/factory/core_module_factory.hpp"

#include "modules/awg/src/awg_module.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/device-settings-save/device_settings_save.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/multi-device-sync/multi_device_sync_module.hpp"
#include "modules/pid-advisor/pid_advisor.hpp"
#include "modules/pll-advisor/pll_advisor.hpp"
#include "modules/precompensation-advisor/precomp_advisor.hpp"
#include "modules/quantum-analyzer/quantum_analyzer_module.hpp"
#include "modules/save-engine/save_engine.hpp"
#include "modules/scope/scope_module.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "modules/zoom-fft/zoom_fft_module.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <array>
#include <unordered_map>
#include <utility>

namespace orvex {

namespace {

struct NamedType {
  const char* name;
  int32_t type;
};

// Two names share the recorder's type.
constexpr std::array<NamedType, 15> kModuleNames{{
    {"sweep", 0},
    {"zoomFFT", 1},
    {"trigger", 2},
    {"record", 2},
    {"pllAdvisor", 3},
    {"pidAdvisor", 4},
    {"deviceSettings", 5},
    {"precompensationAdvisor", 6},
    {"saveEngine", 7},
    {"awgModule", 8},
    {"impedanceModule", 9},
    {"multiDeviceSyncModule", 10},
    {"scopeModule", 11},
    {"dataAcquisitionModule", 12},
    {"quantumAnalyzerModule", 13},
}};

constexpr int32_t kLastType = 13;

const std::unordered_map<std::string, int32_t>& nameTable() {
  // A function-local static: built once, thread-safely, and built again on
  // the next call if the first attempt threw.
  static const std::unordered_map<std::string, int32_t> table = [] {
    std::unordered_map<std::string, int32_t> made;
    for (const auto& row : kModuleNames) made.emplace(row.name, row.type);
    return made;
  }();
  return table;
}

}  // namespace

void throwUnknownModule(const std::string& name) {
  OX_THROW(OXException("Unknown module type requested (" + name + ")."));
}

void throwUnknownModule(int32_t type) {
  OX_THROW(OXException("Unknown module type requested (" + std::to_string(type) + ")."));
}

int32_t moduleTypeFromName(const std::string& name, uint32_t /*mode*/) {
  const auto& table = nameTable();
  const auto found = table.find(name);
  if (found == table.end()) throwUnknownModule(name);
  return found->second;
}

std::string moduleNameOfType(int32_t type) {
  for (const auto& row : kModuleNames) {
    if (row.type == type) return row.name;
  }
  return {};
}

std::shared_ptr<CoreModule> createModule(int32_t type,
                                         const std::shared_ptr<threading::ExceptionCarrier>& carrier,
                                         ClientSession& session, const std::string& baseFolder,
                                         const std::string& moduleText) {
  if (type < 0 || type > kLastType) throwUnknownModule(type);
  if (type == 0) return Sweeper::create(carrier, session, baseFolder, moduleText);
  if (type == 3) return PllAdvisor::create(carrier, session, baseFolder, moduleText);
  if (type == 4) return PidAdvisor::create(carrier, session, baseFolder, moduleText);
  if (type == 5) return DeviceSettingsSave::create(carrier, session, baseFolder, moduleText);
  if (type == 6) return PrecompAdvisor::create(carrier, session, baseFolder, moduleText);
  if (type == 9) return ImpedanceModule::create(carrier, session, baseFolder, moduleText);
  if (type == 10) return MultiDeviceSyncModule::create(carrier, session, baseFolder, moduleText);
  if (type == 13) return QuantumAnalyzerModule::create(carrier, session, baseFolder, moduleText);
  if (type == 11) return ScopeModule::create(carrier, session, baseFolder, moduleText);
  if (type == 8) return AwgModule::create(carrier, session, baseFolder, moduleText);
  if (type == 12) return DataAcquisitionModule::create(carrier, session, baseFolder, moduleText);
  std::shared_ptr<CoreModule> module;
  if (type == 1) module = std::make_shared<ZoomFFTModule>(carrier, session, baseFolder);
  if (type == 7) module = std::make_shared<SaveEngine>(carrier, session, baseFolder, moduleText);
  if (module) {
    module->start();
    return module;
  }
  // Each module class is built, owned and started here once it exists; until
  // then its type is refused rather than answered by a module that does
  // nothing.
  OX_THROW(OXAPIException("The module " + moduleNameOfType(type) + " (type " + std::to_string(type) +
                          ") is not available in this library yet."));
}

}  // namespace orvex
