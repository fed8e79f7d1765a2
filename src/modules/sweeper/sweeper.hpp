#pragma once
// The sweeper module as clients make it ("sweep"): a facade that holds one
// engine and hands every module operation to it. Which engine serves a sweep
// depends on the families of its devices, so the facade starts with a
// placeholder that refuses everything but listing its parameters, and builds
// the engine once, on the first operation that names a device.

#include "device/common/device_family.hpp"
#include "modules/common/core_module.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;
class ModuleParamListing;

// The engine for the devices `serials`: the general engine for KT2, VRX, NP,
// PXAWG and the hardware mock (and no device), the TRQ engine for TRQ and
// WNB; OXAPIException for any other family or mixture.
std::shared_ptr<CoreModule> makeSweeperModule(const std::vector<std::string>& serials,
                                              const std::string& name,
                                              std::shared_ptr<threading::ExceptionHandler> handler,
                                              ClientSession& session, const std::string& baseDirectory,
                                              const std::string& extraSetting);

namespace detail {

// The engine of the TRQ and WNB lock-ins, made in modules/sweeper/trq: true
// for the family codes 16 (TRQ) and 256 (WNB).
bool isTrqSweeperFamily(DeviceFamily family) noexcept;
std::shared_ptr<CoreModule> makeTrqSweeper(const std::string& name,
                                           std::shared_ptr<threading::ExceptionHandler> handler,
                                           ClientSession& session, const std::string& baseDirectory,
                                           const std::string& extraSetting);

// OXAPIException "Device has not been set. ...".
[[noreturn]] void throwEmptySweeper();

// Stands in for the engine until a device is named.
class NullSweeper : public CoreModule, public SharedMaker<NullSweeper> {
 public:
  NullSweeper(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler);
  ~NullSweeper() override;

 protected:
  void onStart() override { requestStop(); }
  void doExecute() override { throwEmptySweeper(); }
  void doTrigger() override { throwEmptySweeper(); }
  void doFinish() override { throwEmptySweeper(); }
  bool doFinished() override { throwEmptySweeper(); }
  double doProgress() override { throwEmptySweeper(); }
  bool doHasUpdate(uint64_t&) override { throwEmptySweeper(); }
  void doSubscribe(const std::string&) override { throwEmptySweeper(); }
  void doUnsubscribe(const std::string&) override { throwEmptySweeper(); }
  void doSet(const std::string&, const std::string&) override { throwEmptySweeper(); }
  void doSet(const std::string&, int64_t) override { throwEmptySweeper(); }
  void doSet(const std::string&, double) override { throwEmptySweeper(); }
  void doSet(const std::string&, std::complex<double>) override { throwEmptySweeper(); }
  void doSet(const std::string&, const CoreVectorData&) override { throwEmptySweeper(); }
  CoreNodeTree doGetParams(const std::string&) override { throwEmptySweeper(); }
  int64_t doGetInt(const std::string&) override { throwEmptySweeper(); }
  double doGetDouble(const std::string&) override { throwEmptySweeper(); }
  std::complex<double> doGetComplex(const std::string&) override { throwEmptySweeper(); }
  std::string doGetString(const std::string&) override { throwEmptySweeper(); }
  CoreVectorData doGetVector(const std::string&) override { throwEmptySweeper(); }
  void doSave(const std::string&) override { throwEmptySweeper(); }
  void doSaveNodes(const CoreNodeTree&, const std::string&, const SaveSettings&, const DeviceType&) override {
    throwEmptySweeper();
  }
  void doReadInto(CoreNodeTree&) override { throwEmptySweeper(); }
  void doRead(const std::string&) override { throwEmptySweeper(); }
  PointerRepository& doPointerRepository() override { throwEmptySweeper(); }
  std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) override;
  std::string doListNodesJson(const std::string& path, uint32_t flags) override;
  void doSelectNextNode(std::string&, uint32_t&, uint64_t&) override { throwEmptySweeper(); }
  ModuleResultEntry doCurrentNode() override { throwEmptySweeper(); }

 private:
  const ModuleParamListing& listing();
  std::unique_ptr<ModuleParamListing> nodeList_;
};

}  // namespace detail

class Sweeper : public CoreModule, public SharedMaker<Sweeper> {
 public:
  Sweeper(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
          std::string baseDirectory, std::string extraSetting);
  ~Sweeper() override;

  bool threw() const override { return currentEngine()->threw(); }
  bool stopped() const override { return currentEngine()->stopped(); }
  bool running() const override { return currentEngine()->running(); }

 protected:
  void onStart() override;
  void doExecute() override;
  void doTrigger() override { currentEngine()->trigger(); }
  void doFinish() override { currentEngine()->finish(); }
  bool doFinished() override { return currentEngine()->finished(); }
  double doProgress() override { return currentEngine()->progress(); }
  bool doHasUpdate(uint64_t& lastTimestamp) override { return currentEngine()->hasUpdate(lastTimestamp); }
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override { currentEngine()->unsubscribe(path); }
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override { currentEngine()->setInt(path, value); }
  void doSet(const std::string& path, double value) override { currentEngine()->setDouble(path, value); }
  void doSet(const std::string& path, std::complex<double> value) override {
    currentEngine()->setComplex(path, value);
  }
  void doSet(const std::string& path, const CoreVectorData& value) override {
    currentEngine()->setVector(path, value);
  }
  CoreNodeTree doGetParams(const std::string& path) override { return currentEngine()->getParams(path); }
  int64_t doGetInt(const std::string& path) override { return currentEngine()->getInt(path); }
  double doGetDouble(const std::string& path) override { return currentEngine()->getDouble(path); }
  std::complex<double> doGetComplex(const std::string& path) override {
    return currentEngine()->getComplex(path);
  }
  std::string doGetString(const std::string& path) override { return currentEngine()->getString(path); }
  CoreVectorData doGetVector(const std::string& path) override { return currentEngine()->getVector(path); }
  void doSave(const std::string& fileName) override { currentEngine()->save(fileName); }
  void doSaveNodes(const CoreNodeTree& nodes, const std::string& fileName, const SaveSettings& settings,
                   const DeviceType& deviceType) override {
    currentEngine()->saveNodes(nodes, fileName, settings, deviceType);
  }
  void doReadInto(CoreNodeTree& tree) override { currentEngine()->readInto(tree); }
  void doRead(const std::string& path) override { currentEngine()->read(path); }
  PointerRepository& doPointerRepository() override { return currentEngine()->pointerRepository(); }
  std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) override {
    return currentEngine()->listNodes(path, flags);
  }
  std::string doListNodesJson(const std::string& path, uint32_t flags) override {
    return currentEngine()->listNodesJson(path, flags);
  }
  void doSelectNextNode(std::string& path, uint32_t& valueType, uint64_t& chunkCount) override {
    currentEngine()->selectNextNode(path, valueType, chunkCount);
  }
  ModuleResultEntry doCurrentNode() override { return currentEngine()->currentNode(); }
  void doCheckCanRun() override { currentEngine()->checkCanRun(); }
  bool doExecuteEndedByLoss() override { return currentEngine()->executeEndedByLoss(); }

 private:
  // The engine, read atomically: the state queries come from other threads
  // than the one that may be replacing it.
  std::shared_ptr<CoreModule> currentEngine() const { return std::atomic_load(&engine_); }
  void ensureEngineForPath(const std::string& path);
  void ensureEngineForList(const std::string& list);
  void ensureEngine(const std::vector<std::string>& serials);
  // Starts the engine's thread where it is not running (joined first when
  // it ended by itself).
  void startEngineIfEnded();

  std::shared_ptr<CoreModule> engine_;
  bool engineIsPlaceholder_ = true;
  std::mutex engineMutex_;
  std::shared_ptr<threading::ExceptionHandler> handler_;
  ClientSession& session_;
  std::string baseDirectory_;
  std::string extraSetting_;
};

}  // namespace orvex
