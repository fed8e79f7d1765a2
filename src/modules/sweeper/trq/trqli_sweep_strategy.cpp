#include "modules/sweeper/trq/trqli_sweep_strategy.hpp"

#include "device/common/device_serial.hpp"
#include "modules/sweeper/trq/grid_point_writer.hpp"
#include "modules/sweeper/trq/trqli_node_data.hpp"
#include "oxInterface/oxCore/nodedata/NodeDataPathDispatcher.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/PollCommands.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <map>
#include <string>
#include <utility>

namespace orvex::detail {

namespace {

using NodeDataSource = data_stream::SourceDefinition<NodeDataPtr>;

class PollSource final : public threading::Task {
 public:
  PollSource(ClientSession& session, std::shared_ptr<NodeDataSource> source, uint64_t pollTimeout,
             DeferredTaskQueue& taskQueue, const uint64_t& remainingPoints)
      : session_(session),
        source_(std::move(source)),
        pollTimeout_(pollTimeout),
        taskQueue_(taskQueue),
        remainingPoints_(remainingPoints) {}

  void run() override {
    PollNodeData poll(pollTimeout_);
    session_.execute(poll);
    if (NodeDataPtr data = poll.takeResult()) source_->emit(std::move(data));
    if (remainingPoints_ == 0) return;
    taskQueue_.push(std::make_unique<PollSource>(session_, std::move(source_), pollTimeout_, taskQueue_,
                                                 remainingPoints_));
  }

 private:
  ClientSession& session_;
  std::shared_ptr<NodeDataSource> source_;
  uint64_t pollTimeout_;
  DeferredTaskQueue& taskQueue_;
  const uint64_t& remainingPoints_;
};

// Collects the statistics of every subscribed path for the current point;
// when all are in, hands them on and moves the device to the next point.
class TrqliStatisticsSink {
 public:
  TrqliStatisticsSink(uint64_t expectedPaths, StatisticsSink& target, uint64_t& remainingPoints,
                      std::unique_ptr<GridPointWriter> writer)
      : expectedPaths_(expectedPaths),
        target_(target),
        remainingPoints_(remainingPoints),
        gridPointWriter_(std::move(writer)) {}

  void operator()(PathStatistics statistics) {
    if (remainingPoints_ == 0) return;
    pending_.insert_or_assign(statistics.first.str(), std::move(statistics));
    if (pending_.size() < expectedPaths_) return;
    for (const auto& [text, entry] : pending_) target_.onStatistics(entry.first, entry.second);
    pending_.clear();
    --remainingPoints_;
    gridPointWriter_->advanceGridPoint();
  }

 private:
  // By path text, so that the points go out in path order.
  std::map<std::string, PathStatistics> pending_;
  uint64_t expectedPaths_;
  StatisticsSink& target_;
  uint64_t& remainingPoints_;
  std::unique_ptr<GridPointWriter> gridPointWriter_;
};

// The dispatcher's fallback: data of a path that the sweep did not subscribe.
void throwUnregistered(const NodeDataPtr& data) {
  OX_THROW(OXException("Data received for unregistered subscription: " + data->path()));
}

}  // namespace

void DeferredTaskQueue::runNextTask() {
  if (tasks_.empty()) return;
  std::unique_ptr<threading::Task> task = std::move(tasks_.front());
  tasks_.pop_front();
  task->run();
}

TrqliSweepStrategy::TrqliSweepStrategy(ClientSession& session, DeferredTaskQueue& taskQueue,
                                       StatisticsSink& statisticsSink)
    : session_(session), taskQueue_(taskQueue), statisticsSink_(statisticsSink) {}

TrqliSweepStrategy::~TrqliSweepStrategy() { stop(); }

void TrqliSweepStrategy::stop() {
  remainingPoints_ = 0;
  chain_ = data_stream::ScopedConnection();
}

void TrqliSweepStrategy::start(const ConstTrqSweeperParameters& constParameters,
                               TrqSweeperParameters& parameters) {
  remainingPoints_ = constParameters.gridPoints.size();
  auto input = std::make_shared<NodeDataSource>();
  data_stream::SourceHandle<NodeDataPtr> inputHandle{&input->state(), {}};
  const DeviceSerial device(constParameters.device);
  data_stream::SourceHandle<NodeDataPtr> synced =
      makeNodeDataSync(std::move(inputHandle), device, parameters, session_);

  // Writes point 0 and sets the grid index, so the sync reads its first
  // timestamp here.
  auto writer = std::make_unique<GridPointWriter>(session_, constParameters, parameters);
  auto pointSink = std::make_shared<TrqliStatisticsSink>(
      constParameters.subscribedPaths.size(), statisticsSink_, remainingPoints_, std::move(writer));

  struct Dispatch {
    std::unique_ptr<NodeDataPathDispatcher> dispatcher;
    void operator()(NodeDataPtr data) { dispatcher->dispatch(std::move(data)); }
  };
  Dispatch dispatch{std::make_unique<NodeDataPathDispatcher>()};
  NodeDataPathDispatcher& dispatcher = *dispatch.dispatcher;
  // Owned by the dispatcher's fallback source for as long as it lives.
  dispatcher.fallback().connection =
      data_stream::detail::makeConnection<NodeDataPtr>([](NodeDataPtr data) { throwUnregistered(data); });

  TrqliStatisticsSink* pointStage = pointSink.get();
  for (const NodePath& path : constParameters.subscribedPaths) {
    data_stream::SourceHandle<NodeDataPtr> source{&dispatcher.addSource(path), {}};
    data_stream::SourceHandle<PathStatistics> statistics =
        makeNodeDataProcessor(std::move(source), path, constParameters, parameters);
    auto link = std::make_shared<data_stream::ScopedConnection>(statistics.state->connect(
        data_stream::detail::makeConnection<PathStatistics>(
            [pointStage](PathStatistics value) { (*pointStage)(std::move(value)); }),
        std::move(statistics.keepAlive)));
    synced.keepAlive.push_front(std::move(link));
  }
  synced.keepAlive.push_front(std::move(pointSink));

  data_stream::ScopedConnection chain = synced.state->connect(
      data_stream::detail::makeConnection<NodeDataPtr>(std::move(dispatch)), std::move(synced.keepAlive));
  chain_ = std::move(chain);
  taskQueue_.push(std::make_unique<PollSource>(session_, std::move(input), constParameters.pollTimeout,
                                               taskQueue_, remainingPoints_));
}

}  // namespace orvex::detail
