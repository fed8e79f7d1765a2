#pragma once
// The session's executor of poll commands: it supplies each command with the
// session's resources (poll buffer, sample-loss handlers, device timestamps,
// request tracker), records the command and keeps the request tracker clean.

#include "oxAPI.h"
#include "oxInterface/oxCore/session/ClientSessionServices.hpp"
#include "oxInterface/oxCore/session/DeviceTimestamps.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "oxInterface/oxCore/session/PollCommands.hpp"
#include "oxInterface/oxCore/session/PollDataBuffer.hpp"
#include "utils/time/timeout.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ApiCommandInfoSink;
class AsyncRequestTracker;
class ClientSession;

namespace detail {

class ClientCommandProcessor final : public ClientCommandVisitor {
 public:
  ClientCommandProcessor(ClientSession& session, AsyncRequestTracker& requestTracker,
                         TimeTracker::TimePoint* lastPollTime, std::shared_ptr<TimeTracker> timeTracker,
                         OXEvent& eventBuffer, OXAPIVersion_enum apiLevel, DeviceTimestamps& deviceTimestamps,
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

}  // namespace orvex
