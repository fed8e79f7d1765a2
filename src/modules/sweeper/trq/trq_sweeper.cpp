/*
 * Drives a sweep in small steps on the module thread and passes its results to readers on other
 * threads. Each run() handles commands, applies pending changes, starts the strategy again if
 * needed and executes one queued task. The grid point index reports back: its observers update
 * progress and, at the end of a sweep, choose between another loop and the finished state. A
 * parameter change only raises a flag, which a later step turns into a restart. Readers leave a
 * request under a mutex and wait until run() serves it.
 */
#include "modules/sweeper/trq/trq_sweeper.hpp"

#include "logging/logging.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "modules/sweeper/sweeper_params.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/PollCommands.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <chrono>
#include <thread>

namespace orvex::detail {

namespace {

// While finished: one short poll per step, its data dropped.
constexpr uint64_t kFinishedPollMs = 20;
// With no device and not finished there is nothing to pace the loop.
constexpr std::chrono::milliseconds kIdleWait{10};

}  // namespace

bool isTrqSweeperFamily(DeviceFamily family) noexcept { return family == familyTrq || family == familyWnb; }

std::shared_ptr<CoreModule> makeTrqSweeper(const std::string& name,
                                           std::shared_ptr<threading::ExceptionHandler> handler,
                                           ClientSession& session, const std::string& baseDirectory,
                                           const std::string& extraSetting) {
  return makeShared<TrqSweeper>(name, std::move(handler), session, baseDirectory, extraSetting);
}

// nodes_ comes first because the sink is built from its parameter objects, the strategy last
// because it is handed the queue and the sink. The observers below share group 0 and run in
// connection order, so progress is stored before onGridPointIndex handles the end of a sweep.
TrqSweeper::TrqSweeper(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler,
                       ClientSession& session, const std::string& baseDirectory,
                       const std::string& extraSetting)
    : BasicCoreModule(name, std::move(handler), session, baseDirectory, extraSetting),
      nodes_(paramFactory(), name, session, [this] { onChanged(); }),
      statisticsSink_(nodes_.constParameters(), nodes_.parameters(), *chunkNames_, &memoryShare()),
      strategy_(std::make_unique<TrqliSweepStrategy>(session, taskQueue_, statisticsSink_)) {
  TrqSweeperParameters& parameters = nodes_.parameters();
  progressConnection_ = parameters.connectGridPointIndex([this](uint64_t index) {
    // Index 25 of 100 points gives 0.25; the index equal to the size, which ends a sweep, gives 1.
    const auto points = static_cast<double>(nodes_.constParameters().gridPoints.size());
    progressValue_ = static_cast<double>(index) / points;
  });
  timestampConnection_ =
      parameters.connectLastTimestamp([this](uint64_t timestamp) { latestTimestamp_ = timestamp; });
  gridPointConnection_ =
      parameters.connectGridPointIndex([this](uint64_t index) { onGridPointIndex(index); });
  makeModuleSave(kSweeperFileName, kSweeperSaveLabel);
}

TrqSweeper::~TrqSweeper() = default;

void TrqSweeper::onStart() { moduleSave()->attachSaveThread(*this); }

// Only flags change here, so several changes within one step cost a single restart. finished_
// stays as it is: a change after the last sweep does not start the strategy until resetState
// clears it.
void TrqSweeper::onChanged() {
  restartPending_ = true;
  sweepsDone_ = 0;
}

void TrqSweeper::resetState() {
  boundNotice_.newRun();
  finished_ = false;
  restartPending_ = true;
  sweepsDone_ = 0;
}

void TrqSweeper::keepWithinSharedBound() {
  if (statisticsSink_.keepWithinBound()) boundNotice_.reached(name(), "finished sweeps", moduleMemoryBound());
}

void TrqSweeper::onGridPointIndex(uint64_t index) {
  // Only an index equal to the grid size ends a sweep. With a loop count of 3, the first two ends
  // request a restart and the third finishes; with endless set, the count does not matter.
  if (index != nodes_.constParameters().gridPoints.size()) return;
  ++sweepsDone_;
  if (sweepsDone_ < nodes_.loopCount() || nodes_.endless()) {
    if (statisticsSink_.startNextSweep())
      boundNotice_.reached(name(), "finished sweeps", moduleMemoryBound());
    restartPending_ = true;
  } else {
    statisticsSink_.finishSweep();
    finished_ = true;
  }
}

LazyDeviceType TrqSweeper::lazyDeviceType() {
  const std::string& device = nodes_.constParameters().device;
  if (device.empty()) return LazyDeviceType(DeviceType());
  return LazyDeviceType(session(), device);
}

void TrqSweeper::run() {
  processCommands();
  // Comes before the restart block: taking the request also asks for a restart, so the configured
  // history length is applied again in this same step, after the 0.
  if (nodes_.takeClearHistory()) statisticsSink_.setHistoryLength(0);
  if (restartPending_) {
    statisticsSink_.setHistoryLength(nodes_.historyLength());
    statisticsSink_.discardUnfinished();
  }
  if (!nodes_.constParameters().device.empty()) {
    if (finished_) {
      strategy_->stop();
      taskQueue_.clear();
    } else {
      if (restartPending_) {
        // Old tasks must go before the strategy queues new ones. The index is unset so that a new
        // 0 notifies even when the last sweep stopped at 0. The flag falls last, so a start that
        // throws leaves the restart pending.
        strategy_->stop();
        taskQueue_.clear();
        nodes_.parameters().resetGridPointIndex();
        strategy_->start(nodes_.constParameters(), nodes_.parameters());
        restartPending_ = false;
      }
      taskQueue_.runNextTask();
    }
    LazyDeviceType type = lazyDeviceType();
    statisticsSink_.saveIfRequested(*moduleSave(), type);
  } else if (!finished_) {
    std::this_thread::sleep_for(kIdleWait);
  }
  // Served before the poll below, so that a request already waiting is not held up by it.
  servePendingRead();
  if (finished_) {
    PollNodeData poll(kFinishedPollMs);
    session().execute(poll);
  }
}

// ---- reading ----------------------------------------------------------------

void TrqSweeper::servePendingRead() {
  // Held while the task runs, so a reader whose wait runs out meanwhile blocks until its tree is
  // filled. An exception from readResults is stored in the future and rethrown by the reader's
  // get(). The used task is replaced because a packaged_task can be invoked only once.
  std::lock_guard<std::mutex> lock(pendingReadMutex_);
  if (!pendingRead_.valid()) return;
  pendingRead_();
  pendingRead_ = std::packaged_task<void()>();
}

void TrqSweeper::readResults(CoreNodeTree& tree) {
  LazyDeviceType type = lazyDeviceType();
  statisticsSink_.saveOnReadIfRequested(*moduleSave(), type);
  const uint64_t history = nodes_.historyLength();
  statisticsSink_.setHistoryLength(history == 0 ? 1 : history);
  statisticsSink_.moveResultsInto(tree, !finished_);
}

void TrqSweeper::readSpecifics(CoreNodeTree& tree) {
  if (!running()) return;
  std::future<void> result;
  {
    std::lock_guard<std::mutex> lock(pendingReadMutex_);
    // A request still pending from an earlier reader is dropped.
    pendingRead_ = std::packaged_task<void()>([this, &tree] { readResults(tree); });
    // Taken under the mutex: once it is released, the module thread may run the task and put an
    // empty one in its place.
    result = pendingRead_.get_future();
  }
  if (result.wait_for(readSlice_) == std::future_status::ready) return result.get();
  handleReadSpecificsTimeout(result);
}

void TrqSweeper::handleReadSpecificsTimeout(std::future<void>& result) {
  {
    std::lock_guard<std::mutex> lock(pendingReadMutex_);
    // The module thread holds the mutex while it serves a request: one that
    // it served as the wait ran out has moved the results here already, so
    // it counts as read rather than lost.
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return result.get();
    // The task refers to the reader's tree and must be gone before the reader returns. It can only
    // be this reader's own, since a replacement would have made the result ready.
    pendingRead_ = std::packaged_task<void()>();
  }
  if (running()) OX_THROW(OXAPIException("Timeout while reading the " + name() + " results."));
  OX_LOG(logging::Severity::debug) << "Timeout while reading the " << name()
                                   << " results, the execution thread exited during the operation.";
}

// ---- subscriptions and saving ---------------------------------------------

std::pair<bool, std::shared_ptr<ModuleSigInfo>> TrqSweeper::onSubscribe(const PathSignalPair& pair,
                                                                        bool internal) {
  if (!internal) nodes_.onSubscribe(NodePath(pair.path));
  return {true, nullptr};
}

void TrqSweeper::onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& /*handler*/,
                               bool /*internal*/) {
  if (isMatchAll(pair.path)) {
    nodes_.clearSubscriptions();
  } else {
    nodes_.onUnsubscribe(NodePath(pair.path));
  }
}

}  // namespace orvex::detail
