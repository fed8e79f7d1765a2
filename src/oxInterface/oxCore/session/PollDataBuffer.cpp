/*
 * Turns the session's one event record into finished node data. poll repeats pollStep until a step
 * yields data or the deadline passes; pollStep refills the shared event and hands it to the
 * processor kept for that path.
 */
#include "oxInterface/oxCore/session/PollDataBuffer.hpp"

#include "api/common/event_record.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include <chrono>

namespace orvex {

std::unique_ptr<NodeData> PollDataBuffer::poll(uint64_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto now = Clock::now();
  do {
    // Worked out anew each round, so a step waits only for what is left: with a timeout of 500 ms
    // and 200 ms gone, the next step gets 300.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (auto data = pollStep(remaining > 0 ? static_cast<uint64_t>(remaining) : 0)) return data;
    now = Clock::now();
  } while (now < deadline);
  return nullptr;
}

std::unique_ptr<NodeData> PollDataBuffer::pollStep(uint64_t remainingMs) {
  session_->poll(*event_, std::chrono::milliseconds(remainingMs));
  if (!eventHasData(*event_)) return nullptr;
  std::string key = eventPathLower(*event_);
  auto found = processors_.find(key);
  if (found == processors_.end()) {
    // Made in its own statement because the next one moves `key` away.
    auto processor = makeEventProcessor(key, event_->valueType, demodVectorsAsSamples_, *session_);
    found = processors_.emplace(std::move(key), std::move(processor)).first;
  }
  return found->second->process(*event_);
}

void PollDataBuffer::reset(bool demodVectorsAsSamples) {
  // Existing processors were built with the old setting, so they must go when it changes.
  processors_.clear();
  demodVectorsAsSamples_ = demodVectorsAsSamples;
}

void PollDataBuffer::clear() { processors_.clear(); }

void PollDataBuffer::forget(const std::vector<std::string>& paths) {
  for (const auto& path : paths) processors_.erase(path);
}

}  // namespace orvex
