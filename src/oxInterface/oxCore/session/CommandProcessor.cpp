#include "oxInterface/oxCore/session/CommandProcessor.hpp"

#include "oxInterface/oxCore/session/CommandInfo.hpp"
#include "oxInterface/oxCore/session/RequestTracker.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex::detail {

ClientCommandProcessor::ClientCommandProcessor(ClientSession& session, AsyncRequestTracker& requestTracker,
                                               TimeTracker::TimePoint* lastPollTime,
                                               std::shared_ptr<TimeTracker> timeTracker, OXEvent& eventBuffer,
                                               OXAPIVersion_enum apiLevel, DeviceTimestamps& deviceTimestamps,
                                               std::shared_ptr<PollHelperFactory> pollHelpers)
    : session_(session),
      requestTracker_(requestTracker),
      lastPollTime_(lastPollTime),
      timeTracker_(std::move(timeTracker)),
      apiLevel_(apiLevel),
      deviceTimestamps_(deviceTimestamps),
      pollHelpers_(std::move(pollHelpers)),
      eventBuffer_(eventBuffer) {}

void ClientCommandProcessor::visit(PollAndAppend& command) {
  if (sink_ != nullptr && sink_->accepts(0x400000)) {
    sink_->process(BasicApiCommandInfo(0x400000, static_cast<double>(command.pollTimeoutMs()),
                                       static_cast<int64_t>(command.durationSeconds())));
  }
  *lastPollTime_ = command.run(session_, requestTracker_);
  requestTracker_.expire(*timeTracker_);
}

void ClientCommandProcessor::visit(PollToNodeTree& command) {
  command.run(session_, apiLevel_, deviceTimestamps_, missingSampleHandler());
}

void ClientCommandProcessor::visit(PollNodeData& command) { command.run(pollDataBuffer()); }

void ClientCommandProcessor::visit(ResetPollBuffer& command) { pollDataBuffer().reset(command.flag()); }

void ClientCommandProcessor::reset() {
  if (pollDataBuffer_) pollDataBuffer_->clear();
  if (missingSampleHandler_) missingSampleHandler_->clear();
}

void ClientCommandProcessor::forget(const std::vector<std::string>& paths) {
  if (pollDataBuffer_) pollDataBuffer_->forget(paths);
  if (missingSampleHandler_) missingSampleHandler_->forget(paths);
}

PollHelperFactory& ClientCommandProcessor::helpers() {
  if (!pollHelpers_) OX_THROW(OXException("No poll helpers are available to this session."));
  return *pollHelpers_;
}

PollDataBuffer& ClientCommandProcessor::pollDataBuffer() {
  if (!pollDataBuffer_) pollDataBuffer_ = helpers().makePollDataBuffer(session_, eventBuffer_);
  return *pollDataBuffer_;
}

MissingSampleHandler& ClientCommandProcessor::missingSampleHandler() {
  if (!missingSampleHandler_) missingSampleHandler_ = helpers().makeMissingSampleHandler();
  return *missingSampleHandler_;
}

}  // namespace orvex::detail
