#pragma once
// Poll commands and the session's executor of them. The poll helpers define
// the work of each command; the processor supplies the session's resources
// (poll buffer, sample-loss handlers, device timestamps, request tracker),
// records the command and keeps the request tracker clean.

#include "oxAPI.h"
#include "oxInterface/oxCore/ClientSessionServices.hpp"
#include "utils/time/timeout.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ApiCommandInfoSink;
class AsyncRequestTracker;
class ClientSession;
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

// Polls into a node tree until its time-out has passed.
class PollAndAppend : public ClientCommand {
 public:
  PollAndAppend(double target, int64_t timeoutSeconds) : target_(target), timeoutSeconds_(timeoutSeconds) {}
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  double target() const noexcept { return target_; }
  int64_t timeoutSeconds() const noexcept { return timeoutSeconds_; }
  // Returns the shared time tracker's time at its end.
  virtual TimeTracker::TimePoint run(ClientSession& session, AsyncRequestTracker& tracker) = 0;

 private:
  double target_;
  int64_t timeoutSeconds_;
};

// One poll whose data are appended to a node tree.
class PollToNodeTree : public ClientCommand {
 public:
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  virtual void run(ClientSession& session, OXAPIVersion_enum apiLevel,
                   DeviceTimestamps& deviceTimestamps, MissingSampleHandler& handler) = 0;
};

// One poll whose data are collected for one target.
class PollNodeData : public ClientCommand {
 public:
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  virtual void run(PollDataBuffer& buffer) = 0;
};

// Empties the poll buffer and sets its flag.
class ResetPollBuffer : public ClientCommand {
 public:
  explicit ResetPollBuffer(bool flag) : flag_(flag) {}
  void accept(ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  bool flag() const noexcept { return flag_; }

 private:
  bool flag_;
};

namespace detail {

class ClientCommandProcessor final : public ClientCommandVisitor {
 public:
  ClientCommandProcessor(ClientSession& session, AsyncRequestTracker& requestTracker,
                         TimeTracker::TimePoint* lastPollTime,
                         std::shared_ptr<TimeTracker> timeTracker, OXEvent& eventBuffer,
                         OXAPIVersion_enum apiLevel, DeviceTimestamps& deviceTimestamps,
                         std::shared_ptr<PollHelperFactory> pollHelpers);
  ClientCommandProcessor(const ClientCommandProcessor&) = delete;
  ClientCommandProcessor& operator=(const ClientCommandProcessor&) = delete;
  ~ClientCommandProcessor() = default;

  void setCommandInfoSink(ApiCommandInfoSink* sink) noexcept { sink_ = sink; }

  void visit(PollAndAppend& command) override;
  void visit(PollToNodeTree& command) override;
  void visit(PollNodeData& command) override;
  void visit(ResetPollBuffer& command) override;

  // Empties the poll buffer and the sample-loss handlers, those that exist.
  void reset();
  // Drops the poll buffer entries and sample-loss handlers of the paths.
  void forget(const std::vector<std::string>& paths);

 private:
  PollHelperFactory& helpers();
  PollDataBuffer& pollDataBuffer();
  MissingSampleHandler& missingSampleHandler();

  ClientSession& session_;
  ApiCommandInfoSink* sink_ = nullptr;
  AsyncRequestTracker& requestTracker_;
  TimeTracker::TimePoint* lastPollTime_;
  std::shared_ptr<TimeTracker> timeTracker_;
  OXAPIVersion_enum apiLevel_;
  DeviceTimestamps& deviceTimestamps_;
  std::shared_ptr<PollHelperFactory> pollHelpers_;
  std::unique_ptr<PollDataBuffer> pollDataBuffer_;
  std::unique_ptr<MissingSampleHandler> missingSampleHandler_;
  OXEvent& eventBuffer_;
};

}  // namespace detail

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

}  // namespace orvex
