/*
 * Runs the poll commands, each built on the one below it: PollAndAppend repeats PollToNodeTree,
 * which gets its data from PollNodeData, and the nested commands go through the session's execute.
 * A polled NodeData passes the sample-loss check, then the optional matching of asynchronous
 * replies, then conversion into the tree, and finally its node is stamped with a time. The order
 * matters because conversion moves decoded values out of the data.
 */
#include "oxInterface/oxCore/session/PollCommands.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/DeviceTimestamps.hpp"
#include "oxInterface/oxCore/session/EventToNodeConverter.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "oxInterface/oxCore/session/PollDataBuffer.hpp"
#include "oxInterface/oxCore/session/RequestTracker.hpp"

#include <algorithm>
#include <vector>

namespace orvex {
namespace {

using logging::Severity;

constexpr std::size_t kAsyncReplyBytes = 24;

// Matches the server's replies against the session's requests; only logs.
class AsyncRepliesHandler final : public NodeDataVisitor {
 public:
  explicit AsyncRepliesHandler(AsyncRequestTracker& tracker) : tracker_(&tracker) {}

  void visit(const OXEvent& event) override {
    if (event.valueType != toWord(NodeValueType::AsyncReply) || event.count == 0) return;
    // The event's own count is capped at what the value area can hold, so that a larger count does
    // not lead to reads past its end.
    const std::size_t replies = std::min<std::size_t>(event.count, OX_EVENT_DATA_SIZE / kAsyncReplyBytes);
    for (std::size_t i = 0; i < replies; ++i) {
      const CoreAsyncReply reply = CoreAsyncReply::fromEvent(event.data + i * kAsyncReplyBytes);
      const TrackedRequest& request = tracker_->find(reply.tag);
      // A tag of 0 marks the tracker's "not found" entry, so no real request can be matched under
      // it.
      if (request.tag == 0) {
        OX_LOG(Severity::error) << "ASYNC: no request tracking with tag=" << reply.tag
                                << ", cmd=" << reply.command << " on path '" << eventPathString(event)
                                << "'.";
        continue;
      }
      if (request.command != reply.command) {
        OX_LOG(Severity::error) << "ASYNC: cmd=" << reply.command << " in reply with tag=" << reply.tag
                                << " does not match cmd=" << request.command
                                << " in the request with the same tag";
      }
      if (reply.resultCode != 0) {
        OX_LOG(Severity::error) << "ASYNC: got error=" << reply.resultCode
                                << " reply for request with tag=" << reply.tag << ", cmd=" << reply.command
                                << ", path=" << request.path;
      }
      // Erased last, since the messages above still read the request. A reply with an error or
      // another command also retires its request.
      tracker_->erase(reply.tag);
    }
  }

 private:
  AsyncRequestTracker* tracker_;
};

// Nodes without device time get the newest time known of their device, so
// that they sort in with the device's streamed data; "/ox/" nodes the host's.
void stampNode(const std::string& path, OxNode& node, DeviceTimestamps& timestamps) {
  if (node.timestamped()) {
    // Only demodulator samples advance the device's known time; other nodes with timestamps of
    // their own are left alone.
    if (dynamic_cast<oxData<CoreDemodSample>*>(&node) != nullptr) {
      timestamps.set(NodePath(path), node.lastChunkTimestamp());
    }
    return;
  }
  if (DeviceTimestamps::isServerPath(path)) {
    node.setLastTimestamp(DeviceTimestamps::hostMicros());
    return;
  }
  const uint64_t t = node.lastChunkTimestamp();
  const std::string device = extractDeviceId(path);
  if (!device.empty()) {
    // A reference into the timestamps, so the assignment below changes the stored time and must
    // come before timestampFor. With a known time of 500, a node at 500 moves it to 501, a node at
    // 520 is only logged, and a node at 480 changes nothing.
    uint64_t& known = timestamps.entry(device);
    if (t == known) {
      known = t + 1;
    } else if (known < t) {
      OX_LOG(Severity::status) << "Timestamp inversion on path " << path;
    }
  }
  node.setLastTimestamp(timestamps.timestampFor(NodePath(path)));
}

}  // namespace

void PollNodeData::run(PollDataBuffer& buffer) { result_ = buffer.poll(timeoutMs_); }

void PollToNodeTree::run(ClientSession& session, OXAPIVersion_enum apiLevel,
                         DeviceTimestamps& deviceTimestamps, MissingSampleHandler& handler) {
  // Cleared first so that a poll that brings nothing, or throws, does not show the previous run's
  // entry.
  result_.reset();
  PollNodeData poll(pollTimeoutMs_);
  session.execute(poll);
  std::unique_ptr<NodeData> data = poll.takeResult();
  if (!data) return;
  // Must precede the converter, which would leave the sample vectors empty.
  const SampleLossState& state = handler.process(*data, flags_);
  if (asyncTracker_ != nullptr) {
    AsyncRepliesHandler replies(*asyncTracker_);
    data->accept(replies);
  }
  EventToNodeConverter converter(session, flags_, apiLevel, state);
  auto entry = tree_->find(data->path());
  bool newNode = false;
  // An entry that holds no node is treated like a missing one.
  if (entry == tree_->end() || !entry->second) {
    // Made before the tree is touched, so an exception here adds no empty entry. The insert below
    // then adds the path or finds the existing empty entry, and the assignment fills either.
    std::shared_ptr<OxNode> node = converter.makeNode(*data);
    entry = tree_->insert(data->path(), nullptr).first;
    entry->second = std::move(node);
    newNode = true;
  } else {
    converter.appendToNode(*data, *entry->second);
  }
  result_ = Result(entry, newNode);
  // Comes after the values are in, because it reads the node's last chunk timestamp.
  stampNode(entry->first, *entry->second, deviceTimestamps);
}

TimeTracker::TimePoint PollAndAppend::run(ClientSession& session, AsyncRequestTracker& tracker) {
  bool alignPending = (flags_ & kPollAlignTree) != 0;
  auto clock = makeTimeTrackerShared();
  // Seconds become whole nanoseconds, so 0.25 gives 250000000.
  Timeout duration(clock, std::chrono::nanoseconds(static_cast<int64_t>(durationSeconds_ * 1e9)));
  duration.restart();
  do {
    PollToNodeTree poll(pollTimeoutMs_, *tree_, flags_, &tracker);
    session.execute(poll);
    if (poll.result() && (alignPending || poll.result()->second)) alignPending = !isNodeTreeAligned(*tree_);
    // Updated before the expiry test, which shares this clock; the last reading is also the one
    // returned.
    clock->update();
  } while (!duration.expired());
  return clock->timePoint();
}

bool isNodeTreeAligned(CoreNodeTree& tree) {
  std::vector<OxNode*> nodes;
  nodes.reserve(tree.size());
  // Plain pointers let the template overload do the work. It dereferences each one, so every entry
  // of the tree must hold a node.
  for (auto& entry : tree) nodes.push_back(entry.second.get());
  return isNodeTreeAligned(nodes);
}

}  // namespace orvex
