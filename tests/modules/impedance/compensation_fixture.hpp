#pragma once
// An impedance module on the simulated server whose child sweeper is a
// ScriptedSweeper, with the device nodes a compensation step reads and
// writes, for the tests of the step driver and the trace measurement. The
// module thread does not run: the tests call the step members themselves.

#include "compensation_loopback.hpp"
#include "device/common/device_family.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/impedance/range_settings.hpp"
#include "scripted_sweeper.hpp"
#include "support/temp_dir.hpp"
#include "threading/exception_handler.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orvex::impedance::test {

// The compensation modes the tests use, as the `mode` member holds them.
namespace modes {
constexpr int32_t kModeSL = 5;
constexpr int32_t kModeSOL = 7;
constexpr int32_t kModeLLL = 8;
constexpr int32_t kModeInternal = 16;
}  // namespace modes

// The module's compensation state and step members, opened for the tests.
class ImpedanceModuleProbe : public ImpedanceModule {
 public:
  using ImpedanceModule::ImpedanceModule;
  using ImpedanceModule::applyRangeSetting;
  using ImpedanceModule::checkCalibrationSettings;
  using ImpedanceModule::measureCalibrationTrace;
  using ImpedanceModule::runCalibrationStep;
  using ImpedanceModule::saveCalibrationSettings;
  using ImpedanceModule::validateTrace;

  using ImpedanceModule::calibData;
  using ImpedanceModule::calibrationSettings;
  using ImpedanceModule::currentDemod;
  using ImpedanceModule::currentInputIsAux;
  using ImpedanceModule::currentInputSelect;
  using ImpedanceModule::currentInvert;
  using ImpedanceModule::device;
  using ImpedanceModule::deviceFamily;
  using ImpedanceModule::freqStart;
  using ImpedanceModule::freqStop;
  using ImpedanceModule::highImpedanceLoad;
  using ImpedanceModule::highImpedanceRangeSettings;
  using ImpedanceModule::internalRangeSettings;
  using ImpedanceModule::internalShortR;
  using ImpedanceModule::lastCurrentRange;
  using ImpedanceModule::lastVoltageRange;
  using ImpedanceModule::loads;
  using ImpedanceModule::messageList;
  using ImpedanceModule::messageParam;
  using ImpedanceModule::mode;
  using ImpedanceModule::precision;
  using ImpedanceModule::progressParam;
  using ImpedanceModule::progressValue;
  using ImpedanceModule::sampleCount;
  using ImpedanceModule::status;
  using ImpedanceModule::step;
  using ImpedanceModule::sweeper;
  using ImpedanceModule::sweepTimeAllowance;
  using ImpedanceModule::sweepTimeMargin;
  using ImpedanceModule::userRangeSettings;
  using ImpedanceModule::validation;
  using ImpedanceModule::voltageDemod;
  using ImpedanceModule::voltageInputIsAux;
  using ImpedanceModule::voltageInvert;
};

struct CompensationFixture : CompensationLoopback {
  CompensationFixture() {
    // Settings of the snapshot.
    setInt("imps/0/mode", 0);
    setInt("imps/0/auto/inputrange", 1);
    setInt("system/impedance/calib/cablelength", 1);
    setInt("imps/0/calib/internal/enable", 1);
    setInt("imps/0/calib/user/enable", 0);
    setInt("imps/0/voltage/invert", 0);
    setInt("imps/0/current/invert", 0);
    setInt("imps/0/current/inputselect", 0);
    setInt("imps/0/voltage/inputselect", 0);
    // Ranges, drive and amplifier.
    setDouble("sigouts/0/amplitudes/0", 1.0);
    setDouble("sigouts/0/range", 1.0);
    setDouble("currins/0/range", 1.0);
    setDouble("sigins/0/range", 1.0);
    setDouble("sigins/1/range", 1.0);
    setInt("zctrls/0/tamp/0/currentgain", 1);
    setInt("zctrls/0/tamp/0/voltagegain", 1);
    setDouble("zctrls/0/tamp/0/offset", 0.0);
    // Guards.
    setInt("sigins/0/on", 1);
    setInt("sigins/0/autorange", 0);
    for (const char* table : {"4T", "2T"}) {
      for (int i = 0; i < 8; ++i) {
        for (const char* what : {"range", "freq"}) {
          const std::string entry =
              "impedance/freqlimit" + std::string(table) + "/" + std::to_string(i) + "/" + what;
          setDouble("system/" + entry, 1.0);
          setDouble(
              "raw/impedance/calib/freqlimit" + std::string(table) + "/" + std::to_string(i) + "/" + what,
              1.0);
        }
      }
    }

    module = makeShared<ImpedanceModuleProbe>(carrier, session, folder.path().string(), "");
    child = makeShared<ScriptedSweeper>(carrier);
    module->sweeper = child;
    module->device = device;
    module->deviceFamily = familyNp;
    module->voltageDemod = 2;
    module->currentDemod = 0;
    module->freqStart = 1000.0;
    module->freqStop = 100000.0;
    module->sampleCount = 5;
    module->sweepTimeMargin = 10.0;
  }
  ~CompensationFixture() {
    child->stop();
    child->join();
  }

  // `count` NP range settings whose traces all are measured.
  void useRanges(size_t count, size_t points = 5) {
    RangeSettings list;
    for (size_t i = 0; i < count; ++i)
      addRangeSetting(list, 1.0f, static_cast<float>(std::pow(10.0, -1.0 - double(i))));
    module->userRangeSettings = list;
    module->internalRangeSettings = list;
    module->highImpedanceRangeSettings = list;
    module->calibData.traces.clear();
    for (size_t i = 0; i < count; ++i)
      module->calibData.traces.emplace_back("trace" + std::to_string(i), points);
  }
  // The child's settings and subscriptions as a step makes them, for tests
  // that measure a trace without the step driver.
  void configureChild() {
    child->setString("sweep/device", device);
    child->setDouble("sweep/start", module->freqStart);
    child->setDouble("sweep/stop", module->freqStop);
    child->setInt("sweep/samplecount", module->sampleCount);
    for (const char* path : {"/imps/0/sample", "/demods/2/sample", "/demods/0/sample"}) {
      child->subscribe("/" + device + path);
    }
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Message& m : module->messageList.entries) out.push_back(std::to_string(m.kind) + " " + m.text);
    return out;
  }
  // Writes to the given relative paths only, as "path=value".
  std::vector<std::string> writesTo(std::initializer_list<const char*> relatives) const {
    std::vector<std::string> out;
    for (const Write& w : writes()) {
      for (const char* r : relatives) {
        if (w.path == node(r)) {
          std::ostringstream os;
          os << r << "=" << w.value;
          out.push_back(os.str());
        }
      }
    }
    return out;
  }

  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  orvex::testing::TempDir folder;
  std::shared_ptr<ImpedanceModuleProbe> module;
  std::shared_ptr<ScriptedSweeper> child;
  std::atomic<bool> stopFlag{false};
};

}  // namespace orvex::impedance::test
