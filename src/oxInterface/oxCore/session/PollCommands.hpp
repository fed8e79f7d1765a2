#pragma once
// The poll commands a module hands its client session: one NodeData, one
// poll merged into a node tree, and polls into a tree for a while. The
// session's command processor runs them with the session's poll buffer,
// missing-sample handler, device timestamps and request tracker.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "utils/time/timeout.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace orvex {

class AsyncRequestTracker;
class ClientSession;
class DeviceTimestamps;
class MissingSampleHandler;
class NodeData;
class PollDataBuffer;
class PollAndAppend;
class PollToNodeTree;
class PollNodeData;
class ResetPollBuffer;

class ClientCommandVisitor {
 public:
  virtual void visit(PollAndAppend& command) = 0;
  virtual void visit(PollToNodeTree& command) = 0;
  virtual void visit(PollNodeData& command) = 0;
  virtual void visit(ResetPollBuffer& command) = 0;

 protected:
  ~ClientCommandVisitor() = default;
};

class ClientCommand {
 public:
  virtual ~ClientCommand() = default;
  virtual void accept(ClientCommandVisitor& visitor) = 0;
};

// Polls until one NodeData is complete or the time-out has passed.
class PollNodeData : public ClientCommand {
 public:
  explicit PollNodeData(uint64_t timeoutMs) : timeoutMs_(timeoutMs) {}
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  virtual void run(PollDataBuffer& buffer);
  uint64_t timeoutMs() const noexcept { return timeoutMs_; }
  std::unique_ptr<NodeData> takeResult() noexcept { return std::move(result_); }

 private:
  uint64_t timeoutMs_;
  std::unique_ptr<NodeData> result_;
};

// One poll merged into a node tree, with sample-loss rules per path and, when
// given a tracker, the check of asynchronous replies.
class PollToNodeTree : public ClientCommand {
 public:
  // The tree's entry of the polled path, and whether this poll made its node.
  using Result = std::pair<CoreNodeTree::iterator, bool>;

  PollToNodeTree(uint64_t pollTimeoutMs, CoreNodeTree& tree, uint32_t flags,
                 AsyncRequestTracker* asyncTracker)
      : pollTimeoutMs_(pollTimeoutMs), tree_(&tree), flags_(flags), asyncTracker_(asyncTracker) {}
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  virtual void run(ClientSession& session, OXAPIVersion_enum apiLevel, DeviceTimestamps& deviceTimestamps,
                   MissingSampleHandler& handler);
  // Of the last run only; empty when it polled nothing.
  const std::optional<Result>& result() const noexcept { return result_; }

 private:
  uint64_t pollTimeoutMs_;
  CoreNodeTree* tree_;
  uint32_t flags_;
  AsyncRequestTracker* asyncTracker_;
  std::optional<Result> result_;
};

// Polls into a node tree until the duration has passed (at least once),
// keeping the tree aligned in time when the flags ask for it.
class PollAndAppend : public ClientCommand {
 public:
  PollAndAppend(uint64_t pollTimeoutMs, CoreNodeTree& tree, uint32_t flags, double durationSeconds)
      : pollTimeoutMs_(pollTimeoutMs), tree_(&tree), flags_(flags), durationSeconds_(durationSeconds) {}
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  // The time tracker's reading at the end.
  virtual TimeTracker::TimePoint run(ClientSession& session, AsyncRequestTracker& tracker);
  uint64_t pollTimeoutMs() const noexcept { return pollTimeoutMs_; }
  double durationSeconds() const noexcept { return durationSeconds_; }

 private:
  uint64_t pollTimeoutMs_;
  CoreNodeTree* tree_;
  uint32_t flags_;
  double durationSeconds_;
};

// Empties the poll buffer and sets whether TRQ demodulator vectors are
// delivered as demodulator samples.
class ResetPollBuffer : public ClientCommand {
 public:
  explicit ResetPollBuffer(bool demodVectorsAsSamples) : flag_(demodVectorsAsSamples) {}
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  bool flag() const noexcept { return flag_; }

 private:
  bool flag_;
};

// True when every node confirms a common timestamp: each node's alignment
// runs once to agree on the timestamp, and again to confirm it.
template <class NodeRange>
bool isNodeTreeAligned(NodeRange& nodes) {
  uint64_t timestamp = 0;
  for (auto& node : nodes) node->alignToTimestamp(timestamp);
  bool aligned = true;
  for (auto& node : nodes) aligned = node->alignToTimestamp(timestamp) && aligned;
  return aligned;
}
bool isNodeTreeAligned(CoreNodeTree& tree);

}  // namespace orvex
