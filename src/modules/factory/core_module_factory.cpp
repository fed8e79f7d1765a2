/*
 * Maps module names and type numbers to the functions that make the modules. One constant table
 * holds the type, names and maker of each kind; names are looked up in a hash map built from it,
 * while types index the table directly. A client's name thus goes through moduleTypeFromName to a
 * number, and createModule turns that number into a started module.
 */
#include "modules/factory/core_module_factory.hpp"

#include "modules/awg/src/awg_module.hpp"
#include "modules/common/module_maker.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/device-settings-save/device_settings_save.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/multi-device-sync/multi_device_sync_module.hpp"
#include "modules/pid-advisor/pid_advisor.hpp"
#include "modules/pll-advisor/pll_advisor.hpp"
#include "modules/precompensation-advisor/precomp_advisor.hpp"
#include "modules/quantum-analyzer/quantum_analyzer_module.hpp"
#include "modules/recorder/recorder_module.hpp"
#include "modules/save-engine/save_engine.hpp"
#include "modules/scope/scope_module.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "modules/zoom-fft/zoom_fft_module.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <array>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace orvex {

namespace {

using Carrier = std::shared_ptr<threading::ExceptionCarrier>;
using MakeModule = std::shared_ptr<CoreModule> (*)(const Carrier& carrier, ClientSession& session,
                                                   const std::string& baseFolder,
                                                   const std::string& moduleText);

// Gives each module class a plain function of the one signature that the table stores. A module
// whose constructor needs further arguments has its own function instead, as the recorder does.
template <class Module>
std::shared_ptr<CoreModule> make(const Carrier& carrier, ClientSession& session,
                                 const std::string& baseFolder, const std::string& moduleText) {
  return makeStartedModule<Module>(carrier, session, baseFolder, moduleText);
}

// Record flags 1 (fill holes) and buffer size 0: the module takes 1 s.
std::shared_ptr<CoreModule> makeRecorder(const Carrier& carrier, ClientSession& session,
                                         const std::string& baseFolder, const std::string& moduleText) {
  return makeStartedModule<RecorderModule>(carrier, session, baseFolder, moduleText, 1, 0.0);
}

struct ModuleKind {
  // Must equal the row's position in the table, as lookups by type use it as the index.
  int32_t type;
  // The name clients see first; the second, where there is one, makes the
  // same module.
  std::array<const char*, 2> names;
  MakeModule make;
};

// One row per type, in type order.
// clang-format off
constexpr ModuleKind kModuleKinds[] = {
    {0,  {"sweep"},                  make<Sweeper>},
    {1,  {"zoomFFT"},                make<ZoomFFTModule>},
    {2,  {"trigger", "record"},      makeRecorder},
    {3,  {"pllAdvisor"},             make<PllAdvisor>},
    {4,  {"pidAdvisor"},             make<PidAdvisor>},
    {5,  {"deviceSettings"},         make<DeviceSettingsSave>},
    {6,  {"precompensationAdvisor"}, make<PrecompAdvisor>},
    {7,  {"saveEngine"},             make<SaveEngine>},
    {8,  {"awgModule"},              make<AwgModule>},
    {9,  {"impedanceModule"},        make<ImpedanceModule>},
    {10, {"multiDeviceSyncModule"},  make<MultiDeviceSyncModule>},
    {11, {"scopeModule"},            make<ScopeModule>},
    {12, {"dataAcquisitionModule"},  make<DataAcquisitionModule>},
    {13, {"quantumAnalyzerModule"},  make<QuantumAnalyzerModule>},
};
// clang-format on

constexpr int32_t kModuleTypeCount = static_cast<int32_t>(std::size(kModuleKinds));

// Evaluated by the compiler: a row of type 7 placed at position 6 stops the build, where it would
// otherwise make the wrong module for a valid number.
constexpr bool inTypeOrder() {
  for (int32_t type = 0; type < kModuleTypeCount; ++type) {
    if (kModuleKinds[type].type != type) return false;
  }
  return true;
}
static_assert(inTypeOrder(), "the row of a type is at the type's position");

// Guards each indexing of the table: with its 14 rows, 0 to 13 pass, while -1 and 14 do not.
bool isModuleType(int32_t type) { return type >= 0 && type < kModuleTypeCount; }

const std::unordered_map<std::string, int32_t>& nameTable() {
  // A function-local static: built once, thread-safely, and built again on
  // the next call if the first attempt threw; never destroyed, as the
  // library's threads may still read it as the process exits.
  static const std::unordered_map<std::string, int32_t>& table =
      *new const std::unordered_map<std::string, int32_t>([] {
        std::unordered_map<std::string, int32_t> made;
        for (const ModuleKind& kind : kModuleKinds) {
          for (const char* name : kind.names) {
            // A row with one name has a null second entry, which is skipped. "trigger" and
            // "record" both map to 2, so the 14 rows give 15 names. A name used twice would keep
            // its first type, as `emplace` does not overwrite.
            if (name) made.emplace(name, kind.type);
          }
        }
        return made;
      }());
  return table;
}

}  // namespace

// Must not return: moduleTypeFromName and createModule go on to use the looked-up entry right
// after calling it.
void throwUnknownModule(const std::string& name) {
  OX_THROW(OXException("Unknown module type requested (" + name + ")."));
}

void throwUnknownModule(int32_t type) {
  OX_THROW(OXException("Unknown module type requested (" + std::to_string(type) + ")."));
}

// The match is exact, including case: "zoomFFT" gives 1, while "zoomfft" throws. The mode has no
// influence.
int32_t moduleTypeFromName(const std::string& name, uint32_t /*mode*/) {
  const auto& table = nameTable();
  const auto found = table.find(name);
  if (found == table.end()) throwUnknownModule(name);
  return found->second;
}

// Answers an empty string for an unknown type instead of throwing. A second name does not survive
// the round trip: "record" gives type 2, and type 2 gives "trigger".
std::string moduleNameOfType(int32_t type) {
  if (!isModuleType(type)) return {};
  return kModuleKinds[type].names[0];
}

std::shared_ptr<CoreModule> createModule(int32_t type,
                                         const std::shared_ptr<threading::ExceptionCarrier>& carrier,
                                         ClientSession& session, const std::string& baseFolder,
                                         const std::string& moduleText) {
  // Checked before the table is indexed, since a number outside it would read past the rows. Type
  // 5, for example, passes and calls the maker of DeviceSettingsSave.
  if (!isModuleType(type)) throwUnknownModule(type);
  return kModuleKinds[type].make(carrier, session, baseFolder, moduleText);
}

}  // namespace orvex
