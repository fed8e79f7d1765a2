// The multi-node read: one node per path, either from the server's own
// multi-node answer or, on servers without it, from a value request per leaf
// answered as poll data. Streamed events of other paths that arrive meanwhile
// are set aside for the caller's next poll.

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/RequestTracker.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/time/timeout.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvex {
namespace {

using logging::Severity;

constexpr std::size_t asyncReplySize = 24;

// Vector data of any kind, the TRQ vectors included.
bool isVectorTransfer(uint32_t valueType) noexcept {
  return valueType == toWord(NodeValueType::VectorData) ||
         (valueType >= toWord(NodeValueType::TrqWaveformVector) &&
          valueType <= toWord(NodeValueType::TrqDemodulatorVector));
}
// Requests sent before the read starts draining what has arrived.
constexpr std::size_t requestsBeforeDraining = 10;

// Bytes of the value area that the event's values occupy, where the layout of
// its kind tells; the whole area otherwise.
std::size_t usedDataBytes(const OXEvent& event) {
  auto fixed = [&event](std::size_t recordSize) {
    return std::min<std::size_t>(static_cast<std::size_t>(event.count) * recordSize, OX_EVENT_DATA_SIZE);
  };
  switch (static_cast<NodeValueType>(event.valueType)) {
    case NodeValueType::DoubleUntimed:
    case NodeValueType::IntegerUntimed:
      return fixed(8);
    case NodeValueType::DioSample:
    case NodeValueType::Double:
    case NodeValueType::Integer:
      return fixed(16);
    case NodeValueType::AuxInSample:
    case NodeValueType::Complex:
    case NodeValueType::AsyncReply:
      return fixed(24);
    case NodeValueType::DemodSample:
      return fixed(64);
    case NodeValueType::ByteArray: {
      uint32_t length = 0;
      std::memcpy(&length, event.data + 8, sizeof length);
      return std::min<std::size_t>(12u + static_cast<std::size_t>(length) + 1u, OX_EVENT_DATA_SIZE);
    }
    case NodeValueType::VectorData:
    case NodeValueType::TrqWaveformVector:
    case NodeValueType::TrqResultLoggerVector:
    case NodeValueType::TrqScopeVector:
    case NodeValueType::TrqDemodulatorVector:
      return vectorEventBytes(event.data);
    default:
      return OX_EVENT_DATA_SIZE;
  }
}

}  // namespace

void ClientSession::setAside(const OXEvent& event) {
  std::vector<uint8_t> kept(offsetof(OXEvent, data) + usedDataBytes(event));
  std::memcpy(kept.data(), &event, offsetof(OXEvent, value));
  std::memcpy(kept.data() + offsetof(OXEvent, data), event.data, kept.size() - offsetof(OXEvent, data));
  setAsideBytes_ += kept.size();
  setAsideEvents_.push_back(std::move(kept));
  std::size_t dropped = 0;
  while (setAsideBytes_ > services_.setAsideLimitBytes && setAsideEvents_.size() > 1) {
    setAsideBytes_ -= setAsideEvents_.front().size();
    setAsideEvents_.pop_front();
    ++dropped;
  }
  if (dropped > 0) {
    OX_LOG(Severity::warning) << "Dropped " << dropped
                              << " streamed event(s) that arrived during a multi-node read: more than "
                              << services_.setAsideLimitBytes << " bytes were waiting for the next poll.";
  }
}

uint32_t ClientSession::nextTag() {
  if (++tagCounter_ == 0) ++tagCounter_;
  return tagCounter_;
}

std::unique_ptr<OxNode> ClientSession::makeNode(const OXEvent& event) {
  if (!services_.makeEmptyNode) {
    OX_THROW(OXException("No node data model is available to this session."));
  }
  return services_.makeEmptyNode(event, apiLevel_);
}

void ClientSession::finishNode(OxNode& node) {
  if (services_.postProcessVectorData) services_.postProcessVectorData(*this, node);
}

OxNodes ClientSession::nodeRead(const NodePaths& paths, uint32_t flags) {
  OxNodes nodes;
  std::string previousPath;
  for (const auto& lazy : connection_->getNodes(paths, flags)) {
    if (lazy->isEmpty()) continue;
    // A value larger than one event, a long vector, takes several fills.
    do {
      lazy->fill(*eventBuffer_);
      std::string path = eventPathLower(*eventBuffer_);
      if (nodes.empty() || path != previousPath) {
        nodes.push_back(makeNode(*eventBuffer_));
        nodes.back()->setName(path);
        nodes.back()->setTimebase(getTimeBase(path));
      }
      nodes.back()->appendData(*eventBuffer_);
      previousPath = std::move(path);
    } while (lazy->hasMore());
  }
  for (auto& node : nodes) {
    if (!node->timestamped()) {
      node->setLastTimestamp(deviceTimestamps_->timestampFor(NodePath(node->name())));
    }
    finishNode(*node);
  }
  return nodes;
}

struct ClientSession::PolledRead {
  AsyncRequestTracker tracker;
  std::set<std::string> requested;
  std::map<std::string, std::unique_ptr<OxNode>> nodes;
};

void ClientSession::processPolledEvent(PolledRead& read) {
  const OXEvent& event = *eventBuffer_;
  if (event.valueType == toWord(NodeValueType::AsyncReply)) {
    // Replies are reported with the path as the event carries it.
    const std::string eventPath = eventPathString(event);
    const std::size_t replies = std::min<std::size_t>(event.count, OX_EVENT_DATA_SIZE / asyncReplySize);
    for (std::size_t i = 0; i < replies; ++i) {
      const uint8_t* reply = event.data + i * asyncReplySize;
      uint16_t command = 0;
      uint16_t result = 0;
      uint32_t tag = 0;
      std::memcpy(&command, reply + 16, sizeof command);
      std::memcpy(&result, reply + 18, sizeof result);
      std::memcpy(&tag, reply + 20, sizeof tag);
      matchGetReply(read.tracker, command, result, tag, eventPath, read.requested);
    }
    return;
  }
  const std::string path = eventPathLower(event);
  if (read.requested.count(path) == 0) {
    // Streamed data of subscriptions keep arriving during the read; they
    // belong to the caller's next poll.
    setAside(event);
    return;
  }
  // A vector arrives as a transfer of several blocks, one per event, all
  // collected into the node of the path.
  const bool vector = isVectorTransfer(event.valueType);
  std::unique_ptr<OxNode> node;
  const auto collected = read.nodes.find(path);
  if (vector && collected != read.nodes.end() && collected->second) {
    node = std::move(collected->second);
  } else {
    node = makeNode(event);
    node->setName(path);
  }
  node->setChunkCount(1);
  node->setTimebase(getTimeBase(path));
  node->appendData(event);
  if (!node->timestamped()) {
    node->setLastTimestamp(deviceTimestamps_->timestampFor(NodePath(path)));
  }
  if (!vector || !node->isDataEmpty()) read.requested.erase(path);
  read.nodes[path] = std::move(node);
}

OxNodes ClientSession::polledRead(const NodePaths& paths, uint32_t flags) {
  static const char* const kt2Unreadable[] = {"scopes/0/wave", "status/echowrite", "cpus/0/output",
                                              "/ox/trees", "/ox/mds/groups/0/keepalive"};
  std::vector<std::string> leaves;
  for (const NodePath& expression : paths) {
    for (std::string leaf : connection_->listNodes(NodePaths(expression), flags | 0x7u)) {
      for (char& c : leaf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      leaves.push_back(std::move(leaf));
    }
  }
  if (connection_->isKt2Server()) {
    leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                                [](const std::string& leaf) {
                                  return std::any_of(
                                      std::begin(kt2Unreadable), std::end(kt2Unreadable),
                                      [&leaf](const char* p) { return leaf.find(p) != std::string::npos; });
                                }),
                 leaves.end());
  }

  PolledRead read;
  std::size_t sent = 0;
  for (const std::string& leaf : leaves) {
    const uint32_t tag = nextTag();
    if (connection_->asyncGetValueAsPollData(NodePath(leaf), tag)) {
      read.tracker.track(timeTracker_, AsyncRequestTracker::getValueCommand, leaf, tag);
    }
    read.requested.insert(leaf);
    if (++sent > requestsBeforeDraining) {
      connection_->poll(*eventBuffer_, std::chrono::milliseconds(0));
      if (eventHasData(*eventBuffer_)) processPolledEvent(read);
    }
  }

  const PolledGetTimeouts& limits = services_.polledGetTimeouts;
  const auto clock = makeTimeTrackerShared();
  Timeout overall(clock, limits.overall);
  Timeout inactivity(clock, limits.inactivity);
  overall.restart();
  inactivity.restart();
  while (read.tracker.size() != 0 || !read.requested.empty()) {
    if (overall.expired() || inactivity.expired()) break;
    connection_->poll(*eventBuffer_, limits.pollInterval);
    if (eventHasData(*eventBuffer_)) {
      inactivity.restart();
      processPolledEvent(read);
    }
    clock->update();
  }

  if (!read.requested.empty()) {
    // Callers such as the settings fetch take the result as the whole
    // subtree; a partial answer must not pass as one.
    std::string message = "Unable to get node(s):";
    for (const std::string& path : read.requested) message += "\n" + path;
    OX_THROW(OXAPIException(message, OX_ERROR_TIMEOUT));
  }

  OxNodes nodes;
  for (const std::string& leaf : leaves) {
    const auto found = read.nodes.find(leaf);
    if (found == read.nodes.end() || !found->second) continue;
    finishNode(*found->second);
    nodes.push_back(std::move(found->second));
  }
  return nodes;
}

}  // namespace orvex
