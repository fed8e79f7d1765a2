#pragma once
// The save thread of a module: the module thread copies the results it wants
// saved into a request and queues it here; this thread alone writes files,
// one request at a time, in queue order.

#include "device/types/device_type.hpp"
#include "modules/common/save_interface.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "threading/runnable.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvex {

struct SaveRequest {
  std::string fileName;
  SaveSettings settings;
  CoreNodeTree nodes;
  std::string moduleName;
  DeviceType deviceType;
};

namespace detail {

class SaveBackground : public threading::Runnable, public SharedMaker<SaveBackground> {
 public:
  // Writes one request; throws what the writers throw.
  using Writer = std::function<void(SaveRequest&)>;

  static constexpr size_t kMaxWaitingIncremental = 200;
  static constexpr uint64_t kJoinTimeoutMs = 10000;

  // Writes through a SaveInterface of `subFolder`.
  SaveBackground(std::string name, std::shared_ptr<threading::ExceptionHandler> handler,
                 std::string subFolder);
  SaveBackground(std::string name, std::shared_ptr<threading::ExceptionHandler> handler, Writer writer);

  // Moves every chunk of `nodes` into the request, leaving empty nodes.
  uint64_t enqueueMoved(CoreNodeTree& nodes, const std::string& fileName, const SaveSettings& settings,
                        const std::string& moduleName, const DeviceType& deviceType);
  // Copies the chunks (for incremental automatic saves only those created
  // since the last one queued of each node); evicts the oldest waiting request
  // when an incremental save finds more than 200 waiting.
  uint64_t enqueueCopied(const CoreNodeTree& nodes, const std::string& fileName, const SaveSettings& settings,
                         const std::string& moduleName, const DeviceType& deviceType);
  // Requests queued or being written.
  uint64_t pendingCount() const { return pending_.load(); }
  // Runs on this thread after each request, once pendingCount counts it no
  // longer. Set before the thread starts.
  void onWritten(std::function<void()> written) { written_ = std::move(written); }

  // Writes `request` on the caller's thread, passing the writer's failure
  // on; only while this thread does not run (a module that a lost
  // connection ended saves so).
  void writeNow(SaveRequest& request) { writer_(request); }

  void stop() override;

 protected:
  void run() override;
  // Writes what still waits, for as long as the join would wait for it.
  void onStop() override;

 private:
  uint64_t push(SaveRequest request);
  bool tryRun(std::chrono::milliseconds wait);
  void process(SaveRequest& request);

  std::deque<SaveRequest> queue_;
  std::atomic<uint64_t> pending_{0};
  bool stopRequested_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, uint64_t> lastSaved_;
  std::shared_ptr<threading::ExceptionHandler> handler_;
  std::unique_ptr<SaveInterface> saveInterface_;
  Writer writer_;
  std::function<void()> written_;
};

}  // namespace detail
}  // namespace orvex
