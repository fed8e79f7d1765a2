/*
 * Runs a queue of save requests between the threads that enqueue and the save thread that writes.
 * An enqueue fills a request with moved or copied chunks, counts it in pending_ and wakes the
 * thread; run takes one request per pass through tryRun and hands it to process, which calls the
 * writer. The mutex guards the queue, the stop flag and lastSaved_, but is not held during a
 * write, so enqueuing need not wait for the disk. On a stop, onStop drains the queue within a time
 * budget and drops the rest.
 */
#include "modules/common/save_background.hpp"

#include "logging/logging.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/exception/diagnostic_information.hpp>

namespace orvex::detail {

using logging::Severity;

namespace {

constexpr std::chrono::milliseconds kIdleWait{100};
// Leaves the join a margin to see the thread end within its time-out.
constexpr std::chrono::milliseconds kDrainBudget{SaveBackground::kJoinTimeoutMs * 8 / 10};

}  // namespace

SaveBackground::SaveBackground(std::string name, std::shared_ptr<threading::ExceptionHandler> handler,
                               std::string subFolder)
    : Runnable(std::move(name), handler, kJoinTimeoutMs),
      handler_(std::move(handler)),
      saveInterface_(std::make_unique<SaveInterface>(std::move(subFolder))) {
  writer_ = [this](SaveRequest& r) {
    saveInterface_->save(r.nodes, r.settings.directory, r.fileName, r.settings, r.moduleName, r.deviceType);
  };
}

SaveBackground::SaveBackground(std::string name, std::shared_ptr<threading::ExceptionHandler> handler,
                               Writer writer)
    : Runnable(std::move(name), handler, kJoinTimeoutMs),
      handler_(std::move(handler)),
      writer_(std::move(writer)) {}

uint64_t SaveBackground::push(SaveRequest request) {
  uint64_t pending = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(request));
    // Counted under the same lock that makes the request visible, so the save thread cannot count
    // it down before it was counted up.
    pending = ++pending_;
  }
  wake_.notify_one();
  return pending;
}

uint64_t SaveBackground::enqueueMoved(CoreNodeTree& nodes, const std::string& fileName,
                                      const SaveSettings& settings, const std::string& moduleName,
                                      const DeviceType& deviceType) {
  SaveRequest request{fileName, settings, {}, moduleName, deviceType};
  for (auto& [path, node] : nodes) {
    if (!node) continue;
    auto clone = node->cloneEmpty();
    // The node in the caller's tree stays in place but gives up its chunks to the clone, so no
    // sample data is copied here.
    node->transfer(clone, node->chunkCount());
    request.nodes.insert(path, clone);
  }
  return push(std::move(request));
}

uint64_t SaveBackground::enqueueCopied(const CoreNodeTree& nodes, const std::string& fileName,
                                       const SaveSettings& settings, const std::string& moduleName,
                                       const DeviceType& deviceType) {
  const bool incremental = settings.kind == static_cast<uint32_t>(SaveKind::AutosaveIncremental);
  SaveRequest request{fileName, settings, {}, moduleName, deviceType};
  uint64_t pending = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At 201 waiting requests the front one goes before the new one is added, so incremental saves
    // alone hold the queue at 201. The dropped request also leaves pending_, which would otherwise
    // never return to 0.
    if (incremental && queue_.size() > kMaxWaitingIncremental) {
      queue_.pop_front();
      --pending_;
      OX_LOG(Severity::warning)
          << "Saving cannot keep up with the volume of data. Dropping oldest save request";
    }
    if (incremental) {
      for (const auto& [path, node] : nodes) {
        if (!node) continue;
        // A path seen for the first time starts at 0. If the newest chunk queued was created at
        // 30, the next incremental save of that node takes only chunks created after 30.
        uint64_t& last = lastSaved_[path];
        auto fresh = node->copyChunksCreatedAfter(last);
        if (!fresh || fresh->chunkCount() == 0) continue;
        if (const auto header = fresh->lastChunkHeader()) last = header->createdTimestamp;
        request.nodes.insert(path, fresh);
      }
    } else {
      nodes.copyTo(request.nodes);
    }
    queue_.push_back(std::move(request));
    pending = ++pending_;
  }
  wake_.notify_one();
  return pending;
}

void SaveBackground::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a thread about to wait cannot miss it; the wait then ends
    // without its full 100 ms.
    stopRequested_ = true;
  }
  wake_.notify_all();
  Runnable::stop();
}

bool SaveBackground::tryRun(std::chrono::milliseconds wait) {
  SaveRequest request;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A wait of 0 only polls, which lets onStop end its drain as soon as the queue is empty.
    if (queue_.empty() && wait.count() > 0) {
      wake_.wait_for(lock, wait, [this] { return stopRequested_ || !queue_.empty(); });
    }
    if (queue_.empty()) return false;
    request = std::move(queue_.front());
    queue_.pop_front();
  }
  process(request);
  return true;
}

void SaveBackground::run() { tryRun(kIdleWait); }

void SaveBackground::onStop() {
  // The budget is 8000 ms of the 10000 ms join time-out. It is checked between requests, so a
  // write that has begun runs to its end.
  const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
  while (std::chrono::steady_clock::now() < deadline && tryRun(std::chrono::milliseconds(0))) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) {
    OX_LOG(Severity::error) << name() << " stopped with " << queue_.size()
                            << " save requests unwritten; they are dropped.";
    pending_ -= queue_.size();
    queue_.clear();
  }
  // A later start waits for requests again.
  stopRequested_ = false;
}

void SaveBackground::process(SaveRequest& request) {
  // A failed write must not end the thread: later requests still get
  // written, and the module's next caller learns of the failure.
  try {
    writer_(request);
  } catch (const OXException&) {
    // SaveInterface::save logs this kind itself before it rethrows, so only the handler is told
    // here.
    handler_->handle(std::current_exception());
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Error: " << boost::diagnostic_information(e);
    handler_->handle(std::current_exception());
  }
  // Counted down after a failed write too: pendingCount covers the request being written, not only
  // the queued ones.
  --pending_;
  if (written_) written_();
}

}  // namespace orvex::detail
