#pragma once
// The module interface: a Runnable whose public calls are serialised per
// module. Every public call holds the recursive call mutex for its whole
// duration and forwards to the virtual operation of the same name with the
// prefix "do"; a public call made from inside another one on the same thread
// takes the mutex again.

#include "device/types/device_type.hpp"
#include "modules/common/save_interface.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/PointerRepository.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

// One entry of a module's read tree: its result path and its node.
using ModuleResultEntry = std::pair<std::string, std::shared_ptr<OxNode>>;

class CoreModule : public threading::Runnable {
  std::recursive_mutex callMutex_;

  template <class F>
  decltype(auto) locked(F&& call) {
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    return call();
  }

 public:
  static constexpr uint64_t kJoinTimeoutMs = 10000;

  CoreModule(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler)
      : Runnable(name, std::move(handler), kJoinTimeoutMs) {}

  void execute() {
    locked([&] { doExecute(); });
  }
  // Refuses, with the reason, a module that cannot run now: one whose
  // connection to the server was lost and could not be made again. Asked
  // before a stopped module thread is started again for an execute.
  void checkCanRun() {
    locked([&] { doCheckCanRun(); });
  }
  // Whether the last execute found the module thread ended by a lost
  // connection before it started the run: nothing runs, and the caller
  // connects the module again (checkCanRun) and executes once more.
  bool executeEndedByLoss() {
    return locked([&] { return doExecuteEndedByLoss(); });
  }
  void trigger() {
    locked([&] { doTrigger(); });
  }
  void finish() {
    locked([&] { doFinish(); });
  }
  bool finished() {
    return locked([&] { return doFinished(); });
  }
  // Progress and read report, once and after their own work, a failure
  // that the module keeps for its reader (a lost connection).
  double progress() {
    return locked([&] {
      const double value = doProgress();
      doReportKeptFailure();
      return value;
    });
  }
  bool hasUpdate(uint64_t& lastTimestamp) {
    return locked([&] { return doHasUpdate(lastTimestamp); });
  }
  void subscribe(const std::string& path) {
    locked([&] { doSubscribe(path); });
  }
  void unsubscribe(const std::string& path) {
    locked([&] { doUnsubscribe(path); });
  }
  void setString(const std::string& path, const std::string& value) {
    locked([&] { doSet(path, value); });
  }
  void setInt(const std::string& path, int64_t value) {
    locked([&] { doSet(path, value); });
  }
  void setDouble(const std::string& path, double value) {
    locked([&] { doSet(path, value); });
  }
  void setComplex(const std::string& path, std::complex<double> value) {
    locked([&] { doSet(path, value); });
  }
  void setVector(const std::string& path, const CoreVectorData& value) {
    locked([&] { doSet(path, value); });
  }
  CoreNodeTree getParams(const std::string& path) {
    return locked([&] { return doGetParams(path); });
  }
  int64_t getInt(const std::string& path) {
    return locked([&] { return doGetInt(path); });
  }
  double getDouble(const std::string& path) {
    return locked([&] { return doGetDouble(path); });
  }
  std::complex<double> getComplex(const std::string& path) {
    return locked([&] { return doGetComplex(path); });
  }
  std::string getString(const std::string& path) {
    return locked([&] { return doGetString(path); });
  }
  CoreVectorData getVector(const std::string& path) {
    return locked([&] { return doGetVector(path); });
  }
  void save(const std::string& fileName) {
    locked([&] { doSave(fileName); });
  }
  // Saves `nodes` (not the module's own results) through the module's save
  // thread, as a file named after `fileName` with `settings`.
  void saveNodes(const CoreNodeTree& nodes, const std::string& fileName, const SaveSettings& settings,
                 const DeviceType& deviceType) {
    locked([&] { doSaveNodes(nodes, fileName, settings, deviceType); });
  }
  void readInto(CoreNodeTree& tree) {
    locked([&] { doReadInto(tree); });
  }
  void read(const std::string& path) {
    locked([&] {
      doRead(path);
      doReportKeptFailure();
    });
  }
  PointerRepository& pointerRepository() {
    return locked([&]() -> PointerRepository& { return doPointerRepository(); });
  }
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) {
    return locked([&] { return doListNodes(path, flags); });
  }
  std::string listNodesJson(const std::string& path, uint32_t flags) {
    return locked([&] { return doListNodesJson(path, flags); });
  }
  // Advances the walk of the read tree; `path` comes in as the text of the
  // refusal at the end and goes out as the entry's path.
  void selectNextNode(std::string& path, uint32_t& valueType, uint64_t& chunkCount) {
    locked([&] { doSelectNextNode(path, valueType, chunkCount); });
  }
  ModuleResultEntry currentNode() {
    return locked([&] { return doCurrentNode(); });
  }

 protected:
  virtual void doExecute() = 0;
  virtual void doTrigger() = 0;
  virtual void doFinish() = 0;
  virtual bool doFinished() = 0;
  virtual double doProgress() = 0;
  virtual bool doHasUpdate(uint64_t& lastTimestamp) = 0;
  virtual void doSubscribe(const std::string& path) = 0;
  virtual void doUnsubscribe(const std::string& path) = 0;
  virtual void doSet(const std::string& path, const std::string& value) = 0;
  virtual void doSet(const std::string& path, int64_t value) = 0;
  virtual void doSet(const std::string& path, double value) = 0;
  virtual void doSet(const std::string& path, std::complex<double> value) = 0;
  virtual void doSet(const std::string& path, const CoreVectorData& value) = 0;
  virtual CoreNodeTree doGetParams(const std::string& path) = 0;
  virtual int64_t doGetInt(const std::string& path) = 0;
  virtual double doGetDouble(const std::string& path) = 0;
  virtual std::complex<double> doGetComplex(const std::string& path) = 0;
  virtual std::string doGetString(const std::string& path) = 0;
  virtual CoreVectorData doGetVector(const std::string& path) = 0;
  virtual void doSave(const std::string& fileName) = 0;
  virtual void doSaveNodes(const CoreNodeTree& nodes, const std::string& fileName,
                           const SaveSettings& settings, const DeviceType& deviceType) = 0;
  virtual void doReadInto(CoreNodeTree& tree) = 0;
  virtual void doRead(const std::string& path) = 0;
  virtual PointerRepository& doPointerRepository() = 0;
  virtual std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) = 0;
  virtual std::string doListNodesJson(const std::string& path, uint32_t flags) = 0;
  virtual void doSelectNextNode(std::string& path, uint32_t& valueType, uint64_t& chunkCount) = 0;
  virtual ModuleResultEntry doCurrentNode() = 0;
  virtual void doCheckCanRun() {}
  virtual bool doExecuteEndedByLoss() { return false; }
  virtual void doReportKeptFailure() {}
};

}  // namespace orvex
