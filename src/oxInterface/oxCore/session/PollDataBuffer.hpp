#pragma once
// Polls a session's event record and hands each event to the event processor
// of its path, which yields NodeData or nothing yet. One processor per
// lower-cased path keeps the partly received vector transfers.

#include "oxAPI.h"
#include "oxInterface/oxCore/session/EventProcessors.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;
class NodeData;

class PollDataBuffer {
 public:
  // Both must outlive the buffer; every poll overwrites `event`.
  PollDataBuffer(ClientSession& session, OXEvent& event) : session_(&session), event_(&event) {}
  virtual ~PollDataBuffer() = default;
  PollDataBuffer(const PollDataBuffer&) = delete;
  PollDataBuffer& operator=(const PollDataBuffer&) = delete;

  // Polls until one NodeData is complete or `timeoutMs` has passed; polls
  // at least once.
  virtual std::unique_ptr<NodeData> poll(uint64_t timeoutMs);
  // Drops every processor (and partial transfers) and takes the setting.
  virtual void reset(bool demodVectorsAsSamples);
  virtual void clear();
  virtual void forget(const std::vector<std::string>& paths);

  bool demodVectorsAsSamples() const noexcept { return demodVectorsAsSamples_; }

 private:
  std::unique_ptr<NodeData> pollStep(uint64_t remainingMs);

  ClientSession* session_;
  OXEvent* event_;
  std::map<std::string, std::unique_ptr<detail::OxEventProcessor>> processors_;
  bool demodVectorsAsSamples_ = false;
};

}  // namespace orvex
