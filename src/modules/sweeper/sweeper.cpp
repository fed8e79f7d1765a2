/*
 * Picks the engine that runs a sweep from the families of the named devices, then forwards module
 * operations to it. The facade begins with a placeholder, and the first subscription, device
 * setting or grid node with a device ID passes through ensureEngine, which builds the real engine
 * and adds it as a child. That choice stays for the life of the facade. engineMutex_ covers
 * replacing and starting the engine, while the forwarding methods load the pointer atomically
 * without the lock.
 */
#include "modules/sweeper/sweeper.hpp"

#include "device/common/device_family.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_param_listing.hpp"
#include "modules/sweeper/device_utils.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/sweeper_params.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace orvex {

namespace {

constexpr const char* kSweeperName = "sweep";

}  // namespace

std::shared_ptr<CoreModule> makeSweeperModule(const std::vector<std::string>& serials,
                                              const std::string& name,
                                              std::shared_ptr<threading::ExceptionHandler> handler,
                                              ClientSession& session, const std::string& baseDirectory,
                                              const std::string& extraSetting) {
  // A set of families has no duplicates, so several devices of one family count once in the tests
  // below. With no serials the set is empty, all_of is true for an empty range, and the general
  // engine is chosen.
  const detail::DeviceFamilySet families = detail::deviceFamiliesOf(detail::deviceTypesOf(serials, session));
  const bool general = std::all_of(families.begin(), families.end(), [](DeviceFamily family) {
    return detail::GeneralSweeper::supportsFamily(family);
  });
  if (general) {
    return makeShared<detail::GeneralSweeper>(name, std::move(handler), session, baseDirectory, extraSetting);
  }
  const bool trq = std::all_of(families.begin(), families.end(), detail::isTrqSweeperFamily);
  if (trq) return detail::makeTrqSweeper(name, std::move(handler), session, baseDirectory, extraSetting);
  OX_THROW(OXAPIException(detail::unsupportedFamiliesMessage(families)));
}

namespace detail {

void throwEmptySweeper() {
  OX_THROW(
      OXAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order "
                     "for the sweeper module to work."));
}

NullSweeper::NullSweeper(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler)
    : CoreModule(name, std::move(handler)) {}

NullSweeper::~NullSweeper() = default;

// Builds the listing on first use and keeps it, so later calls return the same object. The
// returned reference is valid as long as this module lives.
const ModuleParamListing& NullSweeper::listing() {
  if (!nodeList_) {
    std::vector<ModuleParamListing::Entry> entries;
    for (const SweepParamDescriptor& d : sweepParamDescriptors())
      entries.push_back(ModuleParamListing::Entry{d.path, d.typeText, d.readOnly});
    nodeList_ = std::make_unique<ModuleParamListing>(name(), std::move(entries));
  }
  return *nodeList_;
}

std::vector<std::string> NullSweeper::doListNodes(const std::string& path, uint32_t flags) {
  return listing().listNodes(path, flags);
}

std::string NullSweeper::doListNodesJson(const std::string& path, uint32_t flags) {
  return listing().listNodesJson(path, flags);
}

}  // namespace detail

// Members are initialised in the order of their declaration, so the base class and engine_ copy
// handler before handler_ moves from it. Declaring handler_ ahead of engine_ would hand the
// placeholder a null pointer.
Sweeper::Sweeper(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                 std::string baseDirectory, std::string extraSetting)
    : CoreModule(kSweeperName, handler),
      engine_(makeShared<detail::NullSweeper>(kSweeperName, handler)),
      handler_(std::move(handler)),
      session_(session),
      baseDirectory_(std::move(baseDirectory)),
      extraSetting_(std::move(extraSetting)) {}

Sweeper::~Sweeper() = default;

// The facade has no work for its own thread, so it requests its own stop and leaves the sweep to
// the engine. running() and stopped() report the engine's state, not that of the facade.
void Sweeper::onStart() {
  requestStop();
  startEngineIfEnded();
}

void Sweeper::startEngineIfEnded() {
  std::lock_guard<std::mutex> lock(engineMutex_);
  const std::shared_ptr<CoreModule> engine = currentEngine();
  if (engineIsPlaceholder_ || engine->running()) return;
  // An engine that ended by itself (a failure, a lost connection) starts
  // again only once its ended thread is joined.
  if (engine->stopped()) engine->join();
  addChild(engine);
}

void Sweeper::doExecute() {
  // The facade's own start runs on its thread, after the caller's execute
  // may have reached an engine that has not started yet.
  startEngineIfEnded();
  currentEngine()->execute();
}

void Sweeper::doSubscribe(const std::string& path) {
  ensureEngineForPath(path);
  currentEngine()->subscribe(path);
}

// The engine has to exist before the value is forwarded, since the placeholder refuses settings. A
// "gridnode" without a device ID, such as "oscs/0/freq", says nothing about the family and so
// builds no engine.
void Sweeper::doSet(const std::string& path, const std::string& value) {
  const std::string relative = normalizeModuleParamPath(kSweeperName, path).substr(1);
  if (relative == "device") {
    ensureEngineForList(value);
  } else if (relative == "gridnode" && !extractDeviceId(value).empty()) {
    ensureEngineForPath(value);
  }
  currentEngine()->setString(path, value);
}

void Sweeper::ensureEngineForPath(const std::string& path) {
  if (!engineIsPlaceholder_) return;
  ensureEngine(detail::devicesFromPath(path, session_));
}

void Sweeper::ensureEngineForList(const std::string& list) {
  if (!engineIsPlaceholder_) return;
  ensureEngine(detail::splitDevices(list));
}

// If makeSweeperModule throws for an unsupported mixture, nothing has been replaced yet: the
// placeholder stays and a later call can name other devices. The flag is cleared last, once the
// new engine is stored and added as a child.
void Sweeper::ensureEngine(const std::vector<std::string>& serials) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  std::shared_ptr<CoreModule> engine =
      makeSweeperModule(serials, kSweeperName, handler_, session_, baseDirectory_, extraSetting_);
  std::atomic_store(&engine_, engine);
  addChild(engine);
  engineIsPlaceholder_ = false;
}

}  // namespace orvex
